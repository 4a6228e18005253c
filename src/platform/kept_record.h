#pragma once

// The record of a held promise (a hard block, a hardcore session, a budget's counts, the Scroll Guard's
// closed sites), kept in several places, so that a settings file edited, cut or damaged, a copy removed, or a
// launch under another MORVANE_HOME or other XDG folders does not end it:
// - under a key of the standard preferences;
// - in a file of its own beside the application's data (<library>/Application Support/Morvane/<name>);
// - in the state folder under the user's real home, found from the passwd entry (Paths::realHomeState()).
//   A process under MORVANE_HOME writes its own state folder instead (Paths::state()), and reads both.
// Every place is written together and synced to disk before the promise is enforced or announced. Whoever
// owns the record reads every place and takes the strictest of what they say (the owner's rule), and never
// writes a place from a weaker record: what a launch found is written back where it differs. A place that
// could not be written (a full disk, a folder where the file should be) is written again every few seconds
// until it is. Main thread only.

#include "platform/bytes.h"
#include "platform/run_loop.h"
#include "platform/signal.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class Preferences;

class KeptRecord {
public:
    static constexpr double retryInterval = 5;
    static constexpr std::size_t largestFile = 1 << 20;

    KeptRecord(std::string key, std::string fileName);
    KeptRecord(const KeptRecord&) = delete;
    KeptRecord& operator=(const KeptRecord&) = delete;

    const std::string& key() const { return key_; }
    // The copy beside the data, and the state-folder copy this process writes.
    std::filesystem::path copyFile() const;
    std::filesystem::path stateFile() const;
    // Every file a launch reads, in this order: the copy, this process's state file and, when this process
    // writes another, the real home's.
    std::vector<std::filesystem::path> filesToRead() const;

    // The texts of those files that are there and can be read whole.
    std::vector<Bytes> readFiles() const;

    // Writes `data` wherever it is not what a place holds now (the key, the copy, the state file) and waits
    // until the settings are on disk; a file is written atomically and flushed. False when a place could not
    // be written; it is tried again every few seconds until it is, or until the record is removed or written
    // anew. A record written every few seconds (a budget's count) need not wait for the settings file
    // (`waitForSettings` false): its two files are on disk before this returns, and the settings' writer
    // follows on its own.
    bool keep(Preferences& prefs, const Bytes& data, bool waitForSettings = true);
    // Removes the record from every place this process writes.
    void remove(Preferences& prefs);
    // Whether a write is still waiting for a place.
    bool pending() const { return pending_.has_value(); }

private:
    bool writeFiles(const Bytes& data);

    std::string key_;
    std::string fileName_;
    std::optional<Bytes> pending_;
    ScopedTimer retry_;
    Lifetime lifetime_;
};

}  // namespace morvane
