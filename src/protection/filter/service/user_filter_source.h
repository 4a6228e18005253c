#pragma once

// The rules of one user's content filter, read from what the application wrote in that user's home: the
// group identifier in the standard preferences, the payload "blocked-domains" in the group's preferences
// suite and, for the adult-content protection, the catalogue copy in the group container. All of it is
// untrusted input (see UserFiles). A file that is missing means "nothing to enforce"; a file that is there
// but refused or damaged keeps the last good rules, so that a half-written or tampered file never lifts them.
// With a CommitmentVault, a commitment handed over in the payload is kept there too and enforced until its
// unlock date, whatever the files say meanwhile; while the vault holds one with its catalogue, the user's
// catalogue copy is not read at all. The catalogue a commitment is kept with is the user's copy joined with
// the one installed with the filter (root's, so that a copy cut down at the hand-over takes nothing away);
// a copy that cannot be read then is made up for by the catalogue read earlier in this run, else by the
// installed one alone. With none of them, every site the user names is closed until one can be read.
//
// A file is read again only when it was replaced or rewritten, and parsed again only when its bytes differ
// from those parsed last: touching a large file costs a read, not a parse. Reading is slow work (a catalogue
// of a few hundred thousand domains takes a while): the filter does it away from the thread that answers
// packets (see RuleLoader).

#include "protection/filter/domain_set.h"
#include "protection/filter/filter_engine.h"
#include "protection/filter/service/commitment_vault.h"
#include "protection/filter/service/filter_payload.h"
#include "protection/filter/user_files.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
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
    // The shipped catalogue is about 0.9 MB (54,000 domains); the largest adult-domain lists kept anywhere
    // are a few MB. 8 MiB leaves room for a catalogue nine times the shipped one (about 450,000 domains), and
    // keeps what a user can make the filter parse, and hold in memory, small (about 30 MB).
    static constexpr std::size_t catalogueLimit = std::size_t(8) << 20;

    struct Reload {
        bool changed = false;  // the engine was rebuilt
        std::string problem;   // what was refused and kept at its last good value; empty when all was read
        // Whether every part refused (the group, the payload, the catalogue) had been read before in this
        // run, so that its last good value stands; false when there was none to keep.
        bool keptEarlier = true;
        // While the vault holds a commitment that the payload no longer stands for: what the payload is
        // and until when the commitment stays enforced.
        std::string held;
        // The vault took a commitment or changed it (a later date, more domains): until when it holds it now.
        std::optional<Date> taken;
        // The vault let a commitment go, its unlock date passed: the date it was held until.
        std::optional<Date> released;
        // What the vault could not write or remove.
        std::string vaultProblem;
        // What the vault kept from earlier could now be written.
        bool vaultWritten = false;
        // A commitment taken with another catalogue than the user's copy, or with none: which, and why.
        std::string catalogueNote;
    };

    // `vault`, when given, outlives the source; `installedCatalogue`, when given, is the catalogue installed
    // with the filter (used only when it is root's and no one else may write it).
    explicit UserFilterSource(FilterLayout layout, CommitmentVault* vault = nullptr,
                              std::filesystem::path installedCatalogue = {});

    // Reads everything again at the moment `now` of the system clock; the engine is rebuilt only when the
    // payload, the catalogue or what the vault holds changed.
    Reload reload(Date now);

    // Builds the engine from what the vault holds alone, before the user's files are read; a commitment kept
    // without a catalogue gets the installed one. What is to be said of that (empty when nothing).
    std::string adoptKept(Date now);

    const FilterEngine& engine() const { return *engine_; }
    // The engine's rules hold a commitment whose catalogue cannot be had yet: every site is to be closed.
    bool closesEverything() const { return closesEverything_; }
    // The same engine, to be handed on without a copy (its rules may hold a few hundred thousand domains).
    const std::shared_ptr<const FilterEngine>& sharedEngine() const { return engine_; }
    const FilterPayload& payload() const { return *payload_; }
    const std::string& group() const { return group_; }
    const FilterLayout& layout() const { return layout_; }
    // The folders whose changes call for a reload (absolute paths; they may not exist yet).
    std::vector<std::filesystem::path> watchedFolders() const;
    // The moment the commitment the vault holds ends, while it holds one.
    std::optional<Date> heldUntil(Date now) const;

private:
    // What was made of a file the last time it was parsed: its path, identity and a hash of its bytes, so
    // that the same file, or another with the same bytes, is not parsed again.
    struct Parsed {
        std::filesystem::path path;
        UserFiles::Read::Identity identity;
        std::size_t hash = 0;
        bool valid = false;
    };
    // Reads a file unless it is the one parsed last; true when `read.text` holds bytes that must be parsed,
    // false when the outcome of the last parse stands (or the file could not be read: see read.problem).
    bool readChanged(const std::filesystem::path& relative, std::size_t limit, Parsed& parsed, UserFiles::Read& read) const;
    std::optional<std::string> readGroup(std::string& problem);
    void rebuild(Date now);
    // The catalogue a commitment handed over now is kept with; `note` says so when it is not the user's copy
    // as read now. `copyProblem`: why the copy could not be read now (empty when it was).
    DomainSet handedCatalogue(const std::string& copyProblem, std::string& note) const;

    FilterLayout layout_;
    UserFiles files_;
    std::string group_;
    std::shared_ptr<const FilterPayload> payload_ = std::make_shared<const FilterPayload>();
    std::filesystem::path cataloguePath_;
    DomainSet catalogue_;
    std::shared_ptr<const FilterEngine> engine_ = std::make_shared<const FilterEngine>();
    CommitmentVault* vault_ = nullptr;
    std::filesystem::path installedCatalogue_;
    bool holding_ = false;
    bool closesEverything_ = false;

    // The last parse of each file, and what it gave.
    Parsed groupParsed_, suiteParsed_, catalogueParsed_;
    std::optional<std::string> parsedGroup_;
    std::string groupProblem_;
    std::shared_ptr<const FilterPayload> parsedPayload_;  // none when the suite was refused
    bool payloadMissing_ = false;                 // the suite holds no payload
    std::string payloadProblem_;
    std::string catalogueProblem_;
    // Which parts have been read whole in this run.
    bool groupRead_ = false, payloadRead_ = false, catalogueRead_ = false;
};

// An instant as the journal writes it: "2027-01-13 11:00:00 UTC".
std::string journalDate(Date date);

}  // namespace morvane
