// The soft protection editor and its app picker: the picker's search and toggles, over a catalogue read
// from desktop entries in a data folder of the test's own; the website field's refusals; removals; the
// warning over two empty lists; and the lock.

#include "editors_test_support.h"

#include "enforcement/app_blocker.h"
#include "enforcement/installed_app_catalogue.h"
#include "fakes/scoped_env.h"
#include "platform/serial_queue.h"
#include "platform/x11/linux_workspace.h"
#include "schedule/editors/soft_app_picker.h"
#include "schedule/editors/soft_protection_editor.h"

#include <fstream>

using namespace morvane;
using namespace morvane::ui;
namespace fs = std::filesystem;

namespace {

// The path is made up from the identifier, so apps for the picker can be described without
// installing anything.
InstalledApp app(const std::string& name, const std::string& id) { return {name, id, "/apps/" + id}; }

// The two vectors play the part of the storage behind the editor. Editors are made and dropped
// freely, since what they change stays here, where the tests read it directly.
class SoftProtectionTest : public test::EditorsTest {
protected:
    std::vector<BlockedApp> apps;
    std::vector<BlockedSite> sites;

    // Each list is bound by a getter that returns a copy and a setter that replaces the whole
    // vector. The closures capture the fixture, so an editor must not outlive it. A write to these
    // plain vectors does not by itself tell a harness to redraw.
    ScheduleSoftProtectionEditor editor(bool locked = false) {
        return {{[this] { return apps; }, [this](std::vector<BlockedApp> v) { apps = std::move(v); }},
                {[this] { return sites; }, [this](std::vector<BlockedSite> v) { sites = std::move(v); }},
                locked};
    }
    std::vector<std::string> domains() const {
        std::vector<std::string> out;
        for (auto& s : sites) out.push_back(s.domain);
        return out;
    }
};

TEST_F(SoftProtectionTest, ThePickerSearchesNamesAsTyped) {
    const std::vector<InstalledApp> catalogue{app("Chat", "org.example.Chat.desktop"), app("GIMP", "gimp.desktop"),
                                              app("Text Editor", "org.gnome.TextEditor.desktop"),
                                              app("web browser", "firefox.desktop")};
    auto names = [&](std::string_view search) {
        std::vector<std::string> out;
        for (auto& a : ScheduleSoftAppPicker::shownApps(catalogue, search)) out.push_back(a.name);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(""), (V{"Chat", "GIMP", "Text Editor", "web browser"}));
    // The search text is not trimmed, so a single space keeps just the names that contain one.
    EXPECT_EQ(names(" "), (V{"Text Editor", "web browser"})) << "a space is a search, not nothing";
    // Case is ignored on both sides: small letters find GIMP, and capitals find "web browser".
    EXPECT_EQ(names("gimp"), (V{"GIMP"}));
    EXPECT_EQ(names("BROWSER"), (V{"web browser"}));
    EXPECT_EQ(names("firefox"), V{}) << "bundle identifiers are not searched";
    EXPECT_EQ(names("zzz"), V{});
}

TEST_F(SoftProtectionTest, APickerTapAddsOrRemovesEveryEntryOfTheApp) {
    const InstalledApp chat = app("Chat", "chat.desktop");
    std::vector<BlockedApp> list{BlockedApp{.name = "Mail", .bundleID = "mail.desktop"}};
    // toggled leaves its argument alone and returns the new list, so the result has to be assigned
    // back. An app counts as selected when an entry has its bundle identifier.
    list = ScheduleSoftAppPicker::toggled(list, chat);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].bundleID, "chat.desktop") << "appended at the end";
    EXPECT_TRUE(list[1].isBlocked);
    const Uuid firstId = list[1].id;
    list = ScheduleSoftAppPicker::toggled(list, chat);
    ASSERT_EQ(list.size(), 1u);
    list = ScheduleSoftAppPicker::toggled(list, chat);
    EXPECT_NE(list[1].id, firstId) << "a new id each time";

    // The list is now Mail, Chat and "Chat (old)". The last two share an identifier under
    // different names, so one tap removes both and leaves Mail.
    list.push_back(BlockedApp{.name = "Chat (old)", .bundleID = "chat.desktop"});
    EXPECT_TRUE(ScheduleSoftAppPicker::isSelected(chat, list));
    list = ScheduleSoftAppPicker::toggled(list, chat);
    ASSERT_EQ(list.size(), 1u) << "two entries of one app go together";
    EXPECT_EQ(list[0].bundleID, "mail.desktop");
}

TEST_F(SoftProtectionTest, AWebsiteIsStoredAsTypedAndJudgedByItsCleanDomain) {
    struct Case {
        std::string typed;
        bool added;
    };
    // The rows run in order against one shared list, so their order matters: "youtube.com" is
    // refused only because the row before it has already stored that site.
    const Case cases[] = {
        {"   ", false},
        {"https://", false},
        {"not a site", false},
        {"HTTPS://www.YouTube.com/watch?v=1 ", true},
        {"youtube.com", false},  // the same site in another form
        {"news.example.org", true},
        {"a.dev", true},
    };
    // A new editor is made for every row, yet duplicates are noticed, because the sites are kept
    // in the fixture.
    for (const auto& c : cases) EXPECT_EQ(editor().addDomain(c.typed), c.added) << "'" << c.typed << "'";
    EXPECT_EQ(domains(), (std::vector<std::string>{"HTTPS://www.YouTube.com/watch?v=1 ", "news.example.org", "a.dev"}))
        << "stored as typed, new ones at the end";
    // The domain is valid and new, so the lock is the only reason left to refuse it.
    EXPECT_FALSE(editor(true).addDomain("locked.example.com"));
    EXPECT_EQ(sites.size(), 3u);
}

TEST_F(SoftProtectionTest, RemovalsAndTheWarningOverEmptyLists) {
    // Two of the three entries share an identifier. The count shows entries, hence "3 selected",
    // but removing either of the two leaves only Mail.
    apps = {BlockedApp{.name = "Chat", .bundleID = "chat.desktop"}, BlockedApp{.name = "Mail", .bundleID = "mail.desktop"},
            BlockedApp{.name = "Chat again", .bundleID = "chat.desktop"}};
    sites = {BlockedSite{.domain = "a.example.com"}};
    Harness h(View(editor()).frame(256, {}), {256, 600});
    EXPECT_FALSE(h.find("Text", "Nothing will be blocked during this mission"));
    EXPECT_TRUE(h.find("Text", "3 selected"));
    EXPECT_TRUE(h.find("Text", "a.example.com"));
    h.click(*button(h, "Remove Chat again"));
    EXPECT_EQ(apps.size(), 1u) << "either row removes every entry of its app";
    editor().removeApp(apps[0]);
    editor().removeSite(sites[0]);
    // The direct removals above changed only the fixture's vectors, so the editor is set as root
    // again to draw the empty lists.
    h.setRoot(View(editor()).frame(256, {}));
    EXPECT_TRUE(h.find("Text", "Nothing will be blocked during this mission"));
    EXPECT_TRUE(h.find("Text", "0 selected"));

    // Typed and added with Return, the field empties; refused, it keeps the text.
    h.click(*field(h, ScheduleSoftProtectionEditor::domainPlaceholder));
    // A name without a dot is not accepted as a site, so Return leaves both the list and the text
    // as they were.
    h.type("github");
    h.key(Key::returnKey);
    settle(h);
    EXPECT_TRUE(sites.empty());
    EXPECT_EQ(text(field(h, ScheduleSoftProtectionEditor::domainPlaceholder)), "github");
    // Typing goes on after the kept "github", which completes "github.com"; the newline at the end
    // acts as Return and submits it.
    h.type(".com\n");
    settle(h);
    EXPECT_EQ(domains(), std::vector<std::string>{"github.com"});
    EXPECT_EQ(text(field(h, ScheduleSoftProtectionEditor::domainPlaceholder)), "");
    EXPECT_FALSE(h.find("Text", "Nothing will be blocked during this mission"));
}

TEST_F(SoftProtectionTest, LockedEverythingIsDisabledAndTheListsStillShow) {
    apps = {BlockedApp{.name = "Chat", .bundleID = "chat.desktop"}};
    Harness h(View(editor(true)).frame(256, {}), {256, 600});
    EXPECT_FALSE(button(h, "Choose")->isEnabled());
    EXPECT_FALSE(button(h, "Add")->isEnabled());
    EXPECT_FALSE(button(h, "Remove Chat")->isEnabled());
    EXPECT_FALSE(field(h, ScheduleSoftProtectionEditor::domainPlaceholder)->isEnabled());
    EXPECT_TRUE(h.find("Text", "Chat"));
    // Calling the method directly goes past the disabled button and shows that the editor's own
    // removal respects the lock as well.
    editor(true).removeApp(apps[0]);
    EXPECT_EQ(apps.size(), 1u);
}

// The editor over lists held in a host's state, as the inspector's mission would hold them.
struct EditorHost {
    // Starting value for the "apps" state. EditorHost{} leaves it empty, which is why the test
    // first sees "0 selected".
    std::vector<BlockedApp> initial;
    View body(Environment& env) const {
        // The lists are held as state, so a write through the binding redraws the host and the
        // editor with it. With plain vectors the test would have to set the root again.
        const State<std::vector<BlockedApp>> apps = env.state<std::vector<BlockedApp>>("apps", initial);
        const State<std::vector<BlockedSite>> sites = env.state<std::vector<BlockedSite>>("sites");
        return View(ScheduleSoftProtectionEditor{apps.binding(), sites.binding(), false}).frame(256, {});
    }
};

// A catalogue known in advance.
struct FixedCatalogue : AppBlockerService {
    std::vector<InstalledApp> apps;
    // Returns a filled optional even for an empty list, so the picker is told that the catalogue
    // is known and has nothing to wait for.
    std::optional<std::vector<InstalledApp>> cachedInstalledApps() override { return apps; }
    std::vector<InstalledApp> getInstalledApps() override { return apps; }
    void preloadInstalledApps() override {}
};

TEST_F(SoftProtectionTest, ChooseOpensThePickerWhoseTapsTheEditorShowsAtOnce) {
    // Declared before the harness, so it is destroyed after it and is there for as long as a view
    // may ask for it.
    FixedCatalogue catalogue;
    catalogue.apps = {app("Chat", "chat.desktop"), app("Mail", "mail.desktop")};
    Harness h(View(), {800, 700});
    // Provided under the interface type, not as FixedCatalogue, since that is the type under which
    // the picker asks for it.
    h.environment().provide<AppBlockerService>(catalogue);
    h.setRoot(EditorHost{});
    EXPECT_TRUE(h.find("Text", "0 selected"));
    h.click(*button(h, "Choose"));
    settle(h);
    ASSERT_TRUE(h.find("Sheet"));
    EXPECT_EQ(h.byText("Soft protection apps").ancestor(".frame")->frame().size(),
              (Size{ScheduleSoftAppPicker::width, ScheduleSoftAppPicker::height}));
    // The tap writes to the list at once, while the sheet is still open; Done only closes it.
    h.click(*button(h, "Mail"));
    settle(h);
    EXPECT_TRUE(h.find("Text", "1 selected")) << "the editor's count follows the picker at once";
    EXPECT_FALSE(h.find("Text", "Nothing will be blocked during this mission"));
    EXPECT_TRUE(button(h, "Mail")->find("Image", "checkmark.circle.fill"));
    h.click(*button(h, "Done"));
    settle(h);
    EXPECT_FALSE(h.find("Sheet"));
    EXPECT_TRUE(h.find("Text", "Mail")) << "the choice stays after Done";

    // Every presentation starts with an empty search.
    h.click(*button(h, "Choose"));
    settle(h);
    h.click(*field(h, "Search apps"));
    // "ch" fits Chat but not Mail, so the missing Mail button proves that the search is in force
    // before the sheet is closed with the text still in it.
    h.type("ch");
    settle(h);
    EXPECT_FALSE(button(h, "Mail"));
    h.click(*button(h, "Done"));
    settle(h);
    h.click(*button(h, "Choose"));
    settle(h);
    EXPECT_EQ(text(field(h, "Search apps")), "");
    EXPECT_TRUE(button(h, "Mail"));
}

// The picker over a list held outside, redrawn after each write as the inspector's binding would have it.
struct PickerHost {
    // Points to the test's own list, so the test can read the result without going through the
    // view. The list must outlive the harness.
    std::vector<BlockedApp>* list;
    View body(Environment& env) const {
        // The number itself is never shown. Reading it in the body ties the view to it, so raising
        // it causes the redraw that a write to the outside list would not.
        const State<int> writes = env.state<int>("writes", 0);
        (void)writes.get();
        // The closures below capture this copy of the pointer and not the host itself, so they do
        // not depend on how long this PickerHost value lives.
        auto* held = list;
        return ScheduleSoftAppPicker{{[held] { return *held; }, [held, writes](std::vector<BlockedApp> v) {
                                          *held = std::move(v);
                                          // Raised only after the list has been replaced, so the
                                          // redraw reads the new content.
                                          writes.set(writes.get() + 1);
                                      }}};
    }
};

// The picker over the installed applications: desktop entries in a data folder of the test's own, the
// catalogue read in the background while a spinner shows, icons from the hicolor theme.
TEST_F(SoftProtectionTest, ThePickerListsTheDesktopsApplications) {
    const fs::path data = world.home() / "data";
    // Creates the missing folders first, since a file stream does not. The temporary stream closes
    // at the end of its statement, so the file is complete before anything reads it.
    auto write = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    write(data / "applications/org.example.Chat.desktop", "[Desktop Entry]\nType=Application\nName=Chat\nExec=chat\nIcon=chat\n");
    // This entry has no Icon key, which leads to the placeholder checked further down.
    write(data / "applications/mail.desktop", "[Desktop Entry]\nType=Application\nName=Mail\nExec=mail\n");
    // NoDisplay=true keeps an entry out of application menus, and the picker must leave Helper out
    // too.
    write(data / "applications/helper.desktop", "[Desktop Entry]\nType=Application\nName=Helper\nExec=h\nNoDisplay=true\n");
    // The file name matches Icon=chat in the first entry, and the folder is one where the hicolor
    // theme keeps scalable application icons.
    write(data / "icons/hicolor/scalable/apps/chat.svg",
          "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16' fill='#4a90d9'/></svg>");
    // XDG_DATA_DIRS gets a folder that exists but holds nothing. Left unset, it would fall back to
    // the system folders, and the machine's own applications would join the list.
    fs::create_directories(world.home() / "empty");
    // The strings have names of their own so that the pointers from c_str() stay valid while the
    // environment uses them.
    const std::string dataHome = data.string(), dataDirs = (world.home() / "empty").string();
    test::ScopedEnv env{{"XDG_DATA_HOME", dataHome.c_str()}, {"XDG_DATA_DIRS", dataDirs.c_str()}, {"DISPLAY", nullptr}};
    SharedInstances::install<Workspace>(std::make_unique<x11::LinuxWorkspace>());
    SharedInstances::install<AppIconLookup>(std::make_unique<WorkspaceAppIconLookup>());
    // The catalogue is read on a serial queue. Run inline, that work is done on the test's thread,
    // so the apps are there after settle without waiting.
    SerialQueue::setRunInlineForTesting(true);

    std::vector<BlockedApp> list{BlockedApp{.name = "Mail", .bundleID = "mail.desktop"}};
    Harness h(View(), {ScheduleSoftAppPicker::width, ScheduleSoftAppPicker::height});
    h.environment().provide(AppBlockerService::shared());
    h.setRoot(PickerHost{&list});
    settle(h);
    ASSERT_TRUE(button(h, "Chat"));
    ASSERT_TRUE(button(h, "Mail"));
    EXPECT_FALSE(button(h, "Helper"));
    // A symbol image has its symbol name as text, as the two Mail checks below rely on, so an
    // empty text means a real picture was drawn.
    EXPECT_TRUE(button(h, "Chat")->find("Image") && button(h, "Chat")->find("Image")->text().empty())
        << "Chat's icon is its theme's picture";
    EXPECT_TRUE(button(h, "Mail")->find("Image", "app")) << "an app without an icon gets the placeholder";
    EXPECT_TRUE(button(h, "Mail")->find("Image", "checkmark.circle.fill"));

    h.click(*button(h, "Chat"));
    settle(h);
    ASSERT_EQ(list.size(), 2u);
    // The identifier is the name of the desktop file, ending included, and the new choice follows
    // the Mail entry that was there from the start.
    EXPECT_EQ(list[1].bundleID, "org.example.Chat.desktop");
    EXPECT_TRUE(button(h, "Chat")->find("Image", "checkmark.circle.fill"));

    h.click(*field(h, "Search apps"));
    h.type("MA");
    settle(h);
    EXPECT_FALSE(button(h, "Chat"));
    EXPECT_TRUE(button(h, "Mail"));
    h.click(*button(h, "Done"));
    // Neither the search nor Done touches the selection, so Chat stays chosen although the filter
    // hid it.
    EXPECT_EQ(list.size(), 2u);
}

}  // namespace
