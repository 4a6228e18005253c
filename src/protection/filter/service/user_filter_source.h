#pragma once

// The rules of one user's content filter, read from what the application wrote in that user's home: the
// group identifier in the standard preferences, the payload "blocked-domains" in the group's preferences
// suite and, for the adult-content protection, the catalogue copy in the group container. All of it is
// untrusted input (see UserFiles). A file that is missing means "nothing to enforce"; a file that is there
// but refused or damaged keeps the last good rules, so that a half-written or tampered file never lifts them.
// With a CommitmentVault, a commitment handed over in the payload is kept there too and enforced until its
// unlock date, whatever the files say meanwhile.

#include "protection/filter/domain_set.h"
#include "protection/filter/filter_engine.h"
#include "protection/filter/service/commitment_vault.h"
#include "protection/filter/service/filter_payload.h"
#include "protection/filter/service/user_files.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Where the application keeps its files, relative to a home folder.
struct FilterLayout {
    uid_t uid = 0;
    std::filesystem::path home;
    std::filesystem::path preferences;  // relative to home
    std::filesystem::path library;      // relative to home

    // The application's default folders: ~/.config/morvane and ~/.local/share/morvane/Library.
    static FilterLayout ofUser(uid_t uid, std::filesystem::path home);
    // The application run with MORVANE_HOME set to `folder`: folder/Preferences and folder/Library.
    static FilterLayout ofMorvaneHome(uid_t uid, std::filesystem::path folder);
};

class UserFilterSource {
public:
    static constexpr std::size_t preferencesLimit = std::size_t(4) << 20;
    static constexpr std::size_t catalogueLimit = std::size_t(256) << 20;

    struct Reload {
        bool changed = false;  // the engine was rebuilt
        std::string problem;   // what was refused and kept at its last good value; empty when all was read
        // While the vault holds a commitment that the payload no longer stands for: what the payload is
        // and until when the commitment stays enforced.
        std::string held;
    };

    // `vault`, when given, outlives the source.
    explicit UserFilterSource(FilterLayout layout, CommitmentVault* vault = nullptr);

    // Reads everything again at the moment `now` of the system clock; the engine is rebuilt only when the
    // payload, the catalogue or what the vault holds changed.
    Reload reload(Date now);

    const FilterEngine& engine() const { return engine_; }
    const FilterPayload& payload() const { return payload_; }
    const std::string& group() const { return group_; }
    const FilterLayout& layout() const { return layout_; }
    // The folders whose changes call for a reload (absolute paths; they may not exist yet).
    std::vector<std::filesystem::path> watchedFolders() const;
    // The moment the commitment the vault holds ends, while it holds one.
    std::optional<Date> heldUntil(Date now) const;

private:
    std::optional<std::string> readGroup(std::string& problem) const;
    void rebuild(Date now);

    FilterLayout layout_;
    UserFiles files_;
    std::string group_;
    FilterPayload payload_;
    std::filesystem::path cataloguePath_;
    UserFiles::Read::Identity catalogueIdentity_;
    DomainSet catalogue_;
    FilterEngine engine_;
    CommitmentVault* vault_ = nullptr;
    bool holding_ = false;
};

}  // namespace morvane
