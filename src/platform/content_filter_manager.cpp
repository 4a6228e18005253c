/*
 * Gives the process its shared filter manager and the behaviour that holds where no back end
 * overrides it: loading succeeds but finds nothing, and saving fails.
 */
#include "platform/content_filter_manager.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"

namespace morvane {

ContentFilterManager& ContentFilterManager::shared() { return SharedInstances::get<ContentFilterManager>(); }

void ContentFilterManager::useBackEnd(std::function<std::unique_ptr<ContentFilterManager>()> make) {
    SharedInstances::setFactory<ContentFilterManager>(std::move(make));
}

void ContentFilterManager::load(Completion completion) {
    // Finding no filter is not a failure, so the completion gets no error; the other fields keep
    // their values.
    isInstalled = false;
    RunLoop::main().post([completion = std::move(completion)] { completion(std::nullopt); });
}

void ContentFilterManager::save(Completion completion) {
    RunLoop::main().post([completion = std::move(completion)] {
        completion(ContentFilterError{ContentFilterError::Kind::failed, "No content filter is installed."});
    });
}

}  // namespace morvane
