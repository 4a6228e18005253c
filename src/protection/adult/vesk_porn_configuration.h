#pragma once

#include "platform/date.h"
#include "platform/json.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The four lengths a commitment can take; the raw value is the number of days, and a stored or decoded
// number other than these four is no commitment.
enum class VeskPornCommitment : std::int64_t { thirty = 30, ninety = 90, oneEighty = 180, oneYear = 365 };

namespace VeskPornCommitments {
inline constexpr std::array<VeskPornCommitment, 4> allCases{VeskPornCommitment::thirty, VeskPornCommitment::ninety,
                                                            VeskPornCommitment::oneEighty, VeskPornCommitment::oneYear};
inline constexpr std::int64_t toRaw(VeskPornCommitment c) { return static_cast<std::int64_t>(c); }
std::optional<VeskPornCommitment> fromRaw(std::int64_t days);
// "90 days".
std::string title(VeskPornCommitment c);
// "Reset", "Rebuild", "Serious", "Full year".
std::string_view subtitle(VeskPornCommitment c);
}  // namespace VeskPornCommitments

struct VeskPornLoaded;

// The adult-content commitment record and the user's personal domains, stored as JSON under
// "vx_veskPorn_configuration_v1". The three dates may be missing or null; "commitmentDays" and
// "customDomains" are required, and a value of the wrong type fails the whole record (see `load` for what a
// store keeps of such a record). "commitmentDays" is read as the nearest of the four lengths, and the time
// since boot within 0 to longestBootTime. Beside the last observation of the wall clock the record keeps the boot it
// was made in and the time since that boot ("lastObservedBootID", "lastObservedBootTime", both optional), so
// that within one boot a clock moved forward gains a commitment no more than a clock set back does.
struct VeskPornConfiguration {
    std::optional<Date> activatedAt;
    std::optional<Date> unlockDate;
    std::int64_t commitmentDays = 30;
    std::vector<std::string> customDomains;
    std::optional<Date> lastObservedDate;
    std::optional<std::string> lastObservedBootID;
    std::optional<double> lastObservedBootTime;
    // What the commitment was started with, by content: the SHA-256 of the catalogue ("catalogDigest"), and
    // the browser host program's place and SHA-256 ("browserHost", "browserHostDigest"); all optional. A
    // record names no catalogue by its place: the catalogue is the installed one or a copy kept beside the
    // records, whichever has this content, and the host's place is believed only where the file there has
    // its digest. So whatever another launch's environment, a copy of the program or an edited record
    // names, the local monitor and the browsers' link keep to what the commitment was started with.
    std::optional<std::string> catalogDigest;
    std::optional<std::string> browserHost;
    std::optional<std::string> browserHostDigest;

    // A commitment is configured while both its activation and its unlock date are held, whatever the
    // clock says.
    bool protectionIsConfigured() const { return activatedAt.has_value() && unlockDate.has_value(); }

    Json toJson() const;
    static std::optional<VeskPornConfiguration> fromJson(const Json& j);

    bool operator==(const VeskPornConfiguration&) const = default;

    // The longest commitment: no unlock date lies further than this from its start.
    static constexpr std::int64_t longestDays = 365;
    // The longest time since a boot an observation is read with: a century (a larger one is this, a negative
    // one 0, the readings that count the commitment no further).
    static constexpr double longestBootTime = 100.0 * 366 * 86400;
    // How far apart the recorded observations of the wall clock are, and so how far one may lie ahead of the
    // system's clock: a clock set back gains a commitment at most this, and a recorded observation further
    // ahead than this was not made by this computer's clock and is not believed.
    static constexpr double observationStep = 600;

    // What a store keeps of its stored record. A record that decodes, with dates that hold, is taken as it
    // is. Anything else is damaged, and keeps what can be read of it: the personal domains that are text,
    // the members before the point where a cut record ends, and a commitment whenever the record shows one
    // (a date under "activatedAt" or "unlockDate", readable or not) or `localCommitmentStored` says one
    // runs. Such a commitment keeps its unlock date when it can be read; failing that it stays on for the
    // longest term from its start (its "activatedAt", else the last observation, else `now`). An unlock
    // date beyond the longest term from its start is brought back to it, and a start in the future is
    // taken as unreadable. An observation of the wall clock more than one observation step ahead of `now`
    // (the system's clock) is not believed: it is left out, with the boot it names, whether the record reads
    // whole or not, so that no record counts a commitment as further on than the clock allows.
    static VeskPornLoaded load(std::string_view stored, Date now, bool localCommitmentStored);
};

struct VeskPornLoaded {
    VeskPornConfiguration configuration;
    bool damaged = false;
    std::vector<std::string> problems;  // what was damaged, for the log
    std::optional<Date> disbelievedObservation;  // an observation left out, as it lay ahead of the clock
};

// The failures of the protection a user must read, each with its fixed sentence.
enum class VeskPornError {
    nativeFilterUnavailable,
    touchIDUnavailable,
    authenticationFailed,
    invalidDomain,
    duplicateDomain,
    commitmentStillLocked,
    bundledCatalogMissing,
};
std::string errorDescription(VeskPornError error);

// The adult-domain catalogue shipped in the resources, and the name of the copy the content filter reads.
struct AdultDomainCatalog {
    AdultDomainCatalog() = delete;

    static constexpr std::string_view resourceName = "adult-domains";
    static constexpr std::string_view resourceExtension = "txt";
    static constexpr std::string_view sharedFileName = "vesk-porn-domains.txt";

    // The catalogue in the resources folder; none when it is not there.
    static std::optional<std::filesystem::path> bundledURL();
    // The catalogue's line count, worked out on first use and kept for the life of the process.
    static std::int64_t domainCount();
    // The line feeds in a file, the count of its finished lines; 0 when it cannot be read.
    static std::int64_t countLineFeeds(const std::filesystem::path& file);
};

}  // namespace morvane
