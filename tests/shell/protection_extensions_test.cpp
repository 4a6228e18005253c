// The Protection page's mode and enforcement cards, and the Extensions page's module switches.

#include "shell/extensions_page.h"
#include "shell/protection_page.h"
#include "shell/status_menu.h"

#include "shell_fixture.h"

using namespace morvane;
using namespace morvane::test;

namespace {
// Adds nothing to ShellTest; it gives these tests a suite name of their own while they share its
// world, timer and commitment helpers.
class PagesTest : public ShellTest {};
}  // namespace

// The table covers the four combinations of the two flags. Soft Block wins when both are on and is
// also the answer when neither is, so a settings value always maps to one mode.
TEST(ProtectionModeTest, VeskModeOnlyWhenItsFlagAloneIsOn) {
    struct Case {
        bool vesk, soft;
        ProtectionMode mode;
    };
    for (auto c : {Case{true, false, ProtectionMode::vesk}, Case{true, true, ProtectionMode::softBlock},
                   Case{false, false, ProtectionMode::softBlock}, Case{false, true, ProtectionMode::softBlock}}) {
        PomodoroSettings s;
        s.isVeskModeEnabled = c.vesk;
        s.isSoftBlocklistEnabled = c.soft;
        EXPECT_EQ(protectionMode(s), c.mode) << c.vesk << c.soft;
    }
}

// One session is followed from choice to release: the cards write the settings, the hardcore
// session locks them, each way out is tried and refused, and the end of the session opens them
// again.
TEST_F(PagesTest, ACardWritesItsValuesIntoTheSettingsInForce) {
    auto& t = timer();
    EXPECT_EQ(ProtectionPage::mode(), ProtectionMode::vesk);
    // Settings that came from another device while the page was open are kept; only the card's fields move.
    PomodoroSettings synced = t.settings.get();
    // A 50 minute focus phase and a limit of one session differ from what the cards write, so they
    // show whether a choice keeps foreign fields. They also fix how long the session below lasts.
    synced.focusDuration = 50;
    synced.focusSessionLimit = 1;
    t.settings = synced;
    // The return value tells whether the choice was taken; the same call gives false once a
    // hardcore session runs.
    EXPECT_TRUE(ProtectionPage::choose(ProtectionMode::softBlock));
    EXPECT_TRUE(ProtectionPage::choose(Enforcement::hardcore));
    // Built from the synced settings plus the three fields the cards own, then compared whole, so
    // a card that wrote back an older copy would lose the 50 minutes and fail.
    PomodoroSettings expected = synced;
    expected.isVeskModeEnabled = false;
    expected.isSoftBlocklistEnabled = true;
    expected.isHardcore = true;
    EXPECT_EQ(t.settings.get(), expected);
    // Reading through load as well shows that the choice reached the stored settings and not just
    // the timer's value in memory.
    EXPECT_EQ(PomodoroSettings::load(), expected);
    EXPECT_EQ(ProtectionPage::mode(), ProtectionMode::softBlock);
    EXPECT_EQ(ProtectionPage::enforcement(), Enforcement::hardcore);
    EXPECT_EQ(ProtectionPage::card(ProtectionMode::vesk).title, "Vesk mode");

    t.start();
    EXPECT_TRUE(ProtectionPage::isLocked());
    // The Hardcore card says what the session offers: no stop and no quit, with a password or without; in
    // Vesk mode the week's emergency pass alone ends it, in Soft Block (where the Timer page offers no pass)
    // nothing does.
    for (const auto& item : statusMenuItems(StatusMenuState::current()))
        EXPECT_TRUE(item.action != StatusMenuAction::endSessionWithAuth && item.action != StatusMenuAction::quit) << item.title;
    // The card's text depends on the mode in force. This is read in Soft Block, where it may
    // promise neither authentication nor a pass; the same card is read again in Vesk mode near the
    // end.
    const std::string_view promise = ProtectionPage::card(Enforcement::hardcore).detail;
    EXPECT_EQ(promise.find("authentication"), std::string_view::npos) << promise;
    EXPECT_EQ(promise.find("emergency pass"), std::string_view::npos) << promise;
    EXPECT_NE(promise.find("nothing ends it early"), std::string_view::npos) << promise;
    // Both cards are refused while the session runs, mode as well as enforcement, and the
    // comparison after them shows that a refusal writes nothing.
    EXPECT_FALSE(ProtectionPage::choose(ProtectionMode::vesk));
    EXPECT_FALSE(ProtectionPage::choose(Enforcement::normal));
    EXPECT_EQ(t.settings.get(), expected);
    t.reset();  // refused: a hardcore session is not reset
    // Trying a choice after each attempted way out is the probe for the lock: were the session
    // over, it would return true and change the settings.
    EXPECT_FALSE(ProtectionPage::choose(Enforcement::normal));
    t.useEmergencyPass();  // not there in Soft Block
    // The pass must also stay unspent: a refused use that still noted its date would use it up for
    // nothing.
    EXPECT_FALSE(t.emergencyPassUsedAt.get());
    EXPECT_FALSE(ProtectionPage::choose(Enforcement::normal));
    // 50 × 60 + 1 = 3001 seconds, one past the phase set above. With a limit of one session no
    // further phase follows, so the lock opens.
    world.advance(50 * 60 + 1);  // its only focus phase ends it
    EXPECT_TRUE(ProtectionPage::choose(ProtectionMode::vesk));
    EXPECT_NE(std::string_view(ProtectionPage::card(Enforcement::hardcore).detail).find("emergency pass"), std::string_view::npos);
    EXPECT_TRUE(ProtectionPage::choose(Enforcement::normal));
}

TEST_F(PagesTest, ExtensionsListsTheModulesByCategoryWithTheirTags) {
    // Schedule is the one module on, so the checks below show both that it has no row in any
    // section and that it is left out of the count.
    ModuleStore::shared().enabledModules = {VeskModule::schedule};
    // The sections are flattened into one list, titles bare and rows indented by a space with
    // their tag in brackets, so a single comparison covers grouping, order and tags.
    auto sections = ExtensionsPage::sections();
    std::vector<std::string> shown;
    for (auto& s : sections) {
        shown.emplace_back(s.title);
        for (auto& r : s.rows) shown.push_back(std::string(" ") + std::string(r.title) + (r.tag ? " [" + std::string(*r.tag) + "]" : ""));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Rules", " Budget Mode [Advanced]", " Scroll Guard", " Creator Gate [Advanced]",
                                               " Vesk Porn [Advanced]", "Progress", " Daily Tasks", " Habit", " Deadline",
                                               "Experience", " Sounds", " Posture Guard [Advanced]"}));
    EXPECT_EQ(sections[1].caption, "Optional pressure for streaks and big goals.");
    EXPECT_EQ(ExtensionsPage::statusText(), "0 on") << "the schedule module is not counted";
    EXPECT_FALSE(ExtensionsPage::statusIsLive());

    EXPECT_TRUE(ExtensionsPage::setEnabled(VeskModule::habit, true));
    EXPECT_TRUE(ExtensionsPage::setEnabled(VeskModule::veskPorn, true));
    // Two of the listed modules are on now while schedule still is too, so a count that took in
    // every enabled module would read 3.
    EXPECT_EQ(ExtensionsPage::statusText(), "2 on");
    EXPECT_TRUE(ExtensionsPage::statusIsLive());
}

// The switch is tried twice. Under temporary protection it turns off and takes the protection with
// it; under a commitment it refuses and the module stays on.
TEST_F(PagesTest, ACommitmentLocksTheAdultContentSwitch) {
    auto& modules = ModuleStore::shared();
    auto& protection = VeskPornStore::shared();
    modules.set(VeskModule::veskPorn, true);
    protection.isTemporaryProtectionActive = true;
    EXPECT_TRUE(ExtensionsPage::setEnabled(VeskModule::veskPorn, false));
    EXPECT_FALSE(protection.isTemporaryProtectionActive.get()) << "switching off ends the temporary protection";

    // The module has to be on again before the commitment, or the final check that it is still
    // enabled would have nothing to show.
    modules.set(VeskModule::veskPorn, true);
    commit();
    // Section 0 is Rules and row 3 its last entry, after Budget Mode, Scroll Guard and Creator
    // Gate; the module check that follows guards these positions.
    auto row = ExtensionsPage::sections()[0].rows[3];
    EXPECT_EQ(row.module, VeskModule::veskPorn);
    EXPECT_TRUE(row.isLocked);
    // The lock takes the place of the "Advanced" tag this row carries otherwise, since a row has
    // room for one tag.
    EXPECT_EQ(row.tag, "Locked");
    EXPECT_TRUE(row.tagInPaletteLabel);
    EXPECT_EQ(row.help, ExtensionsPage::lockedHelp);
    EXPECT_FALSE(ExtensionsPage::setEnabled(VeskModule::veskPorn, false));
    EXPECT_TRUE(modules.isEnabled(VeskModule::veskPorn));
    EXPECT_EQ(ExtensionsPage::sections()[0].rows[0].help, "") << "other rows carry no help";
}
