#include "protection/adult/vesk_porn_configuration.h"

#include "platform/paths.h"

#include <algorithm>
#include <fstream>

namespace morvane {

std::optional<VeskPornCommitment> VeskPornCommitments::fromRaw(std::int64_t days) {
    for (auto c : allCases)
        if (toRaw(c) == days) return c;
    return std::nullopt;
}

std::string VeskPornCommitments::title(VeskPornCommitment c) { return std::to_string(toRaw(c)) + " days"; }

std::string_view VeskPornCommitments::subtitle(VeskPornCommitment c) {
    switch (c) {
        case VeskPornCommitment::thirty: return "Reset";
        case VeskPornCommitment::ninety: return "Rebuild";
        case VeskPornCommitment::oneEighty: return "Serious";
        case VeskPornCommitment::oneYear: return "Full year";
    }
    return "";
}

Json VeskPornConfiguration::toJson() const {
    return JsonWriter()
        .optional("activatedAt", activatedAt)
        .optional("unlockDate", unlockDate)("commitmentDays", commitmentDays)("customDomains", customDomains)
        .optional("lastObservedDate", lastObservedDate)
        .done();
}

std::optional<VeskPornConfiguration> VeskPornConfiguration::fromJson(const Json& j) {
    VeskPornConfiguration c;
    JsonReader r(j, DecodeRule::strict);
    r.optional("activatedAt", c.activatedAt).optional("unlockDate", c.unlockDate);
    r("commitmentDays", c.commitmentDays)("customDomains", c.customDomains);
    r.optional("lastObservedDate", c.lastObservedDate);
    if (!r.ok()) return std::nullopt;
    return c;
}

// The owner check is the user's own password through PAM (a fingerprint where the administrator set it up),
// so the sentences speak of the password where the design names Touch ID.
std::string errorDescription(VeskPornError error) {
    switch (error) {
        case VeskPornError::nativeFilterUnavailable: return "The system-wide native filter is not available in this build yet.";
        case VeskPornError::touchIDUnavailable: return "Your password is required to confirm this commitment.";
        case VeskPornError::authenticationFailed: return "Password authentication was not completed.";
        case VeskPornError::invalidDomain: return "Enter a valid domain, for example example.com.";
        case VeskPornError::duplicateDomain: return "This domain is already in your personal list.";
        case VeskPornError::commitmentStillLocked: return "This commitment cannot be disabled before its unlock date.";
        case VeskPornError::bundledCatalogMissing: return "The bundled protection catalog is missing.";
    }
    return "";
}

std::optional<std::filesystem::path> AdultDomainCatalog::bundledURL() {
    auto file = Paths::resources() / (std::string(resourceName) + "." + std::string(resourceExtension));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

std::int64_t AdultDomainCatalog::domainCount() {
    // A function-local static: concurrent first uses wait for the one computation.
    static const std::int64_t count = [] {
        auto url = bundledURL();
        return url ? countLineFeeds(*url) : 0;
    }();
    return count;
}

std::int64_t AdultDomainCatalog::countLineFeeds(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    std::int64_t count = 0;
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        count += std::count(buffer, buffer + in.gcount(), '\n');
    }
    return in.bad() ? 0 : count;
}

}  // namespace morvane
