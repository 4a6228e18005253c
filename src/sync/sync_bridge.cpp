#include "sync/sync_bridge.h"

#include "sync/account_center.h"

#include "model/blocklist_store.h"
#include "model/stored_value.h"
#include "platform/bundle.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "session/timer_service.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace morvane {

namespace {
std::string syncLogSubsystem() { return Bundle::main().identifier().value_or("com.morvane"); }
}  // namespace

bool SyncBridge::hasKeptDocument() { return KeptSyncDocument::exists(); }

SyncBridge& SyncBridge::shared() { return SharedInstances::get<SyncBridge>(); }

SyncBridge::SyncBridge() : SyncBridge(Preferences::standard()) {}

SyncBridge::SyncBridge(Preferences& defaults, double clockOffset)
    : defaults_(defaults), clockOffset_(clockOffset), log_(syncLogSubsystem(), "Sync") {
    // A kept document that does not read is kept aside before the first save writes the new one over it.
    if (defaults_.contains(Keys::document)) {
        std::optional<SyncDocument> kept;
        if (auto data = defaults_.data(Keys::document)) kept = SyncDocument::decode(textOf(*data));
        if (kept) document_ = std::move(*kept);
        else keepUnreadableCopy(defaults_, Keys::document);
    }
    if (auto text = defaults_.string(Keys::followed)) followed_ = Uuid::parse(*text);
}

SyncBridge::~SyncBridge() = default;

Date SyncBridge::now() const { return RunLoop::main().now() + clockOffset_; }

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// The device ids ("mac-" and 8 lower-case hexadecimal digits) a text holds, each standing on its own: not
// part of a longer word.
std::vector<std::string> deviceIDsIn(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t at = text.find("mac-"); at != std::string_view::npos; at = text.find("mac-", at + 1)) {
        const std::size_t end = at + 12;
        if (end > text.size() || (at > 0 && isWordByte(text[at - 1])) || (end < text.size() && isWordByte(text[end]))) continue;
        const std::string_view digits = text.substr(at + 4, 8);
        if (std::all_of(digits.begin(), digits.end(), isLowerHex)) out.emplace_back(text.substr(at, 12));
    }
    return out;
}

}  // namespace

// A line damaged around the id (its closing quote gone, say) leaves its text kept aside under the key with
// "_unreadable" appended: the one id it plainly holds is this machine's still, so the account does not see
// a new device.
std::optional<std::string> SyncBridge::deviceFromDamagedText() const {
    const std::string prefix = unreadableKey(Keys::device);
    std::optional<std::string> found;
    for (const auto& key : defaults_.keys()) {
        if (!key.starts_with(prefix)) continue;
        auto data = defaults_.data(key);
        if (!data) continue;
        for (auto& id : deviceIDsIn(textOf(*data))) {
            if (found && *found != id) return std::nullopt;  // two ids: neither is plainly this machine's
            found = std::move(id);
        }
    }
    return found;
}

const std::string& SyncBridge::device() {
    if (!device_) {
        if (auto kept = defaults_.string(Keys::device)) {
            device_ = *kept;
        } else if (auto read = deviceFromDamagedText()) {
            log_.notice("the device id " + *read + " was read from its damaged line in the settings file");
            defaults_.set(Keys::device, *read);
            device_ = std::move(*read);
        } else {
            std::string made = "mac-" + Uuid::random().toString().substr(0, 8);
            for (char& c : made) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            defaults_.set(Keys::device, made);
            device_ = std::move(made);
        }
    }
    return *device_;
}

void SyncBridge::save() {
    if (auto text = document_.encodedText()) defaults_.set(Keys::document, bytesOf(*text));
    if (followed_) defaults_.set(Keys::followed, followed_->toString());
    else defaults_.remove(Keys::followed);
}

bool SyncBridge::followsRemoteSession() const {
    if (!followed_ || !document_.session) return false;
    auto& session = *document_.session;
    auto kept = device_ ? device_ : defaults_.string(Keys::device);
    if (!kept) kept = deviceFromDamagedText();
    const std::string here = kept.value_or("");
    return session.id == *followed_ && document_.sessionStamp.device != here && !session.isOver(now());
}

void SyncBridge::start(Links links) {
    if (started_) return;
    started_ = true;
    timer_ = links.timer;
    blocklists_ = links.blocklists;
    planner_ = std::move(links.planner);
    enforce_ = std::move(links.enforce);

    auto& loop = RunLoop::main();
    // Every change of the timer, even a tick; publishing waits for a quiet quarter second.
    watching_.push_back(timer_->objectWillChange().subscribe(lifetime_.guard([this, &loop] {
        sessionDebounce_ = loop.after(sessionDebounce, lifetime_.guard([this] { localSessionChanged(); }));
    })));
    // A burst of rule edits becomes one rebuild of the shared rules.
    auto rulesChanged = lifetime_.guard([this, &loop] {
        rulesDebounce_ = loop.after(rulesDebounce, lifetime_.guard([this] { localRulesChanged(); }));
    });
    if (planner_) watching_.push_back(planner_->watch(rulesChanged));
    watching_.push_back(blocklists_->blockedSites.sink([rulesChanged](auto&) mutable { rulesChanged(); }));
    watching_.push_back(blocklists_->blockedApps.sink([rulesChanged](auto&) mutable { rulesChanged(); }));
    watching_.push_back(timer_->emergencyPassUsedAt.sink([rulesChanged](auto&) mutable { rulesChanged(); }));
    watching_.push_back(timer_->settings.sink([rulesChanged](auto&) mutable { rulesChanged(); }));
    if (links.applicationActive)
        watching_.push_back(links.applicationActive->subscribe(lifetime_.guard([this](bool active) {
            if (active) refresh("front");
        })));
    look_ = loop.repeating(lookInterval, lookTolerance, lifetime_.guard([this] { refresh("minute"); }));

    localRulesChanged();
    if (!defaults_.data(Keys::document)) save();
    followSession(false);
    localSessionChanged();
    drift_ = loop.repeating(driftInterval, 0, lifetime_.guard([this] { followSession(true); }));

    // The lines hold the hub weakly.
    std::weak_ptr<char> alive = lifetime_.token();
    SyncTransport::Hooks hooks{
        .device = device(),
        .defaults = &defaults_,
        .read = [this, alive] { return alive.lock() ? document_ : SyncDocument(); },
        .receive = [this, alive](const SyncDocument& other,
                                 bool firstMeeting) { if (alive.lock()) receive(other, firstMeeting); },
        .joined = [this, alive] { return alive.lock() && defaults_.boolean(Keys::joined).value_or(false); },
        .caughtUp = {},
    };
    for (auto& make : links.transports) {
        SyncTransport::Hooks own = hooks;
        std::size_t index = lines_.size();
        own.caughtUp = [this, alive, index] {
            if (alive.lock() && index < lines_.size()) caughtUp(*lines_[index]);
        };
        if (auto line = make(own)) lines_.push_back(std::move(line));
    }
    for (auto& line : lines_) line->start();
}

void SyncBridge::caughtUp(SyncTransport& line) {
    if (defaults_.boolean(Keys::joined).value_or(false)) return;
    defaults_.set(Keys::joined, true);
    const std::string& here = device();
    line.changed(document_.sessionStamp.device == here, document_.rulesStamp.device == here);
}

AccountCenter* SyncBridge::account() const {
    for (auto& line : lines_)
        if (auto* center = dynamic_cast<AccountCenter*>(line.get())) return center;
    return nullptr;
}

void SyncBridge::refresh(const std::string& reason) {
    if (lines_.empty()) return;
    if (reason == "minute") log_.debug("looking for news (minute)");
    else log_.notice("looking for news (" + reason + ")");
    for (auto& line : lines_) line->refresh(reason);
}

void SyncBridge::tellLines(bool session, bool rules) {
    for (auto& line : lines_) line->changed(session, rules);
}

void SyncBridge::enforce() {
    if (enforce_) enforce_();
}

void SyncBridge::receive(const SyncDocument& other, bool firstMeeting) {
    const SyncDocument before = document_;
    bool changed = firstMeeting ? document_.join(other, now(), device()) : document_.merge(other);
    if (!changed) return;
    bool session = before.session != document_.session;
    bool rules = !(before.rules == document_.rules);
    log_.notice(std::string("news from another device: session ") + (session ? "true" : "false") + ", rules " +
                (rules ? "true" : "false"));
    save();
    if (rules) applyRules();
    if (session) followSession(false);
}

}  // namespace morvane
