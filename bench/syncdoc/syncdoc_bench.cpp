// The shared focus document on its hot paths: a document received, merged and stored again; the focus
// standing the blocking side asks for on every refresh; the position of a long-running shared session.

#include "syncdoc/focus_standing.h"
#include "syncdoc/sync_document.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

using namespace morvane;
using Plan = SharedSession::Plan;

namespace {

const Date kNow = Date(794000000);  // a Tuesday in March 2026, 08:53 UTC

SharedSchedule makeSchedule(std::mt19937_64& rng, int index, int exclusions) {
    SharedSchedule s;
    s.label = "Block " + std::to_string(index);
    s.recurrence = index % 5 == 0 ? SharedSchedule::Recurrence::daily : SharedSchedule::Recurrence::weekly;
    s.days = {static_cast<std::int64_t>(2 + index % 5), static_cast<std::int64_t>(1 + (index * 3) % 7)};
    s.startMinutes = static_cast<std::int64_t>(rng() % 1380);
    s.endMinutes = (s.startMinutes + 30 + static_cast<std::int64_t>(rng() % 60)) % 1440;
    s.rhythm = index % 3 == 0 ? SharedSchedule::Rhythm::pomodoro : SharedSchedule::Rhythm::continuous;
    s.recurrenceStartDate = kNow - 86400.0 * static_cast<double>(rng() % 90);
    for (int i = 0; i < exclusions; ++i)
        s.excludedDates.push_back(kNow + 86400.0 * static_cast<double>(rng() % 120));
    if (index % 4 == 0) s.sites = std::vector<std::string>{"own" + std::to_string(index) + ".example.org"};
    if (index % 2 == 0) s.blocklistID = SharedBlocklist::mainID();
    return s;
}

// Blocklists with `sitesPerList` sites each and `schedules` schedules: a running session, a main list and
// a few named lists.
SyncDocument makeDocument(int lists, int sitesPerList, int schedules, int exclusions, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    SyncDocument doc;
    SharedRules rules;
    for (int l = 0; l < lists; ++l) {
        SharedBlocklist list = l == 0 ? SharedBlocklist::main() : SharedBlocklist();
        if (l > 0) list.name = "List " + std::to_string(l);
        for (int i = 0; i < sitesPerList; ++i)
            list.sites.push_back("site" + std::to_string(rng() % 100000) + ".example-" + std::to_string(l) + ".com");
        list.services = {"youtube", "x", "discord"};
        list.macApps = {{"Game", "com.example.game" + std::to_string(l)}, {"Chat", "com.example.chat"}};
        if (l == 0)
            rules.setMain(list);
        else
            rules.blocklists.push_back(list);
    }
    for (int i = 0; i < schedules; ++i)
        rules.schedules.push_back(makeSchedule(rng, i, exclusions));
    rules.emergencyPassUsedAt = kNow - 3 * 86400.0;
    doc.setRules(rules, kNow - 100, "mac-0a1b2c3d");
    SharedSession session(Plan::pomodoro(1500, 300, 900, 4), kNow - 2000, std::nullopt, true, false, std::nullopt,
                          std::string("Deep work"), std::nullopt);
    doc.setSession(session, kNow - 50, "mac-0a1b2c3d");
    return doc;
}

// What arrives from another device: the same document, newer in both parts.
void receiveMergeStore(benchmark::State& state, const SyncDocument& local, const std::string& incomingText) {
    for (auto _ : state) {
        SyncDocument mine = local;
        auto incoming = SyncDocument::decode(incomingText);
        bool adopted = incoming && mine.merge(*incoming);
        auto stored = mine.encodedText();
        benchmark::DoNotOptimize(adopted);
        benchmark::DoNotOptimize(stored);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(incomingText.size()));
    state.counters["document_bytes"] = static_cast<double>(incomingText.size());
}

std::string newerText(SyncDocument doc) {
    doc.sessionStamp = SyncDocument::Stamp(kNow, "phone-7");
    doc.rulesStamp = SyncDocument::Stamp(kNow, "phone-7");
    auto text = doc.encodedText();
    if (!text) std::abort();  // the generated document must be one that devices can read
    return *text;
}

}  // namespace

// Three lists of 25 sites and eight schedules: a typical user's document.
static void BM_RealisticDocumentDecodeMergeEncode(benchmark::State& state) {
    static const SyncDocument local = makeDocument(3, 25, 8, 2, 1);
    static const std::string incoming = newerText(local);
    receiveMergeStore(state, local, incoming);
}
BENCHMARK(BM_RealisticDocumentDecodeMergeEncode)->Unit(benchmark::kMicrosecond);

// Twelve lists of 560 sites and 400 schedules: about 300 KB of JSON.
static void BM_LargeDocumentDecodeMergeEncode(benchmark::State& state) {
    static const SyncDocument local = makeDocument(12, 560, 400, 4, 2);
    static const std::string incoming = newerText(local);
    receiveMergeStore(state, local, incoming);
}
BENCHMARK(BM_LargeDocumentDecodeMergeEncode)->Unit(benchmark::kMillisecond);

// The first meeting of two large documents whose rules differ: the union of lists and schedules.
static void BM_LargeDocumentJoin(benchmark::State& state) {
    static const SyncDocument local = makeDocument(12, 560, 400, 4, 2);
    static const SyncDocument other = makeDocument(12, 560, 400, 4, 3);
    for (auto _ : state) {
        SyncDocument mine = local;
        benchmark::DoNotOptimize(mine.join(other, kNow, "mac-0a1b2c3d"));
    }
}
BENCHMARK(BM_LargeDocumentJoin)->Unit(benchmark::kMillisecond);

// A hundred schedules and no running session: the idle rule looks fifteen days ahead for each.
static void BM_StandingWithHundredSchedulesIdle(benchmark::State& state) {
    SyncDocument doc = makeDocument(3, 25, 100, 3, 4);
    doc.session.reset();
    for (auto& s : doc.rules.schedules)
        s.recurrenceStartDate = kNow + 20 * 86400.0;  // none runs now
    doc.rules.schedules.back().recurrenceStartDate = kNow + 10 * 86400.0;
    const Calendar calendar = Calendar::inTimeZone("Europe/Berlin");
    Date at = kNow;
    for (auto _ : state) {
        auto standing = FocusStanding::current(doc, at, calendar);
        benchmark::DoNotOptimize(standing);
        at += 7;
    }
}
BENCHMARK(BM_StandingWithHundredSchedulesIdle)->Unit(benchmark::kMicrosecond);

// A hundred schedules, the last of which runs now.
static void BM_StandingWithHundredSchedulesOneRunning(benchmark::State& state) {
    SyncDocument doc = makeDocument(3, 25, 100, 3, 5);
    doc.session.reset();
    const Calendar calendar = Calendar::inTimeZone("Europe/Berlin");
    for (auto& s : doc.rules.schedules)
        s.recurrenceStartDate = kNow + 20 * 86400.0;
    auto& last = doc.rules.schedules.back();
    last.recurrenceStartDate.reset();
    last.recurrence = SharedSchedule::Recurrence::daily;
    last.startMinutes = 0;
    last.endMinutes = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(FocusStanding::current(doc, kNow, calendar));
}
BENCHMARK(BM_StandingWithHundredSchedulesOneRunning)->Unit(benchmark::kMicrosecond);

// The document's own session governs; a hundred schedules are not consulted.
static void BM_StandingOwnSession(benchmark::State& state) {
    SyncDocument doc = makeDocument(3, 25, 100, 3, 6);
    const Calendar calendar = Calendar::inTimeZone("Europe/Berlin");
    for (auto _ : state)
        benchmark::DoNotOptimize(FocusStanding::current(doc, kNow, calendar));
}
BENCHMARK(BM_StandingOwnSession)->Unit(benchmark::kMicrosecond);

// A shared session of one-second phases asked a year after its start.
static void BM_PositionAYearLaterOneSecondPhases(benchmark::State& state) {
    SharedSession session(Plan::pomodoro(1, 1, 1, 4), kNow, std::nullopt, false, false, std::nullopt, std::nullopt,
                          std::nullopt);
    Date at = kNow + 365 * 86400.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.position(at));
        at += 0.37;
    }
}
BENCHMARK(BM_PositionAYearLaterOneSecondPhases)->Unit(benchmark::kMicrosecond);

static void BM_BlockingEndsThreeHundredPhasesAhead(benchmark::State& state) {
    SharedSession session(Plan::pomodoro(1, 1, 1, 4, 500000), kNow, std::nullopt, true, false, std::nullopt,
                          std::nullopt, std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(session.blockingEnds(kNow + 999700.5));
}
BENCHMARK(BM_BlockingEndsThreeHundredPhasesAhead)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
