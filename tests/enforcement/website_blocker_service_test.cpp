// The website blocker facade: its record of the last order, the block page server, the old helper's files.

#include "fakes/answered_within.h"
#include "fakes/fake_process_runner.h"
#include "fakes/test_world.h"
#include "platform/shared_instances.h"
#include "enforcement/block_page_server.h"
#include "enforcement/website_blocker_service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

// Fixture for the tests below. The service gets its three helper paths under the test world's
// home: the folder exists from the start, while the script, plist and trigger appear only once a
// test or the service creates them.
class WebsiteBlockerTest : public WorldTest {
protected:
    WebsiteBlockerTest() {
        FakeProcessRunner::install();  // the server's clean-up run goes nowhere
        // Port 0 lets the system pick a free port, so a port already in use cannot fail the test.
        server = &SharedInstances::install<BlockPageServer>(
            std::make_unique<BlockPageServer>(BlockPageServer::Settings{"127.0.0.1", 0}));
        helper = world.home() / "helper";
        fs::create_directories(helper);
        // Filled by position: script, plist, trigger. All three are paths, so swapping two would
        // still compile.
        WebsiteBlockerService::Settings settings{helper / "helper.py", helper / "com.morvane.helper.plist",
                                                 helper / "vx_trigger"};
        web = &SharedInstances::install<WebsiteBlockerService>(std::make_unique<WebsiteBlockerService>(settings));
    }
    // Waits for the server to go idle before asking for its port, so a start still under way is
    // not taken for "not serving".
    bool serving() {
        server->waitUntilIdle();
        return server->listeningPort().has_value();
    }
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next line reads it. Existing content is replaced.
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

    // Plain pointers into the shared instances: a test that installs another server must point
    // this at it again, or serving() asks the old one.
    BlockPageServer* server;
    WebsiteBlockerService* web;
    fs::path helper;
};

TEST_F(WebsiteBlockerTest, RecordsTheCleanedOrderAndServesTheBlockPage) {
    EXPECT_EQ(web->status(), NativeBlockerStatus());
    web->refreshStatus();
    EXPECT_TRUE(web->status().availability.isReady());

    web->startBlocking({"  HTTPS://www.Example.com/path?q=1 \n", "example.com", "", "  ", "b.example", "awww.com"},
                       "focus");
    EXPECT_EQ(web->status().blockedDomains, (std::vector<std::string>{"awww.com", "b.example", "example.com"}));
    EXPECT_EQ(web->status().sessionType, "focus");
    EXPECT_TRUE(serving());
}

TEST_F(WebsiteBlockerTest, AnOrderWithoutUsableDomainsChangesNothing) {
    web->startBlocking({"a.example"}, "focus");
    server->waitUntilIdle();
    auto before = web->status();
    for (auto& domains : {std::vector<std::string>{}, std::vector<std::string>{" ", "\n", "https://"}})
        web->startBlocking(domains, "short break");
    // Compares the whole status, so the session type must still be "focus", not "short break".
    EXPECT_EQ(web->status(), before);

    // A fresh service that was never ordered does not start the server for such an order.
    WebsiteBlockerService fresh(web->settings());
    // The first server already serves because of "a.example", so only a new one can show that the
    // empty order starts nothing.
    SharedInstances::install<BlockPageServer>(std::make_unique<BlockPageServer>(BlockPageServer::Settings{"127.0.0.1", 0}));
    server = &BlockPageServer::shared();
    fresh.startBlocking({"", "  "}, "focus");
    EXPECT_FALSE(serving());
    fresh.serveBlockPageOnly();
    EXPECT_TRUE(serving());
}

TEST_F(WebsiteBlockerTest, DisablingForgetsTheOrderButKeepsThePageServed) {
    web->startBlocking({"a.example"}, "focus");
    bool called = false;
    web->disableBlocking([&] { called = true; });
    // Checked without waiting: the completion has run by the time disableBlocking returns.
    EXPECT_TRUE(called);
    EXPECT_TRUE(web->status().blockedDomains.empty());
    EXPECT_EQ(web->status().sessionType, "idle");
    EXPECT_TRUE(serving());
    web->disableBlocking();  // no completion
    web->serveBlockPageOnly();
    EXPECT_TRUE(serving());
}

TEST_F(WebsiteBlockerTest, TheOldHelperIsToldToGoIdleOnlyWhenItIsInstalled) {
    auto trigger = web->settings().triggerFile;
    web->disableBlocking();
    EXPECT_FALSE(fs::exists(trigger));
    EXPECT_FALSE(web->isHelperInstalled());
    EXPECT_FALSE(web->isHelperCurrent());

    write(web->settings().helperPlist, "<plist/>");
    write(web->settings().helperPy, "# VX_HELPER_VERSION=2\n");
    // Installed does not mean current: version 2 passes the first check and fails the second,
    // version 3 passes both.
    EXPECT_TRUE(web->isHelperInstalled());
    EXPECT_FALSE(web->isHelperCurrent());
    write(web->settings().helperPy, "VX_HELPER_VERSION=3\nprint('x')\n");
    EXPECT_TRUE(web->isHelperCurrent());
    // A FIFO in the script's place is no script, at once.
    fs::remove(web->settings().helperPy);
    // Opening a FIFO to read normally blocks until a writer comes, hence the time limit on the
    // answer.
    ASSERT_EQ(::mkfifo(web->settings().helperPy.c_str(), 0600), 0);
    EXPECT_FALSE(test::answeredWithin("the helper's script", [&] { return web->isHelperCurrent(); }));

    fs::create_symlink(helper / "elsewhere", trigger);  // a link put in its place is replaced, not followed
    web->disableBlocking();
    EXPECT_FALSE(fs::is_symlink(trigger));
    std::ifstream in(trigger);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "idle");
    // Writing through the link would have created this target.
    EXPECT_FALSE(fs::exists(helper / "elsewhere"));

    // An unwritable place is ignored.
    WebsiteBlockerService::Settings unwritable = web->settings();
    // Plist and script paths stay as they were, so the helper still counts as installed and the
    // write is really tried.
    unwritable.triggerFile = helper / "missing-folder" / "vx_trigger";
    WebsiteBlockerService other(unwritable);
    other.disableBlocking();
    EXPECT_FALSE(fs::exists(unwritable.triggerFile));
}

TEST_F(WebsiteBlockerTest, OnLinuxTheHelperIsNeverInstalled) {
    WebsiteBlockerService standard;
    EXPECT_EQ(standard.settings().helperPlist, "/Library/LaunchDaemons/com.morvane.helper.plist");
    EXPECT_EQ(standard.settings().helperPy, "/Library/Application Support/Morvane/helper.py");
    EXPECT_EQ(standard.settings().triggerFile, "/tmp/vx_trigger");
    // With a real /Library the answers below would depend on that machine's files.
    if (fs::exists("/Library")) GTEST_SKIP() << "this machine has a /Library folder";
    EXPECT_FALSE(standard.isHelperInstalled());
    EXPECT_FALSE(standard.isHelperCurrent());
    // Starts as true, so the false checked below must come from the callback.
    bool answered = false, result = true;
    standard.installHelper([&](bool ok) {
        answered = true;
        result = ok;
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(result);
    answered = false;
    standard.uninstallHelper([&] { answered = true; });
    EXPECT_TRUE(answered);
}

}  // namespace
