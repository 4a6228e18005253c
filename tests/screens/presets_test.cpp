// The presets editor: drafts and their five commits, creating, duplicating, deleting and reordering, the
// allowed-site entry, the locks and the Soft Block notice, and the two sheets.

#include "screens/presets/app_picker.h"
#include "screens/presets/icon_picker.h"
#include "screens/presets/presets_page.h"

#include "screens_test_support.h"

#include <algorithm>

using namespace morvane;

// The page model holds the selection, the drafts and the drag, while the presets themselves stay
// in the store that each call is given. SetUp calls appeared first, which selects the first preset
// and fills the drafts from it. A test then drives the model and reads the outcome from the live
// store or from a second store built on what was saved. The search index, the app picker and the
// icon picker are tested after it as plain models, with local callbacks that record what they hand
// back.
class PresetsPageTest : public test::ScreensTest {
protected:
    FocusPresetsPageModel page;
    // This is the store's live vector, so a position can mean another preset after an add, a
    // delete or a reorder. Tests that need a preset across such a change copy it or keep its id.
    const std::vector<FocusPreset>& list() { return presets().presets.get(); }
    // What a relaunch would read back.
    std::vector<std::string> storedNames() {
        // A new store reads what was persisted, so an edit kept only in memory would still show
        // its old text here. Name and note are joined as "name|note" so that one comparison covers
        // both drafts.
        FocusPresetStore fresh;
        std::vector<std::string> names;
        for (auto& p : fresh.presets.get()) names.push_back(p.name + "|" + p.note);
        return names;
    }
    void SetUp() override { page.appeared(presets(), engine()); }
};

TEST_F(PresetsPageTest, EveryTriggerCommitsTheDraftsSoNothingTypedIsLost) {
    struct Case {
        const char* trigger;
        std::function<void()> act;
    };
    // Each action looks up list() when it runs, not when the table is built. The cases share one
    // store, and the presets that two of them add go to the end, so index 0 remains the edited
    // preset throughout.
    const Case cases[] = {
        {"Return in a field", [&] { page.commitPresetText(presets()); }},
        {"another row", [&] { page.selectPreset(presets(), list()[2]); }},
        {"New preset", [&] { page.newPreset(presets()); }},
        {"Duplicate", [&] { page.duplicatePreset(presets(), list()[1]); }},
        {"leaving the page", [&] { page.disappeared(presets()); }},
    };
    for (const auto& c : cases) {
        page.selectPreset(presets(), list()[0]);
        // The id is kept because the name changes in every round. It shows afterwards that the
        // text went to the preset being edited and not to the one the trigger selected.
        const Uuid edited = list()[0].id;
        // The blanks in front and the line break behind must be trimmed by the commit: "  Renamed
        // by Duplicate\n" is stored as "Renamed by Duplicate".
        page.draftPresetName = std::string("  Renamed by ") + c.trigger + "\n";
        page.draftPresetNote = "typed";
        c.act();
        auto stored = storedNames();
        EXPECT_EQ(stored[0], std::string("Renamed by ") + c.trigger + "|typed") << c.trigger;
        EXPECT_EQ(list()[0].id, edited);
    }
}

// The two drafts are judged separately. A name that trims to nothing is ignored, while a note that
// trims to nothing is a valid value and clears the old note.
TEST_F(PresetsPageTest, ABlankNameKeepsTheOldOneButTheNoteIsWritten) {
    const std::string name = list()[0].name;
    page.draftPresetName = "   ";
    page.draftPresetNote = "  ";
    page.commitPresetText(presets());
    EXPECT_EQ(list()[0].name, name);
    EXPECT_EQ(list()[0].note, "");
    EXPECT_EQ(page.draftPresetName, "   ");  // the field keeps showing what was typed
}

TEST_F(PresetsPageTest, CreateDuplicateAndDeleteButNeverTheLast) {
    EXPECT_EQ(page.selectedID, list()[0].id);
    page.newPreset(presets());
    EXPECT_EQ(list().back().name, "New Focus");
    EXPECT_EQ(page.selectedID, list().back().id);
    EXPECT_EQ(page.draftPresetNote, "Custom focus preset");

    // The source is not the selected preset here: the one just created is. The copy goes to the
    // end, takes over the selection and refills the draft name.
    page.duplicatePreset(presets(), list()[0]);
    EXPECT_EQ(list().back().name, list()[0].name + " Copy");
    EXPECT_EQ(page.selectedID, list().back().id);
    EXPECT_EQ(page.draftPresetName, list()[0].name + " Copy");
    EXPECT_EQ(storedNames().size(), list().size());

    page.selectPreset(presets(), list()[1]);
    // Deleting is the one change of selection that must not commit first. Afterwards the selection
    // falls back to the first preset and the drafts are loaded from it, so the typed text is gone.
    page.draftPresetName = "dropped, not committed";
    const std::size_t before = list().size();
    page.deleteSelected(presets(), engine());
    EXPECT_EQ(list().size(), before - 1);
    EXPECT_EQ(page.selectedID, list()[0].id);
    EXPECT_EQ(page.draftPresetName, list()[0].name);
    EXPECT_EQ(storedNames().size(), before - 1);

    while (list().size() > 1) page.deleteSelected(presets(), engine());
    EXPECT_FALSE(page.canDelete(presets(), engine()));
    // This calls the model directly, past any disabled button, so deleteSelected must itself
    // refuse to remove the last preset.
    page.deleteSelected(presets(), engine());
    EXPECT_EQ(list().size(), 1u);
}

// The rule about the last preset belongs to the page. The store can be emptied, so the page must
// cope with having no selection at all.
TEST_F(PresetsPageTest, AnEmptyListSelectsNothingAndNewPresetSelectsTheNewOne) {
    while (!list().empty()) presets().removePreset(list().front());
    // The fixture's page chose a preset before the list was emptied, so a new model is needed to
    // see what appearing on an empty list does.
    FocusPresetsPageModel fresh;
    fresh.appeared(presets(), engine());
    EXPECT_FALSE(fresh.selectedID);
    EXPECT_FALSE(fresh.selectedPreset(presets()));
    fresh.newPreset(presets());
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(fresh.selectedID, list()[0].id);
    EXPECT_EQ(fresh.draftPresetName, "New Focus");
}

TEST_F(PresetsPageTest, TheDragRules) {
    page.newPreset(presets());  // four presets: A B C D
    // The order is compared by first letters, taken by position from the starting string, so the
    // check does not depend on what the presets are called.
    auto names = [&] {
        std::string s;
        for (auto& p : list()) s += p.name.substr(0, 1);
        return s;
    };
    const std::string start = names();
    // These are copies, because references into the list would show other presets once a drag has
    // moved them.
    const auto a = list()[0], b = list()[1], c = list()[2], d = list()[3];

    // A onto C, dropped on C: reordered as the pointer enters, the drop only ends the drag.
    auto payload = page.dragStarted(a);
    EXPECT_EQ(payload, a.id.toString());
    page.dragEntered(presets(), c, payload);
    // A takes the place of C and the presets between move up: A B C D becomes B C A D.
    EXPECT_EQ(names(), (std::string{start[1], start[2], start[0], start[3]}));
    page.dragEnded();
    EXPECT_FALSE(page.draggedPresetID);

    struct Case {
        const char* end;
        bool entersRow;
    };
    // The first two ends enter no row, so they only start and end a drag. In the third the pointer
    // has already entered B. All of them must clear the dragged id, or a later drag could act on
    // the wrong preset.
    const Case ends[] = {{"dropped on the hairline", false}, {"dropped outside", false}, {"cancelled", true}};
    for (const auto& e : ends) {
        payload = page.dragStarted(d);
        if (e.entersRow) page.dragEntered(presets(), b, payload);  // D onto B, then cancelled
        page.dragEnded();
        EXPECT_FALSE(page.draggedPresetID) << e.end;
    }
    // The order is recorded as the drags left it, so the checks below ask only that nothing moves
    // from here on.
    const std::string afterDrags = names();

    // A foreign text drag never moves a preset, also with a stale dragged preset.
    EXPECT_FALSE(page.acceptsDrop("hello"));
    page.dragEntered(presets(), a, "hello");
    // Setting the id by hand stands for a drag that is still remembered. The payload below is the
    // valid id of A, but D is the dragged preset, so the two disagree and the drop must be
    // refused.
    page.draggedPresetID = d.id;
    EXPECT_FALSE(page.acceptsDrop(a.id.toString()));
    page.dragEntered(presets(), a, a.id.toString());
    EXPECT_EQ(names(), afterDrags);

    // The order is stored.
    auto stored = storedNames();
    std::string storedOrder;
    // The first letter of "name|note" is that of the name, so the stored order can be compared
    // directly with the one on screen.
    for (auto& n : stored) storedOrder += n.substr(0, 1);
    EXPECT_EQ(storedOrder, afterDrags);
}

TEST_F(PresetsPageTest, TheSiteEntryRefusesWhatIsNotAHost) {
    // This copy is taken before any site is added and is passed to every addSite call below. It
    // never learns of example.org, so the duplicate must be found in the store's current list and
    // not in the copy.
    const auto preset = *page.selectedPreset(presets());
    const std::size_t sites = preset.allowedSites.size();
    page.siteTextChanged("   ");
    EXPECT_FALSE(page.canAddSite());

    page.siteTextChanged("not a site");
    // canAddSite asks only for text that is not blank. Whether the text is a host is decided in
    // addSite, which can then explain the refusal.
    EXPECT_TRUE(page.canAddSite());
    page.addSite(presets(), preset);
    EXPECT_EQ(page.siteError, "This is not a website address. Type a host name such as github.com.");
    EXPECT_EQ(page.newSite, "not a site");  // kept to be mended
    EXPECT_EQ(list()[0].allowedSites.size(), sites);
    // Any edit clears the message, even though this text still holds blanks and is no host either.
    // It is judged again at the next attempt to add it.
    page.siteTextChanged("not a site.com");
    EXPECT_FALSE(page.siteError);

    page.siteTextChanged("  https://www.Example.org/path \n");
    page.addSite(presets(), preset);
    EXPECT_EQ(page.newSite, "");
    ASSERT_EQ(list()[0].allowedSites.size(), sites + 1);
    EXPECT_EQ(list()[0].allowedSites.back().domain, "https://www.Example.org/path");
    EXPECT_EQ(list()[0].allowedSites.back().cleanDomain(), "example.org");

    page.siteTextChanged("example.org");  // already listed: the store refuses, the field empties
    page.addSite(presets(), preset);
    EXPECT_EQ(page.newSite, "");
    EXPECT_EQ(list()[0].allowedSites.size(), sites + 1);
}

// The lock covers creating, deleting and switching the mode. The calls further down must still
// reach the store while the session runs.
TEST_F(PresetsPageTest, ASessionLocksEditingButNotSelectingReorderingOrAddingSites) {
    chooseLane();
    engine().start(false);
    EXPECT_TRUE(FocusPresetsPageModel::isLocked(engine()));
    EXPECT_FALSE(page.canCreate(engine()));
    EXPECT_FALSE(page.canDelete(presets(), engine()));
    EXPECT_FALSE(page.canSwitchToVeskMode(engine()));

    page.selectPreset(presets(), list()[1]);
    EXPECT_EQ(page.selectedID, list()[1].id);
    auto payload = page.dragStarted(list()[1]);
    page.dragEntered(presets(), list()[0], payload);
    // The second preset was dragged onto the first and now leads the list. The selection is kept
    // by id, so it follows the preset to its new position.
    EXPECT_EQ(list()[0].id, *page.selectedID);
    page.siteTextChanged("docs.rs");
    page.addSite(presets(), list()[0]);
    EXPECT_EQ(list()[0].allowedSites.back().domain, "docs.rs");
}

TEST_F(PresetsPageTest, TheSoftBlockNoticeSwitchesVeskModeOn) {
    useSettings(softBlock());
    // The page keeps its own view of the settings and must be told of a change, as the engine's
    // new settings alone do not reach it.
    page.settingsChanged(engine().settings);
    EXPECT_TRUE(page.showsSoftBlockNotice());
    // No session runs here, so Soft Block alone is enough to lock creating.
    EXPECT_FALSE(page.canCreate(engine()));
    page.switchToVeskMode(engine());
    // There is no second settingsChanged call: switching the mode must update the page as well as
    // the engine.
    EXPECT_FALSE(page.showsSoftBlockNotice());
    EXPECT_TRUE(engine().effectiveVeskModeEnabled());
    // Loading the settings anew shows that the switch was saved and not merely applied to the
    // running engine.
    EXPECT_FALSE(PomodoroSettings::load().isSoftBlocklistEnabled);
    EXPECT_TRUE(page.canCreate(engine()));
}

TEST_F(PresetsPageTest, TheSheetsHandBackToTheSelectedPreset) {
    EXPECT_EQ(presetRowCaption(list()[0]), std::to_string(list()[0].allowedApps.size()) + " APPS · " +
                                               std::to_string(list()[0].allowedSites.size()) + " SITES");
    page.addApp(presets(), InstalledApp{"Editor", "org.example.Editor", {}});
    EXPECT_EQ(list()[0].allowedApps.back().bundleID, "org.example.Editor");
    auto allowed = page.appPickerAllowedBundleIDs(presets());
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), "org.example.Editor"), allowed.end());
    page.pickIcon(presets(), "\U0001F3AC");
    EXPECT_EQ(list()[0].iconName, "\U0001F3AC");

    // A random id matches no preset. Both calls must then do nothing, where falling back to the
    // first preset would change one the user did not choose.
    page.selectedID = Uuid::random();  // the selected preset is gone by the time of the pick
    page.addApp(presets(), InstalledApp{"Other", "org.example.Other", {}});
    page.pickIcon(presets(), "target");
    // The whole list is searched, so a write to any preset is caught. This relies on no preset
    // starting with the icon "target".
    for (auto& p : list()) {
        EXPECT_NE(p.iconName, "target");
        for (auto& app : p.allowedApps) EXPECT_NE(app.bundleID, "org.example.Other");
    }
}

namespace {
// The entries are chosen for the search cases: two names with accents, four with a blank, and
// Firefox, which only its bundle id ties to "mozilla".
std::vector<InstalledApp> catalogue() {
    return {{"Café Racer", "net.racer.Cafe", {}},
            {"Firefox", "org.mozilla.firefox", {}},
            {"Mozilla VPN", "org.mozilla.vpn", {}},
            {"Text Editor", "org.gnome.TextEditor", {}},
            {"Zoë's Notes", "com.example.notes", {}}};
}
std::vector<std::string> names(const std::vector<const InstalledApp*>& apps) {
    std::vector<std::string> out;
    for (auto* a : apps) out.push_back(a->name);
    return out;
}
}  // namespace

TEST(AppSearchTest, CaseAndAccentsDoNotMatterAndTheCatalogueOrderStays) {
    AppSearchIndex index(catalogue());
    using V = std::vector<std::string>;
    EXPECT_EQ(names(index.filter("")).size(), 5u);
    // Case and accents are folded on both sides, so "CAFE" finds "Café Racer" just as "café" does
    // below.
    EXPECT_EQ(names(index.filter("CAFE")), V{"Café Racer"});
    EXPECT_EQ(names(index.filter("zoe")), V{"Zoë's Notes"});
    EXPECT_EQ(names(index.filter("café")), V{"Café Racer"});
    EXPECT_EQ(names(index.filter("org.mozilla")), (V{"Firefox", "Mozilla VPN"}));  // by id, in catalogue order
    EXPECT_EQ(names(index.filter("mozilla")), (V{"Firefox", "Mozilla VPN"}));
    // A single blank is a real query and not an empty one. It finds the four names that contain a
    // blank and leaves out Firefox.
    EXPECT_EQ(names(index.filter(" ")), (V{"Café Racer", "Mozilla VPN", "Text Editor", "Zoë's Notes"}));
    EXPECT_TRUE(index.filter("  ").empty());  // used as typed: no name holds two blanks
    EXPECT_TRUE(index.filter("xyz").empty());
}

class AppPickerTest : public test::ScreensTest {
protected:
    std::vector<std::string> added;
    // Firefox counts as already allowed from the start. The callback records each id handed back,
    // so a repeated or needless call shows up in the list.
    AppPickerModel picker{{"org.mozilla.firefox"}, [this](const InstalledApp& a) { added.push_back(a.bundleID); }};
};

TEST_F(AppPickerTest, LoadingEmptyAndListStates) {
    // The scan's completion is kept here, so the test decides when the scan ends and can look at
    // the states before and after it.
    std::function<void(std::vector<InstalledApp>)> pending;
    AppPickerModel::Catalogue noCache{[] { return std::optional<std::vector<InstalledApp>>(); },
                                      [&](auto done) { pending = std::move(done); }};
    EXPECT_EQ(picker.body(), AppPickerModel::Body::loading);
    picker.load(noCache);
    EXPECT_EQ(picker.body(), AppPickerModel::Body::loading);
    // A scan that finds nothing must end the loading state with a body of its own, or the sheet
    // would seem to load for ever.
    pending({});
    EXPECT_EQ(picker.body(), AppPickerModel::Body::noApps);

    picker.load(noCache);
    pending(catalogue());
    EXPECT_EQ(picker.body(), AppPickerModel::Body::list);
    picker.setSearchText("nothing like it");
    EXPECT_EQ(picker.body(), AppPickerModel::Body::noMatches);
    picker.setSearchText("");

    // With a filled cache the list must be there as soon as load returns. The scan function fails
    // the test if it is called at all.
    AppPickerModel::Catalogue cached{[] { return std::optional<std::vector<InstalledApp>>(catalogue()); },
                                     [](auto) { FAIL() << "a filled cache needs no scan"; }};
    AppPickerModel second({}, {});
    second.load(cached);
    EXPECT_EQ(second.body(), AppPickerModel::Body::list);
    EXPECT_EQ(second.filtered().size(), 5u);
}

TEST_F(AppPickerTest, AScanEndingAfterTheSheetClosedChangesNothing) {
    std::function<void(std::vector<InstalledApp>)> pending;
    {
        // The inner block destroys the model while its scan is still open, and the completion
        // outlives it in pending. Calling it must notice that the model is gone instead of writing
        // to it.
        AppPickerModel closing({}, {});
        closing.load({[] { return std::optional<std::vector<InstalledApp>>(); }, [&](auto done) { pending = done; }});
    }
    pending(catalogue());  // no crash, nothing to show
}

TEST_F(AppPickerTest, AddingMarksTheRowAtOnceAndCallsBackOnce) {
    // The scan function is empty, and calling an empty std::function throws, so load must be
    // content with the cached list.
    picker.load({[] { return std::optional<std::vector<InstalledApp>>(catalogue()); }, {}});
    const auto& firefox = *picker.filtered()[1];
    EXPECT_TRUE(picker.isAdded(firefox));  // already allowed
    picker.add(firefox);
    EXPECT_TRUE(added.empty());

    // The reference is to the application and not to its place in the filtered list, so it can
    // still be used after the search text narrows that list.
    const auto& editor = *picker.filtered()[3];
    picker.setSearchText("edit");
    picker.add(editor);
    picker.add(editor);
    // Two calls give one callback, because the first already marks the row as added. This keeps a
    // double click from adding the application twice.
    EXPECT_EQ(added, std::vector<std::string>{"org.gnome.TextEditor"});
    EXPECT_TRUE(picker.isAdded(editor));
    EXPECT_EQ(picker.searchText(), "edit");
}

TEST(IconPickerTest, TheFirstTwoCharactersOfAnEmojiAreTaken) {
    struct Case {
        std::string typed;
        std::optional<std::string> icon;
    };
    // Each of these is one character to the reader but several code points, except the clapper: a
    // flag and a toned thumb have two, the family has five.
    const std::string flagFr = "\U0001F1EB\U0001F1F7", thumb = "\U0001F44D\U0001F3FD",
                      family = "\U0001F468\u200D\U0001F469\u200D\U0001F467", clapper = "\U0001F3AC";
    // The limit counts visible characters, so family plus two clappers keeps the family whole and
    // one clapper. Any other character refuses the whole text: clapper plus "." is not cut down to
    // the clapper. A bare digit is refused, although the same digit is accepted as a keycap.
    const Case cases[] = {
        {"  " + clapper + "\n", clapper},
        {flagFr + flagFr + flagFr, flagFr + flagFr},
        {thumb + thumb, thumb + thumb},
        {family + clapper + clapper, family + clapper},
        {"\u2764\uFE0F", "\u2764\uFE0F"},
        {"1\uFE0F\u20E3", "1\uFE0F\u20E3"},  // a keycap
        {"a.", std::nullopt},
        {"1.", std::nullopt},
        {clapper + ".", std::nullopt},
        {"ab", std::nullopt},
        {"7", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(IconPickerModel::emojiIcon(c.typed), c.icon) << c.typed;
}

TEST(IconPickerTest, EveryPickClosesTheSheetAndARefusalSaysWhy) {
    std::vector<std::string> picks;
    int dismissed = 0;
    // Picks and dismissals are recorded separately, so a pick that leaves the sheet open or a
    // refusal that closes it would be seen.
    IconPickerModel picker("scope", [&](const std::string& s) { picks.push_back(s); }, [&] { ++dismissed; });
    EXPECT_TRUE(picker.isMarked("scope"));
    EXPECT_FALSE(picker.isMarked("target"));
    picker.pickSymbol("scope");  // the marked cell too
    EXPECT_EQ(picks, std::vector<std::string>{"scope"});
    EXPECT_EQ(dismissed, 1);

    picker.setEmojiText(" \n");
    EXPECT_FALSE(picker.canUse());
    // Applying a blank text must be harmless even when the button state is bypassed. The count of
    // dismissals checked below covers this call and the refused "a.".
    picker.applyEmoji();
    picker.setEmojiText("a.");
    picker.applyEmoji();
    EXPECT_EQ(picker.error(), IconPickerModel::notAnEmoji);
    EXPECT_EQ(dismissed, 1);
    picker.setEmojiText("\U0001F3AC");
    EXPECT_FALSE(picker.error());
    picker.applyEmoji();
    EXPECT_EQ(picks.back(), "\U0001F3AC");
    EXPECT_EQ(dismissed, 2);
    EXPECT_EQ(presetIconChoices.size(), 26u);
    EXPECT_STREQ(presetIconChoices[0], "scope");
}
