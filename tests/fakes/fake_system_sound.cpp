/*
 * Registers the sound recorder as the shared SystemSound and hands it back.
 */
#include "fakes/fake_system_sound.h"

#include "platform/shared_instances.h"

namespace morvane::test {

FakeSystemSound& FakeSystemSound::install() {
    return SharedInstances::install<SystemSound>(std::make_unique<FakeSystemSound>());
}

}  // namespace morvane::test
