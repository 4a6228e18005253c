#pragma once

#include "platform/secret_store.h"

#include <memory>

namespace morvane {

// Secrets in the desktop's Secret Service (gnome-keyring, KeePassXC, KWallet) through QtKeychain. The
// jobs run on one thread of the process with its own event loop (QtKeychain schedules every job through
// one object, which stays on the thread that first used it), so that waiting for the service never runs
// the main loop's work out of turn; each call waits for its answer (at most `timeout` seconds), so it is
// made away from the main thread (QueuedSecretStore). Without a session bus, or with nothing on it that
// keeps secrets, every call answers noService. A locked keyring is asked to unlock once per launch: once a
// read met it locked and the unlock was declined or not answered in time, a read of what it keeps locked
// fails at once, until the keyring is unlocked (and says so to watchUnlocks()). A write may still ask.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(double timeout = 25);
    ~KeychainSecretStore() override;
    KeychainSecretStore(const KeychainSecretStore&) = delete;
    KeychainSecretStore& operator=(const KeychainSecretStore&) = delete;

    SecretResult read(const std::string& service, const std::string& account) override;
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override;
    SecretResult remove(const std::string& service, const std::string& account) override;
    // The Secret Service's own word on when it last changed the item ("Modified").
    std::optional<double> changedAt(const std::string& service, const std::string& account) override;
    // From the Secret Service's signals: a collection changed or was made, or a property of one changed.
    void watchUnlocks(std::function<void()> told) override;

    // The Secret Service with the 0600 file as its fallback, reached only for names not known to be empty.
    static std::unique_ptr<SecretStore> applicationStack();
    // Makes QueuedSecretStore::shared() that stack on a thread of its own (once at start-up, after the Qt
    // application exists).
    static void useAsBackEnd();

private:
    struct Worker;
    Worker& worker_;
    double timeout_;
};

}  // namespace morvane
