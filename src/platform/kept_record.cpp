/*
 * Keeps one byte record under a preferences key and in two files, and reads the file copies back
 * unmerged, leaving the choice between them to the caller. keep() drops any earlier retry, updates
 * the key, then the files; if a file fails, the bytes stay in pending_ and a repeating main-loop
 * timer calls writeFiles() until both files hold them. remove() cancels that timer before it
 * deletes anything, since a later retry would write the record back.
 */
#include "platform/kept_record.h"

#include "platform/atomic_file.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/preferences.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {
const Logger& recordLog() {
    static const Logger logger("com.morvane.app", "Records");
    return logger;
}
}  // namespace

KeptRecord::KeptRecord(std::string key, std::string fileName) : key_(std::move(key)), fileName_(std::move(fileName)) {}

fs::path KeptRecord::copyFile() const { return Paths::library() / "Application Support" / "Morvane" / fileName_; }

fs::path KeptRecord::stateFile() const { return Paths::state() / fileName_; }

std::vector<fs::path> KeptRecord::filesToRead() const {
    std::vector<fs::path> files = {copyFile(), stateFile()};
    // When both state paths are equal the file is listed once, so readFiles() does not return the
    // same copy twice.
    const fs::path real = Paths::realHomeState() / fileName_;
    if (real != stateFile()) files.push_back(real);
    return files;
}

std::vector<Bytes> KeptRecord::readFiles() const {
    std::vector<Bytes> out;
    for (const auto& file : filesToRead()) {
        auto read = readWholeFile(file, largestFile);
        if (read.ok()) out.push_back(bytesOf(read.text));
    }
    return out;
}

// A failure does not end the loop, so one bad place never keeps the other from being written. On a
// retry, the file that already holds the text is skipped.
bool KeptRecord::writeFiles(const Bytes& data) {
    const std::string text = textOf(data);
    bool ok = true;
    for (const auto& file : {copyFile(), stateFile()}) {
        auto now = readWholeFile(file, largestFile);
        if (now.ok() && now.text == text) continue;
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        std::string failure;
        if (!writeFileAtomically(file, text, 0600, &failure)) {
            recordLog().error("could not write " + file.string() + ": " + failure);
            ok = false;
        }
    }
    return ok;
}

bool KeptRecord::keep(Preferences& prefs, const Bytes& data, bool waitForSettings) {
    retry_.cancel();
    pending_.reset();
    if (prefs.data(key_) != data) prefs.set(key_, data);
    // On disk before the promise it records is enforced or announced.
    if (waitForSettings) prefs.synchronize();
    if (writeFiles(data)) return true;
    // The timer fires after this call has returned, when the caller's `data` may be gone, so it
    // works from this copy.
    pending_ = data;
    retry_ = RunLoop::main().repeating(retryInterval, 1, lifetime_.guard([this] {
        if (pending_ && writeFiles(*pending_)) {
            recordLog().info("the record " + fileName_ + " is written again in every place");
            pending_.reset();
            retry_.cancel();
        }
    }));
    return false;
}

void KeptRecord::remove(Preferences& prefs) {
    retry_.cancel();
    pending_.reset();
    // The files first: the key goes in the same write of the settings as whatever ended the promise (the
    // emergency pass's date), so that a kill in between leaves both or neither.
    for (const auto& file : {copyFile(), stateFile()}) {
        std::error_code ec;
        // A file that was not there also gives false, but with `ec` clear, so only real failures
        // are logged.
        if (!fs::remove(file, ec) && ec)
            recordLog().error("could not remove " + file.string() + ": " + ec.message());
    }
    if (prefs.contains(key_)) prefs.remove(key_);
}

}  // namespace morvane
