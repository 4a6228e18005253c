#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

class Subscription;

// The answer of a secret store. `missing`: nothing is stored under that name (a read only). `noService`:
// no secret service answers on this desktop (no session bus, or nothing on it keeps secrets), which a
// caller may answer with a file of its own; `failed`: the service answered with a refusal or an error
// (a locked keyring whose unlock the user declined, say), described in `message`.
struct SecretResult {
    enum class Status { ok, missing, noService, failed };
    Status status = Status::ok;
    std::string secret;   // what a successful read found
    std::string message;  // why it failed, in words that may be shown (a file names its path and cause)
    bool inFile = false;  // the answer came from the fallback file, not from a secret service
    // No secret service answered and the file answered in its place: what it says holds for this launch
    // alone, since a later launch with a service reads the service first.
    bool serviceAbsent = false;
    // `missing` (or a removal's `ok`) from a search that could not see everywhere: a collection of the
    // service was locked, so the name may still be kept in it. Not a proof that the name is empty.
    bool partial = false;
    // A read that found the name both in the secret service and in the file: the file's copy, written later
    // while no service answered, was kept (and moved into the service); this is the older one it replaced.
    std::optional<std::string> superseded;
    // The last change of the name before the application last quit could not be made in time (the secret
    // service did not answer): what the read found may be older than what the user last gave.
    bool lastChangeLost = false;

    bool ok() const { return status == Status::ok; }
};

// Secrets kept for the user, each under a service and an account name (a password of an outside program,
// an account token). Synchronous: a back end that talks to a service waits for its answer, so the
// application never calls one on the main thread but through QueuedSecretStore.
class SecretStore {
public:
    // The synchronous store of tests and tools: the fallback file alone unless one was installed. The
    // application's secrets go through QueuedSecretStore::shared().
    static SecretStore& shared();

    virtual ~SecretStore() = default;
    virtual SecretResult read(const std::string& service, const std::string& account) = 0;
    // Replaces what is stored under the name.
    virtual SecretResult write(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Removes the name; removing what is not there succeeds.
    virtual SecretResult remove(const std::string& service, const std::string& account) = 0;

    // When the store last changed what it keeps under the name, in seconds since 1970 as it says; none when
    // it keeps nothing there, cannot be asked, or does not say.
    virtual std::optional<double> changedAt(const std::string&, const std::string&) { return std::nullopt; }
    // Asks to be told (on any thread, at any later time) whenever what the store could not read may have
    // become readable: a keyring was unlocked. A store that cannot tell never calls it.
    virtual void watchUnlocks(std::function<void()>) {}
};

// Secrets in one JSON file readable by the user alone (mode 0600, written whole and atomically), as
// command-line tools keep them where no keyring runs: "secrets.json" under Paths::library() by default.
// A file that is there but cannot be read (its permissions, not a regular file, over `maxFileSize`, not a
// JSON object) fails every call with its path and cause, and is never written over.
class FileSecretStore : public SecretStore {
public:
    FileSecretStore();
    explicit FileSecretStore(std::filesystem::path file);

    SecretResult read(const std::string& service, const std::string& account) override;
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override;
    SecretResult remove(const std::string& service, const std::string& account) override;

    const std::filesystem::path& file() const { return file_; }
    static std::filesystem::path defaultFile();
    static constexpr std::size_t maxFileSize = 1 << 20;

private:
    std::filesystem::path file_;
};

// A secret service first, the file when the service says there is none. A secret that moved between
// them stays where it was last written: a read tries the service, then the file. A write to the service
// removes the file's copy, so a name found in both was last written to the file (while no service
// answered): that copy wins and moves into the service, and the read names the older one it replaced. A
// file that cannot be read is said so, rather than read as holding nothing. The file's answers while no
// service answers are marked `serviceAbsent`.
class SecretStoreWithFileFallback : public SecretStore {
public:
    SecretStoreWithFileFallback(std::unique_ptr<SecretStore> service, std::unique_ptr<SecretStore> file);

    SecretResult read(const std::string& service, const std::string& account) override;
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override;
    SecretResult remove(const std::string& service, const std::string& account) override;
    std::optional<double> changedAt(const std::string& service, const std::string& account) override;
    void watchUnlocks(std::function<void()> told) override { service_->watchUnlocks(std::move(told)); }

private:
    std::unique_ptr<SecretStore> service_;
    std::unique_ptr<SecretStore> file_;
};

// Answers a read of a name it knows to be empty at once, without the store below. It keeps, in a file of
// names only (never a secret), the names a read found empty or a removal emptied, on the word of the store
// that would hold them (never the file's while no secret service answered: a later launch with one would
// find the name hidden); a write takes its name out again. The store below is made on first use, so that a
// launch with nothing kept (no account signed in, no password given) never reaches the secret service, nor
// the daemons and libraries it wakes. A name is known empty only on the word of a store that searched
// everywhere (never after a `partial` answer: a locked collection may hold it). A name the file does not
// hold (one kept by an earlier version, any name before its first read, every name of a file an earlier
// version wrote) is always asked for below, and a file that cannot be read or written only costs that
// shortcut (one that is there and cannot be read is left as it is). The file also keeps the names whose
// last change could not be made before the application quit (markUnkept): the next read of such a name
// says so, once. A change that was already handed to the store when the application gave up on it may
// still have been made after it quit: when the store says it changed the name since that change was handed
// over (or, for a removal, holds nothing there), the change was made, and nothing is said.
class SecretStoreWithKnownEmptyNames : public SecretStore {
public:
    SecretStoreWithKnownEmptyNames(std::function<std::unique_ptr<SecretStore>()> makeStore, std::filesystem::path file);

    SecretResult read(const std::string& service, const std::string& account) override;
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override;
    SecretResult remove(const std::string& service, const std::string& account) override;
    // Reaches the store below only once it is made: a launch that never needed it watches nothing.
    void watchUnlocks(std::function<void()> told) override;

    // "secret-names.json" under Paths::library(), beside the secrets file.
    static std::filesystem::path defaultFile();

    using Name = std::pair<std::string, std::string>;
    // A change of a name given up at quit. `handedOverAt` (seconds since 1970) when the store had it already.
    struct UnkeptChange {
        Name name;
        bool removal = false;
        std::optional<double> handedOverAt;
        bool operator==(const UnkeptChange&) const = default;
    };
    // Adds names to the file's list of changes not made before quitting (from the queue that gave them up).
    static void markUnkept(const std::filesystem::path& file, const std::vector<UnkeptChange>& changes);

private:
    SecretStore& store();
    std::set<Name>& empty();
    void note(const Name& name, bool isEmpty);
    bool save();

    std::function<std::unique_ptr<SecretStore>()> makeStore_;
    std::unique_ptr<SecretStore> store_;
    std::filesystem::path file_;
    std::optional<std::set<Name>> empty_;  // read from the file on first use
    std::set<Name> unkept_;                // read with it
    std::map<Name, UnkeptChange> handedOver_;  // those of them the store had when they were given up
    std::set<Name> cleared_;               // unkept names this store has since said or written
    std::function<void()> watch_;          // to hand to the store below once it is made
    bool fileUnreadable_ = false;          // the file is there and cannot be read: left alone
};

// The application's way to its secrets: the calls of a SecretStore made one after another away from the
// caller, each answered through its completion on the main run loop, so that nothing on the main thread
// waits for a keyring. A write or removal that is still waiting its turn takes a later one of the same name
// in its place (the last value wins, and every completion of the two is told its outcome); a read waits
// for what was queued before it, so it finds what was written.
class QueuedSecretStore {
public:
    using Done = std::function<void(const SecretResult&)>;
    using Name = std::pair<std::string, std::string>;  // service, account
    using UnkeptChange = SecretStoreWithKnownEmptyNames::UnkeptChange;
    // Told, as the queue goes, the names whose last change it had to leave unmade: the one under way (handed
    // over to the store at the time it says) and those still queued.
    using Unkept = std::function<void(const std::vector<UnkeptChange>&)>;

    // Makes the calls on the main loop, one per turn, on the store `store` gives at that moment: for tests
    // and tools, where a store answers at once.
    explicit QueuedSecretStore(std::function<SecretStore&()> store);
    explicit QueuedSecretStore(SecretStore& store);
    // Makes them on a thread of its own, on the store `make` makes there at the first call. Going away (at
    // quit), it finishes the call under way and then the last change of each name still queued, for at
    // most `quitWait` seconds: a store that does not answer in that time is left behind, and `unkept` learns
    // which names' last change may not have been made (the one under way included).
    static std::unique_ptr<QueuedSecretStore> onItsOwnThread(std::function<std::unique_ptr<SecretStore>()> make,
                                                             Unkept unkept = {}, double quitWait = 10);
    ~QueuedSecretStore();
    QueuedSecretStore(const QueuedSecretStore&) = delete;
    QueuedSecretStore& operator=(const QueuedSecretStore&) = delete;

    // The one chosen with useBackEnd(); by default the main loop over SecretStore::shared().
    static QueuedSecretStore& shared();
    static void useBackEnd(std::function<std::unique_ptr<QueuedSecretStore>()> make);

    void read(const std::string& service, const std::string& account, Done done);
    void write(const std::string& service, const std::string& account, std::string secret, Done done = {});
    void remove(const std::string& service, const std::string& account, Done done = {});

    // Calls queued and not yet begun.
    std::size_t waiting() const;

    // Tells `fn`, on the main loop, whenever the store says that what it could not read may now be read (a
    // keyring was unlocked): a caller whose read failed asks again then. The store is watched from its first
    // call on.
    [[nodiscard]] Subscription whenReadable(std::function<void()> fn);

private:
    struct State;
    QueuedSecretStore() = default;
    void enqueue(int kind, const std::string& service, const std::string& account, std::string secret, Done done);
    std::shared_ptr<State> state_;
};

}  // namespace morvane
