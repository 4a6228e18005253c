/*
 * Exercises change notification on observable values, on bare signals and through a shared center
 * for named notices, as well as shared instances that are made on request, replaced and reset. A
 * value's owner can install a rule that edits a new value before observers hear of it, and the
 * store comes after they are told. Callbacks append to a local list and the tests compare it
 * whole, so a missing, extra or misplaced call fails.
 */
#include "platform/notification_center.h"
#include "platform/shared_instances.h"
#include "platform/signal.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace morvane;

namespace {
struct Counter : ObservableObject {
    Published<int> value{this, 1};
    Published<std::string> label{this};
};
}  // namespace

TEST(PublishedTest, ObserversHearTheNewValueBeforeTheChange) {
    Counter c;
    std::vector<std::string> events;
    auto w = c.objectWillChange().subscribe([&] { events.push_back("will:" + std::to_string(c.value.get())); });
    // A sink is called once on subscribing with the current value, hence the leading "sink:1/1".
    auto s = c.value.sink([&](const int& v) { events.push_back("sink:" + std::to_string(v) + "/" + std::to_string(c.value.get())); });
    c.value = 5;
    c.value = 5;  // every assignment notifies
    // In "sink:5/1" the argument is already the new value while get() still returns the old one.
    // The second assignment of 5 gives "will:5" and "sink:5/5".
    EXPECT_EQ(events, (std::vector<std::string>{"sink:1/1", "will:1", "sink:5/1", "will:5", "sink:5/5"}));
    s.cancel();
    // Replacing the handle with an empty one ends the subscription just as cancel() does.
    w = Subscription();
    c.value = 6;
    EXPECT_EQ(events.size(), 5u);
    c.value.mutate([](int& v) { v += 1; });
    EXPECT_EQ(c.value.get(), 7);
}

// The owner's rule sees every new value first, whoever writes it and however (set, assignment, mutate):
// what it keeps is what observers hear of and what is stored.
TEST(PublishedTest, TheOwnersRuleKeepsWhatItMustBeforeAnyoneHears) {
    Counter c;
    c.value.setRule([](int& v) { v = std::max(v, 3); });
    std::vector<int> heard;
    auto s = c.value.onChange([&](const int& v) { heard.push_back(v); });
    c.value = 1;
    c.value.set(7);
    c.value.mutate([](int& v) { v -= 6; });
    // Unlike sink, onChange does not report the initial 1. The entries are 1 raised to 3, then 7
    // unchanged, then 7 - 6 = 1 raised to 3.
    EXPECT_EQ(heard, (std::vector<int>{3, 7, 3}));
    EXPECT_EQ(c.value.get(), 3);
    c.value.setRule({});
    c.value = 1;
    EXPECT_EQ(c.value.get(), 1);
}

TEST(PublishedTest, ObserversMayCancelThemselvesAndOthersWhileNotified) {
    Signal<int> signal;
    std::vector<int> calls;
    Subscription a, b, c;
    a = signal.subscribe([&](int v) {
        calls.push_back(1);
        a.cancel();
        b.cancel();
        c = signal.subscribe([&](int) { calls.push_back(3); });
        (void)v;
    });
    b = signal.subscribe([&](int) { calls.push_back(2); });
    signal.emit(0);
    signal.emit(0);
    // The first emit reaches only the first observer: the second is cancelled before its turn, and
    // the one added meanwhile waits for the next emit, which gives the 3.
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST(PublishedTest, SubscriptionOutlivingItsSignalIsHarmless) {
    Subscription s;
    {
        Signal<> sig;
        s = sig.subscribe([] {});
    }
    s.cancel();
    SUCCEED();
}

namespace {
struct Made {
    static inline std::vector<std::string>* log = nullptr;
    std::string name;
    explicit Made(std::string n = "default") : name(std::move(n)) {}
    ~Made() {
        if (log) log->push_back("~" + name);
    }
};
struct Other {
    Other() { SharedInstances::get<Made>(); }  // reaching another shared instance while being made
};
}  // namespace

TEST(SharedInstancesTest, MadeOnceInstalledAndResetNewestFirst) {
    std::vector<std::string> log;
    Made::log = &log;
    SharedInstances::reset();
    SharedInstances::get<Other>();
    auto& m = SharedInstances::get<Made>();
    EXPECT_EQ(&m, &SharedInstances::get<Made>());
    // Installing destroys the previous instance at once, so m dangles from here on and the name is
    // read through a fresh get.
    SharedInstances::install<Made>(std::make_unique<Made>("fake"));
    EXPECT_EQ(log, std::vector<std::string>{"~default"});
    EXPECT_EQ(SharedInstances::get<Made>().name, "fake");
    SharedInstances::reset();
    EXPECT_EQ(log, (std::vector<std::string>{"~default", "~fake"}));
    EXPECT_FALSE(SharedInstances::exists<Made>());
    Made::log = nullptr;
}

TEST(NotificationCenterTest, NamedAndCatchAllObservers) {
    test::TestWorld world;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<std::string> seen;
    // The payload must hold exactly a std::string: any_cast throws on a plain literal's const
    // char*, which is why the posts below build the string explicitly.
    auto a = center.addObserver("vx.changed", [&](const Notice& n) { seen.push_back("a:" + std::any_cast<std::string>(n.payload)); });
    auto all = center.addObserver("", [&](const Notice& n) { seen.push_back("all:" + n.name); });
    center.post("vx.changed", std::string("x"));
    center.post("other");
    a.cancel();
    center.post("vx.changed", std::string("y"));
    EXPECT_EQ(seen, (std::vector<std::string>{"a:x", "all:vx.changed", "all:other", "all:vx.changed"}));
}
