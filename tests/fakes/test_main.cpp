// One main for every test binary: fixed locale and zone, offscreen Qt, then the tests.

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// Fontconfig and D-Bus keep their caches until the process ends; under LeakSanitizer they are not our leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

namespace {

// Qt's HTTP thread ("QNetworkAccessManager thread") outlives the wait of its manager's end by its last
// steps, where OpenSSL frees what it keeps for the thread (its error queue, its random generators). On a busy
// machine those steps can come after the program's leak check, which then reports them.
bool qtNetworkThreadsRemain() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.starts_with("QNetworkAccessM")) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TZ", "UTC", 1);
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), err);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // The program ends once those threads have (a few seconds at most, for one a test left running).
    for (int i = 0; i < 500 && qtNetworkThreadsRemain(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return result;
}
