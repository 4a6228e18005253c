#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace morvane::pam {

// The PAM service of the application's password checks: "morvane" when its file is installed in
// `configFolder` (scripts/deps installs it), else the system's "login" service.
std::string serviceName(const std::filesystem::path& configFolder = "/etc/pam.d");

// Whether a PAM conversation can start for `user` under `service`: PAM finds the service's stack (or the
// system's "other" one when the service has no file) and takes it. Asks nothing.
bool canStart(const std::string& service, const std::string& user);

// What PAM says while it checks, for the person at the computer: its information and error messages, and
// the text of any prompt other than the password's (a fingerprint reader's "Place your finger…"). Called
// on the thread that checks.
using Messages = std::function<void(const std::string& text)>;

// Whether PAM accepts `password` for `user` under `service`. Only authentication is asked; an empty
// password is refused without asking. The first hidden prompt is answered with the password. Blocks: PAM
// makes a wrong answer wait (unless `delayFailures` is false), and a fingerprint reader waits for a finger,
// so never call it on the main thread.
bool checkPassword(const std::string& service, const std::string& user, const std::string& password,
                   bool delayFailures = true, const Messages& messages = {});

}  // namespace morvane::pam
