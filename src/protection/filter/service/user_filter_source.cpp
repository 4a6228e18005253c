#include "protection/filter/service/user_filter_source.h"

#include "platform/preferences.h"

#include <algorithm>
#include <ctime>

namespace morvane {

namespace fs = std::filesystem;

namespace {

// "2027-01-13 11:00:00 UTC".
std::string journalDate(Date date) {
    const auto seconds = static_cast<std::time_t>(date.toUnix());
    std::tm parts{};
    char text[40] = "";
    if (::gmtime_r(&seconds, &parts)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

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

UserFilterSource::UserFilterSource(FilterLayout layout, CommitmentVault* vault)
    : layout_(std::move(layout)), files_(layout_.home, layout_.uid), group_(FilterPayload::defaultAppGroup), vault_(vault) {}

std::vector<fs::path> UserFilterSource::watchedFolders() const {
    return {layout_.home / layout_.preferences, layout_.home / layout_.library / "Group Containers" / group_};
}

// The group named in the standard preferences, the default when none is; nothing when the preferences are
// there but cannot be trusted, so that the group in use stays.
std::optional<std::string> UserFilterSource::readGroup(std::string& problem) const {
    auto standard = files_.read(layout_.preferences / "com.morvane.app.json", preferencesLimit);
    if (standard.problem == UserFileProblem::missing) return std::string(FilterPayload::defaultAppGroup);
    if (!standard.ok()) {
        problem = "the preferences are " + std::string(describe(standard.problem));
        return std::nullopt;
    }
    std::vector<std::string> keptAside;
    auto values = Preferences::decodeFile(standard.text, &keptAside);
    if (!values || setAside(keptAside, FilterPayload::appGroupKey)) {
        problem = "the preferences are damaged";
        return std::nullopt;
    }
    auto it = values->find(std::string(FilterPayload::appGroupKey));
    if (it != values->end()) {
        if (auto name = std::get_if<std::string>(&it->second); name && !name->empty()) {
            if (FilterPayload::isPlainName(*name)) return *name;
            problem = "the application group's name is not a plain name";
            return std::nullopt;
        }
    }
    return std::string(FilterPayload::defaultAppGroup);
}

UserFilterSource::Reload UserFilterSource::reload(Date now) {
    Reload out;
    std::string group = readGroup(out.problem).value_or(group_);

    std::optional<FilterPayload> payload;
    std::string payloadIs;  // how the payload stands, for the journal when a held commitment outlives it
    std::vector<std::string> keptAside;
    auto suite = files_.read(layout_.preferences / (group + ".json"), preferencesLimit);
    if (suite.problem == UserFileProblem::missing) {
        payload = FilterPayload{};
        payloadIs = "missing";
    } else if (!suite.ok()) {
        out.problem = "the group's preferences are " + std::string(describe(suite.problem));
    } else if (auto values = Preferences::decodeFile(suite.text, &keptAside); !values) {
        out.problem = "the group's preferences are damaged";
    } else if (setAside(keptAside, FilterPayload::payloadKey)) {
        out.problem = "the payload is damaged";
    } else if (auto it = values->find(std::string(FilterPayload::payloadKey)); it == values->end()) {
        payload = FilterPayload{};
        payloadIs = "missing";
    } else if (auto data = std::get_if<Bytes>(&it->second); !data) {
        out.problem = "the payload is not a data value";
    } else if (!(payload = FilterPayload::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())))) {
        out.problem = "the payload is damaged";
    }

    bool changed = false;
    if (payload) {
        changed = payload->rules() != payload_.rules();
        if (payloadIs.empty()) payloadIs = "\"" + payload->sessionType + "\"";
        if (group != FilterPayload::defaultAppGroup) payloadIs += " (in the group " + group + ")";
        group_ = std::move(group);
        payload_ = std::move(*payload);

        if (auto name = payload_.catalogue()) {
            fs::path path = layout_.library / "Group Containers" / group_ / *name;
            bool same = path == cataloguePath_;
            auto read = files_.read(path, catalogueLimit, same ? &catalogueIdentity_ : nullptr);
            if (!read.ok()) {
                out.problem = "the catalogue is " + std::string(describe(read.problem));
            } else if (!same || read.identity != catalogueIdentity_) {
                DomainSet set = DomainSet::parsing(read.text);
                if (set.isEmpty() && !read.text.empty()) {
                    out.problem = "the catalogue is damaged";
                } else {
                    catalogue_ = std::move(set);
                    cataloguePath_ = std::move(path);
                    catalogueIdentity_ = read.identity;
                    changed = true;
                }
            }
        } else if (!cataloguePath_.empty()) {
            catalogue_ = {};
            cataloguePath_.clear();
            catalogueIdentity_ = {};
            changed = true;
        }
    } else {
        payloadIs = "unreadable";
    }

    if (vault_) {
        std::string problem;
        const bool adult = payload_.sessionType == FilterPayload::adultSession;
        if (payload && adult && payload_.unlockDate)
            changed |= vault_->take(*payload_.unlockDate, payload_.blockedDomains,
                                    cataloguePath_.empty() || catalogue_.isEmpty() ? nullptr : &catalogue_, now, problem);
        if (vault_->held() && !vault_->holds(now)) {
            vault_->release(problem);
            changed = true;
        }
        const bool holding = vault_->holds(now);
        changed |= holding != holding_;
        holding_ = holding;
        if (!problem.empty()) out.problem += (out.problem.empty() ? "" : "; ") + problem;
        // The payload that stands for the commitment itself says nothing worth a line.
        if (holding && !(payload && adult && payload_.unlockDate))
            out.held = "the payload is " + payloadIs + "; the commitment stays enforced until " +
                       journalDate(vault_->held()->unlockDate);
    }

    if (changed) rebuild(now);
    out.changed = changed;
    return out;
}

// The payload's rules, with the commitment the vault holds added to them: the later end, the personal
// domains of both and the catalogues of both.
void UserFilterSource::rebuild(Date now) {
    FilterRules rules = payload_.rules();
    DomainSet adult = catalogue_;
    if (vault_ && vault_->holds(now)) {
        const HeldCommitment& held = *vault_->held();
        if (!rules.adultUntil || *rules.adultUntil < held.unlockDate) rules.adultUntil = held.unlockDate;
        for (const auto& d : held.domains)
            if (std::find(rules.adultExtra.begin(), rules.adultExtra.end(), d) == rules.adultExtra.end()) rules.adultExtra.push_back(d);
        const DomainSet& kept = vault_->catalogue();
        if (adult.isEmpty()) adult = kept;
        else if (!kept.isEmpty() && !(adult == kept)) kept.forEach([&adult](std::string_view d) { adult.insert(d); });
    }
    engine_ = FilterEngine(rules, adult);
}

std::optional<Date> UserFilterSource::heldUntil(Date now) const {
    if (!vault_ || !vault_->holds(now)) return std::nullopt;
    return vault_->held()->unlockDate;
}

}  // namespace morvane
