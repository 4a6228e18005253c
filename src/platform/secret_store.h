#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace morvane {

// The answer of a secret store. `missing`: nothing is stored under that name (a read only). `noService`:
// no secret service answers on this desktop (no session bus, or nothing on it keeps secrets), which a
// caller may answer with a file of its own; `failed`: the service answered with a refusal or an error
// (a locked keyring whose unlock the user declined, say), described in `message`.
struct SecretResult {
    enum class Status { ok, missing, noService, failed };
    Status status = Status::ok;
    std::string secret;   // what a successful read found
    std::string message;  // why it failed, for logs
    bool inFile = false;  // the answer came from the fallback file, not from a secret service

    bool ok() const { return status == Status::ok; }
};

// Secrets kept for the user, each under a service and an account name (a password of an outside program,
// an account token). Synchronous and main thread: a back end that talks to a service waits for its answer.
class SecretStore {
public:
    // The store chosen with useBackEnd(): by default the fallback file alone.
    static SecretStore& shared();
    static void useBackEnd(std::function<std::unique_ptr<SecretStore>()> make);

    virtual ~SecretStore() = default;
    virtual SecretResult read(const std::string& service, const std::string& account) = 0;
    // Replaces what is stored under the name.
    virtual SecretResult write(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Removes the name; removing what is not there succeeds.
    virtual SecretResult remove(const std::string& service, const std::string& account) = 0;
};

// Secrets in one JSON file readable by the user alone (mode 0600, written whole and atomically), as
// command-line tools keep them where no keyring runs: "secrets.json" under Paths::library() by default.
class FileSecretStore : public SecretStore {
public:
    FileSecretStore();
    explicit FileSecretStore(std::filesystem::path file);

    SecretResult read(const std::string& service, const std::string& account) override;
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override;
    SecretResult remove(const std::string& service, const std::string& account) override;

    const std::filesystem::path& file() const { return file_; }
    static std::filesystem::path defaultFile();

private:
    std::filesystem::path file_;
};

// A secret service first, the file when the service says there is none. A secret that moved between
// them stays where it was last written: a read tries the service, then the file.
class SecretStoreWithFileFallback : public SecretStore {
public:
    SecretStoreWithFileFallback(std::unique_ptr<SecretStore> service, std::unique_ptr<SecretStore> file);

    SecretResult read(const std::string& service, const std::string& account) override;
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override;
    SecretResult remove(const std::string& service, const std::string& account) override;

private:
    std::unique_ptr<SecretStore> service_;
    std::unique_ptr<SecretStore> file_;
};

// Answers a read of a name it knows to be empty at once, without the store below. It keeps, in a file of
// names only (never a secret), the names a read found empty or a removal emptied; a write takes its name
// out again. The store below is made on first use, so that a launch with nothing kept (no account signed
// in, no password given) never reaches the secret service, nor the daemons and libraries it wakes. A name
// the file does not hold (one kept by an earlier version, any name before its first read) is always asked
// for below, and a file that cannot be read or written only costs that shortcut.
class SecretStoreWithKnownEmptyNames : public SecretStore {
public:
    SecretStoreWithKnownEmptyNames(std::function<std::unique_ptr<SecretStore>()> makeStore, std::filesystem::path file);

    SecretResult read(const std::string& service, const std::string& account) override;
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override;
    SecretResult remove(const std::string& service, const std::string& account) override;

    // "secret-names.json" under Paths::library(), beside the secrets file.
    static std::filesystem::path defaultFile();

private:
    using Name = std::pair<std::string, std::string>;
    SecretStore& store();
    std::set<Name>& empty();
    void note(const Name& name, bool isEmpty);

    std::function<std::unique_ptr<SecretStore>()> makeStore_;
    std::unique_ptr<SecretStore> store_;
    std::filesystem::path file_;
    std::optional<std::set<Name>> empty_;  // read from the file on first use
};

}  // namespace morvane
