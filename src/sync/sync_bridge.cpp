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
// part of a longer word. The text is read as its line shows: bytes no editor shows (a NUL, other control
// characters) are passed over, so an id with one inside it is still read.
std::vector<std::string> deviceIDsIn(std::string_view raw) {
    std::string text;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\t') text.push_back(' ');
        else if (byte >= 0x20 && byte != 0x7f) text.push_back(c);
    }
    std::vector<std::string> out;
    for (std::size_t at = text.find("mac-"); at != std::string::npos; at = text.find("mac-", at + 1)) {
        const std::size_t end = at + 12;
        if (end > text.size() || (at > 0 && isWordByte(text[at - 1])) || (end < text.size() && isWordByte(text[end]))) continue;
        const std::string_view digits = std::string_view(text).substr(at + 4, 8);
        if (std::all_of(digits.begin(), digits.end(), isLowerHex)) out.emplace_back(text.substr(at, 12));
    }
    return out;
}

bool isDeviceID(const std::string& text) { return text.size() == 12 && deviceIDsIn(text) == std::vector<std::string>{text}; }

// How many letters one word takes to become the other (inserted, deleted or changed), up to `most` + 1.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t most) {
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most) return most + 1;
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Whether a key of the settings file may be the device line's, damaged: the key itself, or within three
// letters of it (one deleted, mistyped ...), and the text of any of them kept aside as unreadable.
bool mayBeDeviceKey(std::string key) {
    const std::string device = SyncBridge::Keys::device;
    if (auto aside = key.find("_unreadable"); aside != std::string::npos) key.resize(aside);
    return editDistance(key, device, 3) <= 3;
}

}  // namespace

// The device line damaged (its closing quote gone, its key misspelt, a NUL inside the id): the one id the
// lines that may be the device's plainly hold is this machine's still, so the account does not see a new
// device. The reader keeps a line it cannot read aside under the key with "_unreadable" appended, and reads
// one with a damaged key under that key.
std::optional<std::string> SyncBridge::deviceFromDamagedText() const {
    std::optional<std::string> found;
    for (const auto& key : defaults_.keys()) {
        if (!mayBeDeviceKey(key)) continue;
        std::string text;
        if (auto data = defaults_.data(key)) text = textOf(*data);
        else if (auto string = defaults_.string(key)) text = *string;
        else continue;
        for (auto& id : deviceIDsIn(text)) {
            if (found && *found != id) return std::nullopt;  // two ids: neither is plainly this machine's
            found = std::move(id);
        }
    }
    return found;
}

std::optional<std::string> SyncBridge::keptDevice() const {
    auto kept = defaults_.string(Keys::device);
    if (kept && isDeviceID(*kept)) return kept;
    if (auto read = deviceFromDamagedText()) return read;
    return kept;  // an id of another form, kept as it is
}

const std::string& SyncBridge::device() {
    if (!device_) {
        auto kept = keptDevice();
        if (kept && defaults_.string(Keys::device) != kept) {
            log_.notice("the device id " + *kept + " was read from its damaged line in the settings file");
            defaults_.set(Keys::device, *kept);
        }
        if (kept) {
            device_ = std::move(*kept);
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
    auto kept = device_ ? device_ : keptDevice();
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
