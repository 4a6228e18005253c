#include "protection/adult/vesk_porn_store.h"

#include "adult_test_support.h"
#include "fakes/fake_notifier.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"
#include "platform/boot_clock.h"
#include "platform/calendar.h"
#include "platform/kept_record.h"
#include "platform/paths.h"
#include "platform/shared_instances.h"
#include "platform/preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

using namespace morvane;
using test::FakeFilterBridge;
using test::FakeOwnerCheck;
using test::RecordedEngine;

namespace {
constexpr double kDay = 86400;
}  // namespace

class VeskPornStoreTest : public test::WorldTest {
protected:
    VeskPornStoreTest() : owner(FakeOwnerCheck::install()), bridge(FakeFilterBridge::install()), engine(RecordedEngine::install()) {}

    Preferences& prefs() { return Preferences::standard(); }
    std::optional<bool> storedFlag(const char* key) { return prefs().boolean(key); }
    std::optional<VeskPornConfiguration> stored() {
        auto data = prefs().data(VeskPornStore::key);
        auto json = data ? parseJson(*data) : std::nullopt;
        return json ? VeskPornConfiguration::fromJson(*json) : std::nullopt;
    }
    // The stored commitment, in the settings' value and every place of its kept record alike.
    void storeConfiguration(const VeskPornConfiguration& c) {
        prefs().set(VeskPornStore::key, dumpJsonBytes(c.toJson()));
        KeptRecord record(VeskPornStore::recordKey, VeskPornStore::recordFileName);
        if (!c.protectionIsConfigured()) return record.remove(prefs());
        record.keep(prefs(), VeskPornStore::KeptCommitment{c, prefs().boolean(VeskPornStore::localCommitmentKey).value_or(false)}.encode());
    }
    // A launch with no catalogue in the resources.
    test::ScopedEnv withoutCatalogue() {
        return test::ScopedEnv({{"MORVANE_RESOURCES", world.home().c_str()}});
    }
    // Starts a local commitment, answering the owner check.
    void commit(VeskPornStore& store, VeskPornCommitment length = VeskPornCommitment::thirty) {
        owner.autoAnswer = true;
        store.activate(length);
        world.loop().runPending();
        owner.autoAnswer.reset();
        ASSERT_TRUE(store.isProtectionActive());
    }

    // Whether a log line holds `part`.
    bool loggedPart(std::string_view part) {
        return std::ranges::any_of(world.logs(), [&](const LogEntry& e) { return e.message.find(part) != std::string::npos; });
    }

    FakeOwnerCheck& owner;
    FakeFilterBridge& bridge;
    RecordedEngine& engine;
};

TEST_F(VeskPornStoreTest, RemainingDaysRoundUp) {
    VeskPornStore store;
    const Date t = world.loop().now();
    const std::pair<double, std::int64_t> cases[] = {{1, 1}, {kDay, 1}, {kDay + 0.5, 2}, {0, 0}, {-5, 0}, {10 * kDay + 1, 11}};
    for (auto& [left, days] : cases) {
        store.configuration = VeskPornConfiguration(t - 100, t + left, 30, {}, std::nullopt);
        EXPECT_EQ(store.remainingDays(), days) << left;
        EXPECT_EQ(store.canDeactivate(), left <= 0) << left;
    }
    store.configuration = VeskPornConfiguration();
    EXPECT_EQ(store.remainingTime(), 0);
    EXPECT_FALSE(store.canDeactivate());
}

// Every path of activate: what the owner is asked, what the user reads and what stays on afterwards.
TEST_F(VeskPornStoreTest, ActivateGuardsAndErrors) {
    struct Case {
        const char* name;
        bool ownerAvailable;
        std::optional<bool> ownerAnswer;  // none: never asked
        bool filterReady;
        std::optional<std::string> filterError;
        bool temporaryBefore;
        std::optional<std::string> error;
        bool committed, local, temporaryAfter;
    };
    const std::string filterFailure = "The filter said no.";
    const Case cases[] = {
        {"no owner check", false, std::nullopt, false, std::nullopt, true,
         "Your password is required to confirm this commitment.", false, false, true},
        {"cancelled", true, false, false, std::nullopt, true, "Password authentication was not completed.", false, false, true},
        {"local", true, true, false, std::nullopt, true, std::nullopt, true, true, false},
        {"filter", true, true, true, std::nullopt, true, std::nullopt, true, false, false},
        {"filter refuses", true, true, true, filterFailure, true, filterFailure, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestWorld inner;
        auto& owner = FakeOwnerCheck::install();
        auto& bridge = FakeFilterBridge::install();
        auto& engine = RecordedEngine::install();
        owner.available = c.ownerAvailable;
        owner.autoAnswer = c.ownerAnswer;
        if (c.filterReady) bridge.makeReady();
        bridge.activateError = c.filterError;
        VeskPornStore store;
        if (c.temporaryBefore) store.enableTemporaryProtection();
        inner.loop().runPending();

        bool done = false;
        store.activate(VeskPornCommitment::ninety, [&] { done = true; });
        EXPECT_TRUE(store.isWorking.get() || done);
        inner.loop().runPending();
        EXPECT_TRUE(done);
        EXPECT_FALSE(store.isWorking.get());
        EXPECT_EQ(owner.reasons, c.ownerAnswer ? std::vector<std::string>{"Confirm a 90-day Vesk Porn commitment."}
                                               : std::vector<std::string>{});
        EXPECT_EQ(store.lastError.get(), c.error);
        EXPECT_EQ(store.isProtectionActive(), c.committed);
        EXPECT_EQ(store.isLocalCommitmentActive.get(), c.local);
        EXPECT_EQ(store.isTemporaryProtectionActive.get(), c.temporaryAfter);
        EXPECT_EQ(Preferences::standard().boolean(VeskPornStore::temporaryProtectionKey).value_or(false), c.temporaryAfter);
        EXPECT_EQ(Preferences::standard().boolean(VeskPornStore::localCommitmentKey).value_or(false), c.local);
        EXPECT_EQ(engine.engine.has_value(), c.local || c.temporaryAfter) << "the monitor runs for local protection only";
        if (c.committed) {
            EXPECT_EQ(store.configuration.get().commitmentDays, 90);
            EXPECT_EQ(*store.configuration.get().activatedAt, inner.loop().now());
            EXPECT_EQ(store.configuration.get().lastObservedDate, store.configuration.get().activatedAt);
        }
    }
}

// A second activate while one is under way, or while a commitment runs, changes nothing, the error
// included; a missing catalogue is said before anyone is asked.
TEST_F(VeskPornStoreTest, ActivateIgnoresRepeatsAndNeedsTheCatalogue) {
    VeskPornStore store;
    store.activate(VeskPornCommitment::thirty);
    EXPECT_TRUE(owner.isAsking());
    store.lastError = "earlier";
    store.activate(VeskPornCommitment::oneYear);
    EXPECT_EQ(owner.reasons.size(), 1u);
    EXPECT_EQ(store.lastError.get(), "earlier");
    owner.answer(true);
    store.activate(VeskPornCommitment::oneYear);
    EXPECT_EQ(owner.reasons.size(), 1u);
    EXPECT_EQ(store.configuration.get().commitmentDays, 30);

    test::TestWorld inner;
    auto& innerOwner = FakeOwnerCheck::install();
    auto env = withoutCatalogue();
    VeskPornStore bare;
    bare.activate(VeskPornCommitment::thirty);
    EXPECT_EQ(bare.lastError.get(), "The bundled protection catalog is missing.");
    EXPECT_TRUE(innerOwner.reasons.empty());
    EXPECT_FALSE(bare.isWorking.get());
    bare.enableTemporaryProtection();
    EXPECT_FALSE(bare.isTemporaryProtectionActive.get());
    EXPECT_EQ(bare.lastError.get(), "The bundled protection catalog is missing.");
}

// The dates are stored, and isProtectionActive turns true, in the very turn the owner confirmed; so do
// the flags, and each change is published.
TEST_F(VeskPornStoreTest, CommitmentIsStoredInTheSameTurn) {
    VeskPornStore store;
    int configurationChanges = 0;
    auto watch = store.configuration.sink([&](const VeskPornConfiguration&) { ++configurationChanges; });
    store.activate(VeskPornCommitment::thirty);
    ASSERT_TRUE(owner.isAsking());
    EXPECT_FALSE(store.isProtectionActive());
    owner.answer(true);
    EXPECT_TRUE(store.isProtectionActive());
    EXPECT_EQ(stored(), store.configuration.get());
    EXPECT_EQ(storedFlag(VeskPornStore::localCommitmentKey), true);
    EXPECT_EQ(configurationChanges, 2);

    VeskPornStore relaunched;
    EXPECT_TRUE(relaunched.isProtectionActive());
    EXPECT_TRUE(relaunched.isLocalCommitmentActive.get());
}

// Ending before the unlock date is refused without asking anybody; once the clock has passed it, the owner
// is asked and the commitment ends in that turn, the monitor stopped, the length and domains kept.
TEST_F(VeskPornStoreTest, DeactivateOnlyAfterTheUnlockDate) {
    VeskPornStore store;
    store.addCustomDomain("mine.example");
    commit(store);
    owner.reasons.clear();
    store.deactivate();
    EXPECT_EQ(store.lastError.get(), "This commitment cannot be disabled before its unlock date.");
    EXPECT_TRUE(owner.reasons.empty());
    EXPECT_FALSE(store.isWorking.get());

    world.advance(30 * kDay - 60);
    EXPECT_FALSE(store.canDeactivate());
    world.advance(60);
    EXPECT_TRUE(store.canDeactivate()) << "at the first tick at or after the unlock date";
    EXPECT_TRUE(store.isProtectionActive()) << "passing the date ends nothing by itself";

    store.deactivate();
    EXPECT_TRUE(store.isWorking.get());
    EXPECT_EQ(owner.reasons, std::vector<std::string>{"Confirm that you want to disable Vesk Porn."});
    EXPECT_FALSE(store.lastError.get());
    owner.answer(false);
    EXPECT_EQ(store.lastError.get(), "Password authentication was not completed.");
    EXPECT_TRUE(store.isProtectionActive());

    store.deactivate();
    owner.answer(true);
    EXPECT_FALSE(store.isProtectionActive());
    EXPECT_FALSE(store.isLocalCommitmentActive.get());
    EXPECT_EQ(storedFlag(VeskPornStore::localCommitmentKey), false);
    EXPECT_FALSE(engine.engine) << "the monitor stopped";
    EXPECT_EQ(stored()->commitmentDays, 30);
    EXPECT_EQ(stored()->customDomains, std::vector<std::string>{"mine.example"});
    EXPECT_FALSE(stored()->lastObservedDate);
}

// A commitment handed to the filter is held by it only once its notice says so. Until then (a minute at
// most) the activation waits and the local monitor blocks, the temporary protection's going on as it was;
// afterwards, without the notice, the commitment is said not held by the filter, with why, and the local
// monitor goes on. The notice, when it comes, ends that at the next clock reading; a relaunch without it (the
// filter stopped) says so at once.
TEST_F(VeskPornStoreTest, AFilterCommitmentIsHeldOnlyOnceTheFilterSaysSo) {
    using Shortfall = VeskPornStore::FilterShortfall;
    bridge.makeReady();
    bridge.takesCommitments = false;
    VeskPornStore store;
    store.enableTemporaryProtection();
    world.loop().runPending();
    const int handOvers = engine.handOvers;
    owner.autoAnswer = true;
    bool done = false;
    store.activate(VeskPornCommitment::thirty, [&] { done = true; });
    world.loop().runPending();
    ASSERT_TRUE(store.isProtectionActive());
    EXPECT_FALSE(store.isLocalCommitmentActive.get());
    EXPECT_FALSE(store.isTemporaryProtectionActive.get());
    EXPECT_FALSE(done);
    EXPECT_TRUE(store.isWorking.get());
    EXPECT_EQ(store.filterShortfall.get(), (Shortfall{world.loop().now() + VeskPornStore::filterTakeoverDeadline, ""}));
    EXPECT_TRUE(engine.engine);
    EXPECT_EQ(engine.handOvers, handOvers) << "the monitor goes on as it was";

    world.advance(VeskPornStore::filterTakeoverDeadline - 1);
    EXPECT_FALSE(done);
    bridge.cannotRead = "morvane-filter cannot read your settings: ~/.config is a symbolic link to /tmp/dots.";
    world.advance(1);
    EXPECT_TRUE(done);
    EXPECT_FALSE(store.isWorking.get());
    EXPECT_EQ(store.filterShortfall.get(), (Shortfall{std::nullopt, *bridge.cannotRead}));
    EXPECT_TRUE(store.isProtectionActive());
    EXPECT_TRUE(engine.engine) << "the local monitor goes on";
    EXPECT_TRUE(loggedPart("the content filter does not hold the commitment, and the local browser engine enforces it "
                           "meanwhile: morvane-filter cannot read your settings"));

    bridge.notice = NativeWebsiteBlockerService::FilterNotice{store.configuration.get().unlockDate};
    world.advance(VeskPornStore::clockInterval);
    EXPECT_FALSE(store.filterShortfall.get());
    EXPECT_FALSE(engine.engine) << "the filter holds it: the local monitor stopped";

    bridge.notice.reset();
    bridge.cannotRead.reset();
    VeskPornStore relaunched;
    world.loop().runPending();
    ASSERT_TRUE(relaunched.filterShortfall.get());
    EXPECT_FALSE(relaunched.filterShortfall.get()->awaitedUntil);
    EXPECT_NE(relaunched.filterShortfall.get()->why.find("has not said that it holds this commitment"), std::string::npos);
    EXPECT_TRUE(engine.engine);
}

// A commitment held by the filter stays when the filter cannot be switched off.
TEST_F(VeskPornStoreTest, FilterCommitmentStaysWhenTheFilterCannotStop) {
    bridge.makeReady();
    {
        VeskPornStore store;
        commit(store);
        EXPECT_FALSE(store.isLocalCommitmentActive.get());
    }
    // Launched again after its date (a month of the two-second look at the filter's files is not run through),
    // the filter's notice taken down.
    const Date t = world.loop().now();
    storeConfiguration(VeskPornConfiguration(t - 31 * kDay, t - kDay, 30, {}, t - kDay));
    bridge.notice.reset();
    VeskPornStore store;
    ASSERT_TRUE(store.canDeactivate());
    bridge.deactivateError = "Still on.";
    owner.autoAnswer = true;
    store.deactivate();
    world.loop().runPending();
    EXPECT_EQ(store.lastError.get(), "Still on.");
    EXPECT_TRUE(store.isProtectionActive());
    bridge.deactivateError.reset();
    store.deactivate();
    world.loop().runPending();
    EXPECT_FALSE(store.isProtectionActive());
    EXPECT_EQ(bridge.deactivations, 2);
}

// A wall clock set back a day gains the commitment less than the observation step, not a day.
TEST_F(VeskPornStoreTest, ClockSetBackGainsLessThanTenMinutes) {
    VeskPornStore store;
    commit(store);
    world.advance(3 * 3600 + 250);
    const double before = store.remainingTime();
    world.loop().setWallClock(world.loop().now() - kDay);
    world.advance(VeskPornStore::clockInterval);
    const double after = store.remainingTime();
    EXPECT_GT(after, before - VeskPornStore::clockInterval);
    EXPECT_LT(after - before, VeskPornStore::observationStep);
    EXPECT_EQ(store.effectiveNow(), *store.configuration.get().lastObservedDate);
}

// Within one boot a wall clock moved forward (a month, by an administrator) counts only as far as the boot's
// own clock advanced, and ten minutes: the commitment does not complete, in this process or the next. Real
// time still completes it at its date, and so does a month that passed while the machine was off.
TEST_F(VeskPornStoreTest, ClockMovedForwardGainsLessThanTenMinutesWithinOneBoot) {
    VeskPornStore store;
    commit(store);
    world.advance(3 * 3600 + 250);
    const double before = store.remainingTime();
    world.loop().setWallClock(world.loop().now() + 31 * kDay);
    world.advance(VeskPornStore::clockInterval);
    EXPECT_FALSE(store.canDeactivate());
    EXPECT_GE(store.remainingTime(), before - VeskPornStore::clockInterval - VeskPornStore::observationStep);
    EXPECT_EQ(stored()->lastObservedBootID, "virtual");

    VeskPornStore relaunched;
    EXPECT_FALSE(relaunched.canDeactivate());
    EXPECT_EQ(relaunched.remainingDays(), 30);
    world.advance(30 * kDay);
    EXPECT_TRUE(relaunched.canDeactivate()) << "real time passed";

    struct AnotherBoot : BootClock {
        std::optional<BootInstant> read() const override { return BootInstant{"another boot", 40, RunLoop::main().now()}; }
    };
    storeConfiguration(VeskPornConfiguration(world.loop().now() - kDay, world.loop().now() + 29 * kDay, 30, {}, world.loop().now(),
                                             "virtual", world.loop().uptime()));
    world.loop().setWallClock(world.loop().now() + 31 * kDay);
    SharedInstances::install<BootClock>(std::make_unique<AnotherBoot>());
    VeskPornStore rebooted;
    EXPECT_TRUE(rebooted.canDeactivate()) << "the machine was off for a month";
    EXPECT_EQ(stored()->lastObservedBootID, "another boot");
}

namespace {
// The kernel's clocks, as the application reads them by its own system call, while this process's wall clock
// (the C library's, which the run loop reads) is moved by a library preloaded into it: the system's wall
// clock stays `moved` seconds behind it. The boot can be another one, begun `sinceBoot` seconds ago.
struct PreloadedClock : BootClock {
    double moved = 0;
    std::string bootID = "virtual";
    std::optional<double> sinceBoot;
    bool readable = true;
    std::optional<BootInstant> read() const override {
        if (!readable) return std::nullopt;
        return BootInstant{bootID, sinceBoot.value_or(RunLoop::main().uptime()), RunLoop::main().now() - moved};
    }
};
}  // namespace

// A clock moved for this process alone (faketime a month ahead) is held against the system's, in the same
// boot and after a reboot: the store counts by the system's clock, saves no observation while the two
// disagree (the log says why), and the next plain launch finds the commitment where it was. A process that
// cannot read the system's clocks counts no further than the last observation and saves none either.
TEST_F(VeskPornStoreTest, AClockMovedForThisProcessAloneIsNotTrusted) {
    auto& clock = SharedInstances::install<BootClock>(std::make_unique<PreloadedClock>());
    {
        VeskPornStore store;
        commit(store);
    }
    world.advance(3 * 3600);
    const auto saved = stored();
    const Date real = world.loop().now();
    auto underFaketime = [&] {
        clock.moved = 31 * kDay;
        world.loop().setWallClock(real + 31 * kDay);
    };
    auto plain = [&] {
        clock.moved = 0;
        world.loop().setWallClock(real);
    };
    struct Launch {
        const char* name;
        std::string bootID;
        std::optional<double> sinceBoot;
    } launches[] = {{"in the same boot", "virtual", std::nullopt},
                    {"after a reboot", "another boot", 600},
                    {"with the boot id faked", "faked", std::nullopt}};
    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.name);
        clock.bootID = launch.bootID;
        clock.sinceBoot = launch.sinceBoot;
        underFaketime();
        {
            VeskPornStore faked;
            world.advance(VeskPornStore::clockInterval);
            EXPECT_FALSE(faked.canDeactivate());
            EXPECT_EQ(faked.remainingDays(), 30);
            EXPECT_LT(std::fabs(faked.now.get() - world.loop().now() + 31 * kDay), 1) << "the system's clock counts";
            EXPECT_EQ(stored(), saved) << "nothing saved while the clocks disagree";
        }
        EXPECT_TRUE(loggedPart("but the system's reads"));
        plain();
        VeskPornStore relaunched;
        EXPECT_FALSE(relaunched.canDeactivate());
        EXPECT_EQ(relaunched.remainingDays(), 30);
        storeConfiguration(*saved);
    }

    clock.bootID = "virtual";
    clock.sinceBoot.reset();
    clock.readable = false;
    underFaketime();
    VeskPornStore blind;
    world.advance(VeskPornStore::clockInterval);
    EXPECT_FALSE(blind.canDeactivate());
    EXPECT_EQ(blind.effectiveNow(), *saved->lastObservedDate);
    EXPECT_EQ(stored(), saved);
    EXPECT_TRUE(loggedPart("the system's clocks cannot be read"));
}

namespace {
// The one virtual boot's clock, read shifted: a process in a time namespace reads CLOCK_BOOTTIME so.
struct ShiftedBootClock : BootClock {
    double shift = 0;
    std::optional<BootInstant> read() const override {
        return BootInstant{"virtual", RunLoop::main().uptime() + shift, RunLoop::main().now()};
    }
};
}  // namespace

// Launched with the boot clock and the system's wall clock moved a month ahead together (a time namespace and
// an administrator), a process cannot tell and records what it sees. The next launch finds that observation
// a month ahead of the system's clock, which no observation of this computer's clock can be: it is not
// believed (the log says why), the commitment counts by the real clock again, and real time still completes
// it. An observation only a boot clock ahead of the real one made (the wall clock as it is) is not trusted
// either: the real boot clock never goes back.
TEST_F(VeskPornStoreTest, ABootClockLowerThanTheSavedOneInTheSameBootIsNotTrusted) {
    auto& boot = SharedInstances::install<BootClock>(std::make_unique<ShiftedBootClock>());
    {
        VeskPornStore store;
        commit(store);
    }
    world.advance(3600);
    const Date real = world.loop().now();
    boot.shift = 31 * kDay;
    world.loop().setWallClock(real + 31 * kDay);
    {
        VeskPornStore faked;
        EXPECT_TRUE(faked.canDeactivate()) << "both of its clocks agree on the month";
    }
    boot.shift = 0;
    world.loop().setWallClock(real);
    world.advance(60);
    VeskPornStore relaunched;
    EXPECT_FALSE(relaunched.canDeactivate());
    EXPECT_EQ(relaunched.remainingDays(), 30);
    EXPECT_EQ(relaunched.effectiveNow(), world.loop().now());
    EXPECT_EQ(stored()->lastObservedDate, world.loop().now()) << "measured from the real clock from now on";
    EXPECT_TRUE(loggedPart("lies more than ten minutes ahead of the system's clock"));
    world.advance(30 * kDay);
    EXPECT_TRUE(relaunched.canDeactivate()) << "real time passed";

    // The boot clock alone.
    const Date restart = world.loop().now();
    storeConfiguration(VeskPornConfiguration(restart - kDay, restart + 29 * kDay, 30, {}, restart - 60, "virtual",
                                             world.loop().uptime() + 31 * kDay));
    VeskPornStore again;
    EXPECT_FALSE(again.canDeactivate());
    EXPECT_LE(again.effectiveNow(), restart) << "counted no further than the earlier observation";
    EXPECT_TRUE(std::ranges::any_of(world.logs(), [](const LogEntry& e) {
        return e.message.starts_with("the boot clock reads ") && e.message.find("is not trusted") != std::string::npos;
    }));
}

// While the filter's notice stands the commitment is not complete, whatever this process's clock says: the
// later of the two dates counts, a day at least is left, and turning it off is refused without asking. Once
// the filter takes its notice down, the store's own date decides again at its next reading.
TEST_F(VeskPornStoreTest, TheFiltersNoticeKeepsACommitmentLocked) {
    const Date t = world.loop().now();
    storeConfiguration(VeskPornConfiguration(t - 31 * kDay, t - kDay, 30, {}, t));
    bridge.notice = NativeWebsiteBlockerService::FilterNotice{t + 2 * kDay + 60};
    VeskPornStore store;
    EXPECT_EQ(store.effectiveUnlockDate(), t + 2 * kDay + 60);
    EXPECT_FALSE(store.canDeactivate());
    EXPECT_EQ(store.remainingDays(), 3);
    store.deactivate();
    EXPECT_EQ(store.lastError.get(), "This commitment cannot be disabled before its unlock date.");
    EXPECT_TRUE(owner.reasons.empty());

    bridge.notice = NativeWebsiteBlockerService::FilterNotice{};  // there, but its date unreadable
    world.advance(VeskPornStore::clockInterval);
    EXPECT_FALSE(store.canDeactivate());
    EXPECT_EQ(store.remainingDays(), 1);
    bridge.notice.reset();
    EXPECT_FALSE(store.canDeactivate()) << "read with the clock";
    world.advance(VeskPornStore::clockInterval);
    EXPECT_TRUE(store.canDeactivate());
}

// A launch that finds no commitment in the preferences while the filter's notice stands keeps the one the
// filter holds, until its date, as held by the filter; the shortest length that has begun by now gives its
// start.
TEST_F(VeskPornStoreTest, ACommitmentOnlyTheFilterStillHoldsIsKept) {
    const Date t = world.loop().now();
    prefs().set(VeskPornStore::localCommitmentKey, true);
    bridge.notice = NativeWebsiteBlockerService::FilterNotice{t + 20 * kDay};
    VeskPornStore store;
    ASSERT_TRUE(store.isProtectionActive());
    EXPECT_FALSE(store.isLocalCommitmentActive.get());
    EXPECT_EQ(storedFlag(VeskPornStore::localCommitmentKey), false);
    const auto& c = store.configuration.get();
    EXPECT_EQ(c.unlockDate, t + 20 * kDay);
    EXPECT_EQ(c.commitmentDays, 30);
    EXPECT_EQ(c.activatedAt, Calendar::current().addingDays(t + 20 * kDay, -30));
    EXPECT_EQ(stored(), c);
    EXPECT_EQ(store.remainingDays(), 20);
}

// While the filter holds a commitment the store has its files looked at every two seconds, with the unlock
// date the filter keeps; a relaunch goes on looking. A local commitment, or one that ended, has none looked at.
TEST_F(VeskPornStoreTest, AFilterCommitmentHasTheFiltersFilesKept) {
    bridge.makeReady();
    {
        VeskPornStore store;
        commit(store);
        const auto unlock = store.configuration.get().unlockDate;
        EXPECT_EQ(bridge.activatedUntil, unlock) << "handed over with the payload";
        EXPECT_EQ(bridge.looks, 0);
        world.advance(VeskPornStore::filterFilesInterval);
        EXPECT_EQ(bridge.looks, 1);
        EXPECT_EQ(bridge.lookedUntil, unlock);
    }
    {
        VeskPornStore relaunched;
        world.advance(VeskPornStore::filterFilesInterval);
        EXPECT_EQ(bridge.looks, 2);
    }
    // Launched again after its date (the filter's notice down), it looks until the commitment is switched off.
    const Date t = world.loop().now();
    storeConfiguration(VeskPornConfiguration(t - 31 * kDay, t - kDay, 30, {}, t - kDay));
    bridge.notice.reset();
    VeskPornStore ended;
    world.advance(VeskPornStore::filterFilesInterval);
    EXPECT_EQ(bridge.looks, 3);
    owner.autoAnswer = true;
    ended.deactivate();
    world.loop().runPending();
    ASSERT_FALSE(ended.isProtectionActive());
    const int looks = bridge.looks;
    world.advance(10 * VeskPornStore::filterFilesInterval);
    EXPECT_EQ(bridge.looks, looks);

    prefs().set(VeskPornStore::localCommitmentKey, true);
    storeConfiguration(VeskPornConfiguration(world.loop().now(), world.loop().now() + kDay, 30, {}, std::nullopt));
    VeskPornStore local;
    world.advance(10 * VeskPornStore::filterFilesInterval);
    EXPECT_EQ(bridge.looks, looks);
}

// A damaged commitment is never dropped in silence: it keeps what can be read, the unlock date first (failing
// that it stays on for the longest term from its start), the local flag stays and with it the guardian, the
// stored value is kept aside, and the commitment as read is stored. An unlock date beyond the longest term
// from its start is brought back to it; a damaged record without a commitment keeps its personal domains.
TEST_F(VeskPornStoreTest, ADamagedCommitmentKeepsWhatCanBeRead) {
    const Date t = world.loop().now();
    const Date start = t - 10 * kDay;
    const Date unlock = Calendar::current().addingDays(start, 90);
    const Date longest = Calendar::current().addingDays(start, 365);
    Json whole = VeskPornConfiguration(start, unlock, 90, {"a.example", "b.example"}, t - 60).toJson();
    auto with = [&whole](const char* key, Json value) {
        Json j = whole;
        j[key] = std::move(value);
        return dumpJson(j);
    };
    const std::string text = dumpJson(whole);
    const std::string cut = text.substr(0, text.find("b.exam") + 6);
    struct Case {
        const char* what;
        std::string stored;
        std::optional<Date> unlockAfter;
        std::int64_t days;
        std::vector<std::string> domains;
    };
    const Case cases[] = {
        {"commitmentDays as text", with("commitmentDays", "90"), unlock, 90, {"a.example", "b.example"}},
        {"a domain as a number", with("customDomains", Json::array({"a.example", 7, "b.example"})), unlock, 90, {"a.example", "b.example"}},
        {"cut short", cut, longest, 90, {"a.example"}},
        {"an unlock date of 1e308", with("unlockDate", 1e308), longest, 90, {"a.example", "b.example"}},
        {"the unlock date as text", with("unlockDate", "soon"), longest, 90, {"a.example", "b.example"}},
        {"no length, no unlock date", [&] {
             Json j = whole;
             j["commitmentDays"] = true;
             j["unlockDate"] = "soon";
             return dumpJson(j);
         }(), longest, 365,
         {"a.example", "b.example"}},
        {"no commitment, a bad length", R"({"commitmentDays": "x", "customDomains": ["a.example", null]})", std::nullopt, 30, {"a.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestWorld inner(t);
        FakeOwnerCheck::install();
        FakeFilterBridge::install();
        RecordedEngine::install();
        auto& prefs = Preferences::standard();
        prefs.set(VeskPornStore::localCommitmentKey, c.unlockAfter.has_value());
        prefs.set(VeskPornStore::key, bytesOf(c.stored));
        VeskPornStore store;
        const auto& loaded = store.configuration.get();
        EXPECT_EQ(store.isProtectionActive(), c.unlockAfter.has_value());
        EXPECT_EQ(loaded.unlockDate, c.unlockAfter);
        if (c.unlockAfter) {
            EXPECT_EQ(loaded.activatedAt, start);
            EXPECT_FALSE(store.canDeactivate());
        }
        EXPECT_EQ(loaded.commitmentDays, c.days);
        EXPECT_EQ(loaded.customDomains, c.domains);
        EXPECT_EQ(prefs.boolean(VeskPornStore::localCommitmentKey), c.unlockAfter.has_value());
        EXPECT_EQ(prefs.data(std::string(VeskPornStore::key) + "_unreadable"), bytesOf(c.stored));
        if (c.unlockAfter) {
            EXPECT_EQ(stored(), loaded) << "the commitment as read is stored";
        }
    }
}

// A damaged preferences file does not end a commitment in silence. A 30-day commitment made with the
// password is there at the next launch, local and enforced, when the file was cut three bytes short, had
// 1e400 put in place of a value (the record's, the local flag's, the module list's) or inside the record's,
// or a byte-order mark before it; the damaged file is listed for the user's notice. The kept record's files
// keep its date.
TEST(VeskPornStoreDamagedFileTest, ACommitmentSurvivesADamagedPreferencesFile) {
    const Date t = test::defaultStart();
    // The value of one key (one key a line) replaced.
    auto replaced = [](std::string text, const std::string& key, const std::string& value) {
        const std::size_t from = text.find("\"" + key + "\": ") + key.size() + 4;
        std::size_t end = text.find('\n', from);
        if (text[end - 1] == ',') --end;
        text.replace(from, end - from, value);
        return text;
    };
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;
        bool told;
        bool exactDate;  // false: the date went with every record, and the longest term from its start holds
    } cases[] = {
        {"cut three bytes short", [](const std::string& f) { return f.substr(0, f.size() - 3); }, true, true},
        {"1e400 for the record", [&](const std::string& f) { return replaced(f, VeskPornStore::key, "1e400"); }, true, true},
        {"1e400 for the record and its kept copy in the settings", [&](const std::string& f) {
             return replaced(replaced(f, VeskPornStore::key, "1e400"), VeskPornStore::recordKey, "1e400");
         }, true, true},
        {"1e400 inside the record", [](const std::string& f) {
             std::string text = f;
             text.insert(text.find("{", text.find(VeskPornStore::key)) + 1, "\"x\":1e400,");
             return text;
         }, true, true},
        {"1e400 for the local flag", [&](const std::string& f) { return replaced(f, VeskPornStore::localCommitmentKey, "1e400"); }, true, true},
        {"1e400 for the modules", [&](const std::string& f) { return replaced(f, "vx_enabledModules", "1e400"); }, true, true},
        {"a byte-order mark", [](const std::string& f) { return "\xEF\xBB\xBF" + f; }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestWorld inner(t);
        Preferences::useMemoryStorage(false);
        auto install = [] {
            auto& owner = FakeOwnerCheck::install();
            owner.autoAnswer = true;
            FakeFilterBridge::install();
            return &RecordedEngine::install();
        };
        install();
        std::optional<Date> unlock;
        std::filesystem::path file;
        {
            VeskPornStore store;
            store.activate(VeskPornCommitment::thirty);
            inner.loop().runPending();
            ASSERT_TRUE(store.isLocalCommitmentActive.get());
            unlock = store.configuration.get().unlockDate;
            Preferences::standard().set("vx_enabledModules", StringList{"schedule", "veskPorn"});
            Preferences::standard().set("vx_zoom", std::int64_t{3});  // the file ends in a number
            Preferences::standard().synchronize();
            file = Preferences::standard().file();
        }
        const std::string text = test::readFile(file);
        SharedInstances::reset();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.damage(text);
        auto* engine = install();

        VeskPornStore relaunched;
        inner.loop().runPending();
        EXPECT_TRUE(relaunched.isProtectionActive());
        EXPECT_TRUE(relaunched.isLocalCommitmentActive.get());
        if (c.exactDate) EXPECT_EQ(relaunched.configuration.get().unlockDate, unlock);
        else EXPECT_EQ(relaunched.configuration.get().unlockDate, Calendar::current().addingDays(t, 365));
        EXPECT_FALSE(relaunched.canDeactivate());
        EXPECT_TRUE(engine->engine.has_value()) << "the local monitor enforces it";
        EXPECT_EQ(Preferences::damagedFiles().size(), c.told ? 1u : 0u);
    }
}

// Thirty calendar days across the change to summer time are an hour short of 30 × 86400 s.
TEST(VeskPornStoreCalendarTest, UnlockDateCountsCalendarDays) {
    test::TestWorld world(Calendar::inTimeZone("Europe/Berlin").date(2026, 3, 20, 12, 0), "Europe/Berlin");
    auto& owner = FakeOwnerCheck::install();
    FakeFilterBridge::install();
    RecordedEngine::install();
    owner.autoAnswer = true;
    VeskPornStore store;
    store.activate(VeskPornCommitment::thirty);
    world.loop().runPending();
    const auto& c = store.configuration.get();
    ASSERT_TRUE(c.protectionIsConfigured());
    EXPECT_EQ(*c.unlockDate - *c.activatedAt, 30 * kDay - 3600);
    EXPECT_EQ(Calendar::current().hour(*c.unlockDate), 12);
}

// A launch restores what was stored: the local commitment flag, with a commitment or alone (which then keeps
// one), a temporary protection only with the catalogue. A local commitment without the catalogue still blocks the personal
// domains and says what is missing.
TEST_F(VeskPornStoreTest, LaunchRestoresAndCopesWithAMissingCatalogue) {
    const Date t = world.loop().now();
    const VeskPornConfiguration committed(t - kDay, t + kDay, 30, {"mine.example"}, t - 60);
    struct Case {
        const char* name;
        bool catalogue;
        bool temporary, local, configured;
        bool temporaryAfter, localAfter;
        bool monitoring;
        std::optional<std::string> error;
    };
    const std::string missing = "The bundled protection catalog is missing.";
    const Case cases[] = {
        {"temporary", true, true, false, false, true, false, true, std::nullopt},
        {"temporary, no catalogue", false, true, false, false, false, false, false, std::nullopt},
        // The flag alone still says a local commitment runs: it is kept, for the longest term from now.
        {"the local flag alone", true, false, true, false, false, true, true, std::nullopt},
        {"local commitment", true, false, true, true, false, true, true, std::nullopt},
        {"local commitment, no catalogue", false, false, true, true, false, true, true, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestWorld inner(t);
        FakeOwnerCheck::install();
        FakeFilterBridge::install();
        auto& engine = RecordedEngine::install();
        auto& prefs = Preferences::standard();
        prefs.set(VeskPornStore::temporaryProtectionKey, c.temporary);
        prefs.set(VeskPornStore::localCommitmentKey, c.local);
        prefs.set(VeskPornStore::key, dumpJsonBytes((c.configured ? committed : VeskPornConfiguration({}, {}, 30, {"mine.example"}, {})).toJson()));
        std::optional<test::ScopedEnv> env;
        if (!c.catalogue) env.emplace(std::initializer_list<std::pair<const char*, const char*>>{{"MORVANE_RESOURCES", inner.home().c_str()}});
        VeskPornStore store;
        inner.loop().runPending();
        EXPECT_EQ(store.isTemporaryProtectionActive.get(), c.temporaryAfter);
        EXPECT_EQ(prefs.boolean(VeskPornStore::temporaryProtectionKey), c.temporaryAfter);
        EXPECT_EQ(store.isLocalCommitmentActive.get(), c.localAfter);
        EXPECT_EQ(prefs.boolean(VeskPornStore::localCommitmentKey), c.localAfter);
        EXPECT_EQ(engine.engine.has_value(), c.monitoring);
        if (c.monitoring) {
            EXPECT_TRUE(engine.engine->contains("mine.example"));
            EXPECT_EQ(engine.engine->count() == 1, !c.catalogue);
        }
        EXPECT_EQ(store.lastError.get(), c.error);
    }

    // An unreadable record loads as the defaults, is kept aside and is not written over at launch.
    prefs().set(VeskPornStore::key, Bytes{'{', '}'});
    VeskPornStore store;
    EXPECT_EQ(store.configuration.get(), VeskPornConfiguration());
    EXPECT_EQ(prefs().data(VeskPornStore::key), (Bytes{'{', '}'}));
    EXPECT_EQ(prefs().data(std::string(VeskPornStore::key) + "_unreadable"), (Bytes{'{', '}'}));
}

TEST_F(VeskPornStoreTest, TemporaryProtectionStartsAndStopsTheMonitor) {
    VeskPornStore store;
    store.enableTemporaryProtection();
    EXPECT_TRUE(store.isTemporaryProtectionActive.get());
    EXPECT_EQ(storedFlag(VeskPornStore::temporaryProtectionKey), true);
    world.loop().runPending();
    ASSERT_TRUE(engine.engine);
    EXPECT_GT(engine.engine->count(), 50000u);
    store.disableTemporaryProtection();
    EXPECT_FALSE(store.isTemporaryProtectionActive.get()) << "before it returns";
    EXPECT_EQ(storedFlag(VeskPornStore::temporaryProtectionKey), false);
    EXPECT_FALSE(engine.engine);
}

TEST_F(VeskPornStoreTest, CleansPersonalDomains) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  HTTPS://www.Example.com:8080/path?q#f  ", "example.com"},
        {"sub.example.co.uk", "sub.example.co.uk"},
        {"user@host.example", "host.example"},
        {"localhost", std::nullopt},
        {"a.", std::nullopt},
        {"a..b.com", std::nullopt},
        {"under_score.com", std::nullopt},
        {"   ", std::nullopt},
        {"# not.a.comment.com", std::nullopt},
        {"0.0.0.0 hosts.example", std::nullopt},
        {"émoji.com", "xn--moji-9oa.com"},  // in the ASCII form browsers resolve
    };
    for (auto& [text, domain] : cases) EXPECT_EQ(VeskPornStore::cleanDomain(text), domain) << text;
}

// Adding works in every state and reaches the running protection; removing is refused during a commitment.
TEST_F(VeskPornStoreTest, PersonalDomainsDuringACommitment) {
    VeskPornStore store;
    EXPECT_FALSE(store.addCustomDomain("nope"));
    EXPECT_EQ(store.lastError.get(), "Enter a valid domain, for example example.com.");
    EXPECT_TRUE(store.addCustomDomain("b.example"));
    EXPECT_FALSE(store.lastError.get());
    EXPECT_TRUE(store.addCustomDomain("www.A.example"));
    EXPECT_FALSE(store.addCustomDomain("https://a.example/x"));
    EXPECT_EQ(store.lastError.get(), "This domain is already in your personal list.");
    EXPECT_EQ(stored()->customDomains, (std::vector<std::string>{"a.example", "b.example"}));
    store.removeCustomDomain("b.example");
    EXPECT_EQ(stored()->customDomains, std::vector<std::string>{"a.example"});

    commit(store);
    EXPECT_TRUE(store.addCustomDomain("c.example"));
    world.loop().runPending();
    EXPECT_TRUE(engine.engine->contains("c.example")) << "the local monitor started again with the new list";
    store.removeCustomDomain("a.example");
    EXPECT_EQ(store.lastError.get(), "Personal domains can only be added while the commitment is active.");
    EXPECT_EQ(stored()->customDomains, (std::vector<std::string>{"a.example", "c.example"}));
}

TEST_F(VeskPornStoreTest, PersonalDomainsArePushedToTheFilter) {
    bridge.makeReady();
    VeskPornStore store;
    commit(store);
    bridge.updateError = "The filter did not take it.";
    EXPECT_TRUE(store.addCustomDomain("d.example")) << "true before the push";
    EXPECT_FALSE(store.lastError.get());
    world.loop().runPending();
    EXPECT_EQ(bridge.updates, std::vector<std::vector<std::string>>{{"d.example"}});
    EXPECT_EQ(bridge.updateDates.back(), store.configuration.get().unlockDate) << "the payload keeps the unlock date";
    EXPECT_EQ(store.lastError.get(), "The filter did not take it.");
    EXPECT_EQ(stored()->customDomains, std::vector<std::string>{"d.example"});
}

// Under a commitment the filter holds, a personal domain counts as taken only once the filter's notice marks
// it: added while the filter cannot read it, it is awaited a minute, then said not taken with why; where the
// filter cannot read the settings that is said at once, with the command that mends it. Taken, it is no
// longer listed. A filter that marks nothing (one older than the application) is said to be so.
TEST_F(VeskPornStoreTest, APersonalDomainIsTakenOnlyOnceTheFiltersNoticeNamesIt) {
    using Untaken = VeskPornStore::UntakenDomains;
    bridge.makeReady();
    VeskPornStore store;
    ASSERT_TRUE(store.addCustomDomain("kept.example"));
    commit(store);
    EXPECT_FALSE(store.untakenDomains.get()) << "handed over with the commitment, and marked";

    bridge.takesDomains = false;
    ASSERT_TRUE(store.addCustomDomain("added.example"));
    world.loop().runPending();
    EXPECT_EQ(store.untakenDomains.get(), (Untaken{{"added.example"}, world.loop().now() + VeskPornStore::filterTakeoverDeadline, ""}));
    world.advance(VeskPornStore::filterTakeoverDeadline);
    ASSERT_TRUE(store.untakenDomains.get());
    EXPECT_FALSE(store.untakenDomains.get()->awaitedUntil);
    EXPECT_NE(store.untakenDomains.get()->why.find("has not said that it holds it: its journal"), std::string::npos);

    bridge.cannotRead = "morvane-filter cannot read your settings: ~/.config/morvane is writable by other users. Run chmod "
                        "go-w ~/.config/morvane in a terminal to mend it.";
    world.advance(VeskPornStore::clockInterval);
    EXPECT_EQ(store.untakenDomains.get(), (Untaken{{"added.example"}, std::nullopt, *bridge.cannotRead}));
    EXPECT_TRUE(loggedPart("morvane-filter holds the commitment without added.example: morvane-filter cannot read"));
    // Another domain added meanwhile is not awaited: the filter cannot read it.
    ASSERT_TRUE(store.addCustomDomain("more.example"));
    EXPECT_EQ(store.untakenDomains.get(), (Untaken{{"added.example", "more.example"}, std::nullopt, *bridge.cannotRead}));

    // Mended: the filter reads the payload again and takes both.
    bridge.cannotRead.reset();
    bridge.notice->domainMarks = store.configuration.get().customDomains;
    world.advance(VeskPornStore::clockInterval);
    EXPECT_FALSE(store.untakenDomains.get());

    bridge.notice->domainMarks.reset();
    world.advance(VeskPornStore::clockInterval);
    ASSERT_TRUE(store.untakenDomains.get());
    EXPECT_EQ(store.untakenDomains.get()->domains.size(), 3u);
    EXPECT_NE(store.untakenDomains.get()->why.find("does not say which personal domains it holds"), std::string::npos);
}

// After a relaunch the bridge refuses updates until a load shows the filter on; the store then hands it the
// personal domains again, and never for a commitment that the local monitor holds.
TEST_F(VeskPornStoreTest, AFilterFoundRunningAfterARelaunchGetsThePersonalDomains) {
    const Date t = world.loop().now();
    storeConfiguration(VeskPornConfiguration(t - kDay, t + 29 * kDay, 30, {"a.example", "b.example"}, std::nullopt));
    auto showEnabled = [&](const char* sessionType) {
        auto s = bridge.status.get();
        s.isEnabledInPreferences = true;
        s.sessionType = sessionType;
        bridge.status = s;
        world.loop().runPending();
    };
    {
        VeskPornStore store;
        showEnabled("vesk-porn");  // the bridge already holds it
        EXPECT_TRUE(bridge.updates.empty());
        showEnabled("idle");
        EXPECT_EQ(bridge.updates, (std::vector<std::vector<std::string>>{{"a.example", "b.example"}}));
    }
    bridge.updates.clear();
    prefs().set(VeskPornStore::localCommitmentKey, true);
    VeskPornStore local;
    showEnabled("idle");
    EXPECT_TRUE(bridge.updates.empty());
}

namespace {

// A catalogue of `lines` domains in a resources folder of its own.
std::filesystem::path writeCatalogue(const std::filesystem::path& folder, int lines) {
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "adult-domains.txt");
    for (int i = 0; i < lines; ++i) out << "adult" << i << ".example\n";
    return folder;
}

}  // namespace

// A commitment keeps to the catalogue and the browser host it was started with, by content: a later launch
// with MORVANE_RESOURCES at an emptied copy (or a copy of the program, which finds nothing beside itself) still
// enforces the catalogue it was started with, from the copy kept beside the records; only when that one is gone
// too does the launch's own count, and then what does not run is said on the page and in one notification,
// never shown as active.
TEST_F(VeskPornStoreTest, AHeldCommitmentKeepsThePartsItStartedWith) {
    auto& notifier = test::FakeNotifier::install();
    const auto host = world.home() / "host";
    std::ofstream(host) << "#!/bin/sh\n";
    std::vector<std::string> linkProblems;
    VeskPornStore::useLocalParts({.browserHost = host, .problems = [&] { return linkProblems; }});
    const auto started = writeCatalogue(world.home() / "started", 3);
    {
        test::ScopedEnv env({{"MORVANE_RESOURCES", started.c_str()}});
        VeskPornStore store;
        commit(store);
    }
    ASSERT_TRUE(stored());
    const auto digest = VeskPornStore::digestOf(started / "adult-domains.txt");
    ASSERT_TRUE(digest);
    EXPECT_EQ(stored()->catalogDigest, digest);
    EXPECT_EQ(stored()->browserHost, std::filesystem::canonical(host).string());
    EXPECT_EQ(stored()->browserHostDigest, VeskPornStore::digestOf(host));
    EXPECT_EQ(VeskPornStore::heldBrowserHost(), std::filesystem::canonical(host));
    for (const auto& copy : VeskPornStore::catalogueCopies(false)) EXPECT_EQ(VeskPornStore::digestOf(copy), digest) << copy;

    const auto emptied = writeCatalogue(world.home() / "emptied", 0);
    test::ScopedEnv env({{"MORVANE_RESOURCES", emptied.c_str()}});
    {
        VeskPornStore store;
        world.loop().runPending();
        EXPECT_EQ(store.catalogCount(), 3);
        ASSERT_TRUE(engine.engine);
        EXPECT_TRUE(engine.engine->contains("adult2.example"));
        EXPECT_TRUE(store.enforcementProblems.get().empty());
        EXPECT_TRUE(notifier.posted.empty());
    }

    // The catalogue it started with is gone, its copies too, and the link cannot be opened: both are said, once.
    std::filesystem::remove_all(started);
    for (const auto& copy : VeskPornStore::catalogueCopies(false)) std::filesystem::remove(copy);
    linkProblems = {"browser tabs cannot be read: /run/x is not a private folder of this user"};
    VeskPornStore store;
    world.loop().runPending();
    EXPECT_EQ(store.catalogCount(), 0);
    const std::vector<std::string> said = {"The protection catalog " + (emptied / "adult-domains.txt").string() + " is empty.",
                                           "Browser tabs cannot be read: /run/x is not a private folder of this user."};
    EXPECT_EQ(store.enforcementProblems.get(), said);
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, VeskPornStore::notEnforcedTitle);
    EXPECT_NE(notifier.posted[0].body.find(said[1]), std::string::npos);
    world.advance(VeskPornStore::clockInterval);
    EXPECT_EQ(notifier.posted.size(), 1u) << "the same problems are not said again";

    // Mended, they go; back again, they are said again.
    linkProblems.clear();
    writeCatalogue(emptied, 2);
    world.advance(VeskPornStore::clockInterval);
    EXPECT_TRUE(store.enforcementProblems.get().empty());
    linkProblems = {"browser tabs cannot be read: the browser host program is missing (/x)"};
    world.advance(VeskPornStore::clockInterval);
    EXPECT_EQ(notifier.posted.size(), 2u);

    // Ending the commitment forgets what it kept to.
    store.configuration.mutate([&](VeskPornConfiguration& c) { c.unlockDate = world.loop().now() - 1; });
    owner.autoAnswer = true;
    store.deactivate();
    world.loop().runPending();
    ASSERT_FALSE(store.isProtectionActive());
    EXPECT_FALSE(stored()->catalogDigest);
    EXPECT_FALSE(stored()->browserHost);
    EXPECT_FALSE(stored()->browserHostDigest);
    for (const auto& copy : VeskPornStore::catalogueCopies(false)) EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
    EXPECT_TRUE(store.enforcementProblems.get().empty());
}

// A commitment from before the places were recorded takes those of its first launch that finds a catalogue
// with lines and the host program; an emptied catalogue is not taken.
TEST_F(VeskPornStoreTest, ACommitmentWithoutPlacesRecordsSoundOnes) {
    const Date t = world.loop().now();
    prefs().set(VeskPornStore::localCommitmentKey, true);
    storeConfiguration(VeskPornConfiguration(t - kDay, t + kDay, 30, {}, t - 60));
    const auto emptied = writeCatalogue(world.home() / "emptied", 0);
    {
        test::ScopedEnv env({{"MORVANE_RESOURCES", emptied.c_str()}});
        VeskPornStore store;
        EXPECT_FALSE(store.configuration.get().catalogDigest);
        EXPECT_FALSE(store.configuration.get().browserHostDigest) << "no host program given";
    }
    const auto sound = writeCatalogue(world.home() / "sound", 5);
    test::ScopedEnv env({{"MORVANE_RESOURCES", sound.c_str()}});
    VeskPornStore store;
    EXPECT_EQ(stored()->catalogDigest, VeskPornStore::digestOf(sound / "adult-domains.txt"));
    EXPECT_EQ(store.catalogCount(), 5);
}

// ---- The kept record -----------------------------------------------------------------------------------------

namespace {

std::vector<std::filesystem::path> recordFiles() {
    const KeptRecord record(VeskPornStore::recordKey, VeskPornStore::recordFileName);
    return {record.copyFile(), record.stateFile()};
}

// A record as the store writes it, with one member changed (none: removed).
std::string editedRecord(const std::string& text, const std::string& member, std::optional<Json> value) {
    Json j = *parseJson(text);
    if (value) j[member] = *value;
    else j.erase(member);
    return dumpJson(j);
}

}  // namespace

// What each form of a record says, and the join of the places: a record that reads whole is taken as it is;
// one that does not keeps a commitment (its date when it can be read, else the longest term), local unless its
// text says otherwise, and counts only where no whole record shows a commitment.
TEST_F(VeskPornStoreTest, KeptRecordFormsAndTheirJoin) {
    const Date t = world.loop().now();
    const Date unlock = t + 20 * kDay;
    const Date longest = Calendar::current().addingDays(t, 365);
    const VeskPornConfiguration running(t - 10 * kDay, unlock, 30, {"a.example", "b.example"}, t - 60);
    const std::string whole = textOf(VeskPornStore::KeptCommitment{running, true}.encode());
    struct Case {
        const char* form;
        std::string text;
        std::optional<Date> unlock;  // none: no commitment
        bool local, damaged;
    };
    const Case cases[] = {
        {"whole", whole, unlock, true, false},
        {"\"local\": false", editedRecord(whole, "local", false), unlock, false, false},
        {"no \"local\"", editedRecord(whole, "local", std::nullopt), unlock, true, true},
        {"\"local\" as text", editedRecord(whole, "local", "no"), unlock, true, true},
        {"no dates", editedRecord(editedRecord(whole, "activatedAt", std::nullopt), "unlockDate", std::nullopt), std::nullopt, true, false},
        {"cut short after its unlock date", whole.substr(0, whole.size() - 1), unlock, true, true},
        {"garbage", "not a record", longest, true, true},
        {"garbage that says \"local\": false", "{\"local\": false, \"unlockDate\": ", longest, false, true},
        {"empty", "", longest, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const auto decoded = VeskPornStore::KeptCommitment::decode(c.text, t);
        EXPECT_EQ(decoded.kept.configuration.unlockDate, c.unlock);
        EXPECT_EQ(decoded.kept.configuration.protectionIsConfigured(), c.unlock.has_value());
        EXPECT_EQ(decoded.kept.local, c.local);
        EXPECT_EQ(decoded.damaged, c.damaged);
    }

    // The join, field by field: the later end with its start and length, every domain, the later
    // observation, local when either is; a commitment over none, whatever the order.
    VeskPornConfiguration shorter(t - 2 * kDay, t + kDay, 90, {"c.example"}, t);
    const VeskPornStore::KeptCommitment a{running, false}, b{shorter, true};
    for (const auto& joined : {VeskPornStore::KeptCommitment::joined(a, b), VeskPornStore::KeptCommitment::joined(b, a)}) {
        EXPECT_EQ(joined.configuration.unlockDate, unlock);
        EXPECT_EQ(joined.configuration.activatedAt, running.activatedAt);
        EXPECT_EQ(joined.configuration.commitmentDays, 30);
        EXPECT_EQ(joined.configuration.customDomains, (std::vector<std::string>{"a.example", "b.example", "c.example"}));
        EXPECT_EQ(joined.configuration.lastObservedDate, t);
        EXPECT_TRUE(joined.local);
    }
    const VeskPornStore::KeptCommitment none{VeskPornConfiguration({}, {}, 30, {"d.example"}, {}), false};
    for (const auto& joined : {VeskPornStore::KeptCommitment::joined(none, a), VeskPornStore::KeptCommitment::joined(a, none)}) {
        EXPECT_EQ(joined.configuration.unlockDate, unlock);
        EXPECT_EQ(joined.configuration.customDomains, (std::vector<std::string>{"a.example", "b.example", "d.example"}));
    }

    // Places: a damaged one beside a whole one does not stretch the commitment to the longest term; alone, it
    // keeps one.
    prefs().set(VeskPornStore::recordKey, bytesOf(whole));
    std::filesystem::create_directories(recordFiles()[0].parent_path());
    test::writeFile(recordFiles()[0], "not a record");
    auto read = VeskPornStore::readKeptRecords(t);
    ASSERT_TRUE(read.joined);
    EXPECT_EQ(read.joined->configuration.unlockDate, unlock);
    EXPECT_FALSE(read.fromDamaged);
    prefs().remove(VeskPornStore::recordKey);
    read = VeskPornStore::readKeptRecords(t);
    ASSERT_TRUE(read.joined);
    EXPECT_EQ(read.joined->configuration.unlockDate, longest);
    EXPECT_TRUE(read.fromDamaged);
    std::filesystem::remove(recordFiles()[0]);
    EXPECT_FALSE(VeskPornStore::readKeptRecords(t).joined);
}

// A local 30-day commitment with a personal domain, and then one of its lines or files edited, removed or
// cut, or a launch under another home: the next launch holds it as it started, local and enforced, with the
// catalogue, host program and observation of the clock it started with, and writes every place back. A field
// that could widen it edited in one place (another catalogue or host program named, an observation of the
// clock weeks ahead), even with the unlock date raised a second so that the place leads the join, changes
// nothing but that second. Only every place edited together changes it.
TEST_F(VeskPornStoreTest, NoSingleLineOrFileEndsALocalCommitment) {
    const std::string home = world.home().string();
    test::TestWorld* current = nullptr;
    auto setRecord = [](const std::function<std::string(const std::string&)>& edit) {
        auto& p = Preferences::standard();
        p.set(VeskPornStore::recordKey, bytesOf(edit(textOf(*p.data(VeskPornStore::recordKey)))));
    };
    auto setFile = [](std::size_t which, const std::function<std::string(const std::string&)>& edit) {
        const auto file = recordFiles()[which];
        test::writeFile(file, edit(test::readFile(file)));
    };
    auto earlier = [](const std::string& text) {
        return editedRecord(editedRecord(text, "unlockDate", Json(parseJson(text)->at("activatedAt").get<double>() + kDay)),
                            "customDomains", Json::array());
    };
    auto notLocal = [](const std::string& text) { return editedRecord(text, "local", false); };
    // The unlock date a second later, and (for the settings' value) the same edits in its JSON.
    auto secondLonger = [](const std::string& text) {
        return editedRecord(text, "unlockDate", Json(parseJson(text)->at("unlockDate").get<double>() + 1));
    };
    auto setSettings = [](const std::function<std::string(const std::string&)>& edit) {
        auto& p = Preferences::standard();
        p.set(VeskPornStore::key, bytesOf(edit(textOf(*p.data(VeskPornStore::key)))));
    };
    // What a user would put in their place: a catalogue of one line, and another program.
    auto decoyCatalogue = [&] {
        const auto file = current->home() / "decoy.txt";
        test::writeFile(file, "decoy.example\n");
        return file;
    };
    auto otherCatalogue = [&](const std::string& text) {
        return editedRecord(editedRecord(text, "catalogFile", "/etc/hostname"), "catalogDigest", *VeskPornStore::digestOf(decoyCatalogue()));
    };
    auto otherHost = [&](const std::string& text) {
        const auto program = current->home() / "other-host";
        test::writeFile(program, "#!/bin/sh\necho other\n");
        return editedRecord(editedRecord(text, "browserHost", program.string()), "browserHostDigest", *VeskPornStore::digestOf(program));
    };
    auto weeksAhead = [](const std::string& text) {
        return editedRecord(text, "lastObservedDate", Json(parseJson(text)->at("lastObservedDate").get<double>() + 21 * kDay));
    };
    struct Case {
        const char* way;
        std::function<void()> edit;
        // No place names the commitment any more: it is kept for the longest term from the relaunch.
        bool fromNow = false;
        double laterBy = 0;  // the unlock date a place raised, kept as the strictest
    };
    auto removeAllBut = [](std::string_view kept) {
        auto& p = Preferences::standard();
        for (const char* key : {VeskPornStore::key, VeskPornStore::localCommitmentKey, VeskPornStore::recordKey})
            if (key != kept) p.remove(key);
        for (const auto& file : recordFiles()) std::filesystem::remove(file);
    };
    const Case cases[] = {
        {"the configuration's line alone kept", [&] { removeAllBut(VeskPornStore::key); }},
        {"the flag's line alone kept", [&] { removeAllBut(VeskPornStore::localCommitmentKey); }, true},
        {"the flag set false", [] { Preferences::standard().set(VeskPornStore::localCommitmentKey, false); }},
        {"the flag's line removed", [] { Preferences::standard().remove(VeskPornStore::localCommitmentKey); }},
        {"the configuration's line removed", [] { Preferences::standard().remove(VeskPornStore::key); }},
        {"the flag, the configuration and the record's lines removed",
         [] {
             for (const char* key : {VeskPornStore::key, VeskPornStore::localCommitmentKey, VeskPornStore::recordKey})
                 Preferences::standard().remove(key);
         }},
        {"the configuration a day long, without domains, and the flag false",
         [] {
             auto& p = Preferences::standard();
             auto c = VeskPornConfiguration::fromJson(*parseJson(*p.data(VeskPornStore::key)));
             c->unlockDate = *c->activatedAt + kDay;
             c->customDomains.clear();
             p.set(VeskPornStore::key, dumpJsonBytes(c->toJson()));
             p.set(VeskPornStore::localCommitmentKey, false);
         }},
        {"the record's line a day long, without domains, \"local\": false", [&] { setRecord([&](auto& t) { return notLocal(earlier(t)); }); }},
        {"the copy a day long, without domains, \"local\": false", [&] { setFile(0, [&](auto& t) { return notLocal(earlier(t)); }); }},
        {"the state file without its dates", [&] {
             setFile(1, [](auto& t) { return editedRecord(editedRecord(t, "activatedAt", std::nullopt), "unlockDate", std::nullopt); });
         }},
        {"the copy cut short and the state file removed",
         [&] {
             setFile(0, [](auto& t) { return t.substr(0, 20); });
             std::filesystem::remove(recordFiles()[1]);
         }},
        {"the settings emptied and the copy removed",
         [] {
             for (const char* key : {VeskPornStore::key, VeskPornStore::localCommitmentKey, VeskPornStore::recordKey})
                 Preferences::standard().remove(key);
             std::filesystem::remove(recordFiles()[0]);
         }},
        {"the settings' value a second longer, naming another catalogue by path and digest",
         [&] { setSettings([&](auto& t) { return otherCatalogue(secondLonger(t)); }); }, false, 1},
        {"the state file a second longer, naming another catalogue, and that catalogue in place of the state folder's copy",
         [&] {
             setFile(1, [&](auto& t) { return otherCatalogue(secondLonger(t)); });
             std::filesystem::copy_file(decoyCatalogue(), VeskPornStore::catalogueCopies(false)[1],
                                        std::filesystem::copy_options::overwrite_existing);
         },
         false, 1},
        {"the record's line a second longer, naming another host program by place and digest",
         [&] { setRecord([&](auto& t) { return otherHost(secondLonger(t)); }); }, false, 1},
        {"the copy with its observation of the clock three weeks ahead", [&] { setFile(0, weeksAhead); }},
        {"the copy a second longer with its observation of the clock three weeks ahead",
         [&] { setFile(0, [&](auto& t) { return weeksAhead(secondLonger(t)); }); }, false, 1},
        {"the settings' value with its observation of the clock three weeks ahead, and the flag false",
         [&] {
             setSettings(weeksAhead);
             Preferences::standard().set(VeskPornStore::localCommitmentKey, false);
         }},
        {"a launch under another MORVANE_HOME",
         [&] {
             // What a launch in the real home wrote in its state folder.
             std::filesystem::create_directories(Paths::realHomeState());
             std::filesystem::copy_file(recordFiles()[1], Paths::realHomeState() / VeskPornStore::recordFileName);
             ::setenv("MORVANE_HOME", (current->home() / "other").c_str(), 1);
             SharedInstances::reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        test::TestWorld inner;
        current = &inner;
        auto& innerOwner = FakeOwnerCheck::install();
        FakeFilterBridge::install();
        RecordedEngine::install();
        const auto host = inner.home() / "host";
        test::writeFile(host, "#!/bin/sh\n");
        VeskPornStore::useLocalParts({.browserHost = host, .problems = {}});
        VeskPornConfiguration started;
        {
            VeskPornStore store;
            store.addCustomDomain("mine.example");
            innerOwner.autoAnswer = true;
            store.activate(VeskPornCommitment::thirty);
            inner.loop().runPending();
            ASSERT_TRUE(store.isLocalCommitmentActive.get());
            started = store.configuration.get();
        }
        c.edit();
        FakeOwnerCheck::install();
        FakeFilterBridge::install();
        auto& innerEngine = RecordedEngine::install();
        inner.advance(60);

        VeskPornStore relaunched;
        inner.loop().runPending();
        const auto& c2 = relaunched.configuration.get();
        ASSERT_TRUE(relaunched.isProtectionActive());
        EXPECT_TRUE(relaunched.isLocalCommitmentActive.get());
        EXPECT_FALSE(relaunched.canDeactivate());
        ASSERT_TRUE(innerEngine.engine) << "the local monitor enforces it";
        // The catalogue and the host program it started with, whatever a place names.
        ASSERT_TRUE(started.catalogDigest);
        EXPECT_EQ(c2.catalogDigest, started.catalogDigest);
        EXPECT_EQ(VeskPornStore::digestOf(*relaunched.catalogFile()), started.catalogDigest);
        EXPECT_EQ(relaunched.catalogCount(), AdultDomainCatalog::domainCount());
        EXPECT_FALSE(innerEngine.engine->contains("decoy.example"));
        ASSERT_TRUE(started.browserHost);
        EXPECT_EQ(c2.browserHost, started.browserHost);
        EXPECT_EQ(c2.browserHostDigest, started.browserHostDigest);
        EXPECT_EQ(VeskPornStore::heldBrowserHost(), std::filesystem::path(*started.browserHost));
        for (const auto& copy : VeskPornStore::catalogueCopies(false)) EXPECT_EQ(VeskPornStore::digestOf(copy), started.catalogDigest) << copy;
        if (c.fromNow) {
            const Date found = inner.loop().now();
            EXPECT_EQ(c2.activatedAt, found);
            EXPECT_EQ(c2.unlockDate, Calendar::current().addingDays(found, 365));
            EXPECT_GT(*c2.unlockDate, *started.unlockDate);
        } else {
            EXPECT_EQ(c2.unlockDate, *started.unlockDate + c.laterBy);
            EXPECT_EQ(c2.activatedAt, started.activatedAt);
            EXPECT_EQ(c2.lastObservedDate, started.lastObservedDate);
            EXPECT_EQ(relaunched.remainingDays(), 30);
            EXPECT_EQ(c2.customDomains, std::vector<std::string>{"mine.example"});
            EXPECT_TRUE(innerEngine.engine->contains("mine.example"));
        }
        // Every place says it again.
        auto& p = Preferences::standard();
        EXPECT_EQ(p.boolean(VeskPornStore::localCommitmentKey), true);
        EXPECT_EQ(stored(), c2);
        const VeskPornStore::KeptCommitment kept{c2, true};
        EXPECT_EQ(p.data(VeskPornStore::recordKey), kept.encode());
        for (const auto& file : recordFiles()) EXPECT_EQ(test::readFile(file), textOf(kept.encode())) << file;
        ::setenv("MORVANE_HOME", inner.home().c_str(), 1);
    }
    ::setenv("MORVANE_HOME", home.c_str(), 1);
}

// Every place edited together: "local": false in all of them keeps the commitment, no longer local, and as the
// filter does not hold it the local monitor still enforces it (the page says the filter does not hold it);
// every place removed ends it.
TEST_F(VeskPornStoreTest, EveryPlaceEditedTogether) {
    {
        VeskPornStore store;
        commit(store);
    }
    auto& p = prefs();
    p.set(VeskPornStore::localCommitmentKey, false);
    p.set(VeskPornStore::recordKey, bytesOf(editedRecord(textOf(*p.data(VeskPornStore::recordKey)), "local", false)));
    for (const auto& file : recordFiles()) test::writeFile(file, editedRecord(test::readFile(file), "local", false));
    {
        VeskPornStore store;
        EXPECT_TRUE(store.isProtectionActive());
        EXPECT_FALSE(store.isLocalCommitmentActive.get());
        ASSERT_TRUE(store.filterShortfall.get());
        EXPECT_FALSE(store.filterShortfall.get()->why.empty());
        ASSERT_TRUE(engine.engine) << "the local monitor enforces it";
    }
    for (const char* key : {VeskPornStore::key, VeskPornStore::localCommitmentKey, VeskPornStore::recordKey}) p.remove(key);
    for (const auto& file : recordFiles()) std::filesystem::remove(file);
    VeskPornStore store;
    EXPECT_FALSE(store.isProtectionActive());
}

// A commitment stored the old way, in the settings' value and flag alone, is carried into every place of the
// kept record at the first launch; so is a filter's, not local.
TEST_F(VeskPornStoreTest, ACommitmentStoredTheOldWayIsCarriedIntoTheRecord) {
    const Date t = world.loop().now();
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "the filter's");
        test::TestWorld inner(t);
        FakeOwnerCheck::install();
        FakeFilterBridge::install();
        RecordedEngine::install();
        const VeskPornConfiguration old(t - kDay, t + 29 * kDay, 30, {"mine.example"}, t - 60);
        Preferences::standard().set(VeskPornStore::key, dumpJsonBytes(old.toJson()));
        Preferences::standard().set(VeskPornStore::localCommitmentKey, local);
        VeskPornStore store;
        EXPECT_EQ(store.isLocalCommitmentActive.get(), local);
        const auto record = VeskPornStore::KeptCommitment{store.configuration.get(), local}.encode();
        EXPECT_EQ(store.configuration.get().unlockDate, old.unlockDate);
        EXPECT_EQ(Preferences::standard().data(VeskPornStore::recordKey), record);
        for (const auto& file : recordFiles()) EXPECT_EQ(test::readFile(file), textOf(record)) << file;
    }
}

// The places of a local commitment split evenly between two catalogues, the commitment's own and the one
// installed since (the settings' value and the record's line edited to name it, the two files left naming
// the first): the stricter holds, never the installed one for being installed. One whose domains include the
// other's holds; else the two are joined into the copy kept beside the records, which every place then names.
TEST_F(VeskPornStoreTest, PlacesSplitEvenlyBetweenTwoCataloguesKeepTheStricter) {
    struct Case {
        const char* update;
        std::vector<std::string> installed;  // the catalogue installed after the commitment began
        std::vector<std::string> closed;     // what the relaunch closes
    };
    const Case cases[] = {
        {"adds a domain", {"a.example", "b.example", "c.example"}, {"a.example", "b.example", "c.example"}},
        {"drops a domain", {"a.example"}, {"a.example", "b.example"}},
        {"drops one and adds another", {"a.example", "c.example"}, {"a.example", "b.example", "c.example"}},
    };
    auto catalogue = [](const std::filesystem::path& folder, const std::vector<std::string>& domains) {
        std::string text;
        for (const auto& d : domains) text += d + "\n";
        test::writeFile(folder / "adult-domains.txt", text);
        return folder;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        test::TestWorld inner;
        auto& innerOwner = FakeOwnerCheck::install();
        FakeFilterBridge::install();
        RecordedEngine::install();
        const auto first = catalogue(inner.home() / "first", {"a.example", "b.example"});
        {
            test::ScopedEnv env({{"MORVANE_RESOURCES", first.c_str()}});
            VeskPornStore store;
            innerOwner.autoAnswer = true;
            store.activate(VeskPornCommitment::thirty);
            inner.loop().runPending();
            ASSERT_TRUE(store.isLocalCommitmentActive.get());
        }
        const auto updated = catalogue(inner.home() / "updated", c.installed);
        const auto updatedDigest = *VeskPornStore::digestOf(updated / "adult-domains.txt");
        auto& p = Preferences::standard();
        for (const char* key : {VeskPornStore::key, VeskPornStore::recordKey})
            p.set(key, bytesOf(editedRecord(textOf(*p.data(key)), "catalogDigest", updatedDigest)));

        test::ScopedEnv env({{"MORVANE_RESOURCES", updated.c_str()}});
        auto& innerEngine = RecordedEngine::install();
        VeskPornStore relaunched;
        inner.loop().runPending();
        ASSERT_TRUE(innerEngine.engine);
        for (const auto& domain : c.closed) EXPECT_TRUE(innerEngine.engine->contains(domain)) << domain;
        const auto held = relaunched.catalogFile();
        ASSERT_TRUE(held);
        EXPECT_EQ(relaunched.catalogCount(), static_cast<std::int64_t>(c.closed.size()));
        EXPECT_EQ(relaunched.configuration.get().catalogDigest, VeskPornStore::digestOf(*held));
        for (const auto& file : recordFiles())
            EXPECT_EQ(parseJson(test::readFile(file))->at("catalogDigest"), *VeskPornStore::digestOf(*held)) << "every place names it";
    }
}
