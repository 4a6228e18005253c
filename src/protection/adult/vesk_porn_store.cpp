#include "protection/adult/vesk_porn_store.h"

#include "platform/atomic_file.h"
#include "platform/bounded.h"
#include "platform/calendar.h"
#include "platform/logger.h"
#include "platform/notifier.h"
#include "platform/owner_authentication.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "protection/adult/local_adult_content_monitor.h"
#include "protection/adult/native_website_blocker_service.h"
#include "protection/filter/catalogue_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <regex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

namespace {

constexpr double kSecondsPerDay = 86400;

// "2027-01-13 11:00:00 UTC".
std::string logDate(Date date) {
    const auto seconds = static_cast<std::time_t>(bounded::date(date).value_or(Date()).toUnix());
    std::tm parts{};
    char text[40] = "";
    if (::gmtime_r(&seconds, &parts)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

const Logger& storeLog() {
    static Logger logger("com.morvane.app", "VeskPorn");
    return logger;
}

// Held as a shared instance, so that it goes with the others (between tests).
struct HeldLocalParts {
    VeskPornStore::LocalParts parts;
};

const VeskPornStore::LocalParts& localParts() { return SharedInstances::get<HeldLocalParts>().parts; }

// A file by what it is, wherever the path led: its place with every link and "." or ".." resolved.
std::string placeOf(const std::filesystem::path& file) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(file, ec);
    return ec ? file.string() : canonical.string();
}

// "Browser tabs cannot be read: ..." from what the link says in the log's lower case.
std::string sentence(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

// The characters a personal domain may hold.
bool isDomainCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

VeskPornStore& VeskPornStore::shared() { return SharedInstances::get<VeskPornStore>(); }

VeskPornStore::VeskPornStore() {
    auto& prefs = Preferences::standard();
    setNow(RunLoop::main().now());
    isTemporaryProtectionActive = prefs.boolean(temporaryProtectionKey).value_or(false);
    const bool flagMissing = !prefs.contains(localCommitmentKey);
    isLocalCommitmentActive = prefs.boolean(localCommitmentKey).value_or(false);
    readFilterNotice();
    loadConfiguration();
    const bool recordFound = readKeptRecords(now.get()).joined.has_value();
    joinKeptRecords();
    keepFlaggedCommitment();
    // A commitment whose local flag's line is gone, with no record left to say whose it is, is the local
    // browser engine's unless the content filter shows it holds it (its notice, or its payload).
    if (isProtectionActive() && flagMissing && !recordFound && !isLocalCommitmentActive.get() && !filterNotice.get() &&
        NativeWebsiteBlockerService::shared().payloadSessionType() != NativeWebsiteBlockerService::adultSession) {
        storeLog().error("the settings hold a commitment without saying whose it is, and nothing else does: the content "
                         "filter does not hold it, so the local browser engine enforces it");
        setFlag(isLocalCommitmentActive, localCommitmentKey, true);
    }
    if (!isProtectionActive()) setFlag(isLocalCommitmentActive, localCommitmentKey, false);

    clock_ = RunLoop::main().repeating(clockInterval, 0, lifetime_.guard([this] {
        observe(RunLoop::main().now());
        followFilter();
        keepCatalogueCopies();
        checkEnforcement();
    }));
    // After a relaunch the filter still holds a commitment that the bridge no longer knows of, so it would
    // refuse the personal domains: once a load shows the filter on, they are handed to it again.
    filterStatus_ = NativeWebsiteBlockerService::shared().status.onChange(lifetime_.guard([this](const NativeBlockerStatus& s) {
        // What the filter's state says of the commitment (not installed, not running) is looked at once it changed.
        RunLoop::main().post(lifetime_.guard([this] { followFilter(); }));
        if (!s.isEnabledInPreferences || s.sessionType == NativeWebsiteBlockerService::adultSession) return;
        if (!isProtectionActive() || isLocalCommitmentActive.get()) return;
        RunLoop::main().post(lifetime_.guard([this] {
            auto& bridge = NativeWebsiteBlockerService::shared();
            if (bridge.status.get().sessionType == NativeWebsiteBlockerService::adultSession || !isProtectionActive()) return;
            const auto& c = configuration.get();
            if (auto error = bridge.updateVeskPornCustomDomains(c.customDomains, c.unlockDate)) lastError = std::move(error);
        }));
    }));
    observe(RunLoop::main().now());
    recordMissingPlaces();
    keepCatalogueCopies();
    keepFilterFiles();
    // A filter that took the commitment before it was handed the key of its marks names none of the personal
    // domains until it reads the payload again: it is given a minute, as a domain just added is.
    domainsAwaitedUntil_ = RunLoop::main().now() + filterTakeoverDeadline;
    startMonitorAtLaunch();
    checkEnforcement();
}

void VeskPornStore::startMonitorAtLaunch() {
    // The catalogue is gone. A temporary protection simply ends; a commitment cannot, so the monitor still
    // blocks the personal domains and the page says what is missing.
    if (!catalogFile()) {
        if (isTemporaryProtectionActive.get()) setFlag(isTemporaryProtectionActive, temporaryProtectionKey, false);
        if (isProtectionActive() && (isLocalCommitmentActive.get() || filterShortfall.get()))
            lastError = errorDescription(VeskPornError::bundledCatalogMissing);
    }
    followFilter();
}

bool VeskPornStore::localMonitorWanted() const {
    return isTemporaryProtectionActive.get() || (isProtectionActive() && (isLocalCommitmentActive.get() || filterShortfall.get()));
}

void VeskPornStore::followLocalMonitor() {
    LocalAdultContentMonitorService::shared().setHeldByCommitment(isProtectionActive());
    const bool wanted = localMonitorWanted();
    if (wanted == monitorRunning_) return;
    monitorRunning_ = wanted;
    if (wanted) LocalAdultContentMonitorService::shared().start(catalogPath(), configuration.get().customDomains);
    else LocalAdultContentMonitorService::shared().stop();
    checkEnforcement();
}

// Before its unlock date only the filter's notice says that it holds a commitment: its unit switched on, its
// payload written, say nothing of whether it read them. Afterwards the filter has let the commitment go, and
// its payload keeps the protection on while it runs.
void VeskPornStore::followFilter() {
    std::optional<FilterShortfall> shortfall;
    if (isProtectionActive() && !isLocalCommitmentActive.get() && !filterNotice.get()) {
        const auto& s = NativeWebsiteBlockerService::shared().status.get();
        const bool runsAfterItsDate = canDeactivate() && s.availability.isReady() && s.isEnabledInPreferences;
        if (!runsAfterItsDate) {
            FilterShortfall f;
            if (awaitedUntil_ && RunLoop::main().now() < *awaitedUntil_) f.awaitedUntil = awaitedUntil_;
            else f.why = filterShortfallReason();
            shortfall = std::move(f);
        }
    }
    if (shortfall != filterShortfall.get()) {
        if (shortfall && !shortfall->why.empty() && (!filterShortfall.get() || filterShortfall.get()->why != shortfall->why))
            storeLog().error("the content filter does not hold the commitment, and the local browser engine enforces it "
                             "meanwhile: " + shortfall->why);
        else if (!shortfall && filterShortfall.get())
            storeLog().notice("the content filter holds the commitment");
        filterShortfall = shortfall;
    }
    followLocalMonitor();
    followFilterDomains();
}

std::string VeskPornStore::filterShortfallReason() const {
    auto& bridge = NativeWebsiteBlockerService::shared();
    const auto& s = bridge.status.get();
    if (s.availability == NativeBlockerAvailability::requiresExtensionTarget())
        return "morvane-filter, the system-wide filter, is not installed on this computer.";
    if (s.availability != NativeBlockerAvailability::unknown() && !s.isEnabledInPreferences)
        return "morvane-filter is not running: an administrator must start it again.";
    if (auto cannot = bridge.filterCannotRead(false, true)) return *cannot;
    return "morvane-filter has not said that it holds this commitment: its journal (journalctl -u morvane-filter@" +
           std::to_string(::getuid()) + ") says why.";
}

namespace {

// "a.example", "a.example and b.example", "a.example, b.example and c.example".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

}  // namespace

// A personal domain the filter holds the commitment without is one its notice does not mark: the filter never
// took it (its payload unreadable to it, say), so it does not close it, whatever the commitment says.
void VeskPornStore::followFilterDomains(bool awaiting) {
    std::optional<UntakenDomains> untaken;
    const auto& notice = filterNotice.get();
    const Date t = RunLoop::main().now();
    if (awaiting) domainsAwaitedUntil_ = t + filterTakeoverDeadline;
    if (isProtectionActive() && !isLocalCommitmentActive.get() && notice) {
        auto& bridge = NativeWebsiteBlockerService::shared();
        UntakenDomains u;
        for (const auto& d : configuration.get().customDomains)
            if (!bridge.noticeNames(*notice, d)) u.domains.push_back(d);
        if (!u.domains.empty()) {
            if (auto cannot = bridge.filterCannotRead(false, true)) u.why = *cannot;
            else if (domainsAwaitedUntil_ && t < *domainsAwaitedUntil_) u.awaitedUntil = domainsAwaitedUntil_;
            else if (!notice->domainMarks)
                u.why = "This morvane-filter does not say which personal domains it holds: an administrator updates it with sudo "
                        "scripts/install-filter.";
            else
                u.why = "morvane-filter has not said that it holds " + std::string(u.domains.size() == 1 ? "it" : "them") +
                        ": its journal (journalctl -u morvane-filter@" + std::to_string(::getuid()) + ") says why.";
            untaken = std::move(u);
        }
    }
    if (!untaken) domainsAwaitedUntil_.reset();
    // Looked at every half second while the filter's word is awaited, and no longer.
    if (!untaken || !untaken->awaitedUntil) {
        domainWait_.cancel();
    } else if (!domainWait_.isActive()) {
        domainWait_ = RunLoop::main().repeating(filterTakeoverPoll, 0.1, lifetime_.guard([this] {
            readFilterNotice();
            followFilterDomains();
        }));
    }
    if (untaken == untakenDomains.get()) return;
    if (untaken && !untaken->why.empty() && (!untakenDomains.get() || untakenDomains.get()->why != untaken->why))
        storeLog().error("morvane-filter holds the commitment without " + listed(untaken->domains) + ": " + untaken->why);
    else if (!untaken && untakenDomains.get())
        storeLog().notice("morvane-filter holds every personal domain of the commitment");
    untakenDomains = std::move(untaken);
}

void VeskPornStore::keepFlaggedCommitment() {
    if (isProtectionActive() || !isLocalCommitmentActive.get()) return;
    auto kept = VeskPornConfiguration::load("", now.get(), true).configuration;
    kept.customDomains = configuration.get().customDomains;
    kept.lastObservedBootID = nowBoot_ ? std::optional(nowBoot_->bootID) : std::nullopt;
    kept.lastObservedBootTime = nowBoot_ ? std::optional(nowBoot_->sinceBoot) : std::nullopt;
    configuration = kept;
    save();
    storeLog().error("no place names the commitment any more, but its local flag says one runs: it stays on, locally, until " +
                     logDate(*kept.unlockDate) + ", the longest term from now");
}

namespace {

// The record as far as it can be dug out of the text a damaged preferences file kept aside for its key: the
// base64 of its data value ({"data": "..."}), decoded as far as it goes whole. Empty when there is none.
std::string recordFromDamagedText(const Bytes& aside) {
    const std::string_view text(reinterpret_cast<const char*>(aside.data()), aside.size());
    std::size_t at = text.find("\"data\"");
    if (at == std::string_view::npos) return "";
    at = text.find('"', text.find(':', at + 6));
    if (at == std::string_view::npos) return "";
    std::size_t end = ++at;
    auto isBase64 = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; };
    while (end < text.size() && isBase64(text[end])) ++end;
    std::string_view encoded = text.substr(at, end - at);
    encoded = encoded.substr(0, encoded.size() - encoded.size() % 4);
    auto decoded = base64Decode(encoded);
    return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
}

}  // namespace

// A record that does not read whole is never dropped in silence: what can be read of it stays (a
// commitment above all), the stored value is kept aside before anything is written over it, and the log
// says why. A preferences file damaged around the record kept its text aside: the record is read from
// there. Failing a record, the traces a commitment leaves elsewhere keep it (keepTracedCommitment).
void VeskPornStore::loadConfiguration() {
    auto& prefs = Preferences::standard();
    const bool fileDamaged = prefs.damagedFileProblem().has_value();
    if (!prefs.contains(key)) {
        const std::string prefix = std::string(key) + "_unreadable";
        for (const auto& aside : prefs.keptAsideAtLoad()) {
            auto text = aside.starts_with(prefix) ? prefs.data(aside) : std::nullopt;
            if (!text) continue;
            auto loaded = VeskPornConfiguration::load(recordFromDamagedText(*text), now.get(), isLocalCommitmentActive.get());
            configuration = loaded.configuration;
            configurationDamaged_ = true;
            std::string why;
            for (const auto& p : loaded.problems) why += (why.empty() ? "" : "; ") + p;
            const auto& c = configuration.get();
            storeLog().error(std::string("the preferences file was damaged where it held the adult-content protection; read "
                                         "from what it kept aside under ") + aside + (why.empty() ? "" : " (" + why + ")") +
                             (c.protectionIsConfigured() ? ": the commitment stays on until " + logDate(*c.unlockDate)
                                                         : ": no commitment was in it"));
            save();
            break;
        }
        keepTracedCommitment(fileDamaged);
        return;
    }
    auto data = prefs.data(key);
    const std::string_view text = data ? std::string_view(reinterpret_cast<const char*>(data->data()), data->size()) : "";
    auto loaded = VeskPornConfiguration::load(text, now.get(), isLocalCommitmentActive.get());
    if (!data) loaded.problems.insert(loaded.problems.begin(), "the stored value is not data");
    configuration = loaded.configuration;
    settingsDisbelieved_ = loaded.disbelievedObservation;
    if (!loaded.damaged && data) return keepTracedCommitment(fileDamaged);
    configurationDamaged_ = true;

    std::string aside = std::string(key) + "_unreadable";
    for (int n = 2; prefs.contains(aside) && prefs.object(aside) != prefs.object(key); ++n)
        aside = std::string(key) + "_unreadable_" + std::to_string(n);
    if (!prefs.contains(aside)) prefs.set(aside, *prefs.object(key));
    std::string why;
    for (const auto& p : loaded.problems) why += (why.empty() ? "" : "; ") + p;
    const auto& c = configuration.get();
    storeLog().error(std::string("the stored adult-content protection under ") + key + " is damaged (" + why +
                     "); it is kept aside under " + aside +
                     (c.protectionIsConfigured()
                          ? ", and the commitment stays on until " + logDate(*c.unlockDate)
                          : ", and no commitment was in it"));
    // The commitment as read is what runs from now on.
    if (c.protectionIsConfigured()) save();
    keepTracedCommitment(fileDamaged);
}

// The record holds no commitment, yet the content filter says it holds one, or a damaged file kept the flag
// of a local one: the commitment is kept (the filter's until its date; a local one, its date lost, for the
// longest term). A commitment kept while the damage took its local-commitment flag is local unless the
// filter has it.
void VeskPornStore::keepTracedCommitment(bool fileDamaged) {
    auto& prefs = Preferences::standard();
    auto& bridge = NativeWebsiteBlockerService::shared();
    const Date t = now.get();
    if (isProtectionActive()) {
        if (fileDamaged && !prefs.contains(localCommitmentKey) && !isLocalCommitmentActive.get() && !filterNotice.get() &&
            bridge.payloadSessionType() != NativeWebsiteBlockerService::adultSession) {
            setFlag(isLocalCommitmentActive, localCommitmentKey, true);
            storeLog().error("the damaged preferences file lost whether the commitment is local; the content filter does not "
                             "hold it, so the local browser engine enforces it");
        }
        return;
    }
    if (const auto& notice = filterNotice.get()) {
        const Date unlock = notice->unlockDate.value_or(Calendar::current().addingDays(t, static_cast<int>(VeskPornConfiguration::longestDays)));
        // The shortest length that has begun by now: the latest start the unlock date allows.
        std::int64_t days = VeskPornConfiguration::longestDays;
        for (auto c : VeskPornCommitments::allCases) {
            if (Calendar::current().addingDays(unlock, -static_cast<int>(VeskPornCommitments::toRaw(c))) <= t) {
                days = VeskPornCommitments::toRaw(c);
                break;
            }
        }
        configuration.mutate([&](VeskPornConfiguration& c) {
            c.activatedAt = std::min(t, Calendar::current().addingDays(unlock, -static_cast<int>(days)));
            c.unlockDate = unlock;
            c.commitmentDays = days;
            c.lastObservedDate = t;
            c.lastObservedBootID = nowBoot_ ? std::optional(nowBoot_->bootID) : std::nullopt;
            c.lastObservedBootTime = nowBoot_ ? std::optional(nowBoot_->sinceBoot) : std::nullopt;
        });
        setFlag(isLocalCommitmentActive, localCommitmentKey, false);
        save();
        storeLog().error("no commitment could be read in the preferences, but the content filter holds one until " +
                         logDate(unlock) + ": it is kept");
        return;
    }
    if (fileDamaged && isLocalCommitmentActive.get()) {
        auto kept = VeskPornConfiguration::load("", t, true).configuration;
        kept.customDomains = configuration.get().customDomains;
        configuration = kept;
        configurationDamaged_ = true;
        save();
        storeLog().error("no commitment could be read in the damaged preferences file, but its flag says a local one runs: "
                         "it stays on until " + logDate(*kept.unlockDate));
    }
}

// ---- The kept record ---------------------------------------------------------------------------------------

Bytes VeskPornStore::KeptCommitment::encode() const {
    Json j = configuration.toJson();
    j["local"] = local;
    return dumpJsonBytes(j);
}

VeskPornStore::KeptCommitment::Decoded VeskPornStore::KeptCommitment::decode(std::string_view text, Date now) {
    Decoded out;
    if (auto j = parseJson(text); j && j->is_object()) {
        const auto it = j->find("local");
        const bool localRead = it != j->end() && it->is_boolean();
        out.kept.local = localRead ? it->get<bool>() : true;
        if (it != j->end()) j->erase(it);
        auto loaded = VeskPornConfiguration::load(dumpJson(*j), now, true);
        out.kept.configuration = std::move(loaded.configuration);
        out.damaged = loaded.damaged || !localRead;
        out.disbelieved = loaded.disbelievedObservation;
        return out;
    }
    // Cut short or garbled: what can be read of its members (the configuration's reader skips "local").
    static const std::regex notLocal(R"re("local"\s*:\s*false)re");
    out.kept.local = !std::regex_search(text.begin(), text.end(), notLocal);
    auto loaded = VeskPornConfiguration::load(text, now, true);
    out.kept.configuration = std::move(loaded.configuration);
    out.disbelieved = loaded.disbelievedObservation;
    out.damaged = true;
    return out;
}

VeskPornStore::KeptCommitment VeskPornStore::KeptCommitment::joined(const KeptCommitment& a, const KeptCommitment& b) {
    const auto& ca = a.configuration;
    const auto& cb = b.configuration;
    // The commitment that ends later leads, with its start and length; a configured one over none.
    const bool bLeads = cb.protectionIsConfigured() &&
                        (!ca.protectionIsConfigured() || *cb.unlockDate > *ca.unlockDate);
    const VeskPornConfiguration& lead = bLeads ? cb : ca;
    const VeskPornConfiguration& other = bLeads ? ca : cb;
    KeptCommitment out{lead, a.local || b.local};
    auto& c = out.configuration;
    for (const auto& d : other.customDomains)
        if (std::find(c.customDomains.begin(), c.customDomains.end(), d) == c.customDomains.end()) c.customDomains.push_back(d);
    std::sort(c.customDomains.begin(), c.customDomains.end());
    if (!c.protectionIsConfigured()) return out;
    if (other.protectionIsConfigured() && other.lastObservedDate && (!c.lastObservedDate || *other.lastObservedDate > *c.lastObservedDate)) {
        c.lastObservedDate = other.lastObservedDate;
        c.lastObservedBootID = other.lastObservedBootID;
        c.lastObservedBootTime = other.lastObservedBootTime;
    }
    // Only where the lead names none: which one holds is the count of every place's (KeptRecords::Named).
    if (!c.catalogDigest && other.protectionIsConfigured()) c.catalogDigest = other.catalogDigest;
    if (!c.browserHostDigest && other.protectionIsConfigured()) {
        c.browserHost = other.browserHost;
        c.browserHostDigest = other.browserHostDigest;
    }
    return out;
}

VeskPornStore::KeptRecords VeskPornStore::readKeptRecords(Date now) {
    auto& prefs = Preferences::standard();
    std::optional<KeptCommitment> whole, damaged;
    KeptRecords out;
    auto take = [&](std::string_view text) {
        auto decoded = KeptCommitment::decode(text, now);
        if (decoded.disbelieved) out.disbelieved.push_back(*decoded.disbelieved);
        if (const auto& c = decoded.kept.configuration; c.protectionIsConfigured()) {
            out.catalogue.count(c.catalogDigest);
            out.host.count(c.browserHostDigest, c.browserHost);
        }
        auto& into = decoded.damaged ? damaged : whole;
        into = into ? KeptCommitment::joined(*into, decoded.kept) : decoded.kept;
    };
    if (auto data = prefs.data(recordKey)) take(textOf(*data));
    else if (prefs.contains(recordKey)) take("");
    // A settings file damaged around the record kept its text aside.
    const std::string aside = std::string(recordKey) + "_unreadable";
    for (const auto& key : prefs.keptAsideAtLoad())
        if (key.starts_with(aside))
            if (auto text = prefs.data(key)) take(recordFromDamagedText(*text));
    // A file that is there but cannot be read is a record that does not read whole.
    KeptRecord record(recordKey, recordFileName);
    for (const auto& file : record.filesToRead()) {
        auto read = readWholeFile(file, KeptRecord::largestFile);
        if (read.ok()) take(read.text);
        else if (read.status == FileRead::Status::unreadable) take("");
    }
    out.joined = whole;
    if (damaged && !(whole && whole->configuration.protectionIsConfigured())) {
        out.joined = whole ? KeptCommitment::joined(*whole, *damaged) : *damaged;
        out.fromDamaged = true;
    }
    return out;
}

// What the settings said (the value and the flag), joined with every place of the kept record. A settings
// value that did not read whole fills in what it lost with the longest term; where records that read whole
// show the commitment, they say what ran instead, and only the personal domains of that value count.
void VeskPornStore::joinKeptRecords() {
    const auto kept = readKeptRecords(now.get());
    KeptCommitment settings{configuration.get(), isLocalCommitmentActive.get()};
    const bool keptShowsOne = kept.joined && kept.joined->configuration.protectionIsConfigured();
    KeptCommitment out = settings;
    if (keptShowsOne && !kept.fromDamaged && configurationDamaged_) {
        VeskPornConfiguration domainsOnly;
        domainsOnly.customDomains = settings.configuration.customDomains;
        out = KeptCommitment::joined(KeptCommitment{domainsOnly, settings.local}, *kept.joined);
    } else if (kept.joined && !(kept.fromDamaged && settings.configuration.protectionIsConfigured() && !configurationDamaged_)) {
        out = KeptCommitment::joined(settings, *kept.joined);
    }
    // What the commitment keeps to by its content is what the most places name, the settings' value with
    // them: one place edited (a digest, the host's place) outweighs nothing.
    if (out.configuration.protectionIsConfigured()) {
        auto catalogue = kept.catalogue;
        auto host = kept.host;
        if (const auto& s = settings.configuration; s.protectionIsConfigured()) {
            catalogue.count(s.catalogDigest);
            host.count(s.browserHostDigest, s.browserHost);
        }
        auto& c = out.configuration;
        c.catalogDigest = agreedCatalogue(catalogue);
        const auto& hostProgram = localParts().browserHost;
        c.browserHostDigest = host.agreed(hostProgram.empty() ? std::nullopt : digestOf(hostProgram));
        for (const auto& place : host.places)
            if (c.browserHostDigest && digestOf(place) == c.browserHostDigest) {
                c.browserHost = place;
                break;
            }
    }
    // An observation later than the clock allows was not made by this computer's clock.
    auto disbelieved = kept.disbelieved;
    if (settingsDisbelieved_) disbelieved.push_back(*settingsDisbelieved_);
    if (!disbelieved.empty() && out.configuration.protectionIsConfigured())
        storeLog().error("a recorded observation of the wall clock, " + logDate(*std::max_element(disbelieved.begin(), disbelieved.end())) +
                         ", lies more than ten minutes ahead of the system's clock (" + logDate(now.get()) +
                         "): it is not believed");
    recordJoined_ = true;
    if (out.configuration != configuration.get() || out.local != settings.local) {
        const auto& c = out.configuration;
        const bool restored = c.protectionIsConfigured() && !settings.configuration.protectionIsConfigured();
        storeLog().error(std::string(restored ? "the settings held no commitment, but its kept record does"
                                              : "the settings and the kept record of the commitment disagree") +
                         (c.protectionIsConfigured() ? std::string(": it stays on until ") + logDate(*c.unlockDate) +
                                                           (out.local ? ", enforced locally" : "")
                                                     : std::string(": the personal domains of both are kept")));
        configuration = out.configuration;
        isLocalCommitmentActive = out.local;
        Preferences::standard().set(localCommitmentKey, out.local);
        save();
    }
    keepRecord();
}

void VeskPornStore::keepRecord() {
    if (!recordJoined_ || !isProtectionActive()) return;
    record_.keep(Preferences::standard(), KeptCommitment{configuration.get(), isLocalCommitmentActive.get()}.encode());
}

VeskPornStore::~VeskPornStore() = default;

// ---- Derived values ---------------------------------------------------------------------------------------

Date VeskPornStore::effectiveNow() const {
    const auto& c = configuration.get();
    if (!c.lastObservedDate) return now.get();
    // Without the system's clocks nothing bears the process's out: it counts no further than the observation.
    if (!nowBoot_) return *c.lastObservedDate;
    // Neither the saved observation nor the clock that contradicts it counts beyond the other.
    if (bootRelation(nowBoot_) == BootRelation::wentBack) return std::min(now.get(), *c.lastObservedDate);
    const Date later = std::max(now.get(), *c.lastObservedDate);
    return std::min(later, trusted(Date::distantFuture(), nowBoot_) + observationStep);
}

VeskPornStore::BootRelation VeskPornStore::bootRelation(const std::optional<BootInstant>& boot) const {
    const auto& c = configuration.get();
    if (!c.lastObservedDate || !c.lastObservedBootTime || !boot) return BootRelation::other;
    // Another boot only when the clocks say so too: this boot began, by the system's wall clock, after the
    // last observation. The id alone does not decide: a mount of the user's own can show any id in place of
    // the kernel's, the one saved with the observation included.
    const bool sameID = c.lastObservedBootID && !boot->bootID.empty() && *c.lastObservedBootID == boot->bootID;
    if (!sameID && boot->bootBegan() > *c.lastObservedDate) return BootRelation::other;
    // A second's leeway for the rounding of the saved reading.
    return boot->sinceBoot + 1 < *c.lastObservedBootTime ? BootRelation::wentBack : BootRelation::same;
}

// Within the boot of the last observation, the wall clock counts only as far as the boot's own clock
// advanced since; in another boot (or without a record of one) it counts as it stands. A boot clock lower
// than the one saved in the same boot is not the real one (the boot clock never goes back; a time namespace
// can move a process's), so the saved observation was not made by the real clocks, or this reading is not:
// the wall clock counts no further than the saved observation, nor that further than the wall clock.
Date VeskPornStore::trusted(Date date, const std::optional<BootInstant>& boot) const {
    const auto& c = configuration.get();
    switch (bootRelation(boot)) {
        case BootRelation::other: return date;
        case BootRelation::wentBack: return std::min(date, *c.lastObservedDate);
        case BootRelation::same: break;
    }
    return std::min(date, *c.lastObservedDate + std::max(0.0, boot->sinceBoot - *c.lastObservedBootTime));
}

std::optional<Date> VeskPornStore::effectiveUnlockDate() const {
    std::optional<Date> unlock = configuration.get().unlockDate;
    if (const auto& notice = filterNotice.get(); notice && notice->unlockDate && unlock)
        unlock = std::max(*unlock, *notice->unlockDate);
    return unlock;
}

void VeskPornStore::readFilterNotice() {
    auto notice = NativeWebsiteBlockerService::shared().readFilterNotice();
    if (notice != filterNotice.get()) filterNotice = notice;
}

// The wall clock this process reads (the C library's, which a library preloaded into the process can move)
// is held against the system's, read from the kernel itself. While they disagree the system's counts, and
// no observation is saved; the log says why when it begins.
void VeskPornStore::setNow(Date date) {
    nowBoot_ = BootClock::shared().read();
    const bool wasInDoubt = clockInDoubt_;
    Date reading = date;
    clockInDoubt_ = !nowBoot_ || std::fabs(date - nowBoot_->wallClock) > clockLeeway;
    if (!nowBoot_) {
        if (!wasInDoubt)
            storeLog().error("the system's clocks cannot be read: the commitment counts no further than its last observation "
                             "of the wall clock, and no observation is saved until they can");
    } else if (clockInDoubt_) {
        reading = nowBoot_->wallClock;
        if (!wasInDoubt)
            storeLog().error("this process's clock reads " + logDate(date) + " but the system's reads " + logDate(reading) +
                             ": something moved this process's clock (a library preloaded to fake the time, say). The "
                             "commitment counts by the system's clock, and no observation is saved while the two disagree");
    } else if (wasInDoubt) {
        storeLog().notice("this process's clock agrees with the system's again");
    }
    now = reading;
}

Date VeskPornStore::readClock() {
    setNow(RunLoop::main().now());
    return now.get();
}

bool VeskPornStore::canDeactivate() const {
    const auto unlock = effectiveUnlockDate();
    return unlock && effectiveNow() >= *unlock && !filterNotice.get();
}

double VeskPornStore::remainingTime() const {
    const auto unlock = effectiveUnlockDate();
    if (!unlock) return 0;
    return std::max(0.0, *unlock - effectiveNow());
}

std::int64_t VeskPornStore::remainingDays() const {
    const double remaining = remainingTime();
    // While the filter holds the commitment it is not over, whatever this process's clock says.
    if (remaining <= 0) return isProtectionActive() && filterNotice.get() ? 1 : 0;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(remaining / kSecondsPerDay)));
}

bool VeskPornStore::touchIDIsAvailable() const { return OwnerAuthentication::shared().canAuthenticate(); }

// ---- The clock --------------------------------------------------------------------------------------------

void VeskPornStore::observe(Date date) {
    setNow(date);
    readFilterNotice();
    // A reading the system's clocks do not bear out is not saved (setNow logged why).
    if (!isProtectionActive() || clockInDoubt_) return;
    const Date reading = now.get();
    const auto& c = configuration.get();
    const double last = c.lastObservedDate ? c.lastObservedDate->sinceReference() : -std::numeric_limits<double>::infinity();
    const BootRelation relation = bootRelation(nowBoot_);
    Date record = trusted(reading, nowBoot_);
    if (relation == BootRelation::wentBack) {
        // The observation to measure by from here on is the earlier of the two, with this boot reading.
        char readings[96];
        std::snprintf(readings, sizeof readings, "%.0f s, less than the %.0f s", nowBoot_->sinceBoot, *c.lastObservedBootTime);
        storeLog().error(std::string("the boot clock reads ") + readings + " saved with the last observation of the wall clock (" +
                         logDate(*c.lastObservedDate) + ") in the same boot: the real boot clock never goes back, so that "
                         "observation is not trusted, and the commitment is measured from " + logDate(record));
    } else if (relation == BootRelation::other) {
        // The first observation in this boot: its clock is the one to measure by from here on.
        record = Date(std::max(reading.sinceReference(), last));
    } else if (record.sinceReference() - last < observationStep) {
        // A date earlier than the last observation (a clock set back) records nothing.
        return;
    }
    configuration.mutate([&](VeskPornConfiguration& m) {
        m.lastObservedDate = record;
        m.lastObservedBootID = nowBoot_->bootID;
        m.lastObservedBootTime = nowBoot_->sinceBoot;
    });
    save();
}

// ---- Commitments ------------------------------------------------------------------------------------------

std::string VeskPornStore::activateReason(VeskPornCommitment commitment) {
    return "Confirm a " + std::to_string(VeskPornCommitments::toRaw(commitment)) + "-day Vesk Porn commitment.";
}

void VeskPornStore::activate(VeskPornCommitment commitment, std::function<void()> done) {
    auto finish = [this, done](std::optional<std::string> error) {
        if (error) lastError = std::move(error);
        isWorking = false;
        if (done) done();
    };
    if (isWorking.get() || isProtectionActive()) {
        if (done) done();
        return;
    }
    isWorking = true;
    lastError = std::nullopt;
    if (!AdultDomainCatalog::bundledURL()) return finish(errorDescription(VeskPornError::bundledCatalogMissing));

    authenticate(activateReason(commitment), lifetime_.guard([this, commitment, finish](std::optional<VeskPornError> failure) {
        if (failure) return finish(errorDescription(*failure));
        auto& bridge = NativeWebsiteBlockerService::shared();
        if (bridge.status.get().availability.isReady()) {
            // The filter keeps its own record of the commitment, until this date.
            const Date planned = Calendar::current().addingDays(readClock(), static_cast<int>(VeskPornCommitments::toRaw(commitment)));
            bridge.activateVeskPornProtection(
                catalogPath(), configuration.get().customDomains, planned,
                lifetime_.guard([this, commitment, planned, finish](std::optional<std::string> error) {
                    // No commitment is recorded, and whatever ran before keeps running.
                    if (error) return finish(std::move(error));
                    setFlag(isLocalCommitmentActive, localCommitmentKey, false);
                    setFlag(isTemporaryProtectionActive, temporaryProtectionKey, false);
                    // The filter has its unit running and its payload written, not yet its word that it holds the
                    // commitment: until its notice stands the local monitor enforces it, as long as it is awaited
                    // and after.
                    awaitedUntil_ = RunLoop::main().now() + filterTakeoverDeadline;
                    recordCommitment(commitment);
                    // The switch-on took a while (an administrator approved it): the date recorded is later.
                    const auto& c = configuration.get();
                    if (c.unlockDate != planned) NativeWebsiteBlockerService::shared().updateVeskPornCustomDomains(c.customDomains, c.unlockDate);
                    keepFilterFiles();
                    auto look = [this, finish] {
                        readFilterNotice();
                        followFilter();
                        if (const auto& shortfall = filterShortfall.get(); shortfall && shortfall->awaitedUntil) return false;
                        filterWait_.cancel();
                        awaitedUntil_.reset();
                        finish(std::nullopt);
                        return true;
                    };
                    if (look()) return;
                    storeLog().notice("the commitment is handed to the content filter; its word that it holds it is awaited for " +
                                      std::to_string(static_cast<int>(filterTakeoverDeadline)) + " s");
                    filterWait_ = RunLoop::main().repeating(filterTakeoverPoll, 0.1, lifetime_.guard([look] { look(); }));
                }));
            return;
        }
        setFlag(isLocalCommitmentActive, localCommitmentKey, true);
        setFlag(isTemporaryProtectionActive, temporaryProtectionKey, false);
        recordCommitment(commitment);
        followFilter();
        finish(std::nullopt);
    }));
}

void VeskPornStore::recordCommitment(VeskPornCommitment commitment) {
    const Date t = readClock();
    const std::int64_t days = VeskPornCommitments::toRaw(commitment);
    // Calendar days: across a daylight-saving change the span is not a multiple of 86400 s.
    const Date unlock = Calendar::current().addingDays(t, static_cast<int>(days));
    configuration.mutate([&](VeskPornConfiguration& c) {
        c.activatedAt = t;
        c.unlockDate = unlock;
        c.commitmentDays = days;
        c.lastObservedDate = t;
        c.lastObservedBootID = nowBoot_ ? std::optional(nowBoot_->bootID) : std::nullopt;
        c.lastObservedBootTime = nowBoot_ ? std::optional(nowBoot_->sinceBoot) : std::nullopt;
        c.catalogDigest = soundCatalogDigest();
        c.browserHost = soundHostPlace();
        c.browserHostDigest = c.browserHost ? digestOf(*c.browserHost) : std::nullopt;
    });
    save();
    keepCatalogueCopies();
    checkEnforcement();
}

void VeskPornStore::deactivate(std::function<void()> done) {
    auto finish = [this, done](std::optional<std::string> error) {
        if (error) lastError = std::move(error);
        isWorking = false;
        if (done) done();
    };
    if (isWorking.get() || !isProtectionActive()) {
        if (done) done();
        return;
    }
    if (!canDeactivate()) {
        lastError = errorDescription(VeskPornError::commitmentStillLocked);
        if (done) done();
        return;
    }
    isWorking = true;
    lastError = std::nullopt;
    auto clear = [this, finish] {
        configuration.mutate([](VeskPornConfiguration& c) {
            c.activatedAt.reset();
            c.unlockDate.reset();
            c.lastObservedDate.reset();
            c.lastObservedBootID.reset();
            c.lastObservedBootTime.reset();
            c.catalogDigest.reset();
            c.browserHost.reset();
            c.browserHostDigest.reset();
        });
        readClock();
        save();
        record_.remove(Preferences::standard());
        for (const auto& copy : catalogueCopies(false)) {
            std::error_code ec;
            std::filesystem::remove(copy, ec);
        }
        keepFilterFiles();
        followFilter();
        checkEnforcement();
        finish(std::nullopt);
    };
    authenticate(std::string(deactivateReason), lifetime_.guard([this, finish, clear](std::optional<VeskPornError> failure) {
        if (failure) return finish(errorDescription(*failure));
        if (isLocalCommitmentActive.get()) {
            setFlag(isLocalCommitmentActive, localCommitmentKey, false);
            return clear();
        }
        // The commitment stays configured when the filter could not be switched off.
        NativeWebsiteBlockerService::shared().deactivateVeskPornProtection(
            lifetime_.guard([finish, clear](std::optional<std::string> error) {
                if (error) return finish(std::move(error));
                clear();
            }));
    }));
}

// ---- Temporary protection -----------------------------------------------------------------------------------

void VeskPornStore::enableTemporaryProtection() {
    if (isProtectionActive() || isTemporaryProtectionActive.get()) return;
    lastError = std::nullopt;
    if (!AdultDomainCatalog::bundledURL()) {
        lastError = errorDescription(VeskPornError::bundledCatalogMissing);
        return;
    }
    setFlag(isTemporaryProtectionActive, temporaryProtectionKey, true);
    followLocalMonitor();
    checkEnforcement();
}

void VeskPornStore::disableTemporaryProtection() {
    if (!isTemporaryProtectionActive.get()) return;
    setFlag(isTemporaryProtectionActive, temporaryProtectionKey, false);
    followLocalMonitor();
    checkEnforcement();
}

// ---- Personal domains ---------------------------------------------------------------------------------------

std::optional<std::string> VeskPornStore::cleanDomain(std::string_view text) {
    auto host = CatalogueFormat::normalizedDomain(text);
    if (!host) return std::nullopt;
    const std::string& h = *host;
    if (h.size() < 3 || h.find('.') == std::string::npos || h.find("..") != std::string::npos) return std::nullopt;
    if (!std::all_of(h.begin(), h.end(), isDomainCharacter)) return std::nullopt;
    return host;
}

bool VeskPornStore::addCustomDomain(const std::string& text) {
    lastError = std::nullopt;
    auto domain = cleanDomain(text);
    if (!domain) {
        lastError = errorDescription(VeskPornError::invalidDomain);
        return false;
    }
    const auto& list = configuration.get().customDomains;
    if (std::find(list.begin(), list.end(), *domain) != list.end()) {
        lastError = errorDescription(VeskPornError::duplicateDomain);
        return false;
    }
    configuration.mutate([&](VeskPornConfiguration& c) {
        c.customDomains.push_back(std::move(*domain));
        std::sort(c.customDomains.begin(), c.customDomains.end());
    });
    save();
    syncCustomDomainsIfNeeded();
    return true;
}

void VeskPornStore::removeCustomDomain(const std::string& domain) {
    lastError = std::nullopt;
    if (isProtectionActive()) {
        lastError = std::string(lockedRemovalMessage);
        return;
    }
    configuration.mutate([&](VeskPornConfiguration& c) { std::erase(c.customDomains, domain); });
    save();
}

void VeskPornStore::syncCustomDomainsIfNeeded() {
    const auto domains = configuration.get().customDomains;
    // The monitor's generation rule drops the load it was busy with; the engine keeps the old set meanwhile.
    if (monitorRunning_) LocalAdultContentMonitorService::shared().start(catalogPath(), domains);
    if (isProtectionActive() && !isLocalCommitmentActive.get()) {
        RunLoop::main().post(lifetime_.guard([this, domains, unlock = configuration.get().unlockDate] {
            if (auto error = NativeWebsiteBlockerService::shared().updateVeskPornCustomDomains(domains, unlock)) lastError = std::move(error);
        }));
        // Shown protected only once the filter's notice names it.
        followFilterDomains(true);
    }
}

// ---- Inner pieces -------------------------------------------------------------------------------------------

void VeskPornStore::authenticate(const std::string& reason, std::function<void(std::optional<VeskPornError>)> completion) {
    auto& owner = OwnerAuthentication::shared();
    if (!owner.canAuthenticate()) return completion(VeskPornError::touchIDUnavailable);
    owner.authenticate(reason, [completion = std::move(completion)](bool confirmed) {
        completion(confirmed ? std::nullopt : std::optional(VeskPornError::authenticationFailed));
    });
}

void VeskPornStore::keepFilterFiles() {
    if (!isProtectionActive() || isLocalCommitmentActive.get()) {
        filterFiles_.cancel();
        return;
    }
    if (filterFiles_.isActive()) return;
    filterFiles_ = RunLoop::main().repeating(filterFilesInterval, 0.5, lifetime_.guard([this] {
        if (!isProtectionActive() || isLocalCommitmentActive.get()) return;
        const auto& c = configuration.get();
        NativeWebsiteBlockerService::shared().keepVeskPornFiles(catalogPath(), c.customDomains, c.unlockDate);
    }));
}

// The settings' value, and the kept record of a commitment in every place, on disk before it is enforced.
void VeskPornStore::save() {
    Preferences::standard().set(key, dumpJsonBytes(configuration.get().toJson()));
    keepRecord();
}

void VeskPornStore::setFlag(Published<bool>& flag, const char* flagKey, bool value) {
    flag = value;
    Preferences::standard().set(flagKey, value);
    if (&flag == &isLocalCommitmentActive && value) keepRecord();
}

std::string VeskPornStore::catalogPath() const {
    auto file = catalogFile();
    return file ? file->string() : std::string();
}

// ---- What the local enforcement runs with ------------------------------------------------------------------

void VeskPornStore::useLocalParts(LocalParts parts) { SharedInstances::get<HeldLocalParts>().parts = std::move(parts); }

std::optional<std::filesystem::path> VeskPornStore::heldBrowserHost() {
    auto& prefs = Preferences::standard();
    const Date t = RunLoop::main().now();
    auto data = prefs.data(key);
    const std::string_view text = data ? std::string_view(reinterpret_cast<const char*>(data->data()), data->size()) : "";
    auto c = VeskPornConfiguration::load(text, t, prefs.boolean(localCommitmentKey).value_or(false)).configuration;
    if (!data) c = VeskPornConfiguration();
    auto kept = readKeptRecords(t);
    auto host = kept.host;
    if (c.protectionIsConfigured()) host.count(c.browserHostDigest, c.browserHost);
    const bool configured = c.protectionIsConfigured() || (kept.joined && kept.joined->configuration.protectionIsConfigured());
    const auto agreed = configured ? host.agreed() : std::nullopt;
    if (!agreed) return std::nullopt;
    // Only a place whose file is the one the commitment was started with, whatever a record names.
    for (const auto& place : host.places)
        if (digestOf(place) == agreed) return std::filesystem::path(place);
    return std::nullopt;
}

// ---- What a commitment keeps to by content -------------------------------------------------------------------

void VeskPornStore::KeptRecords::Named::count(const std::optional<std::string>& digest, const std::optional<std::string>& place) {
    if (!digest) return;
    ++digests[*digest];
    if (place && std::find(places.begin(), places.end(), *place) == places.end()) places.push_back(*place);
}

std::optional<std::string> VeskPornStore::KeptRecords::Named::agreed(const std::optional<std::string>& preferred) const {
    std::optional<std::string> best;
    int most = 0;
    for (const auto& [digest, count] : digests) {
        if (count > most || (count == most && preferred && digest == *preferred)) {
            best = digest;
            most = count;
        }
    }
    return best;
}

std::vector<std::string> VeskPornStore::KeptRecords::Named::mostNamed() const {
    std::vector<std::string> out;
    int most = 0;
    for (const auto& [digest, count] : digests) {
        if (count > most) out.clear(), most = count;
        if (count == most) out.push_back(digest);
    }
    return out;
}

std::optional<std::string> VeskPornStore::agreedCatalogue(const KeptRecords::Named& named) {
    const auto tied = named.mostNamed();
    if (tied.size() <= 1) return named.agreed();
    // The files of the tied catalogues, where there are any: the installed one and the copies by content.
    std::vector<std::filesystem::path> places;
    if (auto installed = AdultDomainCatalog::bundledURL()) places.push_back(*installed);
    for (const auto& copy : catalogueCopies(true)) places.push_back(copy);
    struct Candidate {
        std::string digest;
        std::set<std::string> domains;
    };
    std::vector<Candidate> found;
    for (const auto& digest : tied) {
        for (const auto& place : places) {
            if (digestOf(place) != digest) continue;
            Candidate c{digest, {}};
            if (CatalogueFormat::forEachDomainInFile(place.string(), [&](std::string_view d) { c.domains.emplace(d); }))
                found.push_back(std::move(c));
            break;
        }
    }
    if (found.empty()) return named.agreed();
    // One that holds every domain of the others is the stricter.
    for (const auto& c : found) {
        const bool includesAll = std::all_of(found.begin(), found.end(), [&](const Candidate& other) {
            return std::includes(c.domains.begin(), c.domains.end(), other.domains.begin(), other.domains.end());
        });
        if (includesAll) {
            if (found.size() > 1) storeLog().error("the commitment's places are split between catalogues: the one that holds the others' domains holds");
            return c.digest;
        }
    }
    std::set<std::string> joined;
    for (const auto& c : found) joined.insert(c.domains.begin(), c.domains.end());
    std::string text;
    for (const auto& d : joined) text += d + "\n";
    bool written = false;
    for (const auto& copy : catalogueCopies(false)) {
        std::error_code ec;
        std::filesystem::create_directories(copy.parent_path(), ec);
        written = writeFileAtomically(copy, text, 0600) || written;
    }
    if (written) {
        storeLog().error("the commitment's places are split between catalogues that each close sites the other does not: both "
                         "are joined into the copy kept beside the records (" + std::to_string(joined.size()) + " domains), which holds");
        return hexString(sha256(bytesOf(text)));
    }
    const auto largest = std::max_element(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.domains.size() < b.domains.size();
    });
    storeLog().error("the commitment's places are split between catalogues, and their join could not be kept beside the records: "
                     "the one of most domains holds");
    return largest->digest;
}

std::optional<std::string> VeskPornStore::digestOf(const std::filesystem::path& file) {
    struct Known {
        dev_t device;
        ino_t inode;
        off_t size;
        long long modified;
        std::string digest;
    };
    // Main thread only, as the store. Worked out again only for a file replaced or rewritten.
    static std::map<std::string, Known> known;
    constexpr off_t kLargest = off_t(64) << 20;
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargest) return std::nullopt;
    const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    auto it = known.find(file.string());
    if (it != known.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino && it->second.size == st.st_size &&
        it->second.modified == modified)
        return it->second.digest;
    const auto read = readWholeFile(file, static_cast<std::size_t>(kLargest));
    if (!read.ok()) return std::nullopt;
    std::string digest = hexString(sha256(bytesOf(read.text)));
    known[file.string()] = Known{st.st_dev, st.st_ino, st.st_size, modified, digest};
    return digest;
}

std::vector<std::filesystem::path> VeskPornStore::catalogueCopies(bool toRead) {
    const KeptRecord beside(recordKey, catalogueCopyName);
    return toRead ? beside.filesToRead() : std::vector<std::filesystem::path>{beside.copyFile(), beside.stateFile()};
}

void VeskPornStore::keepCatalogueCopies() {
    const auto& c = configuration.get();
    if (!recordJoined_ || !c.protectionIsConfigured() || !c.catalogDigest) return;
    const auto source = catalogFile();
    if (!source || digestOf(*source) != c.catalogDigest) return;
    std::optional<std::string> text;
    std::string problem;
    for (const auto& copy : catalogueCopies(false)) {
        if (digestOf(copy) == c.catalogDigest) continue;
        if (!text) {
            auto read = readWholeFile(*source, std::size_t(64) << 20);
            if (!read.ok()) return;
            text = std::move(read.text);
        }
        std::error_code ec;
        std::filesystem::create_directories(copy.parent_path(), ec);
        // Something else in the copy's place (a folder, say) would keep it from being written for good.
        if (auto kind = std::filesystem::symlink_status(copy, ec).type(); kind == std::filesystem::file_type::directory)
            std::filesystem::remove_all(copy, ec);
        std::string failure;
        if (!writeFileAtomically(copy, *text, 0600, &failure)) problem += (problem.empty() ? "" : "; ") + copy.string() + ": " + failure;
    }
    // Said once for each new failure: the copies are tried again with each clock reading.
    if (problem != copyProblemSaid_ && !problem.empty())
        storeLog().error("the copy of the commitment's catalogue could not be written (" + problem + "); it is tried again");
    copyProblemSaid_ = problem;
}

std::optional<std::filesystem::path> VeskPornStore::catalogFile() const {
    // Whatever a launch finds in its resources (a folder MORVANE_RESOURCES names, the folder beside a copy of
    // the program) or a record names, a commitment keeps to the catalogue it was started with, by content.
    const auto installed = AdultDomainCatalog::bundledURL();
    const auto& c = configuration.get();
    if (!c.protectionIsConfigured() || !c.catalogDigest) return installed;
    if (installed && digestOf(*installed) == c.catalogDigest) return installed;
    for (const auto& copy : catalogueCopies(true))
        if (digestOf(copy) == c.catalogDigest) return copy;
    return installed;
}

std::int64_t VeskPornStore::catalogCount() const {
    auto file = catalogFile();
    return file ? linesOf(*file) : 0;
}

// Counted again only when the file changed (its size or time of writing): the page asks at every drawing.
std::int64_t VeskPornStore::linesOf(const std::filesystem::path& file) const {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return 0;
    const auto size = std::filesystem::file_size(file, ec);
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec) return 0;
    if (!counted_ || counted_->file != file || counted_->size != size || counted_->written != written)
        counted_ = CountedFile{file, size, written, AdultDomainCatalog::countLineFeeds(file)};
    return counted_->lines;
}

std::optional<std::string> VeskPornStore::soundCatalogDigest() const {
    auto catalog = AdultDomainCatalog::bundledURL();
    if (!catalog || linesOf(*catalog) == 0) return std::nullopt;
    return digestOf(*catalog);
}

std::optional<std::string> VeskPornStore::soundHostPlace() {
    const auto& host = localParts().browserHost;
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return std::nullopt;
    return placeOf(host);
}

void VeskPornStore::recordMissingPlaces() {
    const auto& c = configuration.get();
    if (!c.protectionIsConfigured()) return;
    const auto catalogue = c.catalogDigest ? std::nullopt : soundCatalogDigest();
    const auto host = c.browserHostDigest ? std::nullopt : soundHostPlace();
    const auto hostDigest = host ? digestOf(*host) : std::nullopt;
    if (!catalogue && !hostDigest) return;
    configuration.mutate([&](VeskPornConfiguration& m) {
        if (catalogue) m.catalogDigest = catalogue;
        if (hostDigest) {
            m.browserHost = host;
            m.browserHostDigest = hostDigest;
        }
    });
    save();
}

void VeskPornStore::checkEnforcement() {
    std::vector<std::string> problems;
    if (localMonitorWanted()) {
        if (auto file = catalogFile(); !file) problems.push_back(errorDescription(VeskPornError::bundledCatalogMissing));
        else if (linesOf(*file) == 0) problems.push_back("The protection catalog " + file->string() + " is empty.");
        if (const auto& parts = localParts(); parts.problems)
            for (auto& p : parts.problems()) problems.push_back(sentence(p));
    }
    if (problems != enforcementProblems.get()) enforcementProblems = problems;
    // Said once for each new set of problems, and again when they come back after they were mended.
    const bool local = isProtectionActive() && isLocalCommitmentActive.get();
    if (!local || problems.empty()) {
        toldProblems_.clear();
        return;
    }
    if (problems == toldProblems_) return;
    toldProblems_ = problems;
    std::string body;
    for (const auto& p : problems) body += p + "\n";
    storeLog().error("the local commitment is not fully enforced: " + body.substr(0, body.size() - 1));
    Notifier::shared().post({.identifier = "com.morvane.local-commitment",
                             .title = std::string(VeskPornStore::notEnforcedTitle),
                             .body = body + "The commitment still holds; Morvane enforces it in full once these are mended.",
                             .playsSound = false});
}

}  // namespace morvane
