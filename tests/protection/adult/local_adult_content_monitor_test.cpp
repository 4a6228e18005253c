#include "protection/adult/local_adult_content_monitor.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

using namespace morvane;

namespace {

// A queue the test runs by hand, in the order it chooses.
struct HeldLoads {
    std::deque<Task> tasks;
    LocalAdultContentMonitorService::Executor executor() {
        return [this](Task task) { tasks.push_back(std::move(task)); };
    }
    void runLast() {
        auto task = std::move(tasks.back());
        tasks.pop_back();
        task();
    }
    void runFirst() {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
    }
};

std::vector<std::string> sorted(const DomainSet& set) { return set.domains(); }

}  // namespace

class LocalAdultContentMonitorTest : public test::WorldTest {
protected:
    LocalAdultContentMonitorTest() {
        std::ofstream(catalogue) << "# adult\n\n   first.example  \n0.0.0.0 second.example\n";
        std::ofstream(other) << "third.example\n";
    }
    void attach(LocalAdultContentMonitorService& monitor) {
        monitor.setEngineHook([this](std::optional<DomainSet> domains) {
            ++handOvers;
            return std::exchange(engine, std::move(domains));
        });
    }
    std::string catalogue = (world.home() / "adult-domains.txt").string();
    std::string other = (world.home() / "other.txt").string();
    int handOvers = 0;
    std::optional<DomainSet> engine;
};

// A catalogue line yields its domain by the catalogue's rule; so does each personal domain.
TEST_F(LocalAdultContentMonitorTest, ReadsLinesByTheCatalogueRule) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"# a comment", std::nullopt},
        {"  example.com  ", "example.com"},
        {"0.0.0.0 example.com", "example.com"},
        {"0.0.0.0  example.com", "example.com"},
        {"127.0.0.1 example.com # tracker", "example.com"},
        {"0.0.0.0 localhost", "localhost"},
        {"WWW.Example.COM", "example.com"},
        {"https://www.example.com/path?q=1", "example.com"},
    };
    for (auto& [line, domain] : cases) EXPECT_EQ(LocalAdultContentMonitorService::catalogDomain(line), domain) << line;

    EXPECT_EQ(sorted(LocalAdultContentMonitorService::loadDomains(catalogue, {"Personal.example", "first.example"})),
              (std::vector<std::string>{"first.example", "personal.example", "second.example"}));
}

// Without a catalogue (missing, or not UTF-8) the set holds the personal domains alone, and an empty set
// still reaches the engine: it keeps polling and blocks nothing.
TEST_F(LocalAdultContentMonitorTest, MissingCatalogueGivesThePersonalDomains) {
    std::ofstream(other, std::ios::trunc) << "bad\xff\xfe\n";
    const std::string missing = (world.home() / "missing.txt").string();
    for (const std::string& path : {missing, other, std::string()}) {
        EXPECT_EQ(sorted(LocalAdultContentMonitorService::loadDomains(path, {"a.example", "b.example"})),
                  (std::vector<std::string>{"a.example", "b.example"}));
    }
    LocalAdultContentMonitorService monitor([](Task task) { task(); });
    attach(monitor);
    monitor.start(missing, {});
    world.loop().runPending();
    ASSERT_TRUE(engine);
    EXPECT_TRUE(engine->isEmpty());
}

// Two starts: only the second's set reaches the engine, even when the first load ends last; and until it
// arrives the engine keeps what it had.
TEST_F(LocalAdultContentMonitorTest, OnlyTheLatestStartReachesTheEngine) {
    HeldLoads loads;
    LocalAdultContentMonitorService monitor(loads.executor());
    attach(monitor);
    monitor.start(catalogue, {});
    const Uuid firstToken = monitor.loadGeneration();
    monitor.start(other, {});
    EXPECT_NE(monitor.loadGeneration(), firstToken);
    ASSERT_EQ(loads.tasks.size(), 2u);
    EXPECT_EQ(handOvers, 0) << "start returns before anything is loaded";

    loads.runLast();
    world.loop().runPending();
    ASSERT_TRUE(engine);
    EXPECT_EQ(sorted(*engine), (std::vector<std::string>{"third.example"}));
    loads.runFirst();
    world.loop().runPending();
    EXPECT_EQ(handOvers, 1) << "the first start's load was dropped";
    EXPECT_EQ(sorted(*engine), (std::vector<std::string>{"third.example"}));
}

// A stop between a start and the end of its load wins: the engine ends with no adult set.
TEST_F(LocalAdultContentMonitorTest, StopDropsTheLoadInFlight) {
    HeldLoads loads;
    LocalAdultContentMonitorService monitor(loads.executor());
    attach(monitor);
    engine = DomainSet{"old.example"};
    monitor.start(catalogue, {});
    monitor.stop();
    EXPECT_FALSE(engine) << "stop clears the engine's set at once";
    ASSERT_EQ(loads.tasks.size(), 2u) << "the set the engine gave back is freed on the queue";
    loads.runLast();
    loads.runFirst();
    world.loop().runPending();
    EXPECT_FALSE(engine);
    EXPECT_EQ(handOvers, 1);
}

// A set finished before the engine exists waits for it and is then moved in; a load that ends after the
// monitor is gone is dropped.
TEST_F(LocalAdultContentMonitorTest, HandsOverWhenTheEngineComesAndDropsAfterItsEnd) {
    HeldLoads loads;
    {
        LocalAdultContentMonitorService monitor(loads.executor());
        monitor.start(catalogue, {});
        loads.runLast();
        world.loop().runPending();
        attach(monitor);
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->count(), 2u);
        monitor.start(other, {});
    }
    loads.runLast();
    world.loop().runPending();
    EXPECT_EQ(handOvers, 1);
}

// The real queue: the load runs away from the main thread and its set arrives on the main loop.
TEST_F(LocalAdultContentMonitorTest, LoadsOffTheMainThread) {
    auto& monitor = LocalAdultContentMonitorService::shared();
    attach(monitor);
    monitor.start(catalogue, {"personal.example"});
    ASSERT_TRUE(world.loop().runUntil([&] { return engine.has_value(); }, 10));
    EXPECT_EQ(engine->count(), 3u);
}
