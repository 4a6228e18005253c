#pragma once

#include "platform/system_sound.h"

#include <string>
#include <vector>

namespace morvane::test {

// Records the names of the sounds played, in order. Install it with install().
class FakeSystemSound : public SystemSound {
public:
    static FakeSystemSound& install();

    void play(std::string_view name) override { played.emplace_back(name); }

    std::vector<std::string> played;
};

}  // namespace morvane::test
