// What the application's bridge writes is what morvane-filter reads: the bridge on file-backed preferences
// in a home of its own, the program's reader on the same home.

#include "fakes/fake_content_filter_manager.h"
#include "fakes/test_world.h"
#include "platform/preferences.h"
#include "protection/adult/native_website_blocker_service.h"
#include "protection/filter/service/user_filter_source.h"

#include <unistd.h>

#include <fstream>

namespace morvane {
namespace {

namespace fs = std::filesystem;

TEST(BridgePayloadTest, TheFilterReadsWhatTheBridgeWrote) {
    struct MemoryAgain {
        ~MemoryAgain() { Preferences::useMemoryStorage(true); }
    } memoryAgain;
    test::TestWorld world;
    Preferences::useMemoryStorage(false);
    auto& manager = test::FakeContentFilterManager::install();
    const fs::path catalogue = world.home() / "adult-domains.txt";
    std::ofstream(catalogue) << "# two domains\nexample-adult.com\nother-adult.net\n";

    NativeWebsiteBlockerService bridge(manager);
    UserFilterSource source(FilterLayout::ofMorvaneHome(::getuid(), world.home()));
    const Date now = world.loop().now();
    auto verdict = [&](std::string_view host) { return source.engine().verdict(host, now).kind; };
    constexpr auto block = FilterVerdict::Kind::block;
    constexpr auto allow = FilterVerdict::Kind::allow;

    std::optional<std::string> error = "no answer";
    const Date unlock = now + 30 * 86400.0;
    bridge.activateVeskPornProtection(catalogue.string(), {"HTTPS://www.Mine.org/page"}, unlock, [&](auto e) { error = e; });
    world.loop().runPending();
    ASSERT_EQ(error, std::nullopt);
    Preferences::standard().synchronize();

    auto reload = source.reload(now);
    EXPECT_EQ(reload.problem, "");
    EXPECT_TRUE(reload.changed);
    EXPECT_EQ(source.payload().sessionType, "vesk-porn");
    EXPECT_EQ(source.payload().blockedDomains, std::vector<std::string>{"mine.org"});
    EXPECT_EQ(source.payload().updatedAt, now);
    EXPECT_EQ(source.payload().unlockDate, unlock);
    EXPECT_EQ(verdict("www.example-adult.com"), block);
    EXPECT_EQ(verdict("mine.org"), block);
    EXPECT_EQ(verdict("free.org"), allow);

    // An update reaches it, and so does the end.
    ASSERT_EQ(bridge.updateVeskPornCustomDomains({"mine.org", "added.org"}, unlock), std::nullopt);
    source.reload(now);
    EXPECT_EQ(verdict("added.org"), block);

    error = "no answer";
    bridge.deactivateVeskPornProtection([&](auto e) { error = e; });
    world.loop().runPending();
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(source.reload(now).problem, "");
    EXPECT_EQ(source.payload().sessionType, "idle");
    EXPECT_FALSE(source.engine().isActive(now));

    // The focus entry, under another group named in the preferences.
    Preferences::standard().set("vx_networkExtensionAppGroup", "group.example.focus");
    bridge.startBlocking({"video.example"}, "focus");
    world.loop().runPending();
    Preferences::standard().synchronize();
    EXPECT_EQ(source.reload(now).problem, "");
    EXPECT_EQ(source.group(), "group.example.focus");
    EXPECT_EQ(verdict("video.example"), block);
    EXPECT_EQ(verdict("example-adult.com"), allow);
}

}  // namespace
}  // namespace morvane
