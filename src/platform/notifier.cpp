/*
 * Hands out the process's notifier, a silent one unless a back end was chosen before the first
 * shared() call.
 */
#include "platform/notifier.h"

#include "platform/shared_instances.h"

#include <atomic>
#include <mutex>

namespace morvane {

namespace {
// Keeps the one-time default in shared() from replacing a factory that useBackEnd() installed.
std::atomic<bool> gNotifierChosen{false};
}

Notifier& Notifier::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gNotifierChosen) SharedInstances::setFactory<Notifier>([] { return std::make_unique<SilentNotifier>(); });
    });
    return SharedInstances::get<Notifier>();
}

void Notifier::useBackEnd(std::function<std::unique_ptr<Notifier>()> make) {
    gNotifierChosen = true;
    SharedInstances::setFactory<Notifier>(std::move(make));
}

}  // namespace morvane
