#pragma once

// What stands in a file's place can hold a reader for ever: a FIFO opened for reading waits for a writer, a
// device is never done. A test that puts one there runs the reader through answeredWithin(): on a thread of its
// own, waited for a bounded time. A reader still busy by then waits on what it should have refused, and the
// test binary ends at once with a failure that says so: a thread held in open() or read() cannot be taken back.
// The time is not what a reading is expected to take (it takes milliseconds) but what a loaded machine may add.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane::test {

inline constexpr std::chrono::seconds readerPatience{20};

template <class Read>
auto answeredWithin(const std::string& what, Read&& read, std::chrono::seconds patience = readerPatience) {
    using Result = std::invoke_result_t<Read&>;
    constexpr bool nothing = std::is_void_v<Result>;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<std::conditional_t<nothing, bool, Result>> result;
    std::thread reader([&] {
        if constexpr (nothing) {
            read();
            std::scoped_lock lock(mutex);
            result.emplace(true);
            done = true;
        } else {
            auto value = read();
            std::scoped_lock lock(mutex);
            result.emplace(std::move(value));
            done = true;
        }
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, patience, [&] { return done; })) {
            std::fprintf(stderr, "FAILED: %s did not return within %lld s: it waits on what stands in a file's place\n",
                         what.c_str(), static_cast<long long>(patience.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    reader.join();
    if constexpr (!nothing) return std::move(*result);
}

// What can stand in a kept file's place that is no file: a FIFO (a plain open waits on it for ever), a device
// through a link (a read never ends), a folder with something in it. `problem` is what the reader says of
// each; a reader that follows no link says of the device `linkProblem`.
struct NoFilePlace {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* problem;
};

inline std::vector<NoFilePlace> noFilePlaces(const char* linkProblem = "it is not a regular file") {
    namespace fs = std::filesystem;
    return {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is not a regular file"},
        {"/dev/zero through a link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, linkProblem},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "it is a folder"},
    };
}

}  // namespace morvane::test
