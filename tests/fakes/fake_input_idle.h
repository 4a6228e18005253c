#pragma once

// The desktop's input idle times as a test sets them, recorded only while watched, like the real source.

#include "platform/input_idle.h"
#include "platform/shared_instances.h"

#include <memory>

namespace morvane::test {

class FakeInputIdleSource : public InputIdleSource {
public:
    static FakeInputIdleSource& install() {
        return SharedInstances::install<InputIdleSource>(std::make_unique<FakeInputIdleSource>());
    }

    void setWatching(bool watching) override {
        watching_ = watching;
        ++switches;
    }
    bool isWatching() const override { return watching_; }
    InputIdleTimes idleTimes(Date) const override { return watching_ ? times : InputIdleTimes{}; }

    InputIdleTimes times;  // what a watched source answers
    int switches = 0;

private:
    bool watching_ = false;
};

}  // namespace morvane::test
