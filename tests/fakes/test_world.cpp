#include "fakes/test_world.h"

#include "platform/calendar.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/serial_queue.h"
#include "platform/shared_instances.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace morvane::test {

namespace fs = std::filesystem;

Date defaultStart() { return Date::fromUnix(1772442000.0); }  // 2026-03-02T09:00:00Z, a Monday

namespace {
std::mutex gLogMutex;
// The worlds alive, innermost last: a world made inside another gives the outer one its home back when it
// ends, so that nothing the outer test does afterwards reaches the real home's files.
std::vector<TestWorld*>& liveWorlds() {
    static std::vector<TestWorld*> worlds;
    return worlds;
}
}

TestWorld::TestWorld(Date start, const std::string& timeZone) {
    SharedInstances::reset();
    Preferences::useMemoryStorage(true);
    SerialQueue::setRunInlineForTesting(false);
    Calendar::setDefaultTimeZone(timeZone);
    loop_ = &RunLoop::installVirtual(start);

    std::string tmpl = (fs::temp_directory_path() / "morvane-test-XXXXXX").string();
    if (char* made = ::mkdtemp(tmpl.data())) home_ = made;
    ::setenv("MORVANE_HOME", home_.c_str(), 1);
    // The real home's state folder is read at every launch: a test reads (and writes) one of its own.
    Paths::setRealHomeForTesting(home_ / "real-home");
    liveWorlds().push_back(this);

    Logger::setCaptureForTesting([this](const LogEntry& e) {
        std::scoped_lock lock(gLogMutex);
        logs_.push_back(e);
    });
}

TestWorld::~TestWorld() {
    SharedInstances::reset();
    Logger::setCaptureForTesting(nullptr);
    SerialQueue::setRunInlineForTesting(false);
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
    std::erase(liveWorlds(), this);
    if (!liveWorlds().empty()) {
        const TestWorld& outer = *liveWorlds().back();
        ::setenv("MORVANE_HOME", outer.home_.c_str(), 1);
        Paths::setRealHomeForTesting(outer.home_ / "real-home");
        return;
    }
    ::unsetenv("MORVANE_HOME");
    Paths::setRealHomeForTesting({});
}

bool TestWorld::logged(const std::string& message) const {
    std::scoped_lock lock(gLogMutex);
    for (auto& e : logs_)
        if (e.message == message) return true;
    return false;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

fs::path fixturePath(const std::string& relative) { return fs::path(MORVANE_SOURCE_DIR) / "tests" / relative; }

fs::path sharedDataPath(const std::string& relative) {
    if (const char* v = std::getenv("MORVANE_SHARED_DATA"); v && *v) return fs::path(v) / relative;
    return fs::path(MORVANE_SOURCE_DIR) / ".." / "shared" / "data" / relative;
}

}  // namespace morvane::test
