#pragma once

// A content-filter manager whose system is a few fields: what a load finds, whether a save is refused,
// and what was saved. Answers on the main run loop, like the real one.

#include "platform/content_filter_manager.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <memory>
#include <optional>
#include <vector>

namespace morvane::test {

class FakeContentFilterManager : public ContentFilterManager {
public:
    // The system's side.
    bool installed = true;
    bool enabledInSystem = false;
    std::optional<ContentFilterProvider> providerInSystem;
    std::optional<ContentFilterError> loadError, saveError;

    int loads = 0;
    std::vector<bool> saves;  // isEnabled at each save

    void load(Completion completion) override {
        ++loads;
        RunLoop::main().post([this, completion = std::move(completion)] {
            if (!loadError) {
                isInstalled = installed;
                isEnabled = enabledInSystem;
                providerConfiguration = providerInSystem;
            }
            completion(loadError);
        });
    }
    void save(Completion completion) override {
        saves.push_back(isEnabled);
        RunLoop::main().post([this, completion = std::move(completion)] {
            if (!saveError) {
                enabledInSystem = isEnabled;
                providerInSystem = providerConfiguration;
            }
            completion(saveError);
        });
    }

    static FakeContentFilterManager& install() {
        return SharedInstances::install<ContentFilterManager>(std::make_unique<FakeContentFilterManager>());
    }
};

}  // namespace morvane::test
