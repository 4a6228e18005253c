#pragma once

// The user's rules, read on a thread of their own. Reading the files and parsing a catalogue takes a while
// (about a second for a million domains), and the thread that answers the netfilter queue must never wait
// for it: meanwhile it keeps judging by the engine it has, and each new engine is handed over whole, once
// it is ready. Asks for a reload that come while one runs make one more reload after it, not one each.
//
// The loader owns the rules' source and the vault of a held commitment; it writes what they report to the
// journal itself. Its first work is the commitment the vault kept: when there is one, its rules are handed
// over on their own before the user's files are read, so that a commitment is enforced from the start.

#include "platform/date.h"
#include "protection/filter/filter_engine.h"
#include "protection/filter/service/commitment_vault.h"
#include "protection/filter/service/user_filter_source.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace morvane {

class RuleLoader {
public:
    struct Outcome {
        std::shared_ptr<const FilterEngine> engine;  // the engine to judge by from now on
        bool changed = false;                         // it is not the one handed over before
        std::optional<Date> heldUntil;                // the end of the commitment the vault holds
        bool closesEverything = false;                // a commitment is held without a catalogue to judge by
        bool fromKeptOnly = false;                    // built from the vault alone; the user's files come next
        std::vector<std::filesystem::path> watchedFolders;
    };

    // Starts the thread, whose first work is to load what the vault kept and read the rules.
    // `installedCatalogue`: the catalogue installed with the filter (see UserFilterSource).
    RuleLoader(FilterLayout layout, std::filesystem::path stateFolder, std::filesystem::path noticeFolder,
               std::filesystem::path installedCatalogue = {});
    // Waits for the reload under way, if any, and stops the thread.
    ~RuleLoader();
    RuleLoader(const RuleLoader&) = delete;
    RuleLoader& operator=(const RuleLoader&) = delete;

    // A descriptor that is readable while outcomes wait to be taken; negative when it could not be made.
    int fd() const { return eventFd_; }
    // Asks for the files to be read again.
    void request();
    // The outcomes waiting, oldest first; empties the descriptor.
    std::vector<Outcome> take();

private:
    void run();
    // The vault's record, read at the start; an outcome of its own when it holds a commitment.
    std::optional<Outcome> loadKept();
    Outcome reload();
    Outcome outcome(bool changed);
    void post(Outcome outcome);

    CommitmentVault vault_;
    UserFilterSource source_;
    std::shared_ptr<const FilterEngine> engine_;
    std::string lastHeld_, lastCatalogueNote_;
    bool userFilesRead_ = false;

    int eventFd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = true;  // the first reading of the user's files
    bool stopping_ = false;
    std::deque<Outcome> outcomes_;
    std::thread thread_;
};

}  // namespace morvane
