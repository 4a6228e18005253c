#include "platform/shared_instances.h"

#include <cstdio>
#include <cstdlib>

namespace morvane {

SharedInstances::Registry& SharedInstances::registry() {
    static Registry* r = new Registry();  // never destroyed: shared instances may be reached during exit
    return *r;
}

void SharedInstances::reset() {
    auto& r = registry();
    // Destroy outside the lock, one at a time and newest first: a destructor may still reach others.
    for (;;) {
        std::shared_ptr<void> victim;
        {
            std::scoped_lock lock(r.mutex);
            if (r.order.empty()) break;
            auto key = r.order.back();
            r.order.pop_back();
            auto it = r.instances.find(key);
            if (it == r.instances.end()) continue;
            victim = std::move(it->second);
            r.instances.erase(it);
        }
        victim.reset();
    }
}

void SharedInstances::missingFactory(const char* type) {
    std::fprintf(stderr, "morvane: no factory installed for the shared instance of %s\n", type);
    std::abort();
}

}  // namespace morvane
