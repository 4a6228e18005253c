#include "protection/filter/budget_ledger.h"

#include <gtest/gtest.h>

#include <limits>

using namespace morvane;

namespace {

const Date kT0(800000000);
const std::string kSite = "youtube.com";

TEST(BudgetLedger, ASlotCountsOnceWhenItsBytesReachTheThreshold) {
    BudgetLedger ledger;
    ledger.record(kSite, 12000, kT0);
    EXPECT_EQ(ledger.secondsUsed(kSite), 0);
    ledger.record(kSite, 12000, kT0 + 5);
    EXPECT_EQ(ledger.secondsUsed(kSite), 10);
    EXPECT_EQ(ledger.states[kSite].windowStart, kT0);  // the start of the counted slot, not the record
    ledger.record(kSite, 30000, kT0 + 9);                // same slot: no second count
    EXPECT_EQ(ledger.secondsUsed(kSite), 10);
    ledger.record(kSite, 23999, kT0 + 10);  // a new slot just below the threshold
    EXPECT_EQ(ledger.secondsUsed(kSite), 10);
    ledger.record(kSite, 1, kT0 + 19.5);
    EXPECT_EQ(ledger.secondsUsed(kSite), 20);
    EXPECT_EQ(ledger.reopens(kSite), kT0 + 3600);
}

TEST(BudgetLedger, RecordsExactlyASlotApartNeverAddUp) {
    BudgetLedger ledger;
    for (int i = 0; i < 6; ++i) ledger.record(kSite, 20000, kT0 + 10.0 * i);
    EXPECT_EQ(ledger.secondsUsed(kSite), 0);
    EXPECT_EQ(ledger.reopens(kSite), std::nullopt);  // an account without a counted slot has no window
}

TEST(BudgetLedger, AWindowResetsAnHourAfterItOpened) {
    BudgetLedger ledger;
    ledger.record(kSite, 30000, kT0);
    ledger.record(kSite, 30000, kT0 + 600);
    EXPECT_EQ(ledger.secondsUsed(kSite), 20);
    ledger.expire(kT0 + 3599.9);
    EXPECT_EQ(ledger.secondsUsed(kSite), 20);
    ledger.record(kSite, 30000, kT0 + 3600);  // reset first, then a fresh slot that counts
    EXPECT_EQ(ledger.secondsUsed(kSite), 10);
    EXPECT_EQ(ledger.states[kSite].windowStart, kT0 + 3600);
    ledger.expire(kT0 + 7200);
    EXPECT_EQ(ledger.states[kSite], BudgetLedger::State());
}

TEST(BudgetLedger, SpentWhenTheAllowanceIsUsedUp) {
    BudgetLedger ledger;
    EXPECT_TRUE(ledger.isSpent({kSite, 0}));
    EXPECT_TRUE(ledger.isSpent({kSite, -5}));
    EXPECT_FALSE(ledger.isSpent({kSite, 10}));
    EXPECT_FALSE(ledger.isSpent({kSite, std::numeric_limits<double>::quiet_NaN()}));
    ledger.record(kSite, 24000, kT0);
    EXPECT_TRUE(ledger.isSpent({kSite, 10}));
    EXPECT_FALSE(ledger.isSpent({kSite, 10.5}));
    EXPECT_FALSE(ledger.isSpent({"other.example", 10}));
}

TEST(BudgetLedger, KeepDropsEveryOtherAccount) {
    BudgetLedger ledger;
    ledger.record("a.example", 1, kT0);
    ledger.record("b.example", 1, kT0);
    ledger.keep({"b.example", "c.example"});
    EXPECT_EQ(ledger.states.size(), 1u);
    EXPECT_TRUE(ledger.states.contains("b.example"));
    ledger.keep({});
    EXPECT_TRUE(ledger.states.empty());
}

TEST(BudgetLedger, ByteSumsStopAtTheEndOfTheRange) {
    BudgetLedger ledger;
    ledger.record(kSite, std::numeric_limits<std::int64_t>::max(), kT0);
    ledger.record(kSite, 1000, kT0 + 1);
    EXPECT_EQ(ledger.states[kSite].slotBytes, std::numeric_limits<std::int64_t>::max());
}

TEST(BudgetLedger, JsonRoundTripsAndIsStrict) {
    BudgetLedger ledger;
    ledger.record(kSite, 30000, kT0);
    ledger.record("quiet.example", 10, kT0);
    Json j = ledger.toJson();
    EXPECT_EQ(j["states"]["quiet.example"],
              (Json{{"secondsUsed", 0.0}, {"slotStart", 800000000.0}, {"slotBytes", 10}, {"slotCounted", false}}));
    EXPECT_EQ(BudgetLedger::fromJson(j), ledger);
    EXPECT_EQ(BudgetLedger::fromJson(parseJson(dumpJson(j)).value()), ledger);
    EXPECT_EQ(BudgetLedger::fromJson(Json{{"states", Json::object()}}), BudgetLedger());

    for (const char* bad : {R"({})", R"({"states":[]})",
                            R"({"states":{"a":{"secondsUsed":0,"slotBytes":0}}})",
                            R"({"states":{"a":{"secondsUsed":0,"slotBytes":1.5,"slotCounted":false}}})",
                            R"({"states":{"a":{"secondsUsed":0,"slotBytes":0,"slotCounted":0}}})"})
        EXPECT_EQ(BudgetLedger::fromJson(parseJson(bad).value()), std::nullopt) << bad;
}

TEST(ScrollWatch, RemembersTheLatestBusyMomentOfEachDomain) {
    ScrollWatch watch;
    watch.record("reddit.com", 20000, kT0);
    watch.record("reddit.com", 3999, kT0 + 9);
    EXPECT_TRUE(watch.lastActive().empty());
    watch.record("reddit.com", 1, kT0 + 9.5);  // the slot reaches 24,000 bytes
    EXPECT_EQ(watch.lastActive(), (std::map<std::string, Date>{{"reddit.com", kT0 + 9.5}}));
    watch.record("reddit.com", 1, kT0 + 9.8);  // still above it in the same slot: the moment moves
    EXPECT_EQ(watch.lastActive().at("reddit.com"), kT0 + 9.8);
    watch.record("reddit.com", 100, kT0 + 10);  // a new slot below the threshold keeps the last moment
    EXPECT_EQ(watch.lastActive().at("reddit.com"), kT0 + 9.8);
    watch.record("x.com", 1, kT0);
    watch.keep({"x.com"});
    EXPECT_TRUE(watch.lastActive().empty());
    EXPECT_NE(watch, ScrollWatch());
}

}  // namespace
