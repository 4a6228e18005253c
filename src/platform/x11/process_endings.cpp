#include "platform/x11/process_endings.h"

#include "platform/x11/process_control.h"
#include "platform/x11/process_links.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace morvane::x11 {

namespace fs = std::filesystem;

namespace {

// Deeper than any chain of shells a user nests.
constexpr int kDeepestShellNesting = 64;

}  // namespace

EndingPlan planEnding(const std::map<std::int32_t, ProcessPlace>& processes, std::int32_t target,
                      const std::set<std::uint32_t>& shown, const std::map<std::int32_t, KeptProcess>& kept) {
    EndingPlan plan;
    auto place = [&](std::int32_t pid) -> const ProcessPlace* {
        auto it = processes.find(pid);
        return it == processes.end() ? nullptr : &it->second;
    };
    const ProcessPlace* self = place(target);
    if (!self) return plan;

    // The sessions its end hangs up (rule 1): those whose controlling terminal it shows, each with that terminal's
    // foreground group.
    struct Hung {
        std::uint32_t terminal = 0;
        std::int32_t foreground = 0;
    };
    std::map<std::int32_t, Hung> hung;
    for (auto& [pid, p] : processes)
        if (pid != target && p.terminal && shown.count(*p.terminal)) hung.try_emplace(p.session, Hung{*p.terminal, p.foregroundGroup});
    plan.sessions = hung.size();
    // The session it leads itself, on a terminal: its exit signals that terminal's foreground (rule 2).
    const bool leads = self->session == target && self->terminal.has_value();

    // How the hangup reaches a process, when it does.
    auto hangupReaches = [&](std::int32_t pid, const ProcessPlace& p) -> std::optional<EndingTie> {
        if (pid == target || p.ignoresHangup) return std::nullopt;
        if (auto h = hung.find(p.session); h != hung.end() && p.terminal == h->second.terminal) {
            if (pid == p.session) return EndingTie::leadsSession;
            // Its leader's exit signals the foreground, and an interactive shell passes its own hangup on to it.
            if (place(p.session) && p.group == h->second.foreground) return EndingTie::foreground;
        }
        if (leads && p.session == target && p.terminal == self->terminal && p.group == self->foregroundGroup)
            return EndingTie::foreground;
        return std::nullopt;
    };

    for (auto& [pid, k] : kept) {
        const ProcessPlace* p = place(pid);
        if (!p || pid == target) continue;
        bool onShown = false;
        for (auto t : k.terminals) onShown = onShown || shown.count(t) > 0;
        if (k.needsTerminal && onShown) plan.unavoidable[pid] = EndingTie::terminal;
        else if (auto how = hangupReaches(pid, *p)) plan.unavoidable[pid] = *how;
    }
    if (!plan.unavoidable.empty()) return plan;

    // What is to be kept from its end: the kept processes, and every process of a session it hangs up that the
    // hangup does not reach itself (its background jobs and what they run).
    std::set<std::int32_t> toKeep;
    for (auto& [pid, k] : kept)
        if (pid != target && place(pid)) toKeep.insert(pid);
    for (auto& [pid, p] : processes)
        if (pid != target && hung.count(p.session) && !hangupReaches(pid, p)) toKeep.insert(pid);

    // Ended first, with SIGKILL, which nothing passes on: the leader of each such session (rule 1), and in it every
    // ancestor of what is to be kept that the hangup reaches (a shell in the foreground that would pass it on to its
    // own jobs). Deepest first, the leaders last.
    std::set<std::int32_t> ending = {target};
    std::vector<std::int32_t> inner, leaders;
    auto endFirst = [&](std::int32_t pid, std::vector<std::int32_t>& into) {
        if (ending.count(pid)) return true;
        if (!place(pid)->ours) return false;
        ending.insert(pid);
        into.push_back(pid);
        return true;
    };
    std::set<std::int32_t> unkept;  // what cannot be kept from it
    for (auto pid : toKeep) {
        const ProcessPlace& p = *place(pid);
        if (!hung.count(p.session) || pid == p.session) continue;
        bool keepable = true;
        std::int32_t a = p.parent;
        for (int depth = 0; depth < kDeepestShellNesting && keepable; ++depth) {
            const ProcessPlace* up = place(a);
            if (!up || up->session != p.session || a == p.session || a == target) break;
            if (hangupReaches(a, *up)) keepable = endFirst(a, inner);
            a = up->parent;
        }
        if (keepable && place(p.session)) keepable = endFirst(p.session, leaders);
        if (!keepable) unkept.insert(pid);
    }

    // What its end takes with it (it, what is ended first, and what the hangup reaches), and the groups of what is
    // kept that this leaves orphaned: their stopped members are continued first (rule 3).
    std::set<std::int32_t> gone = ending;
    for (auto& [pid, p] : processes)
        if (hangupReaches(pid, p)) gone.insert(pid);
    auto orphaned = [&](std::int32_t group, const std::set<std::int32_t>& without) {
        bool any = false;
        for (auto& [pid, p] : processes) {
            if (p.group != group || without.count(pid)) continue;
            any = true;
            const ProcessPlace* parent = without.count(p.parent) ? nullptr : place(p.parent);
            if (parent && parent->group != group && parent->session == p.session) return false;
        }
        return any;
    };
    std::set<std::int32_t> groups;
    for (auto pid : toKeep) {
        if (unkept.count(pid)) continue;
        const std::int32_t group = place(pid)->group;
        if (!groups.insert(group).second) continue;
        std::vector<std::int32_t> stopped;
        for (auto& [member, p] : processes)
            if (p.group == group && p.stopped && !gone.count(member)) stopped.push_back(member);
        if (stopped.empty() || !orphaned(group, gone) || orphaned(group, {})) continue;
        for (auto member : stopped) {
            if (place(member)->ours) {
                plan.resume.push_back(member);
                continue;
            }
            for (auto other : toKeep)
                if (place(other)->group == group) unkept.insert(other);
        }
    }

    for (auto pid : unkept)
        if (kept.count(pid)) plan.unavoidable[pid] = EndingTie::unreachable;
    if (!plan.unavoidable.empty()) {
        plan.resume.clear();
        return plan;
    }
    plan.endFirst = std::move(inner);
    plan.endFirst.insert(plan.endFirst.end(), leaders.begin(), leaders.end());
    // What was in its reach and is kept from it now.
    for (auto pid : toKeep) {
        const ProcessPlace& p = *place(pid);
        const bool reached = hung.count(p.session) ||
                             std::find(plan.resume.begin(), plan.resume.end(), pid) != plan.resume.end() ||
                             (leads && p.session == target);
        if (!reached || ending.count(pid)) continue;
        if (kept.count(pid)) plan.spared.push_back(pid);
        else ++plan.backgroundJobs;
    }
    return plan;
}

std::map<std::int32_t, ProcessPlace> readProcessPlaces(const fs::path& processRoot) {
    std::map<std::int32_t, ProcessPlace> out;
    DIR* d = ::opendir(processRoot.c_str());
    if (!d) return out;
    while (dirent* entry = ::readdir(d)) {
        std::int32_t pid = 0;
        const char* name = entry->d_name;
        auto [end, error] = std::from_chars(name, name + std::strlen(name), pid);
        if (error != std::errc() || *end != '\0' || pid <= 0) continue;
        auto facts = readProcessFacts(processRoot, pid, false);
        if (!facts || facts->state == 'Z' || facts->state == 'X') continue;
        ProcessPlace p;
        p.startTicks = facts->startTicks;
        p.parent = facts->parent;
        p.group = facts->group;
        p.session = facts->session;
        p.terminal = ProcessLinks::pseudoTerminalOf(facts->terminal);
        p.foregroundGroup = facts->foregroundGroup;
        p.stopped = facts->state == 'T';
        out.emplace(pid, p);
    }
    ::closedir(d);
    return out;
}

void readProcessOwners(const fs::path& processRoot, std::map<std::int32_t, ProcessPlace>& places,
                       const std::set<std::int32_t>& sessions) {
    for (auto& [pid, p] : places) {
        if (!sessions.count(p.session)) continue;
        auto facts = readProcessFacts(processRoot, pid);
        // Gone, or another process under the id now: nothing of it may be signalled.
        if (!facts || facts->startTicks != p.startTicks) continue;
        p.ours = facts->ownedByThisUser;
        p.ignoresHangup = facts->ignoresHangup;
    }
}

}  // namespace morvane::x11
