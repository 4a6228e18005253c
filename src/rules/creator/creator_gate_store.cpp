/*
 * Holds the creator gate's settings as published values and keeps them between launches. The
 * constructor loads them; each setter changes its value and then saves the whole set to the
 * preferences. The password takes another path: it goes to the queued secret store, whose answers
 * arrive later through callbacks. passwordEdits_ numbers the password's values, so that an answer
 * about an older one cannot overwrite what the page shows for a newer one. Sites are compared by
 * normalizedDomain, which gives the different spellings of a host one form.
 */
#include "rules/creator/creator_gate_store.h"

#include "enforcement/site_hosts/site_hosts.h"
#include "model/known_hosts.h"
#include "model/stored_value.h"
#include "platform/bytes.h"
#include "platform/logger.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/secret_store.h"
#include "platform/shared_instances.h"
#include "platform/text_rules.h"

#include <algorithm>

namespace morvane {

namespace {

const Logger creatorStoreLog("com.morvane.app", "CreatorGate");

// Shown when the secret store reports, on a later read, that the last change did not reach it.
constexpr const char* lastPasswordLostText =
    "The password typed last before Morvane quit couldn't be kept in time: type it again.";

// X's hosts that stand for its current domain in a gated site.
constexpr std::array<std::string_view, 4> kXAliases = {KnownHosts::xFormer, KnownHosts::xFormerMobile, "m.twitter.com",
                                                       "mobile.x.com"};

void removeEveryOccurrence(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

const std::array<CreatorGateCondition, 4>& allCreatorGateConditions() {
    // creatorGateConditionFromRaw searches this list, so a condition left out of it could be saved
    // but not read back.
    static const std::array<CreatorGateCondition, 4> all = {
        CreatorGateCondition::recordingOrStreaming, CreatorGateCondition::recordingOnly,
        CreatorGateCondition::streamingOnly, CreatorGateCondition::recordingAndStreaming};
    return all;
}

// These texts are what the preferences hold. Changing one makes choices saved under the old text
// unreadable, and load then leaves the condition at its initial value.
std::string_view toRaw(CreatorGateCondition c) {
    switch (c) {
    case CreatorGateCondition::recordingOrStreaming: return "recording_or_streaming";
    case CreatorGateCondition::recordingOnly: return "recording_only";
    case CreatorGateCondition::streamingOnly: return "streaming_only";
    case CreatorGateCondition::recordingAndStreaming: return "recording_and_streaming";
    }
    return "recording_or_streaming";
}

// The inverse of toRaw, by comparing with each condition's text. The match is exact, so a
// difference in case gives none.
std::optional<CreatorGateCondition> creatorGateConditionFromRaw(std::string_view raw) {
    for (auto c : allCreatorGateConditions())
        if (toRaw(c) == raw) return c;
    return std::nullopt;
}

// Besides naming the choice, this text is passed by CreatorGateService into the wall's address.
std::string_view title(CreatorGateCondition c) {
    switch (c) {
    case CreatorGateCondition::recordingOrStreaming: return "Recording or Streaming";
    case CreatorGateCondition::recordingOnly: return "Recording only";
    case CreatorGateCondition::streamingOnly: return "Streaming only";
    case CreatorGateCondition::recordingAndStreaming: return "Recording and Streaming";
    }
    return "";
}

std::string_view subtitle(CreatorGateCondition c) {
    switch (c) {
    case CreatorGateCondition::recordingOrStreaming: return "Unlock when either OBS recording or live stream is active.";
    case CreatorGateCondition::recordingOnly: return "Unlock only while OBS is recording.";
    case CreatorGateCondition::streamingOnly: return "Unlock only while OBS is streaming.";
    case CreatorGateCondition::recordingAndStreaming: return "Unlock only when both recording and streaming are active.";
    }
    return "";
}

// Worked out anew from the stored text at each call. The result may be empty, and callers skip
// such a site.
std::string CreatorGateSite::cleanDomain() const { return CreatorGateStore::normalizedDomain(domain); }

CreatorGateStore& CreatorGateStore::shared() { return SharedInstances::get<CreatorGateStore>(); }

CreatorGateStore::CreatorGateStore() { load(); }

// A password typed just before quitting is handed to the secret store now, which finishes it as it goes.
CreatorGateStore::~CreatorGateStore() {
    // No pending timer means that no typed password is waiting to be handed over.
    if (!passwordWrite_.isActive()) return;
    passwordWrite_.cancel();
    // storePassword reaches the secret store through its shared instance, so it is called only
    // while that instance exists.
    if (SharedInstances::exists<QueuedSecretStore>()) storePassword(false);
}

// Each call makes a new random id, so sites from two calls are equal in domain but not in id.
std::vector<CreatorGateSite> CreatorGateStore::defaultSites() { return {CreatorGateSite{Uuid::random(), std::string(KnownHosts::x)}}; }

std::string CreatorGateStore::normalizedDomain(std::string_view typed) {
    std::string text = textrules::lowercased(textrules::trimmedWhitespace(typed, true));
    if (text.empty()) return {};
    // A host is read as the browser engine reads its rules, in the spelling tabs are compared in.
    std::string result;
    if (auto domain = SiteHosts::normalizedDomain(text)) {
        result = std::move(*domain);
    } else {
        if (text.find("://") == std::string::npos) text = "https://" + text;
        removeEveryOccurrence(text, "https://");
        removeEveryOccurrence(text, "http://");
        result = text.substr(0, text.find('/'));
        if (result.starts_with("www.")) result.erase(0, 4);
    }
    // X's other hosts are folded into its current domain, so a gated X appears once in the list;
    // CreatorGateService::hostsOf widens it again to the hosts it blocks.
    if (std::ranges::find(kXAliases, result) != kXAliases.end()) result = KnownHosts::x;
    return result;
}

// Returns none only when the text is not a JSON array. Bad entries are skipped and the rest
// returned, with complete set to false: of three entries, one without an id, two come back. The
// caller thus knows that saving the result would lose something.
std::optional<std::vector<CreatorGateSite>> CreatorGateStore::decodeSites(std::string_view text, bool* complete) {
    if (complete) *complete = false;
    auto json = parseJson(text);
    if (!json || !json->is_array()) return std::nullopt;
    std::vector<CreatorGateSite> sites;
    bool all = true;
    for (auto& element : *json) {
        // For an element that is not an object both lookups stay at end(), so the check below
        // counts it as unreadable.
        auto id = element.is_object() ? element.find("id") : element.end();
        auto domain = element.is_object() ? element.find("domain") : element.end();
        std::optional<Uuid> uuid;
        if (id != element.end() && id->is_string()) uuid = Uuid::parse(id->get<std::string>());
        if (!uuid || domain == element.end() || !domain->is_string()) {
            all = false;
            continue;
        }
        sites.push_back({*uuid, domain->get<std::string>()});
    }
    if (complete) *complete = all;
    return sites;
}

// Writes the same two keys that decodeSites looks for and keeps the order of the sites; the two
// must change together.
std::string CreatorGateStore::encodeSites(const std::vector<CreatorGateSite>& sites) {
    auto json = Json::array();
    for (auto& s : sites) json.push_back({{"id", s.id.toString()}, {"domain", s.domain}});
    return json.dump();
}

void CreatorGateStore::load() {
    // While this is set save() does nothing, so a reaction to one loaded value cannot write the
    // others to the preferences before they are read.
    isLoading_ = true;
    auto& prefs = Preferences::standard();
    isEnabled = prefs.boolean(enabledKey).value_or(false);
    if (auto host = prefs.string(hostKey)) obsHost = *host;
    // A port of 0 is no port: the default.
    obsPort = prefs.integer(portKey) == 0 ? defaultPort : readStoredInteger(prefs, portKey, 1, highestPort).value_or(defaultPort);

    // The password: a copy left in the preferences by an earlier version moves to the secret store once.
    if (auto stored = prefs.string(passwordKey)) {
        obsPassword = *stored;
        isPasswordLoaded = true;
        // The value is usable already; only its place of keeping changes. The preferences copy is
        // removed after a successful answer, so a failed move is tried again at the next load.
        storePassword(true);
    } else {
        // A read that failed (a locked keyring) is made again when the keyring says it opened.
        readable_ = QueuedSecretStore::shared().whenReadable(lifetime_.guard([this] {
            // Reads again only if the last read failed with nothing typed since, and no read is
            // under way. A typed password clears passwordUnread_ and so is not replaced by the
            // kept one.
            if (passwordUnread_ && !readingPassword_) readPassword();
        }));
        readPassword();
    }

    if (auto raw = prefs.string(conditionKey))
        if (auto c = creatorGateConditionFromRaw(*raw)) condition = *c;
    if (prefs.contains(graceKey)) gracePeriodSeconds = readStoredInteger(prefs, graceKey, 0, longestGraceSeconds).value_or(0);
    // A missing key leaves the initial list in place, while a stored empty array gives an empty
    // list, so removing every site lasts across launches.
    if (prefs.contains(sitesKey)) {
        std::optional<std::vector<CreatorGateSite>> decoded;
        bool complete = false;
        if (auto data = prefs.data(sitesKey)) decoded = decodeSites(textOf(*data), &complete);
        // What does not read is kept aside before the first save writes the list over it.
        if (!complete) keepUnreadableCopy(prefs, sitesKey);
        if (decoded) {
            std::vector<CreatorGateSite> cleaned;
            for (auto& site : *decoded) {
                // Saved domains are normalized again, and two entries that now read the same
                // become one. The first keeps its place and id.
                auto domain = normalizedDomain(site.domain);
                if (domain.empty()) continue;
                if (std::ranges::any_of(cleaned, [&](auto& kept) { return kept.domain == domain; })) continue;
                cleaned.push_back({site.id, domain});
            }
            gatedSites = std::move(cleaned);
        }
    }
    isLoading_ = false;
}

// Starts a read and returns; the answer carries the edit number of its start. If that was 4 and a
// password is typed meanwhile, the number is 5 when the answer comes, and the read value and its
// message are dropped.
void CreatorGateStore::readPassword() {
    readingPassword_ = true;
    QueuedSecretStore::shared().read(secretService, passwordKey,
                                     lifetime_.guard([this, edits = passwordEdits_](const SecretResult& read) {
        readingPassword_ = false;
        // A missing password is an ordinary state, not a failure: no error is shown and no second
        // read is asked for.
        bool failed = !read.ok() && read.status != SecretResult::Status::missing;
        if (failed) creatorStoreLog.error("the OBS password could not be read: " + read.message);
        // A password typed meanwhile is newer than the one kept.
        passwordUnread_ = failed && edits == passwordEdits_;
        if (edits == passwordEdits_) {
            if (read.ok()) obsPassword = read.secret;
            passwordInFile = read.ok() && read.inFile;
            if (failed) passwordProblem = "The password couldn't be read (" + read.message + ").";
            else if (read.lastChangeLost) passwordProblem = lastPasswordLostText;
            else passwordProblem = std::nullopt;
        }
        if (read.lastChangeLost) creatorStoreLog.error("the OBS password typed last was not kept before quitting");
        // Set even after a failure, because CreatorGateService does not start the OBS client
        // before this is true. It means that the first attempt is over, not that a password was
        // found.
        isPasswordLoaded = true;
    }));
}

// Writes the full set each time, whichever value changed. The password is left out, as only the
// secret store is to keep it.
void CreatorGateStore::save() {
    if (isLoading_) return;
    auto& prefs = Preferences::standard();
    prefs.set(enabledKey, isEnabled.get());
    prefs.set(hostKey, obsHost.get());
    prefs.set(portKey, obsPort.get());
    prefs.set(conditionKey, std::string(toRaw(condition.get())));
    // A negative period is stored as 0; the published value itself is not changed here.
    prefs.set(graceKey, std::max<std::int64_t>(0, gracePeriodSeconds.get()));
    prefs.set(sitesKey, bytesOf(encodeSites(gatedSites.get())));
}

// Hands the password to the secret store and returns at once; its answer, when it is for the latest value,
// says on the page where the password is kept, or why it is not.
void CreatorGateStore::storePassword(bool moving) {
    // A move takes a new number of its own, since no typing raised it; for a typed password
    // setObsPassword has already done so.
    const auto edits = moving ? ++passwordEdits_ : passwordEdits_;
    // An empty password is kept by removing the entry, not by writing an empty one.
    const bool removing = obsPassword.get().empty();
    auto page = lifetime_.guard([this, edits, moving, removing](const SecretResult& r) {
        if (edits != passwordEdits_) return;  // a later value is on its way
        if (!r.ok() && !moving) creatorStoreLog.error("the OBS password could not be kept: " + r.message);
        // After a removal nothing is kept, so the page does not speak of a password in a file
        // whatever the answer says of the place.
        passwordInFile = r.ok() && r.inFile && !removing;
        if (r.ok()) passwordProblem = std::nullopt;
        else if (removing) passwordProblem = "The old password couldn't be removed (" + r.message + ").";
        else passwordProblem = "The password couldn't be kept (" + r.message + "): it lasts until Morvane quits.";
    });
    // The copy in the preferences goes once the secret store holds the password, even after this store.
    auto answered = [moving, page = std::move(page)](const SecretResult& r) mutable {
        if (moving && r.ok()) {
            Preferences::standard().remove(passwordKey);
            creatorStoreLog.notice("moved the OBS password out of the preferences");
        } else if (moving) {
            creatorStoreLog.error("the OBS password could not be moved out of the preferences: " + r.message);
        }
        // Only this part depends on the store object and is guarded by its lifetime; the steps
        // above use just the preferences and the log.
        page(r);
    };
    auto& secrets = QueuedSecretStore::shared();
    if (removing) secrets.remove(secretService, passwordKey, std::move(answered));
    else secrets.write(secretService, passwordKey, obsPassword.get(), std::move(answered));
}

// As in the other setters, the value is set before save(), which reads the published values back
// rather than taking an argument.
void CreatorGateStore::setEnabled(bool on) {
    isEnabled = on;
    save();
}

void CreatorGateStore::setObsHost(std::string host) {
    obsHost = std::move(host);
    save();
}

void CreatorGateStore::setObsPort(std::int64_t port) {
    obsPort = port;
    save();
}

// The value is used at once; it is kept once typing pauses, so that the secret store is never handed a
// value the next key makes old.
void CreatorGateStore::setObsPassword(std::string password) {
    obsPassword = std::move(password);
    // Raised at each edit, before the pause, so that an answer still on its way for the former
    // value is already out of date.
    ++passwordEdits_;
    passwordUnread_ = false;  // what is typed replaces what could not be read
    // A typed password is as good as a loaded one, so the OBS client need not wait for a slow
    // read. The test avoids publishing the same value at every key.
    if (!isPasswordLoaded.get()) isPasswordLoaded = true;
    // Each edit replaces the pending timer and starts the pause afresh. The callback takes no copy
    // of the password: storePassword reads the value current when it runs.
    passwordWrite_ = RunLoop::main().after(typingPause, lifetime_.guard([this] { storePassword(false); }));
    save();
}

void CreatorGateStore::setCondition(CreatorGateCondition c) {
    condition = c;
    save();
}

void CreatorGateStore::setGracePeriodSeconds(std::int64_t seconds) {
    gracePeriodSeconds = seconds;
    save();
}

void CreatorGateStore::addSite(std::string_view typed) {
    auto domain = normalizedDomain(typed);
    if (domain.empty()) return;
    if (std::ranges::any_of(gatedSites.get(), [&](auto& s) { return s.cleanDomain() == domain; })) return;
    gatedSites.mutate([&](auto& sites) { sites.push_back({Uuid::random(), domain}); });
    save();
}

// Matches by id, so the site is found even if its domain text differs from the listed one. An
// unknown id removes nothing.
void CreatorGateStore::removeSite(const CreatorGateSite& site) {
    gatedSites.mutate([&](auto& sites) { std::erase_if(sites, [&](auto& s) { return s.id == site.id; }); });
    save();
}

}  // namespace morvane
