#include "sync/account_keychain.h"

#include "platform/bundle.h"
#include "platform/uuid.h"

namespace morvane {

namespace {

SecretStore& accountKeychainStore(SecretStore* store) { return store ? *store : SecretStore::shared(); }

}  // namespace

std::string AccountKeychain::service() {
    static const std::string name = Bundle::main().identifier().value_or("com.morvane.app") + ".account";
    return name;
}

std::optional<SyncAccount> AccountKeychain::read(const std::string& name, SecretStore* store) {
    auto found = accountKeychainStore(store).read(service(), name);
    if (!found.ok()) return std::nullopt;
    auto json = parseJson(found.secret);
    return json ? SyncAccount::fromJson(*json) : std::nullopt;
}

bool AccountKeychain::save(const std::optional<SyncAccount>& account, const std::string& name, SecretStore* store) {
    auto& secrets = accountKeychainStore(store);
    secrets.remove(service(), name);
    if (!account) return true;
    return secrets.write(service(), name, dumpJson(account->toJson())).ok();
}

bool AccountKeychain::keptInFile(SecretStore* store) {
    return accountKeychainStore(store).read(service(), signedIn).inFile;
}

std::string AccountKeychain::selfCheck(SecretStore* store) {
    SyncAccount check{"check", std::nullopt, "check", Uuid::random().toString()};
    if (!save(check, "self-check", store)) return "could not be written";
    bool inFile = accountKeychainStore(store).read(service(), "self-check").inFile;
    auto back = read("self-check", store);
    save(std::nullopt, "self-check", store);
    if (!back || *back != check) return "written but not read back";
    if (read("self-check", store)) return "not removed";
    return inFile ? "ok, in the file readable by you alone" : "ok, in the secret service";
}

}  // namespace morvane
