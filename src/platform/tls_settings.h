#pragma once

#include <string>

namespace morvane {

// What a network back end trusts beyond the system's certificate authorities: PEM certificates handed in
// by its owner (a test's own authority for a loopback server), never read from the environment.
struct TlsSettings {
    std::string extraCertificatesPem;
};

}  // namespace morvane
