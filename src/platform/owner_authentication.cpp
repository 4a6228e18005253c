#include "platform/owner_authentication.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace morvane {

namespace {
std::atomic<bool> gOwnerAuthenticationChosen{false};

// Overwrites the whole buffer: a short string moved away from leaves its characters behind in it.
void wipe(std::string& secret) {
    ::explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}
}  // namespace

OwnerAuthentication& OwnerAuthentication::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gOwnerAuthenticationChosen)
            SharedInstances::setFactory<OwnerAuthentication>(
                [] { return std::make_unique<UnavailableOwnerAuthentication>(); });
    });
    return SharedInstances::get<OwnerAuthentication>();
}

void OwnerAuthentication::useBackEnd(std::function<std::unique_ptr<OwnerAuthentication>()> make) {
    gOwnerAuthenticationChosen = true;
    SharedInstances::setFactory<OwnerAuthentication>(std::move(make));
}

void UnavailableOwnerAuthentication::authenticate(const std::string&, std::function<void(bool)> completion) {
    RunLoop::main().post([completion = std::move(completion)] { completion(false); });
}

PasswordOwnerAuthentication::PasswordOwnerAuthentication(std::shared_ptr<PasswordPrompt> prompt, Check check,
                                                         std::string user)
    : prompt_(std::move(prompt)), check_(std::move(check)), user_(std::move(user)),
      queue_(std::make_shared<SerialQueue>("com.morvane.owner-check")) {}

std::string PasswordOwnerAuthentication::currentUserName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->pw_name ? found->pw_name : "";
}

void PasswordOwnerAuthentication::authenticate(const std::string& reason, std::function<void(bool)> completion) {
    if (!canAuthenticate()) {
        RunLoop::main().post([completion = std::move(completion)] { completion(false); });
        return;
    }
    // The queue is held by the closures, so a check under way finishes even if this object goes first.
    std::weak_ptr<SerialQueue> weakQueue = queue_;
    prompt_->ask(reason, [weakQueue, check = check_, user = user_,
                          completion = std::move(completion)](std::optional<std::string> password) mutable {
        auto queue = weakQueue.lock();
        if (!password || !queue) {
            if (password) wipe(*password);
            RunLoop::main().post([completion = std::move(completion)] { completion(false); });
            return;
        }
        auto secret = std::make_shared<std::string>(std::move(*password));
        wipe(*password);
        queue->async([check = std::move(check), user = std::move(user), secret,
                      completion = std::move(completion)]() mutable {
            bool ok = !secret->empty() && check(user, *secret);
            wipe(*secret);
            RunLoop::main().post([completion = std::move(completion), ok] { completion(ok); });
        });
    });
}

}  // namespace morvane
