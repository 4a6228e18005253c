/*
 * Checks the JSON form of a session and its plan: what must be present, what may be missing or
 * null, and which numbers are refused. Decoding gives an empty result on failure, and a plan that
 * cannot be read fails the session that contains it. Decoding and encoding are tested against each
 * other, so a change to the keys or number rules on one side shows up as a failed round trip. The
 * last test covers equality and the text names of phases, on which other comparisons here rely.
 */
#include "syncdoc/shared_session.h"
#include "syncdoc_test_support.h"

using namespace morvane;
using morvane::test::json;
using morvane::test::keysOf;
using Plan = SharedSession::Plan;
using Phase = SharedSession::Phase;

// Only plan and anchor are required. The flags default to false and are always written, while
// unset optional values are left out, so the output has more keys than the input but no nulls.
TEST(SharedSessionJson, MinimalStopwatchDecodesWithDefaultsAndWritesOnlyRequiredKeys) {
    auto a = SharedSession::fromJson(json(R"({"plan": {"stopwatch": {}}, "anchor": 0})"));
    auto b = SharedSession::fromJson(json(R"({"plan": {"stopwatch": {}}, "anchor": 0})"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->plan.isStopwatch());
    EXPECT_EQ(a->anchor, Date(0));
    EXPECT_FALSE(a->blocksDuringBreaks);
    EXPECT_FALSE(a->isStrict);
    EXPECT_FALSE(a->pausedAt || a->stoppedAt || a->limit || a->scheduleID || a->title || a->blocklistID);
    EXPECT_NE(a->id, b->id) << "a missing id gives a new random one";
    EXPECT_EQ(keysOf(a->toJson()),
              (std::vector<std::string>{"anchor", "blocksDuringBreaks", "id", "isStrict", "plan"}));
    // A stopwatch has no lengths, yet its key still carries an empty object, because the key
    // itself tells which kind of plan it is.
    EXPECT_EQ(a->toJson()["plan"], json(R"({"stopwatch": {}})"));
}

TEST(SharedSessionJson, FullSessionRoundTripsAsJson) {
    Json full = json(R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "plan": {"pomodoro": {"focus": 1500, "shortBreak": 300, "longBreak": 900, "longEvery": 4, "rounds": 8}},
        "anchor": 794000000.25, "pausedAt": 794000100.5, "stoppedAt": 794000200, "limit": 5400,
        "blocksDuringBreaks": true, "isStrict": true, "scheduleID": "00000000-0000-4000-8000-0000000000AB",
        "title": "Deep work", "blocklistID": "7A3B0000-0000-4000-8000-000000000001"})");
    auto s = SharedSession::fromJson(full);
    ASSERT_TRUE(s);
    // Comparing the JSON as a whole covers each key at once, including the fractional dates. The
    // checks after it make sure that the values also reached the right members.
    EXPECT_EQ(s->toJson(), full);
    EXPECT_EQ(s->plan, Plan::pomodoro(1500, 300, 900, 4, 8));
    EXPECT_EQ(*s->title, "Deep work");

    // Lower-case UUIDs are read and written back in upper case.
    Json lower = full;
    lower["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    // Identifiers are normalised when written, so text that differs only in letter case comes back
    // in one form.
    EXPECT_EQ(SharedSession::fromJson(lower)->toJson()["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(SharedSessionJson, PlanCases) {
    struct Case {
        const char* json;
        std::optional<Plan> plan;
    };
    // The expected plan is empty where decoding must fail. An unknown key beside a known one is
    // ignored, null rounds mean no rounds, and 4.0 passes as a whole number while 2.5 does not.
    // The value under stopwatch must be an object, but its content is not looked at.
    const Case cases[] = {
        {R"({"single": {"seconds": 60}})", Plan::single(60)},
        {R"({"single": {"seconds": 60}, "note": 1})", Plan::single(60)},
        {R"({"pomodoro": {"focus": 1500, "shortBreak": 300, "longBreak": 900, "longEvery": 4}})",
         Plan::pomodoro(1500, 300, 900, 4)},
        {R"({"pomodoro": {"focus": 1500, "shortBreak": 300, "longBreak": 900, "longEvery": 4, "rounds": null}})",
         Plan::pomodoro(1500, 300, 900, 4)},
        {R"({"pomodoro": {"focus": 1500, "shortBreak": 300, "longBreak": 900, "longEvery": 4.0, "rounds": 2}})",
         Plan::pomodoro(1500, 300, 900, 4, 2)},
        {R"({"stopwatch": {"ignored": true}})", Plan::stopwatch()},
        {R"({"pomodoro": {"focus": 1500, "shortBreak": 300, "longBreak": 900, "longEvery": 2.5}})", std::nullopt},
        {R"({"pomodoro": {"focus": 1500, "shortBreak": 300, "longEvery": 4}})", std::nullopt},
        {R"({"single": {}})", std::nullopt},
        {R"({"single": {"seconds": "60"}})", std::nullopt},
        {R"({"stopwatch": []})", std::nullopt},
        {R"({"stopwatch": null})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto plan = Plan::fromJson(json(c.json));
        EXPECT_EQ(plan, c.plan) << c.json;
        if (plan) {
            // Each plan that decodes must also survive being written and read again, so the table
            // tests the encoder as well.
            EXPECT_EQ(Plan::fromJson(plan->toJson()), plan) << c.json;
        }
    }
    // Missing rounds are left out of the output, not written as null, although the decoder accepts
    // both.
    EXPECT_EQ(Plan::pomodoro(1500, 300, 900, 4).toJson(),
              json(R"({"pomodoro": {"focus": 1500, "shortBreak": 300, "longBreak": 900, "longEvery": 4}})"));
    EXPECT_EQ(Plan::single(60).toJson(), json(R"({"single": {"seconds": 60}})"));
}

TEST(SharedSessionJson, PlanWithoutExactlyOneKnownKeyFailsWithItsMessage) {
    // Only known keys are counted: the first text has two, the others have none, since countdown
    // is not a kind of plan. All three end in the same message.
    for (const char* text : {R"({"single": {"seconds": 60}, "stopwatch": {}})", R"({})", R"({"countdown": {}})"}) {
        std::string error;
        EXPECT_FALSE(Plan::fromJson(json(text), &error)) << text;
        EXPECT_EQ(error, "Invalid number of keys found, expected one.") << text;
    }
}

TEST(SharedSessionJson, RequiredKeysAndWrongTypesFailTheWholeSession) {
    // For plan and anchor, null is as bad as a missing key. For the other keys a wrong type is an
    // error and not a reason to use the default, so the number 1 is not taken as true.
    const char* bad[] = {
        R"({"anchor": 0})",
        R"({"plan": null, "anchor": 0})",
        R"({"plan": {"stopwatch": {}}})",
        R"({"plan": {"stopwatch": {}}, "anchor": null})",
        R"({"plan": {"stopwatch": {}}, "anchor": "2026-03-02"})",
        R"({"plan": {"stopwatch": {}}, "anchor": 0, "id": 5})",
        R"({"plan": {"stopwatch": {}}, "anchor": 0, "id": "not-a-uuid"})",
        R"({"plan": {"stopwatch": {}}, "anchor": 0, "title": 3})",
        R"({"plan": {"stopwatch": {}}, "anchor": 0, "pausedAt": "soon"})",
        R"({"plan": {"stopwatch": {}}, "anchor": 0, "isStrict": 1})",
        R"({"plan": {"stopwatch": {}}, "anchor": 0, "blocklistID": false})",
    };
    for (const char* text : bad)
        EXPECT_FALSE(SharedSession::fromJson(json(text))) << text;

    // Null in an optional key reads like a missing key, and unknown keys are skipped, so
    // additional data does not stop a session from being read.
    auto nulls = SharedSession::fromJson(json(
        R"({"plan": {"stopwatch": {}}, "anchor": 0, "pausedAt": null, "isStrict": null, "title": null, "extra": [1]})"));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->pausedAt);
    EXPECT_FALSE(nulls->isStrict);
}

// Numbers from another device are checked once, at decoding, so that no timing operation meets a length
// that is negative or beyond the span of dates, or a date that is not a date.
TEST(SharedSessionJson, OutOfRangeNumbersAreRejected) {
    // The rules reach each length inside the plan as well as the dates and the limit. Lengths and
    // limits may not be negative; dates are bounded in both directions.
    const char* bad[] = {
        R"({"plan": {"single": {"seconds": -1}}, "anchor": 0})",
        R"({"plan": {"single": {"seconds": 1e300}}, "anchor": 0})",
        R"({"plan": {"pomodoro": {"focus": 1500, "shortBreak": -300, "longBreak": 900, "longEvery": 4}}, "anchor": 0})",
        R"({"plan": {"pomodoro": {"focus": 1500, "shortBreak": 300, "longBreak": -1, "longEvery": 4}}, "anchor": 0})",
        R"({"plan": {"pomodoro": {"focus": -5, "shortBreak": 300, "longBreak": 900, "longEvery": 4}}, "anchor": 0})",
        R"({"plan": {"stopwatch": {}}, "anchor": 1e200})",
        R"({"plan": {"stopwatch": {}}, "anchor": 0, "stoppedAt": -1e20})",
        R"({"plan": {"stopwatch": {}}, "anchor": 0, "limit": -60})",
    };
    for (const char* text : bad)
        EXPECT_FALSE(SharedSession::fromJson(json(text))) << text;

    // JSON text has no way to write NaN or infinity, so these values are placed into the parsed
    // document before it is decoded.
    Json nan = json(R"({"plan": {"stopwatch": {}}, "anchor": 0})");
    nan["anchor"] = std::nan("");
    EXPECT_FALSE(SharedSession::fromJson(nan));
    Json infinite = json(R"({"plan": {"single": {"seconds": 1}}, "anchor": 0})");
    infinite["plan"]["single"]["seconds"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(SharedSession::fromJson(infinite));

    // Zero lengths are in range: a zero break is a real setting, a zero focus is simply done at once.
    EXPECT_TRUE(SharedSession::fromJson(
        json(R"({"plan": {"pomodoro": {"focus": 0, "shortBreak": 0, "longBreak": 0, "longEvery": 0}}, "anchor": 0})")));
}

TEST(SharedSessionJson, EqualityAndPhaseRawValues) {
    auto a = SharedSession::fromJson(json(R"({"plan": {"stopwatch": {}}, "anchor": 0})"));
    auto b = a;
    EXPECT_EQ(*a, *b);
    b->id = Uuid::random();
    EXPECT_NE(*a, *b) << "sessions that differ only in id are not equal";
    // Rounds take part in equality: a pomodoro without an end is not the same plan as one that
    // stops after four.
    EXPECT_NE(Plan::pomodoro(1500, 300, 900, 4), Plan::pomodoro(1500, 300, 900, 4, 4));

    // Canonically equivalent titles are the same title.
    a->title = "Caf\xC3\xA9";
    auto c = a;
    c->title = "Cafe\xCC\x81";
    EXPECT_EQ(*a, *c);

    EXPECT_EQ(fromRaw<Phase>(std::string_view("shortBreak")), Phase::shortBreak);
    // Phase names are matched with exact letter case, and an unknown name gives an empty result
    // rather than a default phase.
    EXPECT_EQ(fromRaw<Phase>(std::string_view("Focus")), std::nullopt);
    EXPECT_EQ(toRaw(Phase::done), "done");
    // This asks about the plan alone, without any limit of the session: a single phase ends, a
    // pomodoro ends only when it has rounds, and a stopwatch does not end.
    EXPECT_TRUE(Plan::single(5).endsOnItsOwn());
    EXPECT_FALSE(Plan::pomodoro(1, 1, 1, 1).endsOnItsOwn());
    EXPECT_TRUE(Plan::pomodoro(1, 1, 1, 1, 3).endsOnItsOwn());
    EXPECT_FALSE(Plan::stopwatch().endsOnItsOwn());
}
