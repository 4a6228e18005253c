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

// The file's secrets by service and account; none when the file exists but is not ours to trust.
std::optional<nlohmann::json> loadSecrets(const std::filesystem::path& file, std::string& why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::ostringstream text;
    text << in.rdbuf();
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) {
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

}  // namespace morvane
