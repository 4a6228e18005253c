#pragma once

#include "platform/boot_clock.h"
#include "platform/date.h"
#include "platform/kept_record.h"
#include "platform/run_loop.h"
#include "platform/signal.h"
#include "protection/adult/native_website_blocker_service.h"
#include "protection/adult/vesk_porn_configuration.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The adult-content protection: a temporary protection the user switches on and off, or a commitment of 30
// to 365 days that cannot be ended before its unlock date; the owner check confirms starting and ending a
// commitment. The local monitor enforces the temporary protection, and a commitment too while the system's
// content filter is not ready. While a commitment is configured the rest of the application locks itself
// down (the module switch, quitting, the guardian), reading `isProtectionActive`. Main thread only.
class VeskPornStore final : public ObservableObject {
public:
    static constexpr const char* key = "vx_veskPorn_configuration_v1";
    static constexpr const char* temporaryProtectionKey = "vx_veskPorn_temporaryProtection";
    static constexpr const char* localCommitmentKey = "vx_veskPorn_localCommitment";
    // The kept record of a running commitment (see KeptCommitment): its key, and the file it is kept in
    // beside the data and in the state folder.
    static constexpr const char* recordKey = "vx_veskPorn_commitment_v1";
    static constexpr const char* recordFileName = "vesk-porn-commitment.json";
    // The copy of the catalogue a commitment was started with, kept beside the record's files.
    static constexpr const char* catalogueCopyName = "vesk-porn-catalogue.txt";
    static constexpr double clockInterval = 30;  // seconds between the store's clock readings
    // How far apart the recorded observations of the wall clock are; a clock set back gains at most this,
    // and so does, within one boot, a clock moved forward. A recorded observation further ahead of the
    // system's clock than this is not believed.
    static constexpr double observationStep = VeskPornConfiguration::observationStep;
    // How far this process's wall clock may stand from the system's before it counts as moved.
    static constexpr double clockLeeway = 5;
    // How often, while the content filter holds a commitment, its payload and catalogue copy are looked at
    // (and written again when they are gone or changed).
    static constexpr double filterFilesInterval = 2;
    // How long a commitment handed to the content filter waits for the filter's notice that it holds it, and
    // how often it looks meanwhile.
    static constexpr double filterTakeoverDeadline = 60;
    static constexpr double filterTakeoverPoll = 0.5;
    static constexpr std::string_view lockedRemovalMessage =
        "Personal domains can only be added while the commitment is active.";
    static constexpr std::string_view deactivateReason = "Confirm that you want to disable Vesk Porn.";
    static constexpr std::string_view notEnforcedTitle = "The local commitment is not fully enforced";

    // What the local monitor's enforcement depends on outside this store: the browsers' link to the
    // application. Given by the application before the store is made; tests leave it empty.
    struct LocalParts {
        std::filesystem::path browserHost;  // the host program the browsers' manifests name
        // What of the link does not run now ("browser tabs cannot be read: ..."); empty while it runs.
        std::function<std::vector<std::string>()> problems;
    };
    static void useLocalParts(LocalParts parts);
    // The browser host program a configured commitment was started with: the place the records name whose
    // file has the content the most places name (see KeptRecords), while it is there. The application hands
    // it to the browsers' link before the store is made.
    static std::optional<std::filesystem::path> heldBrowserHost();

    // A running commitment as its kept record holds it: the configuration's members with "local" beside
    // them (whether the local monitor enforces it). Kept in every place of the record while a commitment is
    // configured, written before it is enforced, and removed when it is turned off; every launch reads every
    // place, the settings' value and flag included, and joins what they say field by field to the
    // strictest, so that no single line or file edited, cut or removed ends or weakens it.
    struct KeptCommitment {
        VeskPornConfiguration configuration;
        bool local = false;

        Bytes encode() const;
        // A record that does not read whole is damaged: it keeps what VeskPornConfiguration::load keeps of
        // it (a commitment always, as the record is only there while one runs), and is local unless its text
        // says "local": false.
        struct Decoded;
        static Decoded decode(std::string_view text, Date now);
        // The strictest of two, field by field: a configured commitment over none, the later unlock date (its
        // start and length with it, nothing else), the later observation of the clock (with its boot), every
        // personal domain of either, local when either says so. What the commitment keeps to by content (the
        // catalogue's and the host program's digests and the host's place) is not settled by two: the store
        // counts what every place names (KeptRecords::Named).
        static KeptCommitment joined(const KeptCommitment& a, const KeptCommitment& b);
        bool operator==(const KeptCommitment&) const = default;
    };
    // The join of the kept record's places (its key and files): of the records that read whole, and only
    // when none of them shows a commitment, of the damaged ones. None when there is no record.
    struct KeptRecords {
        // A file the commitment keeps to by its content: the digests the places of a commitment name, each
        // with how many places name it, and the places they name for it (the host program's).
        struct Named {
            std::map<std::string, int> digests;
            std::vector<std::string> places;
            void count(const std::optional<std::string>& digest, const std::optional<std::string>& place = std::nullopt);
            // The digest the most places name. A tie goes to `preferred` (the installed file's) when it is
            // among them, else to the first in order: no one place, however it was edited, outweighs the
            // others.
            std::optional<std::string> agreed(const std::optional<std::string>& preferred = std::nullopt) const;
            // The digests the most places name, in order: more than one when places are split evenly.
            std::vector<std::string> mostNamed() const;
        };
        std::optional<KeptCommitment> joined;
        bool fromDamaged = false;  // only damaged records showed a commitment
        Named catalogue, host;
        // Observations of the wall clock left out, as they lay further ahead of the clock than it allows.
        std::vector<Date> disbelieved;
    };
    static KeptRecords readKeptRecords(Date now);
    // The copies of the catalogue beside the record's files: those this process writes, and (`toRead`) the
    // real home's as well.
    static std::vector<std::filesystem::path> catalogueCopies(bool toRead);
    // The SHA-256 of a file's bytes, in hex; none when it is not a readable plain file of at most 64 MiB.
    // Worked out again only when the file changed.
    static std::optional<std::string> digestOf(const std::filesystem::path& file);
    // The catalogue a commitment keeps to, of those its places name: the one the most places name. Where as
    // many places name one as another (two places edited to name the catalogue installed since, say), the
    // stricter holds, never the one a launch happens to find installed: the one whose domains include every
    // other's, else all of them joined, written into the copies beside the records (whose digest then
    // names it). A named catalogue no file has is left out; none when no named one has a file. Should no
    // copy take the joined one, the one of most domains holds, and the log says so.
    static std::optional<std::string> agreedCatalogue(const KeptRecords::Named& named);

    static VeskPornStore& shared();
    // Restores the saved configuration and the two flags, starts the 30 s clock and, when a protection is
    // stored, the local monitor. A damaged configuration keeps what can be read of it (a commitment above
    // all, see VeskPornConfiguration::load), is kept aside under its key with "_unreadable" appended, and
    // the log says why. A commitment is kept whenever a readable trace shows one: the record (also what a
    // damaged preferences file kept aside of it), the local-commitment flag of a damaged file, or the
    // content filter's notice that it holds one.
    VeskPornStore();
    ~VeskPornStore() override;

    Published<VeskPornConfiguration> configuration{this};
    Published<Date> now{this};  // the clock's reading, in 30 s steps
    Published<bool> isWorking{this, false};
    Published<bool> isTemporaryProtectionActive{this, false};
    Published<bool> isLocalCommitmentActive{this, false};
    Published<std::optional<std::string>> lastError{this};
    // The content filter's own word, read with each clock reading: while its notice stands the filter holds
    // a commitment of this user until the date it names, by the system's clock.
    Published<std::optional<NativeWebsiteBlockerService::FilterNotice>> filterNotice{this};
    // While a commitment the content filter is to hold runs without the filter holding it (no notice stands
    // before its unlock date, or afterwards the filter is not known to run): whether the filter was just
    // handed it and has until `awaitedUntil` to say it holds it, else why it does not. The local monitor
    // enforces the commitment meanwhile.
    struct FilterShortfall {
        std::optional<Date> awaitedUntil;
        std::string why;  // empty while it is awaited
        bool operator==(const FilterShortfall&) const = default;
    };
    Published<std::optional<FilterShortfall>> filterShortfall{this};
    // While the content filter holds the commitment: the personal domains its notice does not name (it has
    // not taken them, so it does not close them), and why. Looked at with each clock reading and, after a
    // domain is added, every half second until the notice names it or the wait ends.
    struct UntakenDomains {
        std::vector<std::string> domains;
        std::optional<Date> awaitedUntil;  // just handed over: the filter's word is awaited until then
        std::string why;                   // empty while awaited
        bool operator==(const UntakenDomains&) const = default;
    };
    Published<std::optional<UntakenDomains>> untakenDomains{this};
    // While the local monitor enforces a protection: what of it does not run (the catalogue missing or
    // empty, the browsers' link not open, its host program missing), one sentence each; looked at with each
    // clock reading. A local commitment with anything here is told in a notification as well.
    Published<std::vector<std::string>> enforcementProblems{this};

    // True while a commitment is configured, whatever the clock says.
    bool isProtectionActive() const { return configuration.get().protectionIsConfigured(); }
    bool isAnyProtectionActive() const { return isProtectionActive() || isTemporaryProtectionActive.get(); }
    // The later of `now` and the last recorded observation, so that a wall clock set back does not stretch
    // a commitment by more than one observation step; within the boot of that observation, no further past
    // it than the boot's own clock advanced since, and one observation step, so that a wall clock moved
    // forward does not shorten it by more either.
    Date effectiveNow() const;
    // The commitment's unlock date, or the later date the filter holds it until.
    std::optional<Date> effectiveUnlockDate() const;
    // Never while the filter's notice stands: the filter, not this process's clock, says when it is over.
    bool canDeactivate() const;
    double remainingTime() const;
    std::int64_t remainingDays() const;
    // Whether the owner check can be asked on this machine.
    bool touchIDIsAvailable() const;
    // The line count of the catalogue enforced (catalogFile()).
    std::int64_t catalogCount() const;
    // The catalogue the local monitor reads and the content filter is handed: for a configured commitment
    // the one it was started with, found by its content, the installed one first, else a copy kept beside
    // the records; with neither there (or for no commitment) the installed one; none when there is none.
    std::optional<std::filesystem::path> catalogFile() const;

    // Starts a commitment after the owner check; failures go to lastError. `done` runs when the operation
    // ended (at once when it did nothing).
    void activate(VeskPornCommitment commitment, std::function<void()> done = {});
    // Ends a commitment whose unlock date has passed, after the owner check.
    void deactivate(std::function<void()> done = {});
    void enableTemporaryProtection();
    // Ends the temporary protection, stores that and stops the local monitor; does nothing when it is off.
    void disableTemporaryProtection();
    // Adds a typed domain (cleaned) to the personal list and hands the list to the running protection;
    // false, with lastError set, when it is not a domain or already listed.
    bool addCustomDomain(const std::string& text);
    // Removes a listed domain; refused while a commitment is configured.
    void removeCustomDomain(const std::string& domain);

    // One clock reading, `date` being this process's wall clock: `now` (the system's wall clock where the two
    // disagree), and while a commitment is configured the observation of the wall clock, saved only while the
    // process's and the system's clocks agree.
    void observe(Date date);

    // The personal-domain rule: a bare lower-case host of letters, digits, hyphens and dots, with a dot,
    // no "..", at least 3 characters; none otherwise.
    static std::optional<std::string> cleanDomain(std::string_view text);
    // "Confirm a 90-day Vesk Porn commitment."
    static std::string activateReason(VeskPornCommitment commitment);

private:
    // How a boot clock reading stands to the one saved with the last observation: in another boot (or
    // none saved), later in the same boot, or lower in the same boot, which the real clock never is.
    enum class BootRelation { other, same, wentBack };
    BootRelation bootRelation(const std::optional<BootInstant>& boot) const;

    void save();
    // The wall clock as far as it can be trusted at `date`, with the boot clock's reading `boot`.
    Date trusted(Date date, const std::optional<BootInstant>& boot) const;
    void readFilterNotice();
    // A commitment that only the filter's notice, or a damaged file's flag, still shows.
    void keepTracedCommitment(bool fileDamaged);
    void setNow(Date date);
    // setNow with the run loop's clock; answers `now`.
    Date readClock();
    void loadConfiguration();
    // Joins what the settings hold with the kept record's places, writes the outcome back where it differs
    // and from then on keeps the record with every save.
    void joinKeptRecords();
    // Writes the kept record of a configured commitment in every place (never before the join at launch).
    void keepRecord();
    // Starts or stops the look at the filter's files, as a commitment held by the filter needs.
    void keepFilterFiles();
    void setFlag(Published<bool>& flag, const char* flagKey, bool value);
    void syncCustomDomainsIfNeeded();
    void authenticate(const std::string& reason, std::function<void(std::optional<VeskPornError>)> completion);
    void recordCommitment(VeskPornCommitment commitment);
    // What the commitment runs with, recorded when a commitment held from before has none.
    void recordMissingPlaces();
    // The digest of the catalogue in the resources while it holds lines; the host program, while it is
    // there, where it is (every link resolved).
    std::optional<std::string> soundCatalogDigest() const;
    static std::optional<std::string> soundHostPlace();
    // Writes the copies that do not hold the catalogue the commitment was started with, while one with that
    // content is there to copy.
    void keepCatalogueCopies();
    // Starts the local monitor for a protection stored by an earlier run.
    void startMonitorAtLaunch();
    // Works out filterShortfall again from the filter's notice and state, and has the local monitor follow.
    void followFilter();
    std::string filterShortfallReason() const;
    // Works out untakenDomains again from the filter's notice; while `awaiting` a domain just handed over,
    // looks again every half second until the notice names it or the wait ends.
    void followFilterDomains(bool awaiting = false);
    // Whether the local monitor is to run: for the temporary protection, a local commitment, and a
    // commitment the filter does not hold.
    bool localMonitorWanted() const;
    // Starts or stops the local monitor as localMonitorWanted() says.
    void followLocalMonitor();
    // A commitment a place still says is held, though no place names it any more: only the local flag is
    // left. It is kept, local, for the longest term from now.
    void keepFlaggedCommitment();
    // Works out enforcementProblems again, and tells of a local commitment's in a notification.
    void checkEnforcement();
    std::string catalogPath() const;
    std::int64_t linesOf(const std::filesystem::path& file) const;

    ScopedTimer clock_;
    ScopedTimer filterFiles_;
    ScopedTimer filterWait_;            // the look for the filter's notice after a hand-over
    ScopedTimer domainWait_;            // the look for the notice to name a personal domain just added
    std::optional<Date> domainsAwaitedUntil_;
    std::optional<Date> awaitedUntil_;  // until when the filter's notice is awaited
    bool monitorRunning_ = false;       // the local monitor was started (and not stopped since)
    std::optional<BootInstant> nowBoot_;  // the kernel's clocks read with `now`
    bool clockInDoubt_ = false;            // the process's wall clock did not agree with the system's
    std::vector<std::string> toldProblems_;  // what the last notification said
    struct CountedFile {
        std::filesystem::path file;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type written;
        std::int64_t lines = 0;
    };
    mutable std::optional<CountedFile> counted_;  // the last catalogue counted
    Subscription filterStatus_;
    KeptRecord record_{recordKey, recordFileName};
    bool recordJoined_ = false;        // the join at launch is done: saves keep the record from here on
    bool configurationDamaged_ = false;  // the settings' value (or the file around it) did not read whole
    std::optional<Date> settingsDisbelieved_;  // the settings' observation of the clock, left out
    std::string copyProblemSaid_;              // why a catalogue copy could not be written, as last said
    Lifetime lifetime_;
};

struct VeskPornStore::KeptCommitment::Decoded {
    KeptCommitment kept;
    bool damaged = false;
    std::optional<Date> disbelieved;  // an observation of the clock left out (VeskPornConfiguration::load)
};

}  // namespace morvane
