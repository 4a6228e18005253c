// The Sounds page built for the service's state and clicked through: the silent look, a card playing,
// switching, stopping, the volume row and its slider, the compact form, and the bars' timer running only
// while a card plays.

#include "wellbeing/sound/ui/sounds_view.h"

#include "design/neon_palette.h"
#include "fakes/test_world.h"
#include "platform/ui/harness.h"
#include "wellbeing/sound/ambient_sound_service.h"
#include "wellbeing/sound/fake_audio_output.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace ui;

// Each test drives a real AmbientSoundService over a fake output and checks the outcome in the
// page's node tree, in the service's state and in the output's record. show() has to come first,
// since there is no harness before it; clickCard() then presses a card and lets the page settle,
// and the lookup helpers search the tree as it stands at that moment. Time is moved on through
// world.advance(), so animations and timers can be stepped by exact amounts.
class SoundsViewTest : public test::WorldTest {
protected:
    void show(bool embedded = false) {
        // The harness opens on an empty View so that the service is in the environment before
        // setRoot() builds the page. A second show() in one test replaces the harness but keeps
        // the service and its state.
        h = std::make_unique<Harness>(View(), Size{879, 720});
        h->environment().setRequiresProvidedObjects();
        h->environment().provide(service);
        h->setRoot(SoundsView{embedded});
        settle();
    }
    // Lets every change and its animation finish.
    void settle(double seconds = 1) {
        // The first pass takes in changes already made, so that the animations they start exist
        // when the clock moves; the last takes in what the clock moved.
        h->settle();
        world.advance(seconds);
        h->settle();
    }
    void clickCard(std::string_view name) {
        // The title is only a Text inside the card, so the click goes to the Button around it. The
        // header's status is in capitals ("RAIN"), so "Rain" still finds the card.
        h->click(*h->get("Text", name).ancestor("Button"));
        settle();
    }
    const Node* component(std::string_view type) {
        for (const Node* n : h->findAll("Component"))
            if (n->property("component") == Property(std::string(type))) return n;
        return nullptr;
    }
    int components(std::string_view type) {
        int count = 0;
        for (const Node* n : h->findAll("Component")) count += n->property("component") == Property(std::string(type));
        return count;
    }
    // Whether the card with this title shows its bars.
    bool showsBars(std::string_view name) {
        // Looks only inside this card's button, so bars on another card do not count.
        for (const Node* n : h->get("Text", name).ancestor("Button")->findAll("Component"))
            if (n->property("component") == Property(std::string("WaveformBars"))) return true;
        return false;
    }

    // The record comes before the service, whose initializer shares it with the fake output. The
    // harness comes last, so the page is destroyed before the service it was given.
    std::shared_ptr<test::FakeAudioOutput::Record> output = std::make_shared<test::FakeAudioOutput::Record>();
    AmbientSoundService service{std::make_unique<test::FakeAudioOutput>(output)};
    std::unique_ptr<Harness> h;
};

TEST_F(SoundsViewTest, SilentTheCardsShowTheirSymbolsWithoutFill) {
    show();
    EXPECT_TRUE(h->find("Text", "Sounds"));
    EXPECT_TRUE(h->find("Text", "Ambient noise to help you focus"));
    EXPECT_FALSE(component("NeonStatus"));
    EXPECT_FALSE(h->find("Text", "VOLUME"));
    for (const char* symbol : {"waveform", "waveform.path", "waveform.path.ecg", "cloud.rain", "water.waves", "leaf"})
        EXPECT_TRUE(h->find("Image", symbol)) << symbol;
    EXPECT_EQ(components("SoundCard"), 6);
    // Two columns, in the order of the sounds.
    const Rect white = h->get("Text", "White Noise").frame(), brown = h->get("Text", "Brown Noise").frame(),
               pink = h->get("Text", "Pink Noise").frame();
    EXPECT_EQ(white.y, brown.y);
    EXPECT_LT(white.x, brown.x);
    EXPECT_GT(pink.y, white.y);
    EXPECT_EQ(pink.x, white.x);
    EXPECT_TRUE(h->find("Text", SoundsView::note));
}

TEST_F(SoundsViewTest, ACardPlaysSwitchesAndStops) {
    show();
    clickCard("Rain");
    EXPECT_EQ(service.activeSound.get(), AmbientSoundType::rain);
    EXPECT_TRUE(showsBars("Rain"));
    EXPECT_FALSE(h->find("Image", "cloud.rain"));
    EXPECT_TRUE(h->find("Text", "PLAYING"));
    EXPECT_TRUE(h->find("Text", "RAIN"));  // the header's status
    EXPECT_EQ(h->get("Text", "Rain").color("foreground"), NeonInk::bright);
    EXPECT_TRUE(h->find("Text", "VOLUME"));
    // Nothing here has set the volume, so this is the level the service starts with.
    EXPECT_TRUE(h->find("Text", "50%"));

    // One click on another card switches over, with no stop in between; a click on the card that
    // is playing, further down, stops it.
    clickCard("Ocean");
    EXPECT_EQ(service.activeSound.get(), AmbientSoundType::ocean);
    EXPECT_FALSE(showsBars("Rain"));
    EXPECT_TRUE(h->find("Image", "cloud.rain"));
    EXPECT_TRUE(showsBars("Ocean"));
    EXPECT_TRUE(h->find("Text", "OCEAN"));
    EXPECT_EQ(h->get("Text", "Rain").color("foreground"), NeonInk::primary);

    clickCard("Ocean");
    EXPECT_FALSE(service.activeSound.get());
    EXPECT_FALSE(component("WaveformBars"));
    EXPECT_FALSE(h->find("Text", "VOLUME"));
    EXPECT_FALSE(h->find("Text", "PLAYING"));
    EXPECT_FALSE(component("NeonStatus"));
}

// Without a sound server a click plays nothing and the page says why, once however many clicks; a sound that
// starts takes the note away.
TEST_F(SoundsViewTest, WithoutASoundServerAClickSaysSoOnce) {
    show();
    EXPECT_FALSE(h->find("Text", SoundsView::noOutputNote));
    // The fake's start() now returns false. The note was absent before this, so it comes from a
    // failed click and not from opening the page.
    output->startFails = true;
    clickCard("Rain");
    clickCard("Forest");
    EXPECT_FALSE(service.activeSound.get());
    EXPECT_FALSE(h->find("Text", "PLAYING"));
    int notes = 0;
    // Counted, because find() would be just as content with two notes.
    for (const Node* t : h->findAll("Text")) notes += t->text() == SoundsView::noOutputNote;
    EXPECT_EQ(notes, 1);
    output->startFails = false;
    clickCard("Rain");
    EXPECT_EQ(service.activeSound.get(), AmbientSoundType::rain);
    EXPECT_FALSE(h->find("Text", SoundsView::noOutputNote));
}

TEST_F(SoundsViewTest, TheVolumeRowShowsTheTruncatedPercentAndTheSliderWritesEveryMove) {
    EXPECT_EQ(SoundsView::percentText(0.5f), "50%");
    // 99.9 percent shows as 99%: rounding would show 100% before the slider reached its end.
    EXPECT_EQ(SoundsView::percentText(0.999f), "99%");
    EXPECT_EQ(SoundsView::percentText(0.505f), "50%");
    EXPECT_EQ(SoundsView::percentText(1), "100%");
    EXPECT_EQ(SoundsView::percentText(0), "0%");

    show();
    clickCard("White Noise");
    const Rect low = h->get("Image", "speaker").frame(), high = h->get("Image", "speaker.wave.3").frame();
    // The track lies between the two speaker symbols, 12 away from each, and the knob's centre
    // stays 8 inside its ends. With left 100 and right 316, a volume of 0.5 puts the knob at 108 +
    // 200 * 0.5 = 208.
    const double left = low.x + low.width + 12, right = high.x - 12, y = low.center().y;
    const double knob = left + 8 + (right - left - 16) * 0.5;
    // The drag ends 100 past the track, so the value must stop at 1; the drag back starts at right
    // - 8, where the knob then rests.
    h->drag({knob, y}, {right + 100, y});
    settle();
    EXPECT_FLOAT_EQ(service.volume().get(), 1);
    EXPECT_FLOAT_EQ(output->gain, 1);
    EXPECT_TRUE(h->find("Text", "100%"));
    h->drag({right - 8, y}, {left - 100, y});
    settle();
    EXPECT_FLOAT_EQ(service.volume().get(), 0);
    EXPECT_TRUE(h->find("Text", "0%"));
    EXPECT_EQ(service.activeSound.get(), AmbientSoundType::whiteNoise) << "the volume leaves the sound playing";
}

TEST_F(SoundsViewTest, TheCompactFormHasNoHeaderNoPaddingAndAShortScrollArea) {
    show(true);
    EXPECT_FALSE(h->find("Text", "Ambient noise to help you focus"));
    EXPECT_EQ(h->get("Text", "White Noise").ancestor("Button")->frame().x, 0);
    EXPECT_EQ(h->get("ScrollView").frame().height, 360);

    // The harness has the same size both times, so the differences in padding and height come from
    // the form alone.
    show(false);
    EXPECT_EQ(h->get("Text", "White Noise").ancestor("Button")->frame().x, 28);
    EXPECT_GT(h->get("ScrollView").frame().height, 360);
}

TEST_F(SoundsViewTest, NoBarTimerRunsWhileNoCardPlays) {
    show();
    // A baseline rather than zero, as other timers may be running; the count must return to
    // exactly this after the stop.
    const std::size_t silent = world.loop().timerCount();
    clickCard("Forest");
    // Well into playing, so that the timers counted next are not just those of the click's own
    // animations.
    settle(5);
    // The step of the bars, and the frames of their short height animations.
    EXPECT_GT(world.loop().timerCount(), silent);
    // Twelve steps a second move the bars.
    const Node* bar = h->get("Text", "Forest").ancestor("Button")->find("Capsule");
    ASSERT_TRUE(bar);
    const double height = bar->frame().height;
    // One interval fires a step that gives the bars new heights, settle() takes the change in, and
    // the 0.2 s let the height animation move the frame. The bar is then looked up afresh, as an
    // update may have replaced its node.
    world.advance(SoundsView::barInterval);
    h->settle();
    world.advance(0.2);
    h->settle();
    EXPECT_NE(h->get("Text", "Forest").ancestor("Button")->find("Capsule")->frame().height, height);

    clickCard("Forest");
    EXPECT_EQ(world.loop().timerCount(), silent);
}

}  // namespace
}  // namespace morvane
