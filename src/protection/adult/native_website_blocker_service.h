#pragma once

#include "platform/content_filter_manager.h"
#include "platform/date.h"
#include "platform/signal.h"
#include "protection/adult/native_blocker_status.h"

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class Preferences;

// The application's link to the system-wide content filter (`morvane-filter`, switched on and off through
// the ContentFilterManager). What the filter enforces it reads from files of this user: the payload
// "blocked-domains" in the application group's preferences suite and the catalogue copy in the group's
// container; the manager only says whether the filter runs. A commitment's payload carries its unlock date
// ("unlockDate"), so that the filter keeps its own record of it; while the filter holds one it says so in a
// notice (filterNotice()), and the filter is not switched off before then. Main thread.
class NativeWebsiteBlockerService : public ObservableObject {
public:
    // An error sentence, or none on success.
    using Completion = std::function<void(std::optional<std::string> error)>;

    static constexpr std::string_view snapshotKey = "vx_nativeBlockerSnapshot";
    static constexpr std::string_view appGroupIDKey = "vx_networkExtensionAppGroup";
    static constexpr std::string_view defaultAppGroupID = "group.com.morvane.shared";
    static constexpr std::string_view sharedPayloadKey = "blocked-domains";
    static constexpr std::string_view idleSession = "idle";
    static constexpr std::string_view adultSession = "vesk-porn";
    // The key the filter marks the personal domains it holds with in its notice (see NoticeMarks), handed
    // over in the payload; made once, kept in the standard preferences.
    static constexpr std::string_view noticeKeyKey = "vx_nativeBlockerNoticeKey";

    static NativeWebsiteBlockerService& shared();
    // The process's manager; the domains and session type of the last focus-session entry come back from
    // the snapshot.
    NativeWebsiteBlockerService();
    explicit NativeWebsiteBlockerService(ContentFilterManager& manager);
    virtual ~NativeWebsiteBlockerService() = default;

    Published<NativeBlockerStatus> status{this};

    // Loads the filter's state; the status follows when the load answers.
    virtual void refreshStatus();
    // Copies the catalogue into the group container, writes the "vesk-porn" payload (with the commitment's
    // unlock date) and switches the filter on. Answers on the main run loop, after this call returned.
    virtual void activateVeskPornProtection(const std::string& catalogURL, const std::vector<std::string>& customDomains,
                                            std::optional<Date> unlockDate, Completion completion);
    // Writes the "idle" payload, switches the filter off and removes the catalogue copy; refused, with
    // nothing changed, while the filter holds a commitment (its notice is up). Answers on the main run loop,
    // after this call returned.
    virtual void deactivateVeskPornProtection(Completion completion);
    // Rewrites the "vesk-porn" payload with new personal domains; the error sentence when the filter does
    // not hold the protection.
    virtual std::optional<std::string> updateVeskPornCustomDomains(const std::vector<std::string>& customDomains,
                                                                   std::optional<Date> unlockDate);
    // While a commitment the filter holds runs: writes the "vesk-porn" payload and the catalogue copy again
    // when either is missing or no longer what it should be (removed, rewritten, damaged). True when
    // something was written.
    virtual bool keepVeskPornFiles(const std::string& catalogURL, const std::vector<std::string>& customDomains,
                                   std::optional<Date> unlockDate);

    // The filter's notice that it holds a commitment: /run/morvane-filter/<uid>/commitment.json, <uid> the
    // user's id outside any user namespace this process runs in. The environment does not move it.
    static std::filesystem::path filterNotice();
    // Tests only: looks for the notice in `folder` instead (none: where the application looks).
    static void setFilterNoticeFolderForTests(std::optional<std::filesystem::path> folder);
    static bool filterHoldsCommitment();
    // What the notice says while it stands: the filter holds a commitment until `unlockDate` (none when the
    // notice cannot be read, which still says that the filter holds one). The filter takes it down at that
    // date, by the system's clock. It holds it without a catalogue (closing every site until it has one), or
    // with its record in memory only (until the filter stops), when the notice says so.
    // Beside it the filter marks the personal domains it holds (`domainMarks`, sorted; none when it marks
    // none, as a filter older than this application does).
    struct FilterNotice {
        std::optional<Date> unlockDate;
        bool withoutCatalogue = false;
        bool inMemoryOnly = false;
        std::optional<std::vector<std::string>> domainMarks;
        bool operator==(const FilterNotice&) const = default;
    };
    virtual std::optional<FilterNotice> readFilterNotice() const;
    // Whether the notice names a personal domain (as the store keeps it): its mark, made with the key this
    // application hands the filter, is among the notice's marks.
    virtual bool noticeNames(const FilterNotice& notice, std::string_view domain) const;
    // The session type of the payload in the group suite ("vesk-porn" while the filter is handed the
    // protection); none when there is no payload.
    std::optional<std::string> payloadSessionType() const;

    // Where morvane-filter looks for this user's files: the home the passwd entry names, with the settings in
    // .config/morvane and the data in .local/share/morvane/Library below it (whatever XDG_CONFIG_HOME and
    // XDG_DATA_HOME say); in a MORVANE_HOME, which the filter is then given, its Preferences and Library.
    struct FilterFolders {
        std::filesystem::path home, preferences, library;  // the last two relative to the home
    };
    static FilterFolders filterFolders();
    // Whether morvane-filter can read what this application writes for it: its settings folder and the
    // group container are the ones the filter looks at, reached by the filter's own reader (UserFiles: a
    // symbolic link only to a place of the user's alone) as this user; with `files`, the preferences, the
    // payload's suite and the catalogue copy too, where they are. None when it can; else the sentence that
    // says why, naming the link or the folder. `makeFolders`: the two folders are made first.
    virtual std::optional<std::string> filterCannotRead(bool makeFolders = false, bool files = false) const;

    // The focus-session entry: any domain list under the caller's session type, remembered in the snapshot.
    // The filter is switched on (off for a list that normalises to nothing) once its state has loaded.
    void startBlocking(const std::vector<std::string>& domains, const std::string& sessionType);
    void disableBlocking();

    // A typed domain reduced to its host: trimmed, lower-cased, a leading scheme and "www." removed, cut
    // at the first "/", "?", "#" and ":" (a text made only of separators stays as it is).
    static std::string cleanDomain(std::string_view text);
    // cleanDomain of each, without empty results and duplicates, sorted.
    static std::vector<std::string> normalize(const std::vector<std::string>& domains);

private:
    NativeBlockerAvailability resolvedAvailability() const;
    std::string resolvedAppGroupID() const;
    // False when the payload did not reach the group suite's file.
    bool persistSharedPayload(const std::vector<std::string>& domains, std::string_view sessionType,
                              std::optional<std::string_view> catalogFileName, std::optional<Date> unlockDate = std::nullopt);
    // The key of the notice's marks, made and kept the first time it is asked for.
    std::string noticeKey() const;
    // Whether the group suite holds, in memory and in its file, the "vesk-porn" payload of these domains and
    // this unlock date.
    bool payloadIsKept(Preferences& suite, const std::vector<std::string>& domains, std::optional<Date> unlockDate);
    bool catalogueIsKept(const std::string& catalogURL, const std::filesystem::path& copy);
    void persistSnapshot(const std::vector<std::string>& domains, std::string_view sessionType);
    // Answers what the load or save answered, on the main run loop, while the bridge exists.
    void loadManager(ContentFilterManager::Completion completion);
    void saveManager(ContentFilterManager::Completion completion);
    void configureManager(bool isEnabled);
    // Writes the catalogue copy; the error sentence when that failed.
    std::optional<std::string> copyCatalogue(const std::string& catalogURL, const std::filesystem::path& container);
    void markUnavailable();

    ContentFilterManager& manager_;
    // What the last check found in place, so that a file unchanged since is not read again.
    struct FileIdentity {
        std::uintmax_t inode = 0, size = 0;
        std::int64_t modified = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    std::optional<FileIdentity> keptPayload_, keptCatalogue_;
    // The notice's marks as last read, and the file they were read from.
    mutable std::optional<FileIdentity> marksRead_;
    mutable std::vector<std::string> marks_;
    // What tells a file that was replaced or rewritten from the one last looked at; none when it is not there.
    static std::optional<FileIdentity> identityOf(const std::filesystem::path& file);
    Lifetime lifetime_;
};

}  // namespace morvane
