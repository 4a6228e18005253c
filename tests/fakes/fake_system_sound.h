#pragma once

#include "platform/system_sound.h"

#include <string>
#include <vector>

namespace morvane::test {

// Records the names of the sounds played, in order, and the volume of each restart (1 for a play).
// Install it with install().
class FakeSystemSound : public SystemSound {
public:
    static FakeSystemSound& install();

    void play(std::string_view name) override {
        played.emplace_back(name);
        volumes.push_back(1.0);
    }
    void restart(std::string_view name, double volume) override {
        played.emplace_back(name);
        volumes.push_back(volume);
    }

    std::vector<std::string> played;
    std::vector<double> volumes;
};

}  // namespace morvane::test
