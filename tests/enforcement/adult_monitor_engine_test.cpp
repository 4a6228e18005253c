// The adult-content monitor and the browser engine together: the monitor's set is moved into the engine,
// which then polls and sends its hosts to the block page, and gives the set it held back to be freed; a stop
// clears it and lets polling end.

#include "site_block_fixture.h"

#include "protection/adult/local_adult_content_monitor.h"

#include <fstream>

using namespace morvane;
using namespace morvane::test;

namespace {
class AdultMonitorEngineTest : public SiteBlockTest {};
}  // namespace

TEST_F(AdultMonitorEngineTest, TheMonitorsSetReachesTheEngine) {
    const auto catalogue = world.home() / "adult-domains.txt";
    std::ofstream(catalogue) << "# test\n0.0.0.0 adult.example\n";
    auto& e = engine();
    auto& monitor = LocalAdultContentMonitorService::shared();
    monitor.start(catalogue.string(), {"mine.example"});
    ASSERT_TRUE(world.loop().runUntil([&] { return e.pornDomains().has_value(); }, 10));
    EXPECT_EQ(e.pornDomains()->domains(), (std::vector<std::string>{"adult.example", "mine.example"}));
    EXPECT_TRUE(e.isPolling());
    const Date now = world.loop().now();
    EXPECT_EQ(e.blockPage("video.adult.example", now), "http://127.0.0.1:52700/?r=porn");
    EXPECT_EQ(e.blockPage("example", now), std::nullopt);

    monitor.stop();
    EXPECT_FALSE(e.pornDomains());
    EXPECT_FALSE(e.isPolling());
}
