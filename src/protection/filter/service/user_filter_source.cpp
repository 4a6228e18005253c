#include "protection/filter/service/user_filter_source.h"

#include "platform/bounded.h"
#include "platform/preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <ctime>

namespace morvane {

namespace fs = std::filesystem;

std::string journalDate(Date date) {
    // Within the calendar's reach before it becomes a count of seconds, whatever a file said.
    const auto seconds = static_cast<std::time_t>(bounded::date(date).value_or(Date()).toUnix());
    std::tm parts{};
    char text[40] = "";
    if (::gmtime_r(&seconds, &parts)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

namespace {

// Whether the value of `key` was nested too deeply to be read (the file's reader keeps such a value aside
// under "<key>_unreadable...", and the key is then missing): a damaged value, not an absent one.
bool setAside(const std::vector<std::string>& keptAside, std::string_view key) {
    const std::string prefix = std::string(key) + "_unreadable";
    return std::ranges::any_of(keptAside, [&](const std::string& aside) { return aside.starts_with(prefix); });
}

}  // namespace

FilterLayout FilterLayout::ofUser(uid_t uid, fs::path home) {
    return {uid, std::move(home), fs::path(".config") / "morvane", fs::path(".local") / "share" / "morvane" / "Library"};
}

FilterLayout FilterLayout::ofMorvaneHome(uid_t uid, fs::path folder) {
    return {uid, std::move(folder), "Preferences", "Library"};
}

UserFilterSource::UserFilterSource(FilterLayout layout, CommitmentVault* vault, fs::path installedCatalogue)
    : layout_(std::move(layout)),
      files_(layout_.home, layout_.uid),
      group_(FilterPayload::defaultAppGroup),
      vault_(vault),
      installedCatalogue_(std::move(installedCatalogue)) {}

std::vector<fs::path> UserFilterSource::watchedFolders() const {
    return {layout_.home / layout_.preferences, layout_.home / layout_.library / "Group Containers" / group_};
}

bool UserFilterSource::readChanged(const fs::path& relative, std::size_t limit, Parsed& parsed, UserFiles::Read& read) const {
    const bool samePath = parsed.valid && parsed.path == relative;
    read = files_.read(relative, limit, samePath ? &parsed.identity : nullptr);
    if (!read.ok()) return false;
    if (samePath && read.identity == parsed.identity) return false;
    const std::size_t hash = std::hash<std::string_view>{}(read.text);
    if (samePath && hash == parsed.hash) {
        parsed.identity = read.identity;  // rewritten with the same bytes, or only touched
        return false;
    }
    parsed = {relative, read.identity, hash, true};
    return true;
}

// The group named in the standard preferences, the default when none is; nothing when the preferences are
// there but cannot be trusted, so that the group in use stays.
std::optional<std::string> UserFilterSource::readGroup(std::string& problem) {
    UserFiles::Read standard;
    if (readChanged(layout_.preferences / "com.morvane.app.json", preferencesLimit, groupParsed_, standard)) {
        groupProblem_.clear();
        parsedGroup_ = std::string(FilterPayload::defaultAppGroup);
        std::vector<std::string> keptAside;
        auto values = Preferences::decodeFile(standard.text, &keptAside);
        if (!values || setAside(keptAside, FilterPayload::appGroupKey)) {
            groupProblem_ = "the preferences are damaged";
            parsedGroup_.reset();
        } else if (auto it = values->find(std::string(FilterPayload::appGroupKey)); it != values->end()) {
            if (auto name = std::get_if<std::string>(&it->second); name && !name->empty()) {
                if (FilterPayload::isPlainName(*name)) {
                    parsedGroup_ = *name;
                } else {
                    groupProblem_ = "the application group's name is not a plain name";
                    parsedGroup_.reset();
                }
            }
        }
    } else if (standard.problem == UserFileProblem::missing) {
        groupParsed_.valid = false;
        return std::string(FilterPayload::defaultAppGroup);
    } else if (!standard.ok()) {
        groupParsed_.valid = false;
        problem = "the preferences are " + std::string(describe(standard.problem));
        return std::nullopt;
    }
    problem = groupProblem_;
    return parsedGroup_;
}

UserFilterSource::Reload UserFilterSource::reload(Date now) {
    Reload out;
    auto refuse = [&out](std::string_view what, bool readBefore) {
        out.problem += std::string(out.problem.empty() ? "" : "; ") + std::string(what);
        out.keptEarlier = out.keptEarlier && readBefore;
    };

    std::string groupProblem;
    auto readName = readGroup(groupProblem);
    if (!groupProblem.empty()) refuse(groupProblem, groupRead_);
    groupRead_ = groupRead_ || readName.has_value();
    std::string group = readName.value_or(group_);

    UserFiles::Read suite;
    if (readChanged(layout_.preferences / (group + ".json"), preferencesLimit, suiteParsed_, suite)) {
        parsedPayload_.reset();
        payloadMissing_ = false;
        payloadProblem_.clear();
        std::vector<std::string> keptAside;
        if (auto values = Preferences::decodeFile(suite.text, &keptAside); !values) {
            payloadProblem_ = "the group's preferences are damaged";
        } else if (setAside(keptAside, FilterPayload::payloadKey)) {
            payloadProblem_ = "the payload is damaged";
        } else if (auto it = values->find(std::string(FilterPayload::payloadKey)); it == values->end()) {
            parsedPayload_ = std::make_shared<const FilterPayload>();
            payloadMissing_ = true;
        } else if (auto data = std::get_if<Bytes>(&it->second); !data) {
            payloadProblem_ = "the payload is not a data value";
        } else if (auto decoded = FilterPayload::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))) {
            parsedPayload_ = std::make_shared<const FilterPayload>(std::move(*decoded));
        } else {
            payloadProblem_ = "the payload is damaged";
        }
    } else if (suite.problem == UserFileProblem::missing) {
        suiteParsed_.valid = false;
        parsedPayload_ = std::make_shared<const FilterPayload>();
        payloadMissing_ = true;
        payloadProblem_.clear();
    } else if (!suite.ok()) {
        suiteParsed_.valid = false;
        parsedPayload_.reset();
        payloadMissing_ = false;
        payloadProblem_ = "the group's preferences are " + std::string(describe(suite.problem));
    }
    if (!payloadProblem_.empty()) refuse(payloadProblem_, payloadRead_);
    // The payload parsed last is shared, not copied: it may hold a few hundred thousand domains.
    const std::shared_ptr<const FilterPayload> payload = parsedPayload_;
    // How the payload stands, for the journal when a held commitment outlives it.
    std::string payloadIs = payloadMissing_ ? "missing" : "";

    bool changed = false;
    std::string copyProblem;  // why the catalogue copy named by the payload could not be read now
    if (payload) {
        payloadRead_ = true;
        changed = payload != payload_ && !payload->hasRulesOf(*payload_);
        if (payloadIs.empty()) payloadIs = "\"" + payload->sessionType + "\"";
        if (group != FilterPayload::defaultAppGroup) payloadIs += " (in the group " + group + ")";
        group_ = std::move(group);
        payload_ = payload;

        // The catalogue kept with a commitment stands in for the user's copy while the commitment holds.
        const bool keptCatalogue = vault_ && vault_->holds(now) && !vault_->catalogue().isEmpty();
        if (auto name = payload_->catalogue(); name && !keptCatalogue) {
            fs::path path = layout_.library / "Group Containers" / group_ / *name;
            // A refused file leaves what its last parse made of it, so that the same bytes put back in
            // place are not parsed again.
            UserFiles::Read read;
            if (readChanged(path, catalogueLimit, catalogueParsed_, read)) {
                catalogueProblem_.clear();
                DomainSet set = DomainSet::parsing(read.text);
                if (set.isEmpty() && !read.text.empty()) {
                    catalogueProblem_ = "the catalogue is damaged";
                } else {
                    catalogue_ = std::move(set);
                    cataloguePath_ = std::move(path);
                    changed = true;
                }
            }
            if (!read.ok()) copyProblem = "the catalogue is " + std::string(describe(read.problem));
            else copyProblem = catalogueProblem_;
            if (!copyProblem.empty()) refuse(copyProblem, catalogueRead_);
            catalogueRead_ = catalogueRead_ || !cataloguePath_.empty();
        } else if (!name && !cataloguePath_.empty()) {
            catalogue_ = {};
            cataloguePath_.clear();
            catalogueParsed_.valid = false;
            catalogueProblem_.clear();
            changed = true;
        }
    } else {
        payloadIs = "unreadable";
    }

    if (vault_) {
        const bool adult = payload_->sessionType == FilterPayload::adultSession;
        const bool handing = payload && adult && payload_->unlockDate && *payload_->unlockDate > now;
        // A commitment is kept with a catalogue: the one going with the commitment handed over now, or, for
        // one held without any, the first that can be had.
        const bool wanting = handing ? !vault_->holds(now) || vault_->catalogue().isEmpty()
                                     : vault_->holds(now) && vault_->catalogue().isEmpty();
        DomainSet catalogue;
        std::string note;
        if (wanting)
            catalogue = handedCatalogue(!handing                ? "no catalogue was kept with the commitment"
                                        : payload_->catalogue() ? copyProblem
                                                               : "the payload names no catalogue",
                                        note);
        const DomainSet* given = catalogue.isEmpty() ? nullptr : &catalogue;
        bool took = false;
        if (handing) {
            took = vault_->take(*payload_->unlockDate, payload_->blockedDomains, given, now, out.vaultProblem,
                                payload_->noticeKey.value_or(""));
            if (took) out.taken = vault_->held()->unlockDate;
        } else if (given) {
            took = vault_->take(vault_->held()->unlockDate, {}, given, now, out.vaultProblem);
        }
        changed |= took;
        // Said when the catalogue goes in, and while there is none to be had.
        if (took || (wanting && !given)) out.catalogueNote = std::move(note);
        out.vaultWritten = vault_->writeKept(out.vaultProblem);
        if (vault_->held() && !vault_->holds(now)) {
            out.released = vault_->held()->unlockDate;
            vault_->release(out.vaultProblem);
            changed = true;
        }
        const bool holding = vault_->holds(now);
        changed |= holding != holding_;
        holding_ = holding;
        // The payload that stands for the commitment itself says nothing worth a line.
        if (holding && !(payload && adult && payload_->unlockDate))
            out.held = "the payload is " + payloadIs + "; the commitment stays enforced until " +
                       journalDate(vault_->held()->unlockDate);
    }

    if (changed) rebuild(now);
    out.changed = changed;
    return out;
}

DomainSet UserFilterSource::handedCatalogue(const std::string& copyProblem, std::string& note) const {
    DomainSet catalogue = catalogue_;
    const bool fromCopy = copyProblem.empty() && !catalogue.isEmpty();
    std::optional<DomainSet> installed;
    // Root's alone, so that the user can neither change it nor put another file in its place.
    struct stat st {};
    if (!installedCatalogue_.empty() && ::lstat(installedCatalogue_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_uid == 0 || st.st_uid == ::geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH)))
        installed = DomainSet::loading(installedCatalogue_.string());
    if (installed && !installed->isEmpty()) {
        if (catalogue.isEmpty()) {
            catalogue = std::move(*installed);
        } else {
            catalogue.reserve(catalogue.count() + installed->count());
            installed->forEach([&catalogue](std::string_view d) { catalogue.insert(d); });
        }
    }
    if (fromCopy) return catalogue;
    const std::string why = copyProblem.empty() ? "the catalogue copy holds no domain" : copyProblem;
    if (!catalogue_.isEmpty())
        note = why + ": the commitment is kept with the catalogue read earlier (" + std::to_string(catalogue.count()) + " domains)";
    else if (!catalogue.isEmpty())
        note = why + ": the commitment is kept with the catalogue installed with the filter (" +
               std::to_string(catalogue.count()) + " domains)";
    else
        note = why + ", and no catalogue is installed with the filter: every site is to be closed until the copy can be read";
    return catalogue;
}

std::string UserFilterSource::adoptKept(Date now) {
    std::string note, problem;
    if (vault_ && vault_->holds(now) && vault_->catalogue().isEmpty()) {
        DomainSet catalogue = handedCatalogue("no catalogue was kept with the commitment", note);
        if (!catalogue.isEmpty()) vault_->take(vault_->held()->unlockDate, {}, &catalogue, now, problem);
    }
    holding_ = vault_ && vault_->holds(now);
    rebuild(now);
    if (!problem.empty()) note += (note.empty() ? "" : "; ") + problem;
    return note;
}

// The payload's rules, with the commitment the vault holds added to them: the later end and the personal
// domains of both; the catalogue kept with the commitment takes the place of the user's while it holds.
void UserFilterSource::rebuild(Date now) {
    FilterRules rules = payload_->rules();
    DomainSet adult = catalogue_;
    if (vault_ && vault_->holds(now)) {
        const HeldCommitment& held = *vault_->held();
        if (!rules.adultUntil || *rules.adultUntil < held.unlockDate) rules.adultUntil = held.unlockDate;
        // Both lists are sorted and without duplicates: one pass joins them, however long they are.
        std::vector<std::string> joined;
        joined.reserve(rules.adultExtra.size() + held.domains.size());
        std::set_union(rules.adultExtra.begin(), rules.adultExtra.end(), held.domains.begin(), held.domains.end(),
                       std::back_inserter(joined));
        rules.adultExtra = std::move(joined);
        if (!vault_->catalogue().isEmpty()) adult = vault_->catalogue();
    }
    closesEverything_ = vault_ && vault_->holds(now) && adult.isEmpty();
    engine_ = std::make_shared<const FilterEngine>(std::move(rules), std::move(adult));
}

std::optional<Date> UserFilterSource::heldUntil(Date now) const {
    if (!vault_ || !vault_->holds(now)) return std::nullopt;
    return vault_->held()->unlockDate;
}

}  // namespace morvane
