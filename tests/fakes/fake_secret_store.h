#pragma once

#include "platform/secret_store.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morvane::test {

// Secrets in memory. `serviceAnswers` false makes every call answer noService, as a desktop without a
// keyring does; `failWrites` refuses writes as a keyring whose unlock was declined; `lockedElsewhere` marks
// what it does not find `partial`, as a keyring with a locked collection does.
class FakeSecretStore : public SecretStore {
public:
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    // When each name was last written, in seconds since 1970 (the real clock, as a keyring's).
    std::map<std::pair<std::string, std::string>, double> changed;
    bool serviceAnswers = true;
    bool failReads = false;  // as a keyring that stays locked: every read fails with `failure`
    bool failWrites = false;
    std::string failure = "the keyring is locked";
    bool lockedElsewhere = false;
    int writes = 0;
    int reads = 0;

    SecretResult read(const std::string& service, const std::string& account) override {
        ++reads;
        if (!serviceAnswers) return answer(SecretResult::Status::noService);
        if (failReads) return answer(SecretResult::Status::failed, failure);
        auto it = secrets.find({service, account});
        if (it == secrets.end()) {
            auto r = answer(SecretResult::Status::missing);
            r.partial = lockedElsewhere;
            return r;
        }
        auto r = answer(SecretResult::Status::ok);
        r.secret = it->second;
        return r;
    }
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override {
        if (!serviceAnswers) return answer(SecretResult::Status::noService);
        if (failWrites) return answer(SecretResult::Status::failed, failure);
        ++writes;
        secrets[{service, account}] = secret;
        changed[{service, account}] =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return answer(SecretResult::Status::ok);
    }
    std::optional<double> changedAt(const std::string& service, const std::string& account) override {
        if (!secrets.count({service, account})) return std::nullopt;
        auto it = changed.find({service, account});
        return it == changed.end() ? std::nullopt : std::optional(it->second);
    }
    // The store's word that what it could not read may be read now (a keyring unlocked), when watched.
    std::function<void()> unlockWatcher;
    void watchUnlocks(std::function<void()> told) override { unlockWatcher = std::move(told); }
    void tellUnlocked() {
        if (unlockWatcher) unlockWatcher();
    }
    SecretResult remove(const std::string& service, const std::string& account) override {
        if (!serviceAnswers) return answer(SecretResult::Status::noService);
        secrets.erase({service, account});
        changed.erase({service, account});
        auto r = answer(SecretResult::Status::ok);
        r.partial = lockedElsewhere;
        return r;
    }

private:
    static SecretResult answer(SecretResult::Status status, std::string message = {}) {
        SecretResult r;
        r.status = status;
        r.message = std::move(message);
        return r;
    }
};

// A keyring that answers late, or never: each call of a HeldSecretStore waits at this gate until the test
// lets calls through (at most `patience`, after which it answers as a keyring that timed out), then answers
// from `kept`, or with `failure` when one is set. Shared between the test and the store's own thread.
struct SecretStoreGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int started = 0;                 // calls begun
    std::vector<std::string> calls;  // "read a", "write a=secret", "remove a", in the order made
    FakeSecretStore kept;
    std::optional<std::string> failure;  // every call fails with this message
    std::chrono::seconds patience{30};
    std::chrono::milliseconds answerTime{0};  // how long each call takes once let through, as a slow keyring

    void letThrough() {
        std::scoped_lock lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Waits (in real time) until `n` calls have begun.
    bool waitForCalls(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] { return started >= n; });
    }
    std::vector<std::string> made() {
        std::scoped_lock lock(mutex);
        return calls;
    }
};

class HeldSecretStore : public SecretStore {
public:
    explicit HeldSecretStore(std::shared_ptr<SecretStoreGate> gate) : gate_(std::move(gate)) {}

    SecretResult read(const std::string& service, const std::string& account) override {
        return call("read " + account, [&] { return gate_->kept.read(service, account); });
    }
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override {
        return call("write " + account + "=" + secret, [&] { return gate_->kept.write(service, account, secret); });
    }
    SecretResult remove(const std::string& service, const std::string& account) override {
        return call("remove " + account, [&] { return gate_->kept.remove(service, account); });
    }
    std::optional<double> changedAt(const std::string& service, const std::string& account) override {
        std::scoped_lock lock(gate_->mutex);
        return gate_->kept.changedAt(service, account);
    }

private:
    template <class F>
    SecretResult call(std::string what, F make) {
        std::unique_lock lock(gate_->mutex);
        ++gate_->started;
        gate_->changed.notify_all();
        SecretResult r;
        if (!gate_->changed.wait_for(lock, gate_->patience, [&] { return gate_->open; })) {
            r.status = SecretResult::Status::failed;
            r.message = "the secret service did not answer in time";
            return r;
        }
        if (gate_->answerTime.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(gate_->answerTime);
            lock.lock();
        }
        gate_->calls.push_back(std::move(what));
        if (gate_->failure) {
            r.status = SecretResult::Status::failed;
            r.message = *gate_->failure;
            return r;
        }
        return make();
    }
    std::shared_ptr<SecretStoreGate> gate_;
};

}  // namespace morvane::test

