#include "platform/secret_store.h"

#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/signal.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane {

namespace {

std::atomic<bool> gQueuedSecretStoreChosen{false};

// The names file's version: 2 records a name only on the word of the store that would hold it; 3 only on
// the word of one that searched everywhere (version 2 took a locked keyring's silence for empty).
constexpr int namesFileVersion = 3;

using SecretStatus = SecretResult::Status;

SecretResult fileResult(SecretStatus status, std::string message = {}) {
    SecretResult r;
    r.status = status;
    r.message = std::move(message);
    r.inFile = true;
    return r;
}

// A JSON file of the store's own: its value; none when there is no file, or when it is there and cannot be
// read (`unreadable`, with the cause in `why`) or is not JSON (`why` alone).
struct StoredJson {
    std::optional<Json> value;
    std::string why;
    bool unreadable = false;
};

StoredJson secretsJsonFile(const std::filesystem::path& file) {
    StoredJson out;
    auto read = readWholeFile(file, FileSecretStore::maxFileSize);
    if (read.status == FileRead::Status::missing) return out;
    if (!read.ok()) {
        out.unreadable = true;
        out.why = "the file " + file.string() + " can't be read (" + read.problem + ")";
        return out;
    }
    out.value = parseJson(read.text);
    if (!out.value) out.why = "the file " + file.string() + " can't be read (it is not JSON)";
    return out;
}

// The file's secrets by service and account; none when the file is there but not ours to trust.
std::optional<Json> loadSecrets(const std::filesystem::path& file, std::string& why) {
    auto stored = secretsJsonFile(file);
    if (!stored.why.empty()) {
        why = stored.why;
        return std::nullopt;
    }
    if (!stored.value) return Json::object();
    if (!stored.value->is_object()) {
        why = "the file " + file.string() + " can't be read (it holds no secrets)";
        return std::nullopt;
    }
    return stored.value;
}

}  // namespace

SecretStore& SecretStore::shared() {
    static std::once_flag once;
    std::call_once(once, [] { SharedInstances::setFactory<SecretStore>([] { return std::make_unique<FileSecretStore>(); }); });
    return SharedInstances::get<SecretStore>();
}

// ---- The file ----

FileSecretStore::FileSecretStore() : FileSecretStore(defaultFile()) {}

FileSecretStore::FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path FileSecretStore::defaultFile() { return Paths::library() / "secrets.json"; }

SecretResult FileSecretStore::read(const std::string& service, const std::string& account) {
    std::string why;
    auto secrets = loadSecrets(file_, why);
    if (!secrets) return fileResult(SecretStatus::failed, why);
    auto s = secrets->find(service);
    if (s == secrets->end() || !s->is_object()) return fileResult(SecretStatus::missing);
    auto a = s->find(account);
    if (a == s->end() || !a->is_string()) return fileResult(SecretStatus::missing);
    auto r = fileResult(SecretStatus::ok);
    r.secret = a->get<std::string>();
    return r;
}

SecretResult FileSecretStore::write(const std::string& service, const std::string& account, const std::string& secret) {
    std::string why;
    auto secrets = loadSecrets(file_, why);
    if (!secrets) return fileResult(SecretStatus::failed, why);
    auto& entries = (*secrets)[service];
    if (!entries.is_object()) entries = nlohmann::json::object();
    entries[account] = secret;
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (!writeFileAtomically(file_, dumpJson(*secrets), 0600))
        return fileResult(SecretStatus::failed, "the file " + file_.string() + " can't be written");
    return fileResult(SecretStatus::ok);
}

SecretResult FileSecretStore::remove(const std::string& service, const std::string& account) {
    std::string why;
    auto secrets = loadSecrets(file_, why);
    if (!secrets) return fileResult(SecretStatus::failed, why);
    auto s = secrets->find(service);
    if (s == secrets->end() || !s->is_object() || !s->contains(account)) return fileResult(SecretStatus::ok);
    s->erase(account);
    if (s->empty()) secrets->erase(s);
    if (!writeFileAtomically(file_, dumpJson(*secrets), 0600))
        return fileResult(SecretStatus::failed, "the file " + file_.string() + " can't be written");
    return fileResult(SecretStatus::ok);
}

// ---- Service, then file ----

SecretStoreWithFileFallback::SecretStoreWithFileFallback(std::unique_ptr<SecretStore> service,
                                                         std::unique_ptr<SecretStore> file)
    : service_(std::move(service)), file_(std::move(file)) {}

SecretResult SecretStoreWithFileFallback::read(const std::string& service, const std::string& account) {
    auto r = service_->read(service, account);
    if (r.ok()) {
        auto f = file_->read(service, account);
        if (!f.ok()) return r;
        // In both: the file's copy is the later one (a write to the service removes it), made while no
        // service answered. It moves into the service, and the service's older copy is named to the caller.
        auto moved = service_->write(service, account, f.secret);
        if (moved.ok()) file_->remove(service, account);
        auto kept = moved.ok() ? moved : f;
        kept.secret = f.secret;
        if (r.secret != f.secret) kept.superseded = std::move(r.secret);
        return kept;
    }
    if (r.status != SecretStatus::noService && r.status != SecretStatus::missing) return r;
    auto f = file_->read(service, account);
    if (r.status == SecretStatus::noService) {
        f.serviceAbsent = true;
        return f;
    }
    // Not in the service: the file may hold it from a launch without one, or say why it cannot tell.
    return f.ok() || f.status == SecretStatus::failed ? f : r;
}

SecretResult SecretStoreWithFileFallback::write(const std::string& service, const std::string& account,
                                                const std::string& secret) {
    auto r = service_->write(service, account, secret);
    if (r.status == SecretStatus::noService) {
        auto f = file_->write(service, account, secret);
        f.serviceAbsent = true;
        return f;
    }
    // Kept by the service now: a copy left in the file from a time without one goes.
    if (r.ok()) file_->remove(service, account);
    return r;
}

std::optional<double> SecretStoreWithFileFallback::changedAt(const std::string& service, const std::string& account) {
    return service_->changedAt(service, account);
}

SecretResult SecretStoreWithFileFallback::remove(const std::string& service, const std::string& account) {
    auto r = service_->remove(service, account);
    auto f = file_->remove(service, account);
    if (r.status != SecretStatus::noService) return r;
    f.serviceAbsent = true;
    return f;
}

// ---- Names known to be empty ----

SecretStoreWithKnownEmptyNames::SecretStoreWithKnownEmptyNames(std::function<std::unique_ptr<SecretStore>()> makeStore,
                                                               std::filesystem::path file)
    : makeStore_(std::move(makeStore)), file_(std::move(file)) {}

std::filesystem::path SecretStoreWithKnownEmptyNames::defaultFile() { return Paths::library() / "secret-names.json"; }

SecretStore& SecretStoreWithKnownEmptyNames::store() {
    if (!store_) {
        store_ = makeStore_();
        if (watch_) store_->watchUnlocks(std::move(watch_));
    }
    return *store_;
}

void SecretStoreWithKnownEmptyNames::watchUnlocks(std::function<void()> told) {
    if (store_) store_->watchUnlocks(std::move(told));
    else watch_ = std::move(told);
}

namespace {

// A list of [service, account] pairs of the names file.
void readNames(const Json& json, const char* key, std::set<SecretStoreWithKnownEmptyNames::Name>& into) {
    auto names = json.find(key);
    if (names == json.end() || !names->is_array()) return;
    for (auto& n : *names)
        if (n.is_array() && n.size() == 2 && n[0].is_string() && n[1].is_string())
            into.emplace(n[0].get<std::string>(), n[1].get<std::string>());
}

Json namesJson(const std::set<SecretStoreWithKnownEmptyNames::Name>& names) {
    auto list = Json::array();
    for (auto& [service, account] : names) list.push_back({service, account});
    return list;
}

// The changes given up at quit that the store had already: [service, account, seconds since 1970, "write"
// or "remove"], by name.
using HandedOver = std::map<SecretStoreWithKnownEmptyNames::Name, SecretStoreWithKnownEmptyNames::UnkeptChange>;
constexpr const char* handedOverKey = "handedOver";

void readHandedOver(const Json& json, HandedOver& into) {
    auto list = json.find(handedOverKey);
    if (list == json.end() || !list->is_array()) return;
    for (auto& n : *list) {
        if (!n.is_array() || n.size() != 4 || !n[0].is_string() || !n[1].is_string() || !n[2].is_number() ||
            !n[3].is_string())
            continue;
        SecretStoreWithKnownEmptyNames::UnkeptChange change{{n[0].get<std::string>(), n[1].get<std::string>()},
                                                            n[3].get<std::string>() == "remove",
                                                            n[2].get<double>()};
        into[change.name] = std::move(change);
    }
}

Json handedOverJson(const HandedOver& changes) {
    auto list = Json::array();
    for (auto& [name, change] : changes)
        list.push_back({name.first, name.second, change.handedOverAt.value_or(0), change.removal ? "remove" : "write"});
    return list;
}

}  // namespace

// The file: {"empty": [[service, account], ...], "unkept": [...], "version": 3}. Anything else in it is
// ignored, and a file that is not such an object is read as knowing nothing. One that is there and cannot
// be read is left as it is: the shortcut is off for this launch. A file of another version was written by an
// earlier one, which took names for empty on a word that did not prove it (the file's while no keyring
// answered, a locked keyring's silence): its names are asked for again, once, so that what it hid comes
// back. Its unkept names still hold.
std::set<SecretStoreWithKnownEmptyNames::Name>& SecretStoreWithKnownEmptyNames::empty() {
    if (empty_) return *empty_;
    empty_.emplace();
    auto stored = secretsJsonFile(file_);
    fileUnreadable_ = stored.unreadable;
    auto& json = stored.value;
    if (!json || !json->is_object()) return *empty_;
    readNames(*json, "unkept", unkept_);
    readHandedOver(*json, handedOver_);
    std::erase_if(handedOver_, [this](auto& entry) { return !unkept_.contains(entry.first); });
    auto version = json->find("version");
    if (version == json->end() || *version != namesFileVersion) return *empty_;
    readNames(*json, "empty", *empty_);
    return *empty_;
}

bool SecretStoreWithKnownEmptyNames::save() {
    // Names marked unkept meanwhile (by the queue that gave up at quit, while this store still answered a
    // call) stay marked.
    if (auto stored = secretsJsonFile(file_); stored.value && stored.value->is_object()) {
        std::set<Name> onDisk;
        readNames(*stored.value, "unkept", onDisk);
        HandedOver handedOnDisk;
        readHandedOver(*stored.value, handedOnDisk);
        for (auto& name : onDisk) {
            if (cleared_.contains(name)) continue;
            unkept_.insert(name);
            if (auto it = handedOnDisk.find(name); it != handedOnDisk.end()) handedOver_[name] = it->second;
            else handedOver_.erase(name);
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    Json json{{"empty", namesJson(*empty_)}, {"version", namesFileVersion}};
    if (!unkept_.empty()) json["unkept"] = namesJson(unkept_);
    if (!handedOver_.empty()) json[handedOverKey] = handedOverJson(handedOver_);
    return writeFileAtomically(file_, dumpJson(json), 0600);
}

void SecretStoreWithKnownEmptyNames::note(const Name& name, bool isEmpty) {
    auto& names = empty();
    if (fileUnreadable_ || isEmpty == names.contains(name)) return;
    if (isEmpty) names.insert(name);
    else names.erase(name);
    // Unwritten, the file keeps fewer names than it should or one that is no longer empty: the second
    // would hide a secret, so a name that could not be taken out makes the whole file go.
    if (!save() && !isEmpty) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        if (ec) empty_->clear();
    }
}

void SecretStoreWithKnownEmptyNames::markUnkept(const std::filesystem::path& file, const std::vector<UnkeptChange>& changes) {
    if (changes.empty()) return;
    auto stored = secretsJsonFile(file);
    if (stored.unreadable) return;
    Json json = stored.value && stored.value->is_object() ? *stored.value : Json::object();
    std::set<Name> unkept;
    readNames(json, "unkept", unkept);
    HandedOver handed;
    readHandedOver(json, handed);
    for (auto& change : changes) {
        unkept.insert(change.name);
        // A change the store never had is lost whatever an earlier one did.
        if (change.handedOverAt) handed[change.name] = change;
        else handed.erase(change.name);
    }
    json["unkept"] = namesJson(unkept);
    if (handed.empty()) json.erase(handedOverKey);
    else json[handedOverKey] = handedOverJson(handed);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    writeFileAtomically(file, dumpJson(json), 0600);
}

SecretResult SecretStoreWithKnownEmptyNames::read(const std::string& service, const std::string& account) {
    const Name name{service, account};
    SecretResult r;
    if (empty().contains(name)) {
        r.status = SecretStatus::missing;
    } else {
        r = store().read(service, account);
        // Only the store that would hold the name, having searched everywhere, can say it is empty: the file
        // while no secret service answered speaks for this launch alone, and a locked collection may hold it.
        if (r.status == SecretStatus::missing && !r.serviceAbsent && !r.partial) note(name, true);
    }
    // Said once: the caller tells the user, who gives the value again. A change the store had when it was
    // given up may have been made after the application quit: the store's word on the name settles it.
    if (unkept_.erase(name)) {
        r.lastChangeLost = true;
        if (auto handed = handedOver_.find(name); handed != handedOver_.end()) {
            const UnkeptChange change = handed->second;
            handedOver_.erase(handed);
            if (change.removal) {
                r.lastChangeLost = !(r.status == SecretStatus::missing && !r.partial && !r.serviceAbsent);
            } else if (r.ok() && !r.inFile) {
                auto changed = store().changedAt(service, account);
                r.lastChangeLost = !(changed && *changed >= std::floor(change.handedOverAt.value_or(0)));
            }
        }
        cleared_.insert(name);
        if (!fileUnreadable_) save();
    }
    return r;
}

SecretResult SecretStoreWithKnownEmptyNames::write(const std::string& service, const std::string& account,
                                                  const std::string& secret) {
    const Name name{service, account};
    // Out of the file before the write: a write that fails may still have kept something.
    note(name, false);
    auto r = store().write(service, account, secret);
    if (r.ok() && unkept_.erase(name)) {
        handedOver_.erase(name);
        cleared_.insert(name);
        if (!fileUnreadable_) save();
    }
    return r;
}

SecretResult SecretStoreWithKnownEmptyNames::remove(const std::string& service, const std::string& account) {
    const Name name{service, account};
    SecretResult r;
    if (!empty().contains(name)) {
        r = store().remove(service, account);
        if (r.ok() && !r.serviceAbsent && !r.partial) note(name, true);
    }
    if (r.ok() && unkept_.erase(name)) {
        handedOver_.erase(name);
        cleared_.insert(name);
        if (!fileUnreadable_) save();
    }
    return r;
}

// ---- Queued ----

namespace {

enum class SecretCallKind { read, write, remove };

struct SecretCall {
    SecretCallKind kind;
    std::string service, account, secret;
    std::vector<QueuedSecretStore::Done> done;

    ~SecretCall() { wipe(); }
    void wipe() {
        if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
        secret.clear();
    }
    SecretResult makeOn(SecretStore& store) const {
        switch (kind) {
        case SecretCallKind::read: return store.read(service, account);
        case SecretCallKind::write: return store.write(service, account, secret);
        case SecretCallKind::remove: return store.remove(service, account);
        }
        return {};
    }
    void answer(const SecretResult& result) const {
        for (auto& d : done)
            if (d) d(result);
    }
};

}  // namespace

struct QueuedSecretStore::State {
    mutable std::mutex mutex;
    std::condition_variable wake;  // a call was queued, or the store is going
    std::condition_variable idle;  // the queue ran dry
    std::deque<std::shared_ptr<SecretCall>> queue;
    bool busy = false;       // a call is being made
    bool stopping = false;   // the store is going: make what is queued, then end
    bool abandoned = false;  // gone without waiting: answer nothing more

    // On the main loop: the store of the moment, and whether a turn is already posted.
    std::function<SecretStore&()> store;
    bool turnPosted = false;

    // On a thread of its own: the store, made there at the first call.
    std::function<std::unique_ptr<SecretStore>()> make;
    std::unique_ptr<SecretStore> made;
    std::thread thread;
    std::shared_ptr<SecretCall> current;  // the call being made
    double currentSince = 0;              // when it was handed to the store, in seconds since 1970
    Unkept unkept;
    double quitWait = 10;

    // Told on the main loop when the store says that what it could not read may be read now.
    Signal<> readable;
    const SecretStore* watched = nullptr;  // the store asked to tell, from its first call on

    static void watch(const std::shared_ptr<State>& state, SecretStore& store) {
        if (state->watched == &store) return;
        state->watched = &store;
        store.watchUnlocks([weak = std::weak_ptr(state)] {
            RunLoop::main().post([weak] {
                if (auto self = weak.lock()) self->readable.emit();
            });
        });
    }

    // One call per turn of the main loop, each on a turn of its own, as a store on a thread would answer.
    static void postTurn(const std::shared_ptr<State>& state) {
        state->turnPosted = true;
        RunLoop::main().post([weak = std::weak_ptr(state)] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<SecretCall> call;
            {
                std::scoped_lock lock(self->mutex);
                self->turnPosted = false;
                if (self->queue.empty()) return;
                call = std::move(self->queue.front());
                self->queue.pop_front();
                if (!self->queue.empty()) postTurn(self);
            }
            SecretStore& store = self->store();
            watch(self, store);
            auto result = call->makeOn(store);
            call->wipe();
            call->answer(result);
        });
    }

    void work(const std::shared_ptr<State>& self) {
        pthread_setname_np(pthread_self(), "secrets");
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            auto call = std::move(queue.front());
            queue.pop_front();
            busy = true;
            current = call;
            currentSince = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            lock.unlock();
            if (!made) {
                made = make();
                watch(self, *made);
            }
            auto result = call->makeOn(*made);
            call->wipe();
            lock.lock();
            busy = false;
            current.reset();
            if (queue.empty()) idle.notify_all();
            if (abandoned) return;
            if (!call->done.empty())
                RunLoop::main().post([call, result] { call->answer(result); });
        }
    }
};

QueuedSecretStore::QueuedSecretStore(std::function<SecretStore&()> store) : state_(std::make_shared<State>()) {
    state_->store = std::move(store);
}

QueuedSecretStore::QueuedSecretStore(SecretStore& store)
    : QueuedSecretStore([&store]() -> SecretStore& { return store; }) {}

std::unique_ptr<QueuedSecretStore> QueuedSecretStore::onItsOwnThread(std::function<std::unique_ptr<SecretStore>()> make,
                                                                     Unkept unkept, double quitWait) {
    std::unique_ptr<QueuedSecretStore> queued(new QueuedSecretStore());
    queued->state_ = std::make_shared<State>();
    queued->state_->make = std::move(make);
    queued->state_->unkept = std::move(unkept);
    queued->state_->quitWait = quitWait;
    return queued;
}

QueuedSecretStore::~QueuedSecretStore() {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stopping = true;
    if (!s.thread.joinable()) {
        s.queue.clear();
        return;
    }
    s.wake.notify_all();
    // What is still queued (the last password typed, a sign-out) is the user's latest word: the call under
    // way and then each name's last change are made, while the store answers within the wait. One that does
    // not is left to finish alone, answering nobody, and the names whose change may be lost are told.
    bool finished = s.idle.wait_for(lock, std::chrono::duration<double>(s.quitWait),
                                    [&s] { return s.queue.empty() && !s.busy; });
    if (!finished) {
        // Each name's last change: the one under way, unless a later one of the name waits behind it.
        std::vector<UnkeptChange> unkept;
        auto note = [&unkept](const SecretCall& call, std::optional<double> handedOverAt) {
            if (call.kind == SecretCallKind::read) return;
            UnkeptChange change{{call.service, call.account}, call.kind == SecretCallKind::remove, handedOverAt};
            auto same = std::ranges::find_if(unkept, [&](const UnkeptChange& c) { return c.name == change.name; });
            if (same == unkept.end()) unkept.push_back(std::move(change));
            else *same = std::move(change);
        };
        if (s.current) note(*s.current, s.currentSince);
        for (auto& call : s.queue) note(*call, std::nullopt);
        s.abandoned = true;
        s.queue.clear();
        auto tell = std::move(s.unkept);
        lock.unlock();
        s.thread.detach();
        if (tell && !unkept.empty()) tell(unkept);
        return;
    }
    lock.unlock();
    s.thread.join();
}

QueuedSecretStore& QueuedSecretStore::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gQueuedSecretStoreChosen)
            SharedInstances::setFactory<QueuedSecretStore>(
                [] { return std::make_unique<QueuedSecretStore>([]() -> SecretStore& { return SecretStore::shared(); }); });
    });
    return SharedInstances::get<QueuedSecretStore>();
}

void QueuedSecretStore::useBackEnd(std::function<std::unique_ptr<QueuedSecretStore>()> make) {
    gQueuedSecretStoreChosen = true;
    SharedInstances::setFactory<QueuedSecretStore>(std::move(make));
}

void QueuedSecretStore::read(const std::string& service, const std::string& account, Done done) {
    enqueue(static_cast<int>(SecretCallKind::read), service, account, {}, std::move(done));
}

void QueuedSecretStore::write(const std::string& service, const std::string& account, std::string secret, Done done) {
    enqueue(static_cast<int>(SecretCallKind::write), service, account, std::move(secret), std::move(done));
}

void QueuedSecretStore::remove(const std::string& service, const std::string& account, Done done) {
    enqueue(static_cast<int>(SecretCallKind::remove), service, account, {}, std::move(done));
}

Subscription QueuedSecretStore::whenReadable(std::function<void()> fn) { return state_->readable.subscribe(std::move(fn)); }

std::size_t QueuedSecretStore::waiting() const {
    std::scoped_lock lock(state_->mutex);
    return state_->queue.size();
}

void QueuedSecretStore::enqueue(int kindNumber, const std::string& service, const std::string& account,
                                std::string secret, Done done) {
    auto kind = static_cast<SecretCallKind>(kindNumber);
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (kind != SecretCallKind::read) {
        // A change of the same name still waiting its turn takes this one's value in its place.
        for (auto& waiting : s.queue) {
            if (waiting->kind == SecretCallKind::read || waiting->service != service || waiting->account != account)
                continue;
            waiting->wipe();
            waiting->kind = kind;
            waiting->secret = std::move(secret);
            waiting->done.push_back(std::move(done));
            return;
        }
    }
    auto call = std::make_shared<SecretCall>();
    call->kind = kind;
    call->service = service;
    call->account = account;
    call->secret = std::move(secret);
    call->done.push_back(std::move(done));
    s.queue.push_back(std::move(call));
    if (s.make) {
        if (!s.thread.joinable()) s.thread = std::thread([state = state_] { state->work(state); });
        s.wake.notify_one();
    } else if (!s.turnPosted) {
        State::postTurn(state_);
    }
}

}  // namespace morvane
