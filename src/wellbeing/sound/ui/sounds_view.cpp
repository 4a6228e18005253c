/*
 * Draws the Sounds page: a two-column grid of cards, a volume row while a sound is active, and
 * notes beneath. What plays and how loud is held by the service: body() reads its published
 * values, a click on a card calls play(), and the slider writes through setVolume(). Only the
 * hover, the wave's starting point and its tick are state of the views themselves. The embedded
 * form drops the header and the outer padding and limits the height of the scroll area.
 */
#include "wellbeing/sound/ui/sounds_view.h"

#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "design/neon_surface.h"
#include "design/view_header.h"
#include "platform/ui/controls.h"
#include "wellbeing/sound/ambient_sound_service.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace morvane {

using namespace ui;

namespace {

// A start for a card's bars, uniform on [0, 2π] from the system's random source.
double randomBarPhase() {
    // Every whole number up to 2^53 converts to a double exactly, so the draw loses nothing: r =
    // 2^52 gives exactly half the range, π.
    constexpr std::uint64_t top = std::uint64_t(1) << 53;
    std::random_device device;
    const std::uint64_t r = std::uniform_int_distribution<std::uint64_t>(0, top)(device);
    if (r == top) return 2 * std::numbers::pi;
    return static_cast<double>(r) * 0x1p-53 * 2 * std::numbers::pi;
}

// The playing card's wave: twelve bars rising and falling in turn, twelve times a second while shown.
struct WaveformBars {
    // Where the wave starts, in radians. The card passes it in; the running tick is added to it.
    double phase = 0;

    View body(Environment& env) const {
        const auto tick = env.state<double>("tick", 0);
        std::vector<View> bars;
        for (int i = 0; i < SoundsView::barCount; ++i) {
            // Neighbouring bars are 0.6 radians apart on the same wave.
            const double x = i * 0.6 + (*tick + phase);
            // Runs from 8 to 32, inside the height of 40 the card allows. At x = 0 the bar is at
            // its lowest, 8.
            const double height = std::abs(std::sin(x)) * 24 + 8;
            // The opacity runs from 0.65 to 1 on a sine one radian ahead, so the brightest bar is
            // not the tallest one: at x = 0 the height is at its minimum but the opacity about
            // 0.94.
            bars.push_back(Capsule()
                               .fill(NeonPalette::violet.edge.opacity(std::abs(std::sin(x + 1)) * 0.35 + 0.65))
                               .frame(3, height)
                               .animation(Animation::easeInOut(0.08), height));
        }
        // A tick moves the wave by 0.3, half the spacing of the bars, so after two ticks each bar
        // has the height its right-hand neighbour had and the wave travels to the left.
        return HStack(3, VAlign::center, std::move(bars))
            .shadow(NeonPalette::violet.glow.opacity(0.7), 4)
            .onTick(SoundsView::barInterval, [tick](Date) { tick.set(*tick + 0.3); });
    }
    friend bool operator==(const WaveformBars&, const WaveformBars&) = default;
};

// One sound's tile, clickable as a whole. Unlike the bars it has no equality operator: its
// std::function member cannot be compared.
struct SoundCard {
    AmbientSoundType sound;
    bool isPlaying = false;
    std::function<void()> action;

    View body(Environment& env) const {
        const auto hovered = env.state<bool>("hovered", false);
        const auto barPhase = env.state<double>("barPhase", 0);
        // Wave and symbol take turns in a slot fixed at 86 high, so the card keeps its size when
        // its sound starts or stops.
        View top = isPlaying ? View(WaveformBars{*barPhase}).frame({}, 40)
                             : Image::system(NeonIcon::outlineName(icon(sound)))
                                   .font(Font::system(24, Weight::ultraLight))
                                   .foreground(*hovered ? NeonInk::primary : NeonInk::faint);
        View label = VStack(0, HAlign::leading,
                            {
                                top.frame(FlexFrame{.maxWidth = infinity, .minHeight = 86, .maxHeight = 86}),
                                Rectangle().fill(Color::white(0.05)).frame({}, 1),
                                HStack(VAlign::center,
                                       {
                                           VStack(3, HAlign::leading,
                                                  {
                                                      Text(std::string(toRaw(sound)))
                                                          .font(Font::system(13.5, Weight::medium))
                                                          .foreground(isPlaying ? NeonInk::bright : NeonInk::primary),
                                                      Text(std::string(subtitle(sound)))
                                                          .font(Font::system(11.5))
                                                          .foreground(NeonInk::faint)
                                                          .lineLimit(1),
                                                  }),
                                           Spacer(),
                                           If(isPlaying, [] { return View(NeonStatus{"Playing", true, NeonPalette::violet}); }),
                                       })
                                    .padding(Edges::horizontal, 14)
                                    .padding(Edges::vertical, 12),
                            });
        // The hover tint is left off the playing card, which the plate already marks. The fill is
        // always there and only its opacity changes, between 0 and 0.02.
        return Button(action, neonPlate(label, 14, isPlaying, NeonPalette::violet)
                                  .background(RoundedRectangle(14).fill(Color::white(*hovered && !isPlaying ? 0.02 : 0))))
            .contentShape(RoundedRectangle(14))
            .onHover([hovered](bool inside) { withAnimation(Animation::easeOut(0.12), [&] { hovered.set(inside); }); })
            // Each time the card comes into view its bars start elsewhere on their wave.
            .onAppear([barPhase] { barPhase.set(randomBarPhase()); });
    }
};

// Has to be given a service that outlives the row, since both halves of the binding hold it by
// reference.
View volumeRow(AmbientSoundService& service) {
    const float volume = service.volume().get();
    // The slider keeps no value of its own. It reads the service's volume, and each change it
    // reports goes through setVolume(), which clamps it, applies it to the output and stores it.
    Binding<double> value{[&service] { return static_cast<double>(service.volume().get()); },
                          [&service](double v) { service.setVolume(static_cast<float>(v)); }};
    return neonPlate(VStack(12, HAlign::leading,
                            {
                                HStack(VAlign::center,
                                       {
                                           neonCaps("VOLUME", 10, 1.6),
                                           Spacer(),
                                           Text(SoundsView::percentText(volume))
                                               .font(Font::system(13, Weight::light).monospacedDigit())
                                               .foreground(NeonInk::primary),
                                       }),
                                HStack(12, VAlign::center,
                                       {
                                           Image::system("speaker").font(Font::system(11)).foreground(NeonInk::faint),
                                           Slider(value).environment<Tint>(NeonInk::accent),
                                           Image::system("speaker.wave.3").font(Font::system(11)).foreground(NeonInk::faint),
                                       }),
                            })
                         .padding(Edges::horizontal, 16)
                         .padding(Edges::vertical, 14),
                     14, false, NeonPalette::violet);
}

}  // namespace

// Cuts off rather than rounds: 0.756 gives "75%", and "100%" appears only at the very top. The
// cast relies on a finite volume, which the service ensures by holding it within 0 to 1.
std::string SoundsView::percentText(float volume) { return std::to_string(static_cast<int>(volume * 100.0f)) + "%"; }

View SoundsView::body(Environment& env) const {
    auto& service = env.get<AmbientSoundService>();
    // Read once, so that the cards, the volume row and the header all show the same sound.
    const std::optional<AmbientSoundType> active = service.activeSound.get();

    std::vector<GridItem> columns{GridItem::flexible(10), GridItem::flexible(10)};
    View grid = LazyVGrid(columns, HAlign::center, 12,
                          {ForEach(allAmbientSounds, [](AmbientSoundType s) { return std::string(toRaw(s)); },
                                   [&service, active](AmbientSoundType s) {
                                       // The same call starts, switches and stops: play() with the
                                       // sound already playing silences it.
                                       return SoundCard{s, active == s, [&service, s] { service.play(s); }};
                                   })});
    // The spring is tied to the active sound, so the layout glides when one starts or stops, not
    // when only the volume changes.
    View content = VStack(22, HAlign::leading,
                          {
                              grid,
                              If(active.has_value(), [&service] {
                                  return volumeRow(service).transition(Transition::opacity().combined(Transition::move(Edge::bottom)));
                              }),
                              If(service.outputUnavailable.get(), [] {
                                  // A failed start also clears the active sound, so this note then
                                  // shows without the volume row. It stays until a later start
                                  // succeeds, as stop() does not reset the flag.
                                  return View(NeonNote{std::string(noOutputNote), "speaker.slash"}).padding(Edges::horizontal, 2);
                              }),
                              View(NeonNote{std::string(note)}).padding(Edges::horizontal, 2),
                          })
                       .padding(embedded ? EdgeInsets{} : EdgeInsets{24, 28, 28, 28})
                       .animation(Animation::spring(0.4, 0.825), active);
    View scroll = ScrollView(content);
    if (embedded) scroll = scroll.frame(FlexFrame{.maxHeight = 360});

    View header = If(!embedded, [&] {
        std::function<View()> trailing;
        // The name is copied into the function, which may be called after body() has returned.
        // When silent, `trailing` stays empty.
        if (active) trailing = [name = std::string(toRaw(*active))] { return View(NeonStatus{name, true, NeonPalette::violet}); };
        return View(ViewHeader(std::string(title), std::string(subtitle), std::move(trailing)));
    });
    // The header is outside the scroll view, so it stays in place while the cards move.
    return VStack(0, HAlign::center, {header, scroll});
}

}  // namespace morvane
