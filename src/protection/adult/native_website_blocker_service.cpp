/*
 * Supplies the system's content filter with what it has to block and keeps the outcome in
 * `status`. An order loads the filter's configuration through the manager, writes a JSON payload
 * into the group suite (for the adult protection also a copy of the catalogue in the group
 * container) and saves the configuration last, so the filter's input is in place before the switch
 * changes. In the other direction, the notice the filter leaves under /run tells whether it still
 * holds a commitment, and the adult protection is not switched off while it does. The keeping
 * methods compare the files with what the commitment wants and write again what differs, using
 * file identities to avoid reading unchanged files in full.
 */
#include "protection/adult/native_website_blocker_service.h"

#include "platform/atomic_file.h"
#include "platform/bounded.h"
#include "platform/json.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "protection/adult/vesk_porn_configuration.h"
#include "protection/filter/filter_domain.h"
#include "protection/filter/notice_marks.h"
#include "protection/filter/user_files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace morvane {

namespace fs = std::filesystem;

namespace {

Logger& filterBridgeLog() {
    static Logger logger("com.morvane.app", "NativeWebsiteBlocker");
    return logger;
}

std::string unavailableSentence() { return errorDescription(VeskPornError::nativeFilterUnavailable); }

// The files this side reads back, each the one way (a FIFO or a device in its place is answered at once, as a
// file not kept): the group suite no larger than the filter reads it, a catalogue no larger than a commitment
// takes one.
constexpr std::size_t kLargestSuite = std::size_t(4) << 20;
// 64 << 20 is 67,108,864 bytes (64 MiB), and the suite's 4 << 20 is 4,194,304 bytes (4 MiB).
constexpr std::size_t kLargestCatalogue = std::size_t(64) << 20;

// A group name that stands for one folder entry: the suite's file and the container are made from it, so
// a name that could lead elsewhere counts as no name.
bool isPlainGroupName(std::string_view name) {
    // A slash would add levels to the path, "." and ".." would name another folder, and a NUL
    // would cut the name short once it reaches the system as a C string.
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string strippedPrefix(std::string text, std::string_view prefix) {
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return text;
}

// The first piece between separators; the text itself when every piece is empty.
std::string firstPiece(const std::string& text, char separator) {
    // Empty pieces are skipped, so leading separators do no harm: for "//a.com/x" and '/', the
    // pieces at 0 and 1 are empty and the one from 2 to 7, "a.com", is returned. A start equal to
    // the size is still allowed; it finds one last empty piece and ends the loop.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) return text.substr(start, end - start);
        start = end + 1;
    }
    return text;
}

// Whether the suite's file holds `data` under the payload key; true for a suite kept in memory.
bool payloadReachedDisk(Preferences& suite, const Bytes& data) {
    if (suite.file().empty()) return true;
    suite.synchronize();
    // Success is judged by what a reader of the file would find: the suite is flushed, then the
    // file is read and decoded afresh instead of relying on the value in memory.
    const auto read = readWholeFile(suite.file(), kLargestSuite);
    if (!read.ok()) return false;
    auto values = Preferences::decodeFile(read.text);
    if (!values) return false;
    auto it = values->find(std::string(NativeWebsiteBlockerService::sharedPayloadKey));
    if (it == values->end()) return false;
    // A value of another type under the key gives a null pointer here and counts as not written.
    auto stored = std::get_if<Bytes>(&it->second);
    return stored && *stored == data;
}

}  // namespace

NativeWebsiteBlockerService& NativeWebsiteBlockerService::shared() {
    return SharedInstances::get<NativeWebsiteBlockerService>();
}

NativeWebsiteBlockerService::NativeWebsiteBlockerService() : NativeWebsiteBlockerService(ContentFilterManager::shared()) {}

// Restores the domains and session type of the last snapshot, so the record survives a restart. A
// snapshot with a missing or wrongly typed member is ignored whole, "updatedAt" included although
// its value is not used. Availability stays unknown until a status refresh or an order settles it.
NativeWebsiteBlockerService::NativeWebsiteBlockerService(ContentFilterManager& manager) : manager_(manager) {
    auto data = Preferences::standard().data(std::string(snapshotKey));
    if (!data) return;
    auto j = parseJson(*data);
    if (!j || !j->is_object()) return;
    auto domains = j->find("blockedDomains");
    auto type = j->find("sessionType");
    auto updated = j->find("updatedAt");
    if (domains == j->end() || !domains->is_array() || type == j->end() || !type->is_string() ||
        updated == j->end() || !updated->is_number())
        return;
    // Gathered apart from the status, so that one entry that is not text leaves the record
    // untouched instead of half filled.
    std::vector<std::string> list;
    for (const auto& d : *domains) {
        if (!d.is_string()) return;
        list.push_back(d.get<std::string>());
    }
    auto s = status.get();
    s.blockedDomains = std::move(list);
    s.sessionType = type->get<std::string>();
    status = std::move(s);
}

// ---- Status -----------------------------------------------------------------------------------------------

void NativeWebsiteBlockerService::refreshStatus() {
    // The answer comes in the callback; until then the old status stands. A failed load is shown
    // as a missing filter, with the load's message kept beside it, while the domains and the
    // session type stay as they were.
    loadManager([this](std::optional<ContentFilterError> error) {
        auto s = status.get();
        if (error) {
            s.availability = NativeBlockerAvailability::requiresExtensionTarget();
            s.lastErrorDescription = error->message;
        } else {
            s.isEnabledInPreferences = manager_.isEnabled;
            s.availability = resolvedAvailability();
            s.lastErrorDescription.reset();
        }
        status = std::move(s);
    });
}

// An installed filter is ready: its configuration is made by the first activation, and the system asks an
// administrator to approve it then.
NativeBlockerAvailability NativeWebsiteBlockerService::resolvedAvailability() const {
    return manager_.isInstalled ? NativeBlockerAvailability::ready() : NativeBlockerAvailability::requiresExtensionTarget();
}

// Changes the availability alone. The callers give the reason to their completion, so the last
// error in the record is left as it was.
void NativeWebsiteBlockerService::markUnavailable() {
    status.mutate([](NativeBlockerStatus& s) { s.availability = NativeBlockerAvailability::requiresExtensionTarget(); });
}

// ---- The adult-content protection ---------------------------------------------------------------------------

void NativeWebsiteBlockerService::activateVeskPornProtection(const std::string& catalogURL,
                                                             const std::vector<std::string>& customDomains,
                                                             std::optional<Date> unlockDate, Completion completion) {
    // A chain in which each step either ends with a sentence for the completion or lets the next
    // one run; an empty optional means success. The arguments are captured by value, because the
    // callbacks may run after the caller's own strings and list are gone.
    loadManager([this, catalogURL, customDomains, unlockDate, completion](std::optional<ContentFilterError> error) {
        if (error) return completion(error->message);
        if (!manager_.isInstalled) {
            markUnavailable();
            return completion(unavailableSentence());
        }
        const fs::path container = Paths::groupContainer(resolvedAppGroupID());
        std::error_code ec;
        fs::create_directories(container, ec);
        // The error code of the creation is passed over: what counts is that a folder stands there
        // now, whether it was just made or existed before. A plain file in its place fails this
        // test.
        if (!fs::is_directory(container, ec)) {
            markUnavailable();
            return completion(unavailableSentence());
        }
        // A commitment the filter could not read would start over nothing: it is refused before it starts.
        if (auto cannot = filterCannotRead(true)) {
            filterBridgeLog().error("the commitment is not handed to the content filter: " + *cannot);
            return completion(*cannot + " Then start the commitment again.");
        }
        // The copy is made before the payload that names it, so a filter that picks up the new
        // payload finds its catalogue already there.
        if (auto failure = copyCatalogue(catalogURL, container)) return completion(std::move(failure));

        // Cleaned once, and the same list goes to the payload and later to the status, so the
        // record shows exactly what the filter was given.
        auto domains = normalize(customDomains);
        // The filter would run with nothing to enforce.
        if (!persistSharedPayload(domains, adultSession, AdultDomainCatalog::sharedFileName, unlockDate))
            return completion(unavailableSentence());

        // Starts from the configuration the manager already has, so settings other than the two
        // set here are carried over; a blank one is used only where there is none.
        auto provider = manager_.providerConfiguration.value_or(ContentFilterProvider{});
        provider.filterSockets = true;
        provider.organization = "Morvane";
        manager_.providerConfiguration = provider;
        manager_.localizedDescription = "Vesk Porn permanent adult-content protection";
        manager_.isEnabled = true;
        saveManager([this, domains, completion](std::optional<ContentFilterError> saveError) {
            if (saveError) {
                // Only a refused permission changes the availability, since the view can then ask
                // for it. Other save errors reach the caller through the completion alone.
                if (saveError->kind == ContentFilterError::Kind::permissionDenied)
                    status.mutate([&](NativeBlockerStatus& s) {
                        s.availability = NativeBlockerAvailability::permissionRequired(saveError->message);
                    });
                return completion(saveError->message);
            }
            // Written only after the save succeeded, so the status does not announce a protection
            // that the system turned down.
            status.mutate([&](NativeBlockerStatus& s) {
                s.blockedDomains = domains;
                s.sessionType = adultSession;
                s.isEnabledInPreferences = true;
                s.availability = NativeBlockerAvailability::ready();
                s.lastErrorDescription.reset();
            });
            completion(std::nullopt);
        });
    });
}

std::optional<std::string> NativeWebsiteBlockerService::updateVeskPornCustomDomains(const std::vector<std::string>& customDomains,
                                                                                    std::optional<Date> unlockDate) {
    // Either sign is enough. An adult activation writes no snapshot, so after a restart the
    // session type in the record may not say "adult", and it is then the manager's switch that can
    // tell.
    if (status.get().sessionType != adultSession && !manager_.isEnabled) return unavailableSentence();
    auto domains = normalize(customDomains);
    // The payload is built from nothing each time, so the catalogue's name and the unlock date are
    // passed again; leaving them out would drop them from what the filter reads. The configuration
    // itself does not change and needs no new save.
    persistSharedPayload(domains, adultSession, AdultDomainCatalog::sharedFileName, unlockDate);
    status.mutate([&](NativeBlockerStatus& s) {
        s.blockedDomains = std::move(domains);
        s.sessionType = adultSession;
    });
    return std::nullopt;
}

void NativeWebsiteBlockerService::deactivateVeskPornProtection(Completion completion) {
    // The filter reads the system's clock, which this process's own may not be: while it still holds the
    // commitment, switching it off is refused and nothing changes.
    if (filterHoldsCommitment()) {
        filterBridgeLog().notice("the content filter still holds the commitment; it stays on");
        // Posted to the main loop instead of being called here, so the completion does not run
        // inside the caller's own call. The guard ties the posted task to this object's lifetime.
        RunLoop::main().post(lifetime_.guard([completion] { completion(errorDescription(VeskPornError::commitmentStillLocked)); }));
        return;
    }
    loadManager([this, completion](std::optional<ContentFilterError> error) {
        if (error) return completion(error->message);
        // Replaces the commitment's payload with an idle one: no domains, no catalogue name and no
        // unlock date. This comes before the switch is saved, as in the other orders.
        persistSharedPayload({}, idleSession, std::nullopt);
        manager_.isEnabled = false;
        saveManager([this, completion](std::optional<ContentFilterError> saveError) {
            if (saveError) {
                if (saveError->kind == ContentFilterError::Kind::permissionDenied)
                    status.mutate([&](NativeBlockerStatus& s) {
                        s.availability = NativeBlockerAvailability::permissionRequired(saveError->message);
                    });
                return completion(saveError->message);
            }
            std::error_code ec;
            // The catalogue copy is removed only once the filter has been switched off, because
            // until then the filter may still need it. The error code lets a copy that is already
            // gone pass.
            fs::remove(Paths::groupContainer(resolvedAppGroupID()) / AdultDomainCatalog::sharedFileName, ec);
            status.mutate([](NativeBlockerStatus& s) {
                s.blockedDomains.clear();
                s.sessionType = idleSession;
                s.isEnabledInPreferences = false;
                s.lastErrorDescription.reset();
            });
            completion(std::nullopt);
        });
    });
}

std::optional<std::string> NativeWebsiteBlockerService::copyCatalogue(const std::string& catalogURL, const fs::path& container) {
    // Returns nothing on success and a sentence for the user on failure. The copy has a fixed name
    // in the container, the same one that the payload gives the filter.
    const fs::path destination = container / AdultDomainCatalog::sharedFileName;
    std::error_code ec;
    // What an earlier version's copy left when it was cut off.
    fs::remove(container / ("." + std::string(AdultDomainCatalog::sharedFileName) + ".tmp"), ec);
    // The source is read whole, within the size limit, before the destination is touched, so a
    // missing or oversized catalogue leaves the previous copy standing.
    const auto source = readWholeFile(catalogURL, kLargestCatalogue);
    if (!source.ok())
        return "The adult-domain catalogue could not be copied: " +
               (source.status == FileRead::Status::missing ? std::string("it is missing") : source.problem) + ".";
    // Written whole before it takes the copy's name, so the filter never reads half a list; whatever stood in
    // its place gives way (a folder is kept beside it).
    std::string failure;
    // Mode 0644 lets others read the copy but gives write access to its owner alone; a file that
    // other users can write is one of the things the check of the user's files refuses.
    if (!writeFileAtomically(destination, source.text, 0644, &failure))
        return "The adult-domain catalogue could not be put in place: " + failure + ".";
    return std::nullopt;
}

// ---- The focus-session entry --------------------------------------------------------------------------------

void NativeWebsiteBlockerService::startBlocking(const std::vector<std::string>& domains, const std::string& sessionType) {
    auto normalized = normalize(domains);
    persistSnapshot(normalized, sessionType);
    status.mutate([&](NativeBlockerStatus& s) {
        s.blockedDomains = normalized;
        s.sessionType = sessionType;
    });
    if (normalized.empty()) return disableBlocking();
    configureManager(true);
}

void NativeWebsiteBlockerService::disableBlocking() {
    // The snapshot, the payload and the record turn idle at once, while `isEnabledInPreferences`
    // follows only when the manager's save has answered.
    persistSnapshot({}, idleSession);
    status.mutate([](NativeBlockerStatus& s) {
        s.blockedDomains.clear();
        s.sessionType = idleSession;
    });
    configureManager(false);
}

void NativeWebsiteBlockerService::configureManager(bool isEnabled) {
    // Shared by starting and stopping a session, which differ only in the switch. The settings are
    // changed inside the load's callback, on top of what the load found, and a failed load ends
    // the chain before anything is saved.
    loadManager([this, isEnabled](std::optional<ContentFilterError> error) {
        if (error) {
            status.mutate([&](NativeBlockerStatus& s) {
                s.availability = NativeBlockerAvailability::requiresExtensionTarget();
                s.lastErrorDescription = error->message;
            });
            return;
        }
        auto provider = manager_.providerConfiguration.value_or(ContentFilterProvider{});
        provider.filterSockets = true;
        provider.organization = "Morvane";
        manager_.providerConfiguration = provider;
        manager_.localizedDescription = "Vesk distracting websites during focus sessions";
        manager_.isEnabled = isEnabled;
        saveManager([this, isEnabled](std::optional<ContentFilterError> saveError) {
            status.mutate([&](NativeBlockerStatus& s) {
                if (saveError) {
                    s.isEnabledInPreferences = false;
                    s.lastErrorDescription = saveError->message;
                    s.availability = NativeBlockerAvailability::permissionRequired(saveError->message);
                } else {
                    // A successful save records the switch that was asked for. After a stop that
                    // is false, and the availability is still ready when the filter is installed:
                    // being usable and being switched on are separate facts.
                    s.isEnabledInPreferences = isEnabled;
                    s.lastErrorDescription.reset();
                    s.availability = resolvedAvailability();
                }
            });
        });
    });
}

// ---- What the filter reads ----------------------------------------------------------------------------------

std::string NativeWebsiteBlockerService::resolvedAppGroupID() const {
    // A stored name is used only when it is plain: "../other" contains a slash, so it is logged
    // and the default takes its place. An empty name falls back to the default without a log
    // entry.
    auto stored = Preferences::standard().string(std::string(appGroupIDKey));
    if (stored && isPlainGroupName(*stored)) return *stored;
    if (stored && !stored->empty()) filterBridgeLog().error("the stored application group is not a plain name; using the default");
    return std::string(defaultAppGroupID);
}

bool NativeWebsiteBlockerService::persistSharedPayload(const std::vector<std::string>& domains, std::string_view sessionType,
                                                       std::optional<std::string_view> catalogFileName,
                                                       std::optional<Date> unlockDate) {
    // Returns true only when the payload has been read back from the suite's file, or when the
    // suite has no file. After a failure the new value is still in the suite's memory, which is
    // why payloadIsKept() looks at the disk as well.
    const std::string identifier = resolvedAppGroupID();
    // The name in use is written back, so the preferences name the suite that really holds the
    // payload, even where the default stood in for a missing or refused name.
    Preferences::standard().set(std::string(appGroupIDKey), identifier);
    Json payload = {{"blockedDomains", domains},
                    {"sessionType", sessionType},
                    {"updatedAt", RunLoop::main().now().sinceReference()}};
    // Optional members are left out instead of being written as null. isPayloadOf() relies on
    // this: with no unlock date wanted, it accepts only a payload that has no such member.
    if (catalogFileName) payload["catalogFileName"] = *catalogFileName;
    if (unlockDate) payload["unlockDate"] = unlockDate->sinceReference();
    // The adult payload carries the key for the marks in the filter's notice; noticeNames() uses
    // the same key to look a domain up among them.
    if (sessionType == adultSession) payload["noticeKey"] = noticeKey();
    Bytes data = dumpJsonBytes(payload);
    auto& suite = Preferences::suite(identifier);
    suite.set(std::string(sharedPayloadKey), data);
    if (payloadReachedDisk(suite, data)) return true;
    filterBridgeLog().error("the content filter's payload could not be written");
    return false;
}

// ---- Keeping the filter's files ------------------------------------------------------------------------------

namespace {

// The payload a commitment wants, as read back: its session type, domains, catalogue name, unlock date and the
// key of the notice's marks.
bool isPayloadOf(const Bytes& data, const std::vector<std::string>& domains, std::optional<Date> unlockDate,
                 std::string_view noticeKey) {
    // Compares member by member instead of byte by byte, because "updatedAt" changes with each
    // write: it has to be present, but its value does not matter.
    auto j = parseJson(data);
    if (!j || !j->is_object()) return false;
    auto member = [&](const char* key) -> const Json* {
        auto it = j->find(key);
        return it == j->end() ? nullptr : &*it;
    };
    const Json* type = member("sessionType");
    const Json* list = member("blockedDomains");
    const Json* catalogue = member("catalogFileName");
    const Json* unlock = member("unlockDate");
    auto isText = [](const Json* v, std::string_view text) { return v && v->is_string() && v->get_ref<const std::string&>() == text; };
    // The comparison of the domain lists depends on their order. It holds because both sides come
    // from normalize(), which sorts, so the order in which the user entered the domains makes no
    // difference.
    if (!isText(type, NativeWebsiteBlockerService::adultSession) || !list || *list != Json(domains) ||
        !isText(catalogue, AdultDomainCatalog::sharedFileName) || !member("updatedAt") || !isText(member("noticeKey"), noticeKey))
        return false;
    // A date left in the payload when none is wanted is a mismatch, just as a missing one is when
    // a date is wanted. The dates themselves must be equal to the last bit, with no tolerance.
    if (!unlockDate) return !unlock;
    return unlock && unlock->is_number() && unlock->get<double>() == unlockDate->sinceReference();
}

}  // namespace

std::optional<NativeWebsiteBlockerService::FileIdentity> NativeWebsiteBlockerService::identityOf(const fs::path& file) {
    // A cheap fingerprint that tells whether a file has to be read again: its inode, size and
    // modification time in nanoseconds. A replaced file normally shows by its inode, an edited one
    // by its size or time. Something missing or not a regular file has no identity.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The seconds are widened before they are multiplied, so the product is computed in 64 bits: 5
    // s and 7 ns give 5,000,000,007.
    return FileIdentity{static_cast<std::uintmax_t>(st.st_ino), static_cast<std::uintmax_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {

// Holds nothing unless a test sets it, in which case it replaces the filter's folder under /run.
// Being local to the function, it is made on first use.
std::optional<fs::path>& filterNoticeFolderForTests() {
    static std::optional<fs::path> folder;
    return folder;
}

// The user's id as the system, where the filter runs, knows it. In a user namespace of the user's own
// (`unshare -r`) getuid() answers the id inside it (0), which names no folder of the filter's; the
// namespace's map gives the id outside.
uid_t systemUserID() {
    const uid_t uid = ::getuid();
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0, outside = 0, count = 0;
    // Each line of the map gives the first id inside, the first id outside and how many follow.
    // With "0 1000 1", id 0 inside becomes 1000 + (0 - 0) = 1000. Outside such a namespace the
    // usual line "0 0 4294967295" maps each id to itself. If no line fits or the file cannot be
    // opened, the id is returned as it is.
    while (map >> inside >> outside >> count)
        if (uid >= inside && uid - inside < count) return static_cast<uid_t>(outside + (uid - inside));
    return uid;
}

}  // namespace

void NativeWebsiteBlockerService::setFilterNoticeFolderForTests(std::optional<fs::path> folder) {
    filterNoticeFolderForTests() = std::move(folder);
}

// Fixed: nothing in the environment the application is started with can point it elsewhere and hide the
// filter's notice.
fs::path NativeWebsiteBlockerService::filterNotice() {
    if (const auto& folder = filterNoticeFolderForTests()) return *folder / "commitment.json";
    // The folder is named by the numeric id, so user 1000 looks at
    // /run/morvane-filter/1000/commitment.json.
    return fs::path("/run/morvane-filter") / std::to_string(systemUserID()) / "commitment.json";
}

bool NativeWebsiteBlockerService::filterHoldsCommitment() {
    // The notice's presence is the whole answer; what it says is left to readFilterNotice(). It is
    // looked up on each call, since the filter can add or remove it at any time.
    std::error_code ec;
    return fs::exists(filterNotice(), ec);
}

namespace {

// What a part of a path is, as the user reads it.
std::string problemText(UserFileProblem problem, bool folder) {
    // There is no default case, so a compiler that warns about incomplete switches points out a
    // problem added later. The return below only serves values outside the enumeration.
    switch (problem) {
        case UserFileProblem::none: return "readable";
        case UserFileProblem::missing: return "missing";
        case UserFileProblem::link: return "a symbolic link";
        case UserFileProblem::notRegular: return folder ? "not a folder" : "not a plain file";
        case UserFileProblem::wrongOwner: return "not yours";
        case UserFileProblem::openToOthers: return "writable by other users";
        case UserFileProblem::tooLarge: return "too large";
        case UserFileProblem::unreadable: return "unreadable";
    }
    return "unreadable";
}

// Why the place a refused link leads to is not the user's alone.
std::string linkRefusal(UserFileProblem why) {
    // Completes the sentence "… is a symbolic link to X, …" in readProblem(). A link refused for
    // being a link in itself falls to the default, the loop.
    switch (why) {
        case UserFileProblem::wrongOwner: return "a place that is not yours";
        case UserFileProblem::openToOthers: return "a place other users can change";
        case UserFileProblem::unreadable: return "a place you cannot open yourself";
        case UserFileProblem::notRegular: return "something that is not a folder";
        default: return "links that lead round in a loop";
    }
}

// A path as one word of a shell command: "~/…" in the home where nothing in it needs quoting, else the whole
// path, in single quotes where it holds anything a shell reads.
std::string shellWord(const fs::path& path) {
    auto plain = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._-+,=:@%").find(c) != std::string_view::npos;
        });
    };
    const std::string shown = Paths::shown(path);
    // The tilde has to stay outside quotes, because a shell does not expand it inside them. A home
    // path with a space in it is therefore written out in full and quoted.
    if (shown.starts_with("~/") && plain(std::string_view(shown).substr(2))) return shown;
    const std::string text = path.string();
    if (plain(text)) return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the path closes them, adds an
    // escaped quote and opens them again: /tmp/it's becomes '/tmp/it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string userName() {
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    // The entry's name points into the local buffer, and the returned string copies it before the
    // buffer goes. Where the lookup finds no entry, the number is given instead, which chown
    // accepts as well.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) return found->pw_name;
    return std::to_string(::getuid());
}

// The part of the user's files a read refused: the one named where there is one, else the whole path.
fs::path refusedPart(const UserFiles& files, const fs::path& relative, const UserFiles::Read& read) {
    // A refused part is given relative to the home, with "." for the home itself, or as an
    // absolute path when it lies elsewhere. The result can be shown and put into a command as it
    // is.
    if (read.refusedAt.empty()) return files.home() / relative;
    if (read.refusedAt == ".") return files.home();
    return read.refusedAt.is_absolute() ? read.refusedAt : files.home() / read.refusedAt;
}

// The command that mends what keeps the filter from reading `part`: a sentence, or nothing where no command
// does.
std::string mending(const UserFiles& files, const UserFiles::Read& read, const fs::path& part, bool folder) {
    if (read.problem == UserFileProblem::link) {
        // Without details of the link, or with links that form a loop, there is no folder that
        // could be moved into place, so no command is offered.
        if (!read.refusedLink || read.refusedLink->why == UserFileProblem::link) return "";
        const auto& link = *read.refusedLink;
        const fs::path at = link.at.is_absolute() ? link.at : files.home() / link.at;
        fs::path target(link.target);
        // A relative target counts from the folder that holds the link, as the system reads it:
        // for /home/user/.config pointing to "../dots", the target is /home/user/../dots, which is
        // shortened to /home/dots below.
        if (target.is_relative()) target = at.parent_path() / target;
        // Another user's folder cannot be moved, only copied.
        const std::string put = link.why == UserFileProblem::wrongOwner ? "cp -a " : "mv ";
        // The "&&" keeps the move or copy from running while the link still stands, for example
        // when rm was refused.
        return " Run rm " + shellWord(at) + " && " + put + shellWord(target.lexically_normal()) + " " + shellWord(at) +
               " in a terminal to put it back in place.";
    }
    switch (read.problem) {
        case UserFileProblem::openToOthers: return " Run chmod go-w " + shellWord(part) + " in a terminal to mend it.";
        case UserFileProblem::wrongOwner:
            return " An administrator mends it with sudo chown " + userName() + " " + shellWord(part) + " in a terminal.";
        case UserFileProblem::unreadable:
            // A folder also needs the x permission: without it nothing inside can be opened, even
            // when its list of names can be read.
            return " Run chmod u+" + std::string(folder ? "rwx " : "rw ") + shellWord(part) + " in a terminal to mend it.";
        default: return "";
    }
}

// "morvane-filter cannot read your settings: ~/.config is a symbolic link to /tmp/dots, a place other users
// can change. It follows a link only to a folder of yours that no one else can change. Run rm ~/.config && mv
// /tmp/dots ~/.config in a terminal to put it back in place."
std::string readProblem(const UserFiles& files, const fs::path& relative, const UserFiles::Read& read, std::string_view what,
                        bool folder) {
    // A refused link gets a text of its own, naming both its ends and the reason its target was
    // refused. In the other cases the text names the part that failed and what is wrong with it.
    // The command that mends it, if there is one, comes last.
    std::string text = "morvane-filter cannot read your " + std::string(what) + ": ";
    if (read.problem == UserFileProblem::link && read.refusedLink) {
        const auto& link = *read.refusedLink;
        const fs::path at = link.at.is_absolute() ? link.at : files.home() / link.at;
        return text + Paths::shown(at) + " is a symbolic link to " + link.target + ", " + linkRefusal(link.why) +
               ". It follows a link only to a folder of yours that no one else can change." + mending(files, read, at, folder);
    }
    // The part refused may lie above the file: a folder on the way.
    const fs::path part = refusedPart(files, relative, read);
    // A refused part other than the file itself lies above it and so is a folder. If ".config" is
    // what stops the reading of a settings file, the text and the chmod command have to be those
    // for a folder.
    const bool isFolder = folder || part != files.home() / relative;
    return text + Paths::shown(part) + " is " + problemText(read.problem, isFolder) + "." + mending(files, read, part, isFolder);
}

}  // namespace

NativeWebsiteBlockerService::FilterFolders NativeWebsiteBlockerService::filterFolders() {
    // A MORVANE_HOME that is set and not empty moves both folders under it; an empty one counts as
    // unset. The XDG variables are not asked here, which lets filterCannotRead() notice when they
    // have led this process to other folders. The two folders are relative to the home.
    if (const char* home = std::getenv("MORVANE_HOME"); home && *home) return {home, "Preferences", "Library"};
    return {Paths::realHome(), fs::path(".config") / "morvane", fs::path(".local") / "share" / "morvane" / "Library"};
}

// Returns the first obstacle as a sentence for the user, or nothing. The folders are checked
// first, then, with `files`, the files in them. With `makeFolders` this process's own folders are
// created beforehand, so a first start is not refused merely because they do not exist yet.
std::optional<std::string> NativeWebsiteBlockerService::filterCannotRead(bool makeFolders, bool files) const {
    const FilterFolders where = filterFolders();
    // As this process sees its files: inside a user namespace of the user's own they carry its ids.
    const UserFiles reader(where.home, ::getuid());
    const std::string group = resolvedAppGroupID();
    struct Place {
        // `filters` is the folder where the filter looks, relative to the home, and `mine` is the
        // one this process writes to. The two texts only serve the messages.
        fs::path filters, mine;
        const char* what;
        const char* variable;
    } places[] = {
        {where.preferences, Paths::preferences(), "settings", "XDG_CONFIG_HOME"},
        {where.library / "Group Containers" / group, Paths::groupContainer(group), "data", "XDG_DATA_HOME"},
    };
    for (const Place& place : places) {
        std::error_code ec;
        if (makeFolders) fs::create_directories(place.mine, ec);
        const auto read = reader.folder(place.filters);
        // Resolves the links in the part of each path that exists and takes the rest as written,
        // so the two can be compared even when the folder is not there yet.
        const bool samePath = fs::weakly_canonical(place.mine, ec) == fs::weakly_canonical(where.home / place.filters, ec);
        // A missing folder is reported as missing only when both sides mean the same path. When
        // the paths differ, the message further down explains more: the data is being kept in
        // another place.
        if (!read.ok() && (read.problem != UserFileProblem::missing || samePath))
            return readProblem(reader, place.filters, read, place.what, true);
        struct stat st {};
        // Device and inode tell whether both paths end at the same folder, whatever they are
        // called, so a folder reached through an accepted link passes where a comparison of names
        // would not.
        if (!read.ok() || ::stat(place.mine.c_str(), &st) != 0 || st.st_dev != read.identity.device ||
            st.st_ino != read.identity.inode)
            return "morvane-filter reads your " + std::string(place.what) + " in " + Paths::shown(where.home / place.filters) +
                   ", but this Morvane keeps them in " + Paths::shown(place.mine) + " (" + place.variable +
                   " names another folder). Start Morvane without it, or make " + Paths::shown(where.home / place.filters) +
                   " a link to that folder.";
    }
    if (!files) return std::nullopt;
    const fs::path readFiles[] = {where.preferences / "com.morvane.app.json", where.preferences / (group + ".json"),
                              where.library / "Group Containers" / group / AdultDomainCatalog::sharedFileName};
    for (const auto& file : readFiles) {
        // Looked at, not read: a limit of nothing refuses a file that is fine as too large.
        const auto read = reader.read(file, 0);
        // A missing file passes because it may simply not have been written yet. Too large is the
        // expected answer for a file with content under a limit of zero, and it means that the
        // checks of owner, links and permissions did not object.
        if (read.ok() || read.problem == UserFileProblem::missing || read.problem == UserFileProblem::tooLarge) continue;
        return readProblem(reader, file, read, "settings", false);
    }
    return std::nullopt;
}

std::optional<std::string> NativeWebsiteBlockerService::payloadSessionType() const {
    // Tells what kind of session the payload was last written for, independently of `status`. A
    // payload that is absent, malformed or without a textual session type gives nothing.
    auto data = Preferences::suite(resolvedAppGroupID()).data(std::string(sharedPayloadKey));
    auto j = data ? parseJson(*data) : std::nullopt;
    if (!j || !j->is_object()) return std::nullopt;
    auto type = j->find("sessionType");
    if (type == j->end() || !type->is_string()) return std::nullopt;
    return type->get<std::string>();
}

// {"unlockDate": seconds since 2001}, written by root; a few bytes.
std::optional<NativeWebsiteBlockerService::FilterNotice> NativeWebsiteBlockerService::readFilterNotice() const {
    // Only a missing file means that there is no notice. One that holds no JSON object still gives
    // a notice, just without a date, in keeping with filterHoldsCommitment(), for which the file's
    // presence is enough.
    const auto read = readWholeFile(filterNotice(), 4096);
    if (read.status == FileRead::Status::missing) return std::nullopt;
    FilterNotice notice;
    if (auto j = parseJson(read.text); j && j->is_object()) {
        // Root's word, held to the calendar's reach all the same: a date beyond it is the nearest it has.
        if (auto it = j->find("unlockDate"); it != j->end() && it->is_number() && std::isfinite(it->get<double>()))
            notice.unlockDate = bounded::date(Date(it->get<double>()));
        // Only an explicit false counts. An absent member or one of another type leaves the flag
        // below unset, so a notice that does not mention the catalogue is not taken to say that it
        // is lacking.
        auto isFalse = [&](const char* key) {
            auto it = j->find(key);
            return it != j->end() && it->is_boolean() && !it->get<bool>();
        };
        notice.withoutCatalogue = isFalse("catalogue");
        notice.inMemoryOnly = isFalse("written");
    }
    // Read again only when the file changed: it may mark a few hundred thousand domains.
    const fs::path marksFile = filterNotice().parent_path() / NoticeMarks::fileName;
    // Taken before the file is read. If the file is replaced in between, the older identity is the
    // one remembered, and the next call sees a difference and reads again.
    const auto identity = identityOf(marksFile);
    if (!identity) {
        // The marks went with their file, so the kept ones are dropped too. The notice is returned
        // without a list, and noticeNames() then answers no for each domain.
        marksRead_.reset();
        marks_.clear();
        return notice;
    }
    if (identity != marksRead_) {
        marks_.clear();
        const auto marks = readWholeFile(marksFile, std::size_t(16) << 20);
        std::size_t at = 0;
        // One mark per line; blank lines are skipped and a last line without a newline still
        // counts. In "a1\n\nb2" the pieces are 0 to 2, an empty one at 3, and 4 to 6, giving "a1"
        // and "b2". After a failed read the loop does not run.
        while (marks.ok() && at < marks.text.size()) {
            std::size_t end = marks.text.find('\n', at);
            if (end == std::string::npos) end = marks.text.size();
            if (end > at) marks_.emplace_back(marks.text, at, end - at);
            at = end + 1;
        }
        // noticeNames() uses a binary search, which needs the marks in order.
        std::sort(marks_.begin(), marks_.end());
        // A failed read leaves no identity behind, so the next call tries the file again instead
        // of taking the empty list as current.
        marksRead_ = marks.ok() ? identity : std::nullopt;
    }
    notice.domainMarks = marks_;
    return notice;
}

bool NativeWebsiteBlockerService::noticeNames(const FilterNotice& notice, std::string_view domain) const {
    if (!notice.domainMarks) return false;
    // As the filter keeps it.
    auto held = FilterDomain::normalized(domain);
    // The notice holds marks, not names, so the domain is put into the filter's form, marked with
    // this installation's key and searched for. A domain that has no such form is not in the
    // notice.
    return held && std::binary_search(notice.domainMarks->begin(), notice.domainMarks->end(), NoticeMarks::mark(noticeKey(), *held));
}

std::string NativeWebsiteBlockerService::noticeKey() const {
    auto& prefs = Preferences::standard();
    // The stored key is used as long as it has the form of one; otherwise a new key is made and
    // stored at once. It has to stay the same between calls, because a new key matches neither the
    // payload already written nor the marks made with the old one.
    if (auto key = prefs.string(std::string(noticeKeyKey)); key && NoticeMarks::isKey(*key)) return *key;
    std::string key = NoticeMarks::newKey();
    prefs.set(std::string(noticeKeyKey), key);
    return key;
}

bool NativeWebsiteBlockerService::payloadIsKept(Preferences& suite, const std::vector<std::string>& domains,
                                                std::optional<Date> unlockDate) {
    // Checks the value in memory first and the file second. The memory check is made on each call,
    // so new domains, another date or a new key show up even when the file has not changed.
    const std::string key = noticeKey();
    auto inMemory = suite.data(std::string(sharedPayloadKey));
    if (!inMemory || !isPayloadOf(*inMemory, domains, unlockDate, key)) return false;
    if (suite.file().empty()) return true;
    auto identity = identityOf(suite.file());
    if (!identity) return false;
    // The file is the one that was last found to be right, so reading and decoding it again is
    // spared.
    if (identity == keptPayload_) return true;
    const auto read = readWholeFile(suite.file(), kLargestSuite);
    if (!read.ok()) return false;
    auto values = Preferences::decodeFile(read.text);
    if (!values) return false;
    auto it = values->find(std::string(sharedPayloadKey));
    auto stored = it == values->end() ? nullptr : std::get_if<Bytes>(&it->second);
    if (!stored || !isPayloadOf(*stored, domains, unlockDate, key)) return false;
    // Remembered only after the content matched. The identity dates from before the read, so a
    // file changed meanwhile is checked again next time.
    keptPayload_ = identity;
    return true;
}

bool NativeWebsiteBlockerService::catalogueIsKept(const std::string& catalogURL, const fs::path& copy) {
    auto identity = identityOf(copy);
    if (!identity) return false;
    // The full comparison reads both the copy and the source, up to 64 MiB each, so it is made
    // only when the copy's identity is not the one remembered.
    if (identity == keptCatalogue_) return true;
    const auto kept = readWholeFile(copy, kLargestCatalogue);
    if (!kept.ok()) return false;
    const auto source = readWholeFile(catalogURL, kLargestCatalogue);
    if (!source.ok() || source.text != kept.text) return false;
    keptCatalogue_ = identity;
    return true;
}

bool NativeWebsiteBlockerService::keepVeskPornFiles(const std::string& catalogURL, const std::vector<std::string>& customDomains,
                                                    std::optional<Date> unlockDate) {
    // Returns whether something was written again. The catalogue and the payload are handled
    // separately, so a copy that fails is logged and does not keep the payload from being
    // restored.
    const std::string group = resolvedAppGroupID();
    const auto domains = normalize(customDomains);
    bool wrote = false;
    const fs::path container = Paths::groupContainer(group);
    // An empty catalogue path means there is no source to compare with or copy from, so the copy
    // is left alone and only the payload is looked after.
    if (!catalogURL.empty() && !catalogueIsKept(catalogURL, container / AdultDomainCatalog::sharedFileName)) {
        std::error_code ec;
        fs::create_directories(container, ec);
        if (auto failure = copyCatalogue(catalogURL, container)) {
            filterBridgeLog().error("the catalogue copy the content filter reads is gone and could not be written again: " + *failure);
        } else {
            filterBridgeLog().notice("the catalogue copy the content filter reads was missing or changed; written again");
            // The fresh copy's identity is remembered right away, which spares the next call the
            // full comparison.
            keptCatalogue_ = identityOf(container / AdultDomainCatalog::sharedFileName);
            wrote = true;
        }
    }
    auto& suite = Preferences::suite(group);
    if (!payloadIsKept(suite, domains, unlockDate)) {
        filterBridgeLog().notice("the content filter's payload was missing or changed; written again");
        // The identity is kept only when the payload was confirmed on disk; a suite without a file
        // has none to remember.
        if (persistSharedPayload(domains, adultSession, AdultDomainCatalog::sharedFileName, unlockDate) && !suite.file().empty())
            keptPayload_ = identityOf(suite.file());
        wrote = true;
    }
    return wrote;
}

void NativeWebsiteBlockerService::persistSnapshot(const std::vector<std::string>& domains, std::string_view sessionType) {
    // Written with the three members that the constructor insists on; without one of them the next
    // start would ignore the snapshot.
    Json snapshot = {{"blockedDomains", domains},
                     {"sessionType", sessionType},
                     {"updatedAt", RunLoop::main().now().sinceReference()}};
    Preferences::standard().set(std::string(snapshotKey), dumpJsonBytes(snapshot));
    Preferences::standard().set(std::string(appGroupIDKey), resolvedAppGroupID());
    // The payload for a listed session names no catalogue, so it gives the filter these domains
    // alone.
    persistSharedPayload(domains, sessionType, std::nullopt);
}

void NativeWebsiteBlockerService::loadManager(ContentFilterManager::Completion completion) {
    // The callbacks capture this object, so loads pass through here, and saves through the method
    // below, to have the guard put around each one.
    manager_.load(lifetime_.guard(std::move(completion)));
}

void NativeWebsiteBlockerService::saveManager(ContentFilterManager::Completion completion) {
    manager_.save(lifetime_.guard(std::move(completion)));
}

// ---- Domains ------------------------------------------------------------------------------------------------

std::string NativeWebsiteBlockerService::cleanDomain(std::string_view text) {
    // A fixed set, the space and the characters from tab to carriage return (9 to 13), so the
    // result does not depend on the locale.
    const auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only at the start: "www" inside a name ("mywww.com") is part of the name.
    s = strippedPrefix(std::move(s), "https://");
    s = strippedPrefix(std::move(s), "http://");
    s = strippedPrefix(std::move(s), "www.");
    for (char separator : {'/', '?', '#', ':'}) s = firstPiece(s, separator);
    return s;
}

std::vector<std::string> NativeWebsiteBlockerService::normalize(const std::vector<std::string>& domains) {
    std::vector<std::string> out;
    for (const auto& d : domains)
        if (auto clean = cleanDomain(d); !clean.empty()) out.push_back(std::move(clean));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace morvane
