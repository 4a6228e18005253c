// The presets page drawn for a state and clicked through: the list and the detail, drafts surviving a
// change of selection, create, delete and reorder reaching the store once, the refusals, the locks, the
// Soft Block notice and the two sheets handing back to the selected lane.

#include "screens/presets/presets_view.h"

#include "model/app_icon.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "screens_test_support.h"

#include <filesystem>
#include <map>
#include <memory>

using namespace morvane;
using namespace morvane::ui;

namespace {

// The page is drawn in a harness over a store with three known lanes, and a test acts on it as a
// user would, by clicking, typing and dragging. After each action the queued work and the layout
// are settled, and only then are the drawn nodes and the store compared with what is expected. A
// counter on the store's changes shows whether an action wrote exactly once. The last three tests
// put the app picker sheet alone into a harness of its own, with a catalogue they control.
class PresetsViewTest : public test::ScreensTest {
protected:
    std::unique_ptr<Harness> h;
    std::vector<InstalledApp> catalogue{{"Mail", "org.example.Mail.desktop", "/apps/mail.desktop"},
                                        {"Chat", "chat.desktop", "/apps/chat.desktop"}};
    int storeChanges = 0;
    // It is held as a member so that the counting lasts for the whole test.
    Subscription counting;

    void SetUp() override {
        setVesk(true, false);
        FocusPresetStore& store = presets();
        // The store's own presets are cleared first, so positions and names are the same in every
        // test: Writing, Coding, Design.
        store.presets = {};
        for (const char* name : {"Writing", "Coding", "Design"}) store.addPreset(name);
        // Counting begins after the lanes are added, so storeChanges is 0 when a test starts and
        // its own writes are the only ones counted.
        counting = store.presets.onChange([this](const std::vector<FocusPreset>&) { ++storeChanges; });
        h = std::make_unique<Harness>(View(), Size{1100, 760});
        // The engine and the store are provided before the root is set, since the view takes them
        // from the environment when it is built.
        h->environment().provide<TimerService>(engine());
        h->environment().provide(store);
        h->environment().setRequiresProvidedObjects();
        std::vector<InstalledApp> apps = catalogue;
        h->setRoot(FocusPresetsView{[apps] {
            AppPickerModel::Catalogue c;
            // Only the cached list is supplied, so the picker opens with its rows at once and
            // needs no scan.
            c.cached = [apps] { return std::optional(apps); };
            return c;
        }});
        settle();
    }
    void setVesk(bool vesk, bool soft) {
        // The settings are copied, changed and assigned back as one value, so both flags arrive
        // together and the page never sees just one of them changed.
        PomodoroSettings s = engine().settings;
        s.isVeskModeEnabled = vesk;
        s.isSoftBlocklistEnabled = soft;
        engine().settings = s;
    }
    void settle() {
        // Queued work runs first, as it may still change the state. The harness then brings the
        // drawn tree up to date with it.
        world.advance(0);
        h->settle();
    }
    const std::vector<FocusPreset>& list() { return presets().presets.get(); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& p : list()) out.push_back(p.name);
        return out;
    }
    const Node& button(std::string_view label) {
        // Some buttons are known by their accessibility label and others only by the text inside
        // them, so the label is tried first and then the button around the text.
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == label) return *b;
        return *h->get("Text", label).ancestor("Button");
    }
    // A missing field gives null, so a test can assert that it is there. Tests look it up again
    // after each action instead of keeping the node, because the page may have been redrawn.
    const Node* field(std::string_view placeholder) {
        for (const Node* f : h->findAll("TextField"))
            if (f->property("placeholder") == Property(std::string(placeholder))) return f;
        return nullptr;
    }
    void click(std::string_view label) {
        h->click(button(label));
        settle();
    }
};

TEST_F(PresetsViewTest, TheListAndTheDetailOfTheFirstLane) {
    const Node& row = button("Writing");
    // The row takes what the padding leaves of the column: 280 less 16 on each side is 248 points.
    EXPECT_NEAR(row.frame().width, 280 - 32, 0.5) << "the 280 point column, 16 points of padding";
    EXPECT_TRUE(h->find("Text", "0 APPS \u00B7 0 SITES"));
    ASSERT_TRUE(field("Preset name"));
    EXPECT_EQ(field("Preset name")->property("text"), Property(std::string("Writing")));
    EXPECT_GT(field("Preset name")->frame().x, 280) << "the detail lies beside the list";
    EXPECT_TRUE(h->find("Text", "No app allowed yet: only protected system apps stay open."));
    EXPECT_TRUE(h->find("Text", "Symbol icon"));
    EXPECT_FALSE(h->find("Text", "Soft Block is on"));
}

TEST_F(PresetsViewTest, ATypedNameIsKeptWhenAnotherRowIsChosenMidTyping) {
    h->click(*field("Preset name"));
    // Selecting all first makes the typing replace the name. Otherwise "Deep work" would be added
    // to "Writing".
    h->key("a", Modifier::shortcut);
    h->type("Deep work");
    settle();
    EXPECT_EQ(list()[0].name, "Writing") << "typing alone changes only the draft";
    EXPECT_EQ(storeChanges, 0);
    click("Coding");
    EXPECT_EQ(names(), (std::vector<std::string>{"Deep work", "Coding", "Design"}));
    // The name and the note are committed together as one change, so observers are not notified
    // twice for one click.
    EXPECT_EQ(storeChanges, 1);
    EXPECT_EQ(field("Preset name")->property("text"), Property(std::string("Coding")));

    h->click(*field("Short description"));
    h->key("a", Modifier::shortcut);
    // The line break at the end acts as Return. The text goes to Coding at index 1, which the
    // click above selected.
    h->type("Only the editor\n");
    settle();
    EXPECT_EQ(list()[1].note, "Only the editor") << "Return commits";
}

TEST_F(PresetsViewTest, NewDuplicateAndDeleteEachReachTheStoreOnceButNeverTheLast) {
    click("New preset");
    EXPECT_EQ(names().back(), "New Focus");
    EXPECT_EQ(storeChanges, 1);
    EXPECT_EQ(field("Preset name")->property("text"), Property(std::string("New Focus")));

    // The row under the pointer is duplicated, although New Focus is the selected lane at this
    // point.
    h->rightClick(button("Coding"));
    settle();
    ASSERT_TRUE(h->chooseMenuItem("Duplicate"));
    settle();
    EXPECT_EQ(list().size(), 5u);
    EXPECT_EQ(storeChanges, 2);
    EXPECT_EQ(field("Preset name")->property("text"), Property(list().back().name)) << "the copy is selected";

    while (list().size() > 1) {
        // The delete button names the selected lane, so its label is built from the name field.
        // The first round removes the copy. After that the first lane is selected each time, and
        // four rounds take the list from five lanes to one.
        const std::string name = std::get<std::string>(field("Preset name")->property("text"));
        const int before = storeChanges;
        click("Delete " + name);
        EXPECT_EQ(storeChanges, before + 1);
        EXPECT_EQ(field("Preset name")->property("text"), Property(list().front().name));
    }
    // rfind with position 0 tests for a prefix: it gives 0 only if the label starts with "Delete
    // ". With one lane left no such button may be drawn at all.
    for (const Node* b : h->findAll("Button")) EXPECT_NE(b->accessibilityLabel().rfind("Delete ", 0), 0u) << "never the last";
}

TEST_F(PresetsViewTest, ATypedSiteThatIsNoHostIsRefusedUnderTheField) {
    h->click(*field("github.com"));
    h->type("not a host\n");
    settle();
    EXPECT_TRUE(list()[0].allowedSites.empty());
    const Node* refusal = nullptr;
    // The message is found by its place below the field and the word "host", so its wording can
    // change. The typed text also holds that word, but it sits in the field and not under it.
    for (const Node* t : h->findAll("Text"))
        if (t->frame().y > field("github.com")->frame().maxY() && t->text().find("host") != std::string::npos) refusal = t;
    EXPECT_TRUE(refusal) << "a message under the field";
    EXPECT_EQ(field("github.com")->property("text"), Property(std::string("not a host"))) << "kept to be mended";

    h->key("a", Modifier::shortcut);
    h->type("https://www.Example.org/path");
    settle();
    // The first attempt was entered with Return and this one goes through the button, so both ways
    // to add a site are covered.
    click("Add");
    ASSERT_EQ(list()[0].allowedSites.size(), 1u);
    // The row shows the reduced host and not the address that was typed.
    EXPECT_TRUE(h->find("Text", "example.org"));
    EXPECT_TRUE(h->find("Text", "0 APPS \u00B7 1 SITES"));
}

TEST_F(PresetsViewTest, ASessionLocksEditingButRowsStaySelectable) {
    engine().start(true);
    settle();
    // Without an active session the checks below would not test the lock, so the test stops here
    // if none was started.
    ASSERT_TRUE(engine().isSessionActive);
    for (const char* label : {"New preset", "Delete Writing", "Change icon", "Allow app"})
        EXPECT_FALSE(button(label).isEnabled()) << label;
    EXPECT_FALSE(field("Preset name")->isEnabled());
    EXPECT_TRUE(field("github.com")->isEnabled()) << "sites can still be added";
    click("Design");
    EXPECT_EQ(field("Preset name")->property("text"), Property(std::string("Design")));
}

TEST_F(PresetsViewTest, SoftBlockDimsTheColumnsAndTheNoticeSwitchesVeskModeOn) {
    setVesk(true, true);
    settle();
    ASSERT_TRUE(h->find("Text", "Soft Block is on"));
    EXPECT_FALSE(button("New preset").isEnabled());
    // Under Soft Block the rows themselves are closed, unlike in a session, where another lane can
    // still be selected. The name field therefore stays on Writing.
    click("Design");
    EXPECT_EQ(field("Preset name")->property("text"), Property(std::string("Writing"))) << "the dimmed rows take no click";
    click("Switch to Vesk mode");
    EXPECT_TRUE(engine().settings.get().isVeskModeEnabled);
    EXPECT_FALSE(engine().settings.get().isSoftBlocklistEnabled);
    EXPECT_FALSE(h->find("Text", "Soft Block is on"));
    EXPECT_TRUE(button("New preset").isEnabled());
}

TEST_F(PresetsViewTest, DraggingARowReordersAndItsEndClearsTheDrag) {
    // Both points are taken before the drag, since the rows change places while it runs.
    const Point writing = h->center(button("Writing")), design = h->center(button("Design"));
    h->pointerDown(writing);
    // A short move turns the press into a drag before the pointer jumps to the other row.
    h->pointerMove({writing.x, writing.y + 10});
    h->pointerMove(design);
    settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"Coding", "Design", "Writing"})) << "moved as the pointer enters";
    EXPECT_DOUBLE_EQ(button("Writing").effectiveOpacity(), 0.45);
    // The column is 280 points wide, so 600 points to the right of a row's centre is well outside
    // the list.
    h->pointerUp({writing.x + 600, design.y});  // released outside the list: cancelled
    settle();
    EXPECT_DOUBLE_EQ(button("Writing").effectiveOpacity(), 1) << "every end of a drag clears it";
    // Cancelling clears the drag but does not undo the move, because the order was already changed
    // when the pointer entered the row.
    EXPECT_EQ(names(), (std::vector<std::string>{"Coding", "Design", "Writing"}));
}

TEST_F(PresetsViewTest, TheSheetsHandBackToTheSelectedLane) {
    click("Allow app");
    ASSERT_TRUE(h->find("Text", "Allow an app"));
    h->click(*field("Search apps"));
    // Mail is found by its id, "org.example.Mail.desktop", whatever the case. Neither the name nor
    // the id of Chat holds the word.
    h->type("EXAMPLE");
    settle();
    EXPECT_FALSE(h->find("Text", "Chat"));
    click("Mail");
    ASSERT_EQ(list()[0].allowedApps.size(), 1u);
    EXPECT_TRUE(h->find("Text", "ADDED")) << "the sheet stays open, the row marked";
    click("Close");
    EXPECT_FALSE(h->find("Text", "Allow an app"));
    EXPECT_TRUE(h->find("Text", "1 APPS \u00B7 0 SITES"));

    click("Change icon");
    ASSERT_TRUE(h->find("Text", "Choose an icon"));
    click("flame.fill");
    EXPECT_EQ(list()[0].iconName, "flame.fill");
    EXPECT_FALSE(h->find("Text", "Choose an icon")) << "a pick closes the sheet";

    click("Change icon");
    h->click(*field("\U0001F3AC"));
    h->type("a.\n");
    settle();
    EXPECT_EQ(list()[0].iconName, "flame.fill") << "a dotted text is refused";
    EXPECT_TRUE(h->find("Text", "Choose an icon"));
    h->key("a", Modifier::shortcut);
    // The blank in front is dropped and only the first two of the three emoji are kept. The
    // caption then changes from a symbol to an emoji icon.
    h->type(" \U0001F3A7\U0001F3B8\U0001F3B9\n");
    settle();
    EXPECT_EQ(list()[0].iconName, "\U0001F3A7\U0001F3B8");
    EXPECT_TRUE(h->find("Text", "Emoji icon"));
}

TEST_F(PresetsViewTest, AScanTurnsTheSpinnerUntilTheCatalogueArrives) {
    std::function<void(std::vector<InstalledApp>)> pending;
    AppPickerModel::Catalogue c;
    // No cached list is set, so the sheet has to scan. The completion is kept, which holds the
    // sheet in its loading state until the test ends it.
    c.scanInBackground = [&pending](auto done) { pending = std::move(done); };
    Harness sheet(FocusAppPickerSheet{{}, {}, c}, {FocusAppPickerSheet::width, FocusAppPickerSheet::height});
    sheet.root();
    world.advance(0.25);
    // The spinner makes a full turn each second, so 0.25 s gives 90 degrees, with 5 to spare
    // either way.
    EXPECT_NEAR(sheet.get(".rotation").number("degrees").value(), 90, 5) << "a quarter turn in a quarter second";
    EXPECT_FALSE(sheet.find("Text", "Mail"));
    // The scan must have been requested by now. Calling an empty std::function on the next line
    // would throw instead of failing cleanly.
    ASSERT_TRUE(pending);
    pending(catalogue);
    world.advance(0);
    sheet.settle();
    sheet.click(sheet.get("TextField"));
    // Both names contain an "a", so the search leaves Mail in the list while proving that the
    // field works once the scan has ended.
    sheet.type("a");
    world.advance(0);
    sheet.settle();
    EXPECT_FALSE(sheet.find(".rotation"));
    EXPECT_TRUE(sheet.find("Text", "Mail")) << "the list is laid out as it comes";
}

TEST_F(PresetsViewTest, ThePickerBuildsOnlyTheRowsInView) {
    std::vector<InstalledApp> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back({"App " + std::to_string(i), "app" + std::to_string(i) + ".desktop", "/apps/x.desktop"});
    AppPickerModel::Catalogue c;
    c.cached = [many] { return std::optional(many); };
    Harness sheet(FocusAppPickerSheet{{}, {}, c}, {FocusAppPickerSheet::width, FocusAppPickerSheet::height});
    const auto rows = sheet.findAll("Button").size();
    // 580 / 46 is about 12.6, so a dozen or so rows fit, and the sheet's other buttons come on
    // top. The lower bound rules out an empty list, the upper one a sheet that builds all 2000
    // rows.
    EXPECT_GT(rows, 8u);
    EXPECT_LT(rows, 30u) << "46 point rows in a 580 point sheet";
}

// Reading an icon means parsing a desktop entry and searching the icon theme: once per application and
// catalogue, not on every keystroke.
TEST_F(PresetsViewTest, ThePickerReadsEachIconOncePerCatalogue) {
    struct CountingIcons : AppIconLookup {
        // The lookup is handed over to the shared instances, so it counts into a map owned by the
        // test, which can still read it. The pointer also lets the const method count.
        std::map<std::string, int>* reads;
        explicit CountingIcons(std::map<std::string, int>* r) : reads(r) {}
        std::optional<AppIcon> iconForFile(const std::filesystem::path& path) const override {
            ++(*reads)[path.string()];
            return AppIcon{{}, path.parent_path() / "icon.png"};
        }
    };
    std::map<std::string, int> reads;
    // The counting lookup is installed before a sheet is built, so the very first reads are
    // counted too.
    SharedInstances::install<AppIconLookup>(std::make_unique<CountingIcons>(&reads));
    AppPickerModel::Catalogue c;
    c.cached = [apps = catalogue] { return std::optional(apps); };
    // The second visit builds a new sheet over the same applications. Its icons are read once
    // more, so each count equals the number of the visit.
    for (int visit = 1; visit <= 2; ++visit) {
        Harness sheet(FocusAppPickerSheet{{}, {}, c}, {FocusAppPickerSheet::width, FocusAppPickerSheet::height});
        sheet.root();
        sheet.click(sheet.get("TextField"));
        // "m", "ma", "m", "": every row leaves and comes back.
        for (const std::function<void()>& keystroke : std::vector<std::function<void()>>{
                 [&] { sheet.type("m"); }, [&] { sheet.type("a"); }, [&] { sheet.key(Key::backspace); },
                 [&] { sheet.key(Key::backspace); }}) {
            // The sheet is settled after each keystroke, so every filtered list is really drawn.
            // Chat has no "m" in its name or id, so its row goes and has to be drawn again, which
            // would raise its count if icons were read per row.
            keystroke();
            world.advance(0);
            sheet.settle();
        }
        EXPECT_TRUE(sheet.find("Text", "Chat"));
        // Each visit loads the catalogue anew and reads each icon shown once.
        EXPECT_EQ(reads, (std::map<std::string, int>{{"/apps/chat.desktop", visit}, {"/apps/mail.desktop", visit}}));
    }
}

}  // namespace
