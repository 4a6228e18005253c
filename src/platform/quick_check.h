#pragma once

// `morvane-check`, the small program the guardian's and the schedule's units run every few seconds in place
// of the whole application. Most of the time its answer is that Morvane runs (the instance lock is held by
// Morvane's program and Morvane is not held still), and that answer needs nothing but the kernel's table of
// locks: the small program gives it at once, without loading the toolkit, the libraries and the plan. Every
// other case (no Morvane, a stopped one, something the guardian said to forget) is handed whole to the
// application's own check, `morvane --guardian` or `morvane --schedule-watchdog`: the small program becomes
// it (exec), in the same environment, so the full check decides exactly as it did before.
//
//   morvane-check --guardian            what GuardianAgent::check answers: 0
//   morvane-check --schedule-watchdog   what ScheduleWatchdog::run answers: 0 to open Morvane, 1 not to
//
// Morvane's program is the file `morvane` beside the small program (as they are built and installed): only a
// process running that file, or a copy of it, counts as Morvane holding the lock.

#include <filesystem>
#include <optional>
#include <string_view>

namespace morvane::QuickCheck {

inline constexpr const char* programName = "morvane-check";
inline constexpr const char* applicationName = "morvane";
inline constexpr std::string_view guardianArgument = "--guardian";
inline constexpr std::string_view watchdogArgument = "--schedule-watchdog";

// Where the guardian's check keeps what it said last (GuardianAgent::check), in Paths::state().
std::filesystem::path guardianNote();

// Whether the lock alone answers: Morvane holds `lock` and runs (is neither stopped nor frozen); for the
// guardian also nothing it said is left to forget (`note` absent). Otherwise the full check must run.
bool guardianIsAnswered(const std::filesystem::path& lock, const std::filesystem::path& note);
bool watchdogIsAnswered(const std::filesystem::path& lock);

// The small program beside `application`, when it is there as a program kept as the application is: a file of
// the same owner, writable by no one who cannot write the application (none otherwise: the units then run the
// application itself).
std::optional<std::filesystem::path> besideApplication(const std::filesystem::path& application);

// The small program's whole work (its main): answers, or becomes `application` with the same argument.
// Anything but one of the two arguments: 2.
int run(int argc, char** argv);

}  // namespace morvane::QuickCheck
