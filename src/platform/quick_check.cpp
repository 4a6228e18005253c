#include "platform/quick_check.h"

#include "platform/instance_lock.h"
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace morvane::QuickCheck {

namespace fs = std::filesystem;

fs::path guardianNote() { return Paths::state() / "guardian-note.json"; }

namespace {

bool runsUnheld(const fs::path& lock) {
    auto running = InstanceLock::runningInstance(lock);
    return running && !MorvaneProcess::isHeldStill(*running);
}

}  // namespace

bool guardianIsAnswered(const fs::path& lock, const fs::path& note) {
    if (!runsUnheld(lock)) return false;
    std::error_code ec;
    return !fs::exists(fs::symlink_status(note, ec));
}

bool watchdogIsAnswered(const fs::path& lock) { return runsUnheld(lock); }

std::optional<fs::path> besideApplication(const fs::path& application) {
    const fs::path check = application.parent_path() / programName;
    struct stat app {}, small {};
    if (::stat(application.c_str(), &app) != 0 || ::lstat(check.c_str(), &small) != 0) return std::nullopt;
    // Kept as the application is (the same folder, the same owner, writable by no one who cannot write the
    // application), so that it is no easier to replace than the application the units would otherwise run.
    const auto others = S_IWGRP | S_IWOTH;
    if (!S_ISREG(small.st_mode) || small.st_uid != app.st_uid || (small.st_mode & others & ~app.st_mode)) return std::nullopt;
    if (::access(check.c_str(), X_OK) != 0) return std::nullopt;
    return check;
}

int run(int argc, char** argv) {
    const std::string_view argument = argc == 2 ? argv[1] : "";
    const bool guardian = argument == guardianArgument;
    if (!guardian && argument != watchdogArgument) {
        std::fprintf(stderr, "usage: %s --guardian | --schedule-watchdog\n", programName);
        return 2;
    }
    // The application is the program beside this one, by the kernel's link to this one's file.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return guardian ? 0 : 1;
    const fs::path application = self.parent_path() / applicationName;
    MorvaneProcess::countAsApplication(application);
    const fs::path lock = Paths::instanceLock();
    if (guardian ? guardianIsAnswered(lock, guardianNote()) : watchdogIsAnswered(lock)) return guardian ? 0 : 1;
    const std::string program = application.string(), handed(argument);
    ::execl(program.c_str(), program.c_str(), handed.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "%s: cannot run %s: %s\n", programName, program.c_str(), std::strerror(errno));
    return guardian ? 0 : 1;
}

}  // namespace morvane::QuickCheck
