#pragma once

#include "platform/workspace.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace morvane::x11 {

// What ends with a process besides itself, by the kernel's rules for terminals and process groups:
//
// 1. A terminal hangs up when the last holder of its master side ends (what shows it: a terminal emulator, a
//    multiplexer's server). The leader of the session it controls (the shell it started) gets SIGHUP and
//    SIGCONT, and an interactive shell passes SIGHUP on to every job it runs, in the background too.
// 2. A session leader's exit sends SIGHUP to its terminal's foreground process group.
// 3. A process group that an exit leaves orphaned (no member keeps a parent in another group of the same
//    session) gets SIGHUP and SIGCONT when one of its members is stopped.
//
// A process that ignores SIGHUP (nohup) is passed by. A program that works through its terminal (an editor run
// inside one) cannot outlive what shows it. Nothing else of a process's end reaches another process: its
// children live on, adopted by the system.

// One process as those rules see it.
struct ProcessPlace {
    std::uint64_t startTicks = 0;
    std::int32_t parent = 0, group = 0, session = 0;
    std::optional<std::uint32_t> terminal;  // its controlling pseudo-terminal
    std::int32_t foregroundGroup = 0;       // that terminal's foreground process group
    bool stopped = false;
    bool ignoresHangup = false;
    bool ours = false;  // wholly this user's: it may be signalled
};

// A process that must live on.
struct KeptProcess {
    bool needsTerminal = false;         // it works through the terminal it runs on
    std::set<std::uint32_t> terminals;  // the pseudo-terminals it runs on
};

// What to do so that ending `target` ends no kept process and no background job of the sessions it hangs up,
// or why that cannot be.
struct EndingPlan {
    // The kept processes its end would reach whatever were done first: it cannot end now without them. When
    // there is one, nothing is to be done first.
    std::map<std::int32_t, EndingTie> unavoidable;
    // First continue these (the stopped members of groups its end would orphan), then end these with SIGKILL, in
    // this order (the shells that would pass the hangup on, and the sessions' leaders last), then end it.
    std::vector<std::int32_t> resume, endFirst;
    std::vector<std::int32_t> spared;  // the kept processes its end would have reached, kept from it so
    std::size_t backgroundJobs = 0;    // the other processes kept from it so (background jobs of its terminals)
    std::size_t sessions = 0;          // the terminal sessions its end hangs up
};

// `processes`: every process (whoever's: a session may hold another user's); `shown`: the pseudo-terminals
// whose master side `target` holds; `kept`: the processes that must live on.
EndingPlan planEnding(const std::map<std::int32_t, ProcessPlace>& processes, std::int32_t target,
                      const std::set<std::uint32_t>& shown, const std::map<std::int32_t, KeptProcess>& kept);

// Every process below `processRoot` as the rules above see it, from its stat file alone: who owns it and which
// signals it ignores (`ours`, `ignoresHangup`) are read only for the processes of the sessions in `sessions`.
std::map<std::int32_t, ProcessPlace> readProcessPlaces(const std::filesystem::path& processRoot);
void readProcessOwners(const std::filesystem::path& processRoot, std::map<std::int32_t, ProcessPlace>& places,
                       const std::set<std::int32_t>& sessions);

}  // namespace morvane::x11
