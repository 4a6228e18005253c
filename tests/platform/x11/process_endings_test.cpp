// What ending one process takes with it, by the kernel's rules for terminals and process groups, on process
// tables made for each case (the app blocker's desktop test runs the common ones with a real shell).

#include "platform/x11/process_endings.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::x11;

namespace {

// The one device number the tables share: `at` gives it by default, `planEnding` is told it goes
// away with process 100, and `inTerminal` names it as the terminal its program needs. Changing it
// in one of these places alone would untie the cases from the terminal being ended.
constexpr std::uint32_t kTerminal = 3;  // /dev/pts/3, whose master side the terminal (process 100) holds

// A process at `parent`, in `group` of `session`; on /dev/pts/3 with `foreground` in front unless `terminal` is
// none.
ProcessPlace at(std::int32_t parent, std::int32_t group, std::int32_t session, std::int32_t foreground,
                std::optional<std::uint32_t> terminal = kTerminal) {
    ProcessPlace p;
    p.parent = parent;
    p.group = group;
    p.session = session;
    p.terminal = terminal;
    // Without a terminal there is no foreground group, so the 0 passed for the system's first
    // process and for the terminal is dropped and -1 stands instead.
    p.foregroundGroup = terminal ? foreground : -1;
    p.ours = true;
    return p;
}
// Takes its process by value and hands back the changed copy, as the next two helpers do, so a
// case can wrap `at(...)` in place.
ProcessPlace stopped(ProcessPlace p) {
    p.stopped = true;
    return p;
}
ProcessPlace nohup(ProcessPlace p) {
    p.ignoresHangup = true;
    return p;
}
ProcessPlace othersUser(ProcessPlace p) {
    p.ours = false;
    return p;
}

// Each table is keyed by process id, and the process ended is always 100. A group is orphaned once
// no member has a parent in another group of the same session. When shell 200 ends, job 300 passes
// to process 1, which is in session 1, so group 300 is orphaned, and the kernel sends an orphaned
// group with a stopped member a hangup. Under a live shell 250 in session 200 it is not orphaned,
// so nothing is resumed.
TEST(ProcessEndings, WhatATerminalsEndTakesAndWhatIsDoneFirst) {
    // The terminal (100) and the shell it started (200), which leads the session on its terminal; the system's
    // first process adopts what is left.
    const ProcessPlace system = at(0, 1, 1, 0, std::nullopt), terminal = at(1, 100, 90, 0, std::nullopt);
    const KeptProcess kept, inTerminal{.needsTerminal = true, .terminals = {kTerminal}};
    struct Case {
        const char* what;
        std::map<std::int32_t, ProcessPlace> processes;
        std::map<std::int32_t, KeptProcess> kept;
        // The kept processes that cannot be saved, each with what ties it to the ending. Every
        // case that fills this expects the three lists after it to be empty.
        std::map<std::int32_t, EndingTie> unavoidable;
        // Compared as vectors, so order counts: {250, 200} demands that the inner foreground shell
        // end before the session's leader.
        std::vector<std::int32_t> resume, endFirst, spared;
        // Counts background jobs that are not kept: the unnamed command 300 in one case, the inner
        // shell 250 in another. Such a job is counted here and does not appear in `spared`.
        std::size_t backgroundJobs = 0;
    } cases[] = {
        {"a shell alone at its prompt gets the hangup, as it always did",
         {{1, system}, {100, terminal}, {200, at(100, 200, 200, 200)}}, {}, {}, {}, {}, {}},
        {"a kept job in the background: the shell ends first",
         {{1, system}, {100, terminal}, {200, at(100, 200, 200, 200)}, {300, at(200, 300, 200, 200)}},
         {{300, kept}}, {}, {}, {200}, {300}},
        {"a command no entry names in the background lives on too",
         {{1, system}, {100, terminal}, {200, at(100, 200, 200, 200)}, {300, at(200, 300, 200, 200)}},
         {}, {}, {}, {200}, {}, 1},
        {"a kept job stopped in the background is continued before its group is orphaned",
         {{1, system}, {100, terminal}, {200, at(100, 200, 200, 200)}, {300, stopped(at(200, 300, 200, 200))}},
         {{300, kept}}, {}, {300}, {200}, {300}},
        {"a kept job in the foreground", {{1, system}, {100, terminal}, {200, at(100, 200, 200, 300)}, {300, at(200, 300, 200, 300)}},
         {{300, kept}}, {{300, EndingTie::foreground}}, {}, {}, {}},
        {"a kept program that leads the session (started by the terminal itself)",
         {{1, system}, {100, terminal}, {300, at(100, 300, 300, 300)}}, {{300, kept}}, {{300, EndingTie::leadsSession}}, {}, {}, {}},
        {"a kept program that works inside the terminal, wherever it runs there",
         {{1, system}, {100, terminal}, {200, at(100, 200, 200, 200)}, {300, stopped(at(200, 300, 200, 200))}},
         {{300, inTerminal}}, {{300, EndingTie::terminal}}, {}, {}, {}},
        {"a kept job that ignores the hangup in the foreground",
         {{1, system}, {100, terminal}, {200, at(100, 200, 200, 300)}, {300, nohup(at(200, 300, 200, 300))}},
         {{300, kept}}, {}, {}, {200}, {300}},
        {"a shell in the foreground would pass the hangup on to its own job: it ends first, before the leader",
         {{1, system}, {100, terminal}, {200, at(100, 200, 200, 250)}, {250, at(200, 250, 200, 250)},
          {300, at(250, 300, 200, 250)}},
         {{300, kept}}, {}, {}, {250, 200}, {300}},
        {"the shell is another user's: nothing keeps its hangup from the job",
         {{1, system}, {100, terminal}, {200, othersUser(at(100, 200, 200, 200))}, {300, at(200, 300, 200, 200)}},
         {{300, kept}}, {{300, EndingTie::unreachable}}, {}, {}, {}},
        {"a stopped job whose group stays tied to a live shell is left stopped",
         {{1, system}, {100, terminal}, {200, at(100, 200, 200, 200)}, {250, at(200, 250, 200, 200)},
          {300, stopped(at(250, 300, 200, 200))}},
         {{300, kept}}, {}, {}, {200}, {300}, 1},
        {"a program no terminal shows, stopped: its group is orphaned when what started it ends",
         {{1, system}, {100, at(1, 100, 90, 0, std::nullopt)}, {300, stopped(at(100, 300, 90, 0, std::nullopt))}},
         {{300, kept}}, {}, {300}, {}, {300}},
        {"a program that leads its own session takes what its terminal's foreground runs",
         {{1, system}, {100, at(1, 100, 100, 100, 7)}, {300, at(100, 100, 100, 100, 7)}},
         {{300, kept}}, {{300, EndingTie::foreground}}, {}, {}, {}},
    };
    for (auto& c : cases) {
        // The terminals passed are the same for every case, even the last, whose processes are on
        // terminal 7. There 300 is lost because 100 leads the session and both are in foreground
        // group 100, which the kernel hangs up when the leader exits.
        const EndingPlan plan = planEnding(c.processes, 100, {kTerminal}, c.kept);
        EXPECT_EQ(plan.unavoidable, c.unavoidable) << c.what;
        EXPECT_EQ(plan.resume, c.resume) << c.what;
        EXPECT_EQ(plan.endFirst, c.endFirst) << c.what;
        EXPECT_EQ(plan.spared, c.spared) << c.what;
        EXPECT_EQ(plan.backgroundJobs, c.backgroundJobs) << c.what;
    }
}

}  // namespace
