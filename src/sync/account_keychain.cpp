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

std::optional<SyncAccount> AccountKeychain::read(const std::string& name, SecretStore* store, bool* inFile) {
    auto found = accountKeychainStore(store).read(service(), name);
    if (inFile) *inFile = found.inFile;
    if (!found.ok()) return std::nullopt;
    auto json = parseJson(found.secret);
    return json ? SyncAccount::fromJson(*json) : std::nullopt;
}

bool AccountKeychain::save(const std::optional<SyncAccount>& account, const std::string& name, SecretStore* store,
                           bool* inFile) {
    auto& secrets = accountKeychainStore(store);
    secrets.remove(service(), name);
    if (inFile) *inFile = false;
    if (!account) return true;
    auto written = secrets.write(service(), name, dumpJson(account->toJson()));
    if (inFile) *inFile = written.inFile;
    return written.ok();
}

std::string AccountKeychain::selfCheck(SecretStore* store) {
    SyncAccount check{"check", std::nullopt, "check", Uuid::random().toString()};
    if (!save(check, "self-check", store)) return "could not be written";
    bool inFile = false;
    auto back = read("self-check", store, &inFile);
    save(std::nullopt, "self-check", store);
    if (!back || *back != check) return "written but not read back";
    if (read("self-check", store)) return "not removed";
    return inFile ? "ok, in the file readable by you alone" : "ok, in the secret service";
}

}  // namespace morvane
