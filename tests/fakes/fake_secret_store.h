#pragma once

#include "platform/secret_store.h"

#include <map>
#include <string>
#include <utility>

namespace morvane::test {

// Secrets in memory. `serviceAnswers` false makes every call answer noService, as a desktop without a
// keyring does; `failWrites` refuses writes as a keyring whose unlock was declined.
class FakeSecretStore : public SecretStore {
public:
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    bool serviceAnswers = true;
    bool failWrites = false;
    int writes = 0;
    int reads = 0;

    SecretResult read(const std::string& service, const std::string& account) override {
        ++reads;
        if (!serviceAnswers) return answer(SecretResult::Status::noService);
        auto it = secrets.find({service, account});
        if (it == secrets.end()) return answer(SecretResult::Status::missing);
        auto r = answer(SecretResult::Status::ok);
        r.secret = it->second;
        return r;
    }
    SecretResult write(const std::string& service, const std::string& account, const std::string& secret) override {
        if (!serviceAnswers) return answer(SecretResult::Status::noService);
        if (failWrites) return answer(SecretResult::Status::failed);
        ++writes;
        secrets[{service, account}] = secret;
        return answer(SecretResult::Status::ok);
    }
    SecretResult remove(const std::string& service, const std::string& account) override {
        if (!serviceAnswers) return answer(SecretResult::Status::noService);
        secrets.erase({service, account});
        return answer(SecretResult::Status::ok);
    }

private:
    static SecretResult answer(SecretResult::Status status) {
        SecretResult r;
        r.status = status;
        return r;
    }
};

}  // namespace morvane::test
