// One main for every test binary: fixed locale and zone, offscreen Qt, then the tests.

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cstdlib>

// Fontconfig and D-Bus keep their caches until the process ends; under LeakSanitizer they are not our leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TZ", "UTC", 1);
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), err);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
