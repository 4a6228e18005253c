/*
 * Confirms a user by password and gives the caller a yes or no on the main run loop. When
 * canAuthenticate() allows it, the prompt passes an entered password to a closure that runs the
 * check on a serial queue and posts the verdict back. The prompt's verdict and cancel paths share
 * one slot holding the caller's completion, and whichever empties it first decides the answer.
 */
#include "platform/owner_authentication.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>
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
                                                         std::string user, Availability available)
    : prompt_(std::move(prompt)), check_(std::move(check)), user_(std::move(user)), available_(std::move(available)),
      queue_(std::make_shared<SerialQueue>("com.morvane.owner-check")) {}

bool PasswordOwnerAuthentication::canAuthenticate() const {
    if (!prompt_ || !check_ || user_.empty()) return false;
    // Pages ask at every render: the system is asked once.
    if (!isAvailable_) isAvailable_ = !available_ || available_(user_);
    return *isAvailable_;
}

std::string PasswordOwnerAuthentication::currentUserName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with `found` left null, so both are tested. The name points
    // into `buffer` and is copied into the result before that goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->pw_name ? found->pw_name : "";
}

void PasswordOwnerAuthentication::authenticate(const std::string& reason, std::function<void(bool)> completion) {
    if (!canAuthenticate()) {
        RunLoop::main().post([completion = std::move(completion)] { completion(false); });
        return;
    }
    // Answered once: a verdict that comes after the prompt was cancelled (or asked again) changes nothing.
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(completion));
    auto answer = [pending](bool confirmed) {
        if (!*pending) return;
        // The slot is emptied before the reply is posted: after answer(true), a cancel calling
        // answer(false) finds it null and returns.
        RunLoop::main().post([reply = std::exchange(*pending, nullptr), confirmed] { reply(confirmed); });
    };
    // The queue is held by the closures, so a check under way finishes even if this object goes first.
    std::weak_ptr<SerialQueue> weakQueue = queue_;
    auto submit = [weakQueue, check = check_, user = user_, answer](std::string password,
                                                                    std::function<void(bool)> verdict,
                                                                    std::function<void(std::string)> note) {
        // The prompt may still hold this closure when the queue is gone; the request is then
        // answered no and `verdict` is not called.
        auto queue = weakQueue.lock();
        if (!queue) {
            wipe(password);
            answer(false);
            return;
        }
        // Copies of the task share this one string, so a single wipe after the check clears it for
        // all of them.
        auto secret = std::make_shared<std::string>(std::move(password));
        wipe(password);
        queue->async([check, user, secret, verdict = std::move(verdict), note = std::move(note), answer]() mutable {
            // Refers to the task's own `note`, so `tell` must not be used after the task ends.
            const Note tell = [&note](const std::string& message) {
                if (note) RunLoop::main().post([note, message] { note(message); });
            };
            // An empty password counts as wrong without running the check.
            bool right = !secret->empty() && check(user, *secret, tell);
            wipe(*secret);
            RunLoop::main().post([verdict = std::move(verdict), answer, right] {
                verdict(right);
                // A wrong password leaves the request open, so the prompt can submit another; only
                // a right one or a cancel ends it.
                if (right) answer(true);
            });
        });
    };
    prompt_->ask(reason, std::move(submit), [answer] { answer(false); });
}

}  // namespace morvane
