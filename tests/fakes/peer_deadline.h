#pragma once

// How long a test waits for a state of a real peer (a program it started, a browser, an X server, a bus, a
// network namespace) before it gives up and says what it waited for. Not the time anything is expected to
// take: on a loaded machine, with a dozen such tests beside each other on two cores, what takes a second at
// rest takes a minute. Kept well inside a test's own limit (ctest --timeout 600 in scripts/test), so that a
// test that waits in vain reports what it waited for instead of being killed without a word.

#include <chrono>

namespace morvane::test {

inline constexpr std::chrono::seconds peerDeadline{240};

}  // namespace morvane::test
