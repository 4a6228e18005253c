#pragma once

#include <filesystem>
#include <string>

namespace morvane::pam {

// The PAM service of the application's password checks: "morvane" when its file is installed in
// `configFolder` (scripts/deps installs it), else the system's "login" service.
std::string serviceName(const std::filesystem::path& configFolder = "/etc/pam.d");

// Whether PAM accepts `password` for `user` under `service`. Only authentication is asked, silently; an
// empty password is refused without asking. Blocks: PAM makes a wrong answer wait (unless `delayFailures`
// is false), so never call it on the main thread.
bool checkPassword(const std::string& service, const std::string& user, const std::string& password,
                   bool delayFailures = true);

}  // namespace morvane::pam
