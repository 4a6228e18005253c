/*
 * Makes a recording notifier the shared instance and reduces its recorded posts to plain text
 * pairs.
 */
#include "fakes/fake_notifier.h"

#include "platform/shared_instances.h"

namespace morvane::test {

FakeNotifier& FakeNotifier::install() { return SharedInstances::install<Notifier>(std::make_unique<FakeNotifier>()); }

std::vector<std::pair<std::string, std::string>> FakeNotifier::texts() const {
    // Filled with copies, so later posts leave it unchanged.
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& n : posted) out.emplace_back(n.title, n.body);
    return out;
}

}  // namespace morvane::test
