// The Sounds page for the snapshot tool, at the width the main window gives a page: silent, with rain
// playing at half volume, and the compact form. The service of each plays into an output that starts and
// renders nothing, so nothing is heard.

#include "design/neon_palette.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "wellbeing/sound/ambient_sound_service.h"
#include "wellbeing/sound/ui/sounds_view.h"

namespace morvane {
namespace {

using namespace ui;

// The main window's first size less its sidebar.
constexpr Size soundsPageSize{879, 720};

struct SnapshotAudioOutput : AudioOutput {
    void setVolume(float) override {}
    void attach(std::unique_ptr<AudioSource>) override {}
    void detach() override {}
    bool start() override { return true; }
    void stop() override {}
};

View soundsPage(Environment& env, std::optional<AmbientSoundType> playing, bool embedded = false) {
    auto& service = SharedInstances::install<AmbientSoundService>(
        std::make_unique<AmbientSoundService>(std::make_unique<SnapshotAudioOutput>()));
    service.setVolume(0.5f);
    if (playing) service.play(*playing);
    env.provide(service);
    return View(SoundsView{embedded})
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
}

const SnapshotPage silent("wellbeing.sounds", soundsPageSize, [](Environment& env) { return soundsPage(env, std::nullopt); });
const SnapshotPage playing("wellbeing.sounds.playing", soundsPageSize,
                           [](Environment& env) { return soundsPage(env, AmbientSoundType::rain); });
// The compact form over a sound playing, with the pointer over another card.
const SnapshotPage embedded(
    "wellbeing.sounds.embedded", {560, 420}, [](Environment& env) { return soundsPage(env, AmbientSoundType::ocean, true); },
    [](Harness& h) { h.hover(h.byText("Rain")); });

}  // namespace
}  // namespace morvane
