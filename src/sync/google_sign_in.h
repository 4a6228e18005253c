#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Google's sign-in for installed applications.
struct GoogleSignIn {
    // The suffix Google gives the OAuth client ids of installed applications (Google's OAuth documentation
    // for iOS and desktop clients).
    static constexpr std::string_view installedClientSuffix = ".apps.googleusercontent.com";

    // The custom URL scheme of the sign-in redirect: the client id's dot-separated pieces (empty ones
    // dropped) in reverse order, for a client id of at least three pieces that ends with the installed-app
    // suffix; nothing otherwise.
    static std::optional<std::string> scheme(std::string_view client);
};

}  // namespace morvane
