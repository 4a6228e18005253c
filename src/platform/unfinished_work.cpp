#include "platform/unfinished_work.h"

#include <mutex>
#include <vector>

namespace morvane {

namespace {

struct Kept {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> owners;
};

Kept& kept() {
    static Kept* k = new Kept();  // never destroyed: what it holds outlives the process's exit
    return *k;
}

}  // namespace

void UnfinishedWork::keep(std::shared_ptr<void> owner) {
    auto& k = kept();
    std::scoped_lock lock(k.mutex);
    k.owners.push_back(std::move(owner));
}

bool UnfinishedWork::any() {
    auto& k = kept();
    std::scoped_lock lock(k.mutex);
    return !k.owners.empty();
}

}  // namespace morvane
