// The Soft Block editor: adding and removing apps and sites, the chips, the domain entry and its refusals,
// the lock during a session, the app picker and Browse.

#include "shell/app_picker.h"
#include "shell/app_picker_sheet.h"
#include "shell/main_window_content.h"
#include "shell/soft_blocklist_model.h"

#include "fakes/fake_open_panel.h"
#include "model/blocklist_store.h"
#include "model/site_address.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "shell_fixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

using namespace morvane;
using namespace morvane::test;

namespace {

// The helpers read the shared BlocklistStore and not the editor, so the tests check what was
// really stored. As a member, `editor` is constructed before the constructor body applies the
// settings, which means it has to pick up later changes instead of keeping a copy from its
// construction.
class SoftBlocklistTest : public ShellTest {
protected:
    SoftBlocklistTest() { useSettings(softBlock()); }

    static std::vector<std::string> sites() {
        std::vector<std::string> out;
        for (auto& s : BlocklistStore::shared().blockedSites.get()) out.push_back(s.domain);
        return out;
    }
    static std::vector<std::string> apps() {
        std::vector<std::string> out;
        for (auto& a : BlocklistStore::shared().blockedApps.get()) out.push_back(a.bundleID);
        return out;
    }
    // The result holds views, not copies, so it is valid only while the text behind the chip names
    // lives.
    static std::vector<std::string_view> chipNames(const SoftBlocklistModel& m) {
        std::vector<std::string_view> out;
        for (auto& c : m.chips()) out.push_back(c.name);
        return out;
    }

    SoftBlocklistModel editor;
};

InstalledApp installed(std::string name, std::string id) { return {std::move(name), std::move(id), "/apps/" + id}; }

}  // namespace

TEST_F(SoftBlocklistTest, TypedSitesAreTrimmedDeduplicatedOrRefusedWithAMessage) {
    // The chosen section decides what the add button does: for sites pressAdd() opens the entry
    // row, for apps it opens the picker.
    editor.select(SoftBlocklistSection::sites);
    EXPECT_EQ(editor.addButtonTitle(), "Add site");
    editor.pressAdd();
    EXPECT_TRUE(editor.isAddingDomain.get());

    // Only white space: nothing happens, the row stays open with its text.
    editor.setNewDomain("   ");
    editor.commitDomain();
    EXPECT_TRUE(editor.isAddingDomain.get());
    EXPECT_EQ(editor.newDomain.get(), "   ");
    EXPECT_FALSE(editor.domainRefusal.get());
    // White space at both ends is ignored before the text is judged, so blanks, line breaks and
    // tabs alone count as empty, while " a " still holds something to add. canAdd() doesn't tell
    // whether the site is acceptable; that comes out at the commit.
    EXPECT_FALSE(DomainEntry::canAdd(" \n\t"));
    EXPECT_TRUE(DomainEntry::canAdd(" a "));

    // A site that can never match: a message under the field, the text kept, nothing stored; typing clears it.
    for (const char* bad : {"https://", "not a site", "localhost"}) {
        editor.setNewDomain(bad);
        editor.commitDomain();
        EXPECT_TRUE(editor.domainRefusal.get()) << bad;
        EXPECT_EQ(editor.newDomain.get(), bad);
        EXPECT_TRUE(editor.isAddingDomain.get());
    }
    EXPECT_TRUE(sites().empty());
    // Typing clears the message without judging the new text: "r" has no dot either, but only the
    // next commit would look at it.
    editor.setNewDomain("r");
    EXPECT_FALSE(editor.domainRefusal.get());

    editor.setNewDomain("  https://www.Reddit.com/r/all \n");
    editor.commitDomain();
    // Only the surrounding white space is removed. Scheme, capitals and path are stored as typed,
    // and the row text works out the clean domain "reddit.com" when it is shown.
    EXPECT_EQ(sites(), std::vector<std::string>{"https://www.Reddit.com/r/all"});
    EXPECT_FALSE(editor.isAddingDomain.get());
    EXPECT_EQ(editor.newDomain.get(), "");
    EXPECT_EQ(rowText(BlocklistStore::shared().blockedSites.get()[0]),
              (BlockedRowText{"reddit.com", "www.reddit.com too", "Remove reddit.com"}));

    // The same clean domain in another form: the row closes, the list stays as it was.
    editor.pressAdd();
    // Duplicates are found by the clean domain: both this text and the stored address reduce to
    // "reddit.com". A comparison of the raw texts would let the site in twice.
    editor.setNewDomain("REDDIT.com");
    editor.commitDomain();
    EXPECT_EQ(sites().size(), 1u);
    EXPECT_FALSE(editor.isAddingDomain.get());
    EXPECT_EQ(editor.segmentLabel(SoftBlocklistSection::sites), "Sites \u00B7 1");

    // Cancel closes and empties the row, and an open row with its text survives a trip to Apps and back.
    editor.pressAdd();
    editor.setNewDomain("half");
    editor.select(SoftBlocklistSection::apps);
    editor.select(SoftBlocklistSection::sites);
    EXPECT_TRUE(editor.isAddingDomain.get());
    EXPECT_EQ(editor.newDomain.get(), "half");
    editor.cancelDomain();
    EXPECT_FALSE(editor.isAddingDomain.get());
    EXPECT_EQ(editor.newDomain.get(), "");
}

TEST_F(SoftBlocklistTest, ChipsOfferTheUnlistedServicesSixAtATimeInTableOrder) {
    using V = std::vector<std::string_view>;
    // The first six of the ten table entries. The rest wait until a place becomes free.
    EXPECT_EQ(chipNames(editor), (V{"X", "Instagram", "TikTok", "Reddit", "YouTube", "Facebook"}));
    editor.addQuickSite(quickSites[1]);
    // Goes straight to the store, past the editor. The chips must therefore be worked out from the
    // current list, and by clean domain, for YouTube to disappear.
    BlocklistStore::shared().addSite("https://www.youtube.com/watch?v=1");  // typed elsewhere, same domain
    EXPECT_EQ(chipNames(editor), (V{"X", "TikTok", "Reddit", "Facebook", "Netflix", "Discord"}));
    // Instagram and YouTube are listed already and are skipped, so 2 + 8 gives the ten sites
    // expected below.
    for (auto& q : quickSites) editor.addQuickSite(q);
    EXPECT_TRUE(editor.chips().empty());
    EXPECT_EQ(sites().size(), 10u) << "each service once";
    // New sites go to the end of the list, so index 0 is still the first one added. Its chip
    // returns as soon as it leaves the list.
    editor.removeSite(BlocklistStore::shared().blockedSites.get()[0]);  // Instagram
    EXPECT_EQ(chipNames(editor), V{"Instagram"});
    // A chip has no text field in which a refused domain could be corrected, so every table entry
    // has to pass the entry check as it stands.
    for (auto& q : quickSites) EXPECT_FALSE(siteEntryError(q.domain)) << q.domain;
}

TEST_F(SoftBlocklistTest, AppsComeFromTheCatalogueOnceEach) {
    // The cast is unchecked and relies on the fixture having installed a FakeWorkspace. The
    // applications must be set before pressAdd(), which starts the scan that reads them.
    auto& workspace = static_cast<FakeWorkspace&>(Workspace::shared());
    workspace.installed = {{"mail.desktop", "Mail", "/apps/mail.desktop", false},
                           {"chat.desktop", "Chat", "/apps/chat.desktop", false}};
    EXPECT_EQ(editor.addButtonTitle(), "Add app");
    // Without a cached catalogue the picker opens loading and fills when the scan ends.
    editor.pressAdd();
    EXPECT_TRUE(editor.showAppPicker.get());
    EXPECT_TRUE(editor.isLoadingApps.get());
    EXPECT_EQ(AppPicker::content(editor.isLoadingApps.get(), editor.installedApps.get()), AppPicker::Content::loading);
    // Two steps are needed: the first waits for the scan to finish, the second lets the loop
    // deliver its result without moving the clock. With one of them left out the editor could
    // still be loading.
    SoftBlocklistModel::waitForCatalogue();
    world.advance(0);
    EXPECT_FALSE(editor.isLoadingApps.get());
    ASSERT_EQ(editor.installedApps.get().size(), 2u);
    // The catalogue comes back in another order than the workspace gave it: Chat is first, so
    // index 1 below is Mail.
    EXPECT_EQ(editor.installedApps.get()[0].name, "Chat");

    editor.addApp(editor.installedApps.get()[1]);
    // The second pick of the same application changes nothing, because its identifier is already
    // in the list.
    editor.addApp(editor.installedApps.get()[1]);
    EXPECT_EQ(apps(), std::vector<std::string>{"mail.desktop"});
    EXPECT_TRUE(editor.showAppPicker.get()) << "a pick leaves the sheet open";
    EXPECT_TRUE(AppPicker::isAdded(editor.installedApps.get()[1], BlocklistStore::shared().blockedApps.get()));
    EXPECT_EQ(rowText(BlocklistStore::shared().blockedApps.get()[0]),
              (BlockedRowText{"Mail", "mail.desktop", "Remove Mail"}));
    EXPECT_EQ(editor.segmentLabel(SoftBlocklistSection::apps), "Apps \u00B7 1");

    // A second editor opens on the app blocker's cache at once.
    SoftBlocklistModel again;
    // No wait and no advance() follow. With the cache filled by the first editor, pressAdd() has
    // to provide the list before it returns.
    again.pressAdd();
    EXPECT_FALSE(again.isLoadingApps.get());
    EXPECT_EQ(again.installedApps.get().size(), 2u);

    editor.removeApp(BlocklistStore::shared().blockedApps.get()[0]);
    EXPECT_TRUE(apps().empty());
}

// Reading an icon parses a desktop entry and searches the icon theme: once per application and catalogue
// load, not on every keystroke in the picker.
TEST_F(SoftBlocklistTest, ThePickerReadsEachIconOncePerCatalogueLoad) {
    // Counts the lookups by path and finds no icon for any of them. That is the harder case for
    // the editor: it must remember that there was none, or it would ask again on every redraw. The
    // map is held by pointer because the installed object belongs to SharedInstances, while the
    // test still has to read the counts.
    struct CountingIcons : AppIconLookup {
        std::map<std::string, int>* reads;
        explicit CountingIcons(std::map<std::string, int>* r) : reads(r) {}
        std::optional<AppIcon> iconForFile(const std::filesystem::path& path) const override {
            ++(*reads)[path.string()];
            return std::nullopt;
        }
    };
    std::map<std::string, int> reads;
    SharedInstances::install<AppIconLookup>(std::make_unique<CountingIcons>(&reads));
    static_cast<FakeWorkspace&>(Workspace::shared()).installed = {{"mail.desktop", "Mail", "/apps/mail.desktop", false},
                                                                 {"chat.desktop", "Chat", "/apps/chat.desktop", false}};
    // Each load drops the icons remembered from the one before, so the count per path equals the
    // number of loads so far: 1, then 2, even though the second list comes from the cache.
    for (int load = 1; load <= 2; ++load) {
        editor.loadInstalledApps();  // a scan, then the app blocker's cache
        SoftBlocklistModel::waitForCatalogue();
        world.advance(0);
        // The sheet is new in each round, but it gets its icons through the editor, which outlives
        // it. What has been read is therefore remembered in the editor and not in the rows.
        ui::Harness sheet(AppPickerSheet{editor.installedApps.get(), false, "Choose apps to block", {},
                                         [this](const InstalledApp& app) { return editor.icon(app); }},
                          {AppPicker::width, AppPicker::height});
        // The field needs the focus first, or the typed keys would not reach it.
        sheet.click(sheet.get("TextField"));
        // "m", "ma", "m", "": every row leaves and comes back.
        for (const std::function<void()>& keystroke : std::vector<std::function<void()>>{
                 [&] { sheet.type("m"); }, [&] { sheet.type("a"); }, [&] { sheet.key(ui::Key::backspace); },
                 [&] { sheet.key(ui::Key::backspace); }}) {
            keystroke();
            // The sheet is brought up to date after every key. Otherwise several changes could
            // merge and the rows would never be rebuilt in between. "Chat" has no m, so its row
            // goes at the first key and is back once the field is empty.
            sheet.settle();
        }
        EXPECT_TRUE(sheet.find("Text", "Chat"));
        // Comparing the whole map also catches a lookup for a path that is not in the catalogue.
        EXPECT_EQ(reads, (std::map<std::string, int>{{"/apps/chat.desktop", load}, {"/apps/mail.desktop", load}}));
    }
}

TEST_F(SoftBlocklistTest, BrowseAddsEveryChosenApplicationInOrder) {
    auto& panel = SharedInstances::install<ui::OpenPanel>(std::make_unique<FakeOpenPanel>());
    auto& fake = static_cast<FakeOpenPanel&>(panel);
    static_cast<FakeWorkspace&>(Workspace::shared()).installed = {{"mail.desktop", "Mail", "/apps/mail.desktop", false},
                                         {"chat.desktop", "Chat", "/apps/chat.desktop", false}};
    // Chat is listed beforehand to tell the callback from the store: the callback gets it again,
    // but the list keeps a single entry.
    BlocklistStore::shared().addApp(BlockedApp{.name = "Chat", .bundleID = "chat.desktop"});
    std::vector<std::string> picked;
    // The text file is not an installed application and is passed over. The others are handed on
    // in the order the panel gave them.
    fake.answer = {"/apps/chat.desktop", "/home/me/notes.txt", "/apps/mail.desktop"};
    AppPicker::browse([&](const InstalledApp& app) {
        picked.push_back(app.bundleID);
        editor.addApp(app);
    });
    // Lets the loop deliver the panel's answer. The callback refers to local variables, so it has
    // to run while they still exist.
    world.advance(0);
    EXPECT_EQ(picked, (std::vector<std::string>{"chat.desktop", "mail.desktop"})) << "a listed app is passed again";
    EXPECT_EQ(apps(), (std::vector<std::string>{"chat.desktop", "mail.desktop"}));
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].title, "Choose Apps to Block");
    EXPECT_EQ(fake.requests[0].prompt, "Add");
    EXPECT_TRUE(fake.requests[0].allowsMultipleSelection);

    fake.answer = {};  // cancelled
    AppPicker::browse([&](const InstalledApp& app) { picked.push_back(app.bundleID); });
    world.advance(0);
    // An empty answer never calls the callback, so the two earlier picks are all there is.
    EXPECT_EQ(picked.size(), 2u);
}

// Every call made during the session gets input that would work without the lock: a new valid
// domain, a service not yet listed, entries that exist, an application not yet added. Unchanged
// lists and an unchanged row can therefore only come from the lock.
TEST_F(SoftBlocklistTest, NothingRespondsDuringASession) {
    BlocklistStore::shared().addSite("news.example");
    BlocklistStore::shared().addApp(BlockedApp{.name = "Mail", .bundleID = "mail.desktop"});
    editor.select(SoftBlocklistSection::sites);
    editor.pressAdd();
    // Everything up to here has to happen before start(), because the editor refuses the same
    // calls afterwards.
    editor.setNewDomain("video.example");
    timer().start();
    EXPECT_TRUE(editor.isLocked());
    EXPECT_FALSE(showsRemoveButton(true, editor.isLocked()));
    editor.commitDomain();
    editor.addQuickSite(quickSites[0]);
    editor.removeSite(BlocklistStore::shared().blockedSites.get()[0]);
    editor.removeApp(BlocklistStore::shared().blockedApps.get()[0]);
    editor.addApp(installed("Chat", "chat.desktop"));
    editor.select(SoftBlocklistSection::apps);
    editor.cancelDomain();
    EXPECT_EQ(sites(), std::vector<std::string>{"news.example"});
    EXPECT_EQ(apps(), std::vector<std::string>{"mail.desktop"});
    // Even switching the section is refused, and the entry row stays open despite cancelDomain().
    EXPECT_EQ(editor.selectedSection.get(), SoftBlocklistSection::sites);
    EXPECT_TRUE(editor.isAddingDomain.get());
    // The lock follows the timer's present state and is gone as soon as the session is reset. The
    // remove button needs both an unlocked editor and a true first argument.
    timer().reset();
    EXPECT_TRUE(showsRemoveButton(true, editor.isLocked()));
    EXPECT_FALSE(showsRemoveButton(false, editor.isLocked()));
}

TEST_F(SoftBlocklistTest, ChangesMadeElsewhereDuringASessionReachBlockingOnce) {
    // No call is made on it. What it contributes comes from its construction, so it has to live
    // until the end of the test.
    MainWindowContent content;
    BlocklistStore::shared().addSite("news.example");
    // Two sites are needed, since reversing a list of one would change nothing.
    BlocklistStore::shared().addSite("video.example");
    timer().start();
    // Runs what the start has queued before the log is cleared. A late "sync" from the start would
    // otherwise be counted with the one under test.
    world.advance(0);
    log.clear();
    // The sync hub reorders the lists while the session runs.
    BlocklistStore::shared().blockedSites.mutate([](auto& s) { std::reverse(s.begin(), s.end()); });
    world.advance(0);
    EXPECT_EQ(std::ranges::count(log, std::string("sync")), 1);
}

TEST(AppPickerTest, SearchAddedMarksAndForms) {
    const std::vector<InstalledApp> catalogue = {installed("Firefox Web Browser", "org.mozilla.firefox.desktop"),
                                                 installed("GIMP", "gimp.desktop"),
                                                 installed("Éditeur", "editor.desktop")};
    auto names = [](const std::vector<InstalledApp>& list) {
        std::vector<std::string> out;
        for (auto& a : list) out.push_back(a.name);
        return out;
    };
    using N = std::vector<std::string>;
    EXPECT_EQ(names(AppPicker::filtered(catalogue, "")), (N{"Firefox Web Browser", "GIMP", "Éditeur"}));
    EXPECT_EQ(names(AppPicker::filtered(catalogue, "gim")), N{"GIMP"});
    // Ignoring case has to work beyond ASCII: the capital É of the query matches, and "DI" matches
    // "di".
    EXPECT_EQ(names(AppPicker::filtered(catalogue, "ÉDI")), N{"Éditeur"});
    // The query is not trimmed. A single space is searched for literally, and only the first name
    // contains one.
    EXPECT_EQ(names(AppPicker::filtered(catalogue, " ")), N{"Firefox Web Browser"});
    EXPECT_TRUE(AppPicker::filtered(catalogue, "mozilla").empty()) << "identifiers are not searched";

    // Loading wins even when a list is already there.
    EXPECT_EQ(AppPicker::content(true, catalogue), AppPicker::Content::loading);
    EXPECT_EQ(AppPicker::content(false, {}), AppPicker::Content::empty);
    EXPECT_EQ(AppPicker::content(false, catalogue), AppPicker::Content::list);
    // The argument is the whole catalogue, not the search result. If it has entries, the search
    // found nothing and another query may help; if it is empty, there is nothing to search and
    // Browse is offered.
    EXPECT_EQ(AppPicker::emptyText(catalogue).title, "No matching apps");
    EXPECT_FALSE(AppPicker::emptyText(catalogue).showsBrowse);
    EXPECT_EQ(AppPicker::emptyText({}).title, "No apps found");
    EXPECT_TRUE(AppPicker::emptyText({}).showsBrowse);

    const std::vector<BlockedApp> listed = {BlockedApp{.name = "Gimp", .bundleID = "gimp.desktop"}};
    // The names differ, "GIMP" and "Gimp", so the mark can only come from the equal identifiers.
    EXPECT_TRUE(AppPicker::isAdded(catalogue[1], listed));
    EXPECT_FALSE(AppPicker::isAdded(installed("GIMP", "GIMP.desktop"), listed)) << "identifiers compare exactly";
}
