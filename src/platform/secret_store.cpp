#include "platform/secret_store.h"

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/shared_instances.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

namespace morvane {

namespace {

std::atomic<bool> gSecretStoreChosen{false};

using SecretStatus = SecretResult::Status;

SecretResult fileResult(SecretStatus status, std::string message = {}) {
    SecretResult r;
    r.status = status;
    r.message = std::move(message);
    r.inFile = true;
    return r;
}

// A JSON file's contents (a discarded value when they are not JSON); none when there is no file to open.
std::optional<nlohmann::json> secretsJsonFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

// The file's secrets by service and account; none when the file exists but is not ours to trust.
std::optional<nlohmann::json> loadSecrets(const std::filesystem::path& file, std::string& why) {
    auto json = secretsJsonFile(file);
    if (!json) return nlohmann::json::object();
    if (!json->is_object()) {
        why = "the secrets file " + file.string() + " cannot be read";
        return std::nullopt;
    }
    return json;
}

}  // namespace

SecretStore& SecretStore::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gSecretStoreChosen)
            SharedInstances::setFactory<SecretStore>([] { return std::make_unique<FileSecretStore>(); });
    });
    return SharedInstances::get<SecretStore>();
}

void SecretStore::useBackEnd(std::function<std::unique_ptr<SecretStore>()> make) {
    gSecretStoreChosen = true;
    SharedInstances::setFactory<SecretStore>(std::move(make));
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
    if (!writeFileAtomically(file_, secrets->dump(2), 0600))
        return fileResult(SecretStatus::failed, "the secrets file " + file_.string() + " cannot be written");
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
    if (!writeFileAtomically(file_, secrets->dump(2), 0600))
        return fileResult(SecretStatus::failed, "the secrets file " + file_.string() + " cannot be written");
    return fileResult(SecretStatus::ok);
}

// ---- Service, then file ----

SecretStoreWithFileFallback::SecretStoreWithFileFallback(std::unique_ptr<SecretStore> service,
                                                         std::unique_ptr<SecretStore> file)
    : service_(std::move(service)), file_(std::move(file)) {}

SecretResult SecretStoreWithFileFallback::read(const std::string& service, const std::string& account) {
    auto r = service_->read(service, account);
    if (r.status == SecretStatus::noService || r.status == SecretStatus::missing) {
        auto f = file_->read(service, account);
        if (f.ok() || r.status == SecretStatus::noService) return f;
    }
    return r;
}

SecretResult SecretStoreWithFileFallback::write(const std::string& service, const std::string& account,
                                                const std::string& secret) {
    auto r = service_->write(service, account, secret);
    if (r.status == SecretStatus::noService) return file_->write(service, account, secret);
    // Kept by the service now: a copy left in the file from a time without one goes.
    if (r.ok()) file_->remove(service, account);
    return r;
}

SecretResult SecretStoreWithFileFallback::remove(const std::string& service, const std::string& account) {
    auto r = service_->remove(service, account);
    auto f = file_->remove(service, account);
    return r.status == SecretStatus::noService ? f : r;
}

// ---- Names known to be empty ----

SecretStoreWithKnownEmptyNames::SecretStoreWithKnownEmptyNames(std::function<std::unique_ptr<SecretStore>()> makeStore,
                                                               std::filesystem::path file)
    : makeStore_(std::move(makeStore)), file_(std::move(file)) {}

std::filesystem::path SecretStoreWithKnownEmptyNames::defaultFile() { return Paths::library() / "secret-names.json"; }

SecretStore& SecretStoreWithKnownEmptyNames::store() {
    if (!store_) store_ = makeStore_();
    return *store_;
}

// The file: {"empty": [[service, account], ...]}. Anything else in it is ignored, and a file that is not
// such an object is read as knowing nothing.
std::set<SecretStoreWithKnownEmptyNames::Name>& SecretStoreWithKnownEmptyNames::empty() {
    if (empty_) return *empty_;
    empty_.emplace();
    auto json = secretsJsonFile(file_);
    if (!json || !json->is_object()) return *empty_;
    auto names = json->find("empty");
    if (names == json->end() || !names->is_array()) return *empty_;
    for (auto& n : *names)
        if (n.is_array() && n.size() == 2 && n[0].is_string() && n[1].is_string())
            empty_->emplace(n[0].get<std::string>(), n[1].get<std::string>());
    return *empty_;
}

void SecretStoreWithKnownEmptyNames::note(const Name& name, bool isEmpty) {
    auto& names = empty();
    if (isEmpty == names.contains(name)) return;
    if (isEmpty) names.insert(name);
    else names.erase(name);
    auto list = nlohmann::json::array();
    for (auto& [service, account] : names) list.push_back({service, account});
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // Unwritten, the file keeps fewer names than it should or one that is no longer empty: the second
    // would hide a secret, so a name that could not be taken out makes the whole file go.
    if (!writeFileAtomically(file_, nlohmann::json{{"empty", list}}.dump(), 0600) && !isEmpty) {
        std::filesystem::remove(file_, ec);
        if (ec) empty_->clear();
    }
}

SecretResult SecretStoreWithKnownEmptyNames::read(const std::string& service, const std::string& account) {
    const Name name{service, account};
    if (empty().contains(name)) {
        SecretResult r;
        r.status = SecretStatus::missing;
        return r;
    }
    auto r = store().read(service, account);
    if (r.status == SecretStatus::missing) note(name, true);
    return r;
}

SecretResult SecretStoreWithKnownEmptyNames::write(const std::string& service, const std::string& account,
                                                  const std::string& secret) {
    // Out of the file before the write: a write that fails may still have kept something.
    note({service, account}, false);
    return store().write(service, account, secret);
}

SecretResult SecretStoreWithKnownEmptyNames::remove(const std::string& service, const std::string& account) {
    const Name name{service, account};
    if (empty().contains(name)) return SecretResult{};
    auto r = store().remove(service, account);
    if (r.ok()) note(name, true);
    return r;
}

}  // namespace morvane
