#pragma once

#include "platform/serial_queue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

// Confirms that the person at the computer is its owner before a protected step (stopping a focus
// session from the status menu). Main thread.
class OwnerAuthentication {
public:
    // The instance made by the back end chosen with useBackEnd(), or one that can never confirm.
    static OwnerAuthentication& shared();
    static void useBackEnd(std::function<std::unique_ptr<OwnerAuthentication>()> make);

    virtual ~OwnerAuthentication() = default;
    // Whether this machine can ask at all.
    virtual bool canAuthenticate() const = 0;
    // Asks, showing the reason, and reports on the main run loop, after this call returned, whether the
    // owner confirmed. A check that cannot be made, is refused or is cancelled reports false.
    virtual void authenticate(const std::string& reason, std::function<void(bool)> completion) = 0;
};

// Never confirms: machines without a way to ask.
class UnavailableOwnerAuthentication : public OwnerAuthentication {
public:
    bool canAuthenticate() const override { return false; }
    void authenticate(const std::string& reason, std::function<void(bool)> completion) override;
};

// Asks the user for their password, in the application's own sheet, until a right one is given or the
// user gives up.
class PasswordPrompt {
public:
    // Hands a typed password over to be checked. The check answers through `verdict`, on the main run
    // loop: true closes the prompt, false keeps it open and says the password was wrong. While it runs,
    // what the check says to the user (PAM's messages) comes through `note`, on the main run loop too.
    using Submit = std::function<void(std::string password, std::function<void(bool right)> verdict,
                                      std::function<void(std::string message)> note)>;

    virtual ~PasswordPrompt() = default;
    // Shows the reason and asks. Each password typed goes to `submit`; cancelling closes the prompt and
    // calls `cancelled`. A second request while one is open cancels the first.
    virtual void ask(const std::string& reason, Submit submit, std::function<void()> cancelled) = 0;
};

// The owner is whoever knows the password of the user running the application: the prompt asks for it,
// and `check` verifies it on a queue of its own (a check may block for seconds: PAM delays a wrong answer).
// A wrong password is asked again; the answer is true once a right one was given, false when the prompt
// is cancelled. Each password is wiped from memory once checked. What the check says while it runs goes
// to the prompt. Without a prompt, it cannot ask; nor when `available` (asked once, on first need) says the
// check cannot be made for the user.
class PasswordOwnerAuthentication : public OwnerAuthentication {
public:
    // Called on the checking queue with what the check says to the user.
    using Note = std::function<void(const std::string& message)>;
    using Check = std::function<bool(const std::string& user, const std::string& password, const Note& note)>;
    using Availability = std::function<bool(const std::string& user)>;

    PasswordOwnerAuthentication(std::shared_ptr<PasswordPrompt> prompt, Check check,
                                std::string user = currentUserName(), Availability available = {});

    bool canAuthenticate() const override;
    void authenticate(const std::string& reason, std::function<void(bool)> completion) override;

    // The login name of the user the process runs as; empty when the system does not know it.
    static std::string currentUserName();

private:
    std::shared_ptr<PasswordPrompt> prompt_;
    Check check_;
    std::string user_;
    Availability available_;
    mutable std::optional<bool> isAvailable_;
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace morvane
