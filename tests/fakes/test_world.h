#pragma once

#include "platform/date.h"
#include "platform/logger.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test {

// Monday 2026-03-02 09:00:00 UTC: where every test's virtual clock starts unless it says otherwise.
Date defaultStart();

// A fresh world for one test: no shared instances, in-memory preferences, a virtual main run loop,
// a temporary MORVANE_HOME, a fixed time zone and captured logs. Restores the process on destruction.
class TestWorld {
public:
    explicit TestWorld(Date start = defaultStart(), const std::string& timeZone = "UTC");
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    RunLoop& loop() { return *loop_; }
    const std::filesystem::path& home() const { return home_; }
    const std::vector<LogEntry>& logs() const { return logs_; }
    bool logged(const std::string& message) const;

    // Moves the virtual clock forward, firing what falls due.
    void advance(double seconds) { loop_->advance(seconds); }

private:
    RunLoop* loop_;
    std::filesystem::path home_;
    std::vector<LogEntry> logs_;
};

// Base fixture giving each test its own TestWorld.
class WorldTest : public ::testing::Test {
protected:
    TestWorld world;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);
// Writes `text` as the whole file, making its folders first.
void writeFile(const std::filesystem::path& file, const std::string& text);

// The folder of the project's own test fixtures, and of the shared test data (which may be absent).
std::filesystem::path fixturePath(const std::string& relative);
std::filesystem::path sharedDataPath(const std::string& relative);

}  // namespace morvane::test
