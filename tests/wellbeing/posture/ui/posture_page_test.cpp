// The Posture Guard page's parts: the overlay's mapping and the panel's fit, the preview layer moving between
// views, the score side's wording, the stage per phase with its buttons, the page's status, switch, today
// figures and settings rows, clicked through as a user would.

#include "fakes/test_world.h"
#include "model/module_store.h"
#include "platform/ui/harness.h"
#include "platform/ui/window.h"
#include "wellbeing/posture/posture_service_fakes.h"
#include "wellbeing/posture/ui/posture_camera_panel.h"
#include "wellbeing/posture/ui/posture_guard_view.h"
#include "wellbeing/posture/ui/posture_preview.h"
#include "wellbeing/posture/ui/posture_stage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <limits>

namespace morvane {
namespace {

using namespace ui;
using Kind = PostureGuardService::Phase::Kind;
using Step = PostureGuardService::CalibrationStep;

// ---- Overlay and panel

TEST(PostureOverlayTest, PointsFollowTheAspectFillCrop) {
    // Points come as fractions of the camera picture with y running down, while the expected view
    // points have y running up, so {0, 0} lands at the top left, {0, 300}. Flipping mirrors x
    // alone. Where the shapes differ the picture overhangs the view: 16:9 in 300 x 300 is drawn
    // 533.33 wide, 116.67 over on either side, so x = 0 maps to -116.6667. Aspect 1 in 300 x 150
    // is 300 high, 75 over at top and bottom.
    struct Case {
        PosturePoint p;
        double aspect;
        Size size;
        bool flipped;
        Point expected;
    };
    const Case cases[] = {
        {{0, 0}, 4.0 / 3, {400, 300}, false, {0, 300}},
        {{1, 1}, 4.0 / 3, {400, 300}, false, {400, 0}},
        {{0.5, 0.5}, 4.0 / 3, {400, 300}, false, {200, 150}},
        {{0, 0}, 4.0 / 3, {400, 300}, true, {400, 300}},
        {{0.5, 0.5}, 16.0 / 9, {300, 300}, false, {150, 150}},
        {{0, 1}, 16.0 / 9, {300, 300}, false, {-116.6667, 0}},
        {{0.5, 1}, 1, {300, 150}, false, {150, -75}},
    };
    for (const Case& c : cases) {
        // Points outside the view are expected as they are, not clamped to its edge; otherwise the
        // overlay would drift off the face near a cropped border. The tolerance covers the rounded
        // -116.6667.
        const Point p = PostureOverlay::point(c.p, c.aspect, c.size, c.flipped);
        EXPECT_NEAR(p.x, c.expected.x, 1e-3);
        EXPECT_NEAR(p.y, c.expected.y, 1e-3);
    }
}

TEST(PostureOverlayTest, ThePanelKeepsTheCameraAspectInAnyColumn) {
    // An infinite height stands for a column without a height limit, so the width alone decides:
    // 400 / (4 / 3) = 300. With a finite height the smaller fit wins, as in the next case, where
    // 300 high allows 400 of the 800 wide.
    EXPECT_EQ(PostureCameraPanel::fit(4.0 / 3, {400, infinity}), (Size{400, 300}));
    EXPECT_EQ(PostureCameraPanel::fit(4.0 / 3, {800, 300}), (Size{400, 300}));  // narrower, never stretched
    EXPECT_EQ(PostureCameraPanel::fit(16.0 / 9, {320, 400}), (Size{320, 180}));
    // An aspect that is not a number gives the same size as 4:3, so a NaN never gets into the
    // layout.
    EXPECT_EQ(PostureCameraPanel::fit(std::nan(""), {400, infinity}), (Size{400, 300}));
}

// ---- Preview

class PosturePreviewTest : public test::WorldTest {
protected:
    // Each pixel's grey is its column times ten, since % and * bind alike and run left to right. A
    // test can thus read the source column off a converted pixel: grey 20 means column 2. From
    // column 26 on the value wraps in its byte, so the wide images are checked for their size
    // instead. No chroma is set, so the picture is grey.
    PostureImagePtr makeImage(int w, int h) {
        auto image = std::make_shared<PostureImage>();
        image->width = w;
        image->height = h;
        for (int i = 0; i < w * h; ++i) image->grey.push_back(static_cast<std::uint8_t>(i % w * 10));
        return image;
    }
    // The layer asks for the image through its callback, which counts each look; a test swaps this
    // pointer to play a new camera frame. Both members stand before the layer because the callback
    // reads them, so they must be built before it and outlive it.
    PostureImagePtr latest;
    int looks = 0;
    PosturePreviewLayer preview{[this] {
        ++looks;
        return latest;
    }};
};

TEST_F(PosturePreviewTest, ConversionMirrorsWhenAskedAndFillsWithoutBars) {
    // Image and view have the same size, so one output pixel is one source pixel. Mirroring a
    // width of 4 reads column 3 - x: output 1 takes column 2 (grey 20) and output 0 takes column 3
    // (grey 30).
    const auto image = makeImage(4, 2);
    const auto plain = PosturePreviewLayer::convert(*image, false, {4, 2});
    const auto mirrored = PosturePreviewLayer::convert(*image, true, {4, 2});
    EXPECT_EQ(plain->pixel(1, 1).r, 10);
    EXPECT_EQ(plain->pixel(1, 1).a, 255);
    EXPECT_EQ(mirrored->pixel(1, 1).g, 20);
    EXPECT_EQ(mirrored->pixel(0, 0).b, 30);
    // The picture grows until it covers the view, then is centred. For 300 x 300 the height
    // decides: 300 high is 400 wide, so 50 hangs over on either side. For 400 x 150 the width
    // decides: 300 high, 75 over at top and bottom.
    EXPECT_EQ(PosturePreviewLayer::aspectFill(4.0 / 3, {300, 300}), (Rect{-50, 0, 400, 300}));
    EXPECT_EQ(PosturePreviewLayer::aspectFill(4.0 / 3, {400, 150}), (Rect{0, -75, 400, 300}));
    // A view without an area and an image whose grey plane does not hold its width times height
    // both give null rather than a bitmap, so callers must be ready for an empty result.
    EXPECT_FALSE(PosturePreviewLayer::convert(*image, false, {0, 2}));
    EXPECT_FALSE(PosturePreviewLayer::convert(PostureImage{4, 2, {}}, false, {4, 2}));
}

// A large camera image is converted at the pixels the view draws, never more: the part that fills the
// view (its middle, cropped to the view's shape), sampled down; a small one at its own pixels, which the
// drawing stretches. A bitmap of the right size is written over rather than made anew.
TEST_F(PosturePreviewTest, ConversionTakesOnlyThePixelsTheViewDraws) {
    // 1920 x 1080, each column the grey of its x / 8: the view's left edge falls on column 240.
    PostureImage large{1920, 1080, std::vector<std::uint8_t>(1920 * 1080)};
    // The greys run from 0 to 239, so they fit a byte without wrapping, and a grey times eight
    // gives the source column to within eight columns.
    for (std::size_t i = 0; i < large.grey.size(); ++i) large.grey[i] = static_cast<std::uint8_t>(i % 1920 / 8);
    struct Case {
        ui::Size bounds;
        double scale;
        int width, height;
    };
    // A 4:3 view takes the middle 1440 x 1080 of the image. The output is the bounds times the
    // scale, but no more than that crop: 571 x 428 at 2 gives 1142 x 856, while 1600 x 1200 stops
    // at 1440 x 1080.
    const Case cases[] = {{{160, 120}, 1, 160, 120}, {{160, 120}, 2, 320, 240}, {{571, 428}, 2, 1142, 856},
                          {{1600, 1200}, 1, 1440, 1080}};  // the image's own pixels, fewer than the view's
    for (const Case& c : cases) {
        const auto picture = PosturePreviewLayer::convert(large, false, c.bounds, c.scale);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width(), c.width) << c.bounds.width << " at " << c.scale;
        EXPECT_EQ(picture->height(), c.height) << c.bounds.width << " at " << c.scale;
    }
    const auto plain = PosturePreviewLayer::convert(large, false, {160, 120});
    const auto mirrored = PosturePreviewLayer::convert(large, true, {160, 120});
    // At 160 wide each output pixel stands for 1440 / 160 = 9 source columns and is sampled near
    // their middle. Pixel 0 is at 240 + 4.5, column 244; pixel 159 is at 240 + 159.5 * 9, column
    // 1675. The tolerance of one grey allows for another choice of column within the nine.
    EXPECT_NEAR(plain->pixel(0, 60).r, 244 / 8, 1);
    EXPECT_NEAR(plain->pixel(159, 60).r, 1675 / 8, 1);
    EXPECT_NEAR(mirrored->pixel(0, 60).r, 1675 / 8, 1);
    // Mirrored output x matches plain output 159 - x, so 80 pairs with 79. These two lie next to
    // the centre, where being off by one would be easy to miss by eye.
    EXPECT_NEAR(mirrored->pixel(80, 0).r, plain->pixel(79, 0).r, 1);

    const auto small = makeImage(8, 6);
    // The 8 x 6 image already has the view's shape, so nothing is cropped, and the 320 x 240
    // pixels the view could draw do not enlarge it.
    const auto few = PosturePreviewLayer::convert(*small, false, {160, 120}, 2);
    EXPECT_EQ(few->width(), 8);
    EXPECT_EQ(few->height(), 6);

    // The last argument offers an old bitmap for reuse. It is taken only when its size is the one
    // needed: here 320 x 240 is wanted and the old one is 160 x 120.
    auto reused = PosturePreviewLayer::convert(large, true, {160, 120}, 2, plain);  // another size: a new one
    EXPECT_NE(reused, plain);
    EXPECT_EQ(PosturePreviewLayer::convert(large, true, {160, 120}, 1, plain), plain);
    // The old pointer now reads the mirrored value at its left edge, where it held column 244
    // before. This shows that the pixels were really rewritten and not just the same bitmap handed
    // back.
    EXPECT_NEAR(plain->pixel(0, 60).r, 1675 / 8, 1);
}

// A camera's YUV (BT.601, video range) shows in its colours; each colour sample covers two pixels across,
// also when the picture is mirrored and its width is odd. An image whose colour planes do not fit its size
// shows in grey.
TEST_F(PosturePreviewTest, ColourFromTheCameraShowsInColour) {
    struct Case {
        const char* name;
        std::uint8_t y, cb, cr;
        int r, g, b;
    };
    // Video range puts black at 16 and white at 235, so grey is stretched: (126 - 16) * 255 / 219
    // is about 128. Chroma of 128 means no colour. The saturated rows also check that results are
    // held within 0 to 255 rather than wrapping.
    const Case cases[] = {
        {"black", 16, 128, 128, 0, 0, 0},     {"white", 235, 128, 128, 255, 255, 255},
        {"grey", 126, 128, 128, 128, 128, 128}, {"red", 81, 90, 240, 255, 0, 0},
        {"green", 145, 54, 34, 0, 255, 0},    {"blue", 41, 240, 110, 0, 0, 255},
    };
    for (const Case& c : cases) {
        // The chroma vector holds the whole Cb plane first and the Cr plane after it. Odd sizes
        // round up, so even a single pixel has one sample of each.
        PostureImage image{1, 1, {c.y}, {c.cb, c.cr}};
        const auto p = PosturePreviewLayer::convert(image, false, {1, 1})->pixel(0, 0);
        EXPECT_NEAR(p.r, c.r, 1) << c.name;
        EXPECT_NEAR(p.g, c.g, 1) << c.name;
        EXPECT_NEAR(p.b, c.b, 1) << c.name;
        EXPECT_EQ(p.a, 255) << c.name;
    }

    // 3 x 2: red over the first two columns, blue over the third.
    PostureImage image{3, 2, {81, 81, 41, 81, 81, 41}, {90, 240, 240, 110}};
    // Three columns need two chroma samples per plane: Cb {90, 240}, then Cr {240, 110}. Sample 0
    // serves columns 0 and 1, sample 1 serves column 2, and the one chroma row serves both picture
    // rows.
    const auto plain = PosturePreviewLayer::convert(image, false, {3, 2});
    const auto mirrored = PosturePreviewLayer::convert(image, true, {3, 2});
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(plain->pixel(1, y).r, 255);
        EXPECT_EQ(plain->pixel(2, y).b, 255);
        // The chroma sample must follow the source column, not the output column. Output 0 is
        // source column 2, which is blue; outputs 1 and 2 are source columns 1 and 0, both red.
        // Pairing the output columns instead would turn column 1 blue.
        EXPECT_EQ(mirrored->pixel(0, y).b, 255);
        EXPECT_EQ(mirrored->pixel(0, y).r, 0);
        EXPECT_EQ(mirrored->pixel(1, y).r, 255);
        EXPECT_EQ(mirrored->pixel(2, y).r, 255);
    }
    // With one byte gone the chroma holds 3 values where a 3 x 2 image needs 4. The grey plane is
    // then shown as it stands: 81 stays 81, without the video range stretch that would make it
    // about 76.
    image.chroma.pop_back();
    const auto grey = PosturePreviewLayer::convert(image, false, {3, 2})->pixel(0, 0);
    EXPECT_EQ(grey.r, 81);
    EXPECT_EQ(grey.b, 81);
}

// There is one layer for all the views, and a view shows the picture by having that layer under
// its root. Attaching a second view therefore takes it from the first. The test follows the layer
// from a to b and back, then checks the looking at the camera and its end.
TEST_F(PosturePreviewTest, TheLastViewAttachedShowsThePictureAndOnlyItsHolderConverts) {
    EXPECT_FALSE(preview.isRunning());
    auto a = std::make_shared<PosturePreviewView>(preview);
    EXPECT_TRUE(a->holdsPreview());
    EXPECT_TRUE(preview.isRunning());
    auto b = std::make_shared<PosturePreviewView>(preview);
    EXPECT_FALSE(a->holdsPreview());
    EXPECT_TRUE(b->holdsPreview());
    EXPECT_EQ(preview.layer()->superlayer(), b->root().get());
    // The view that lost the layer may still be laid out and arranged by its window. Were it to
    // set the layer's bounds as well, b's picture would take a's 300 x 300 instead of the 400 x
    // 150 expected below.
    a->layoutTo({300, 300});
    a->arrange();  // no longer its layer: left alone
    b->layoutTo({400, 150});
    b->arrange();
    EXPECT_EQ(preview.layer()->bounds(), (Size{400, 150}));  // the view's; the picture is cropped to it
    EXPECT_EQ(preview.layer()->position(), (Point{0, 0}));

    PosturePreview{&preview}.updateLayers(*a);  // an update brings it back
    EXPECT_TRUE(a->holdsPreview());
    EXPECT_EQ(preview.layer()->superlayer(), a->root().get());

    // A new image is converted once, at most ten times a second, for the view's size.
    latest = makeImage(800, 600);
    // Looks are counted from here, so those made while the views were being attached do not spoil
    // the limit for the one second that follows.
    const int before = looks;
    world.advance(1);
    EXPECT_LE(looks - before, 10);
    const auto shown = preview.layer()->contents();
    ASSERT_TRUE(shown);
    // View a is still 300 x 300 from its earlier layout. The 800 x 600 image is cropped to its
    // middle 600 x 600 and sampled down to 300.
    EXPECT_EQ(shown->width(), 300);
    world.advance(1);
    EXPECT_EQ(preview.layer()->contents(), shown);
    // Laid out anew without being arranged (its window hidden meanwhile): the next look converts it again.
    a->layoutTo({200, 150});
    // At ten looks a second, 0.2 s leaves room for a look. The image itself has not changed, so
    // the new width can come only from comparing the view's size as well as the image.
    world.advance(0.2);
    ASSERT_TRUE(preview.layer()->contents());
    EXPECT_EQ(preview.layer()->contents()->width(), 200);
    EXPECT_EQ(preview.layer()->contents()->height(), 150);

    // View b no longer holds the layer, so its end must not stop the looking for a. It stops when
    // the holder goes.
    b.reset();
    EXPECT_TRUE(preview.isRunning());
    a.reset();
    EXPECT_FALSE(preview.isRunning());  // nothing shows it: nothing converts
    const int idle = looks;
    world.advance(2);
    EXPECT_EQ(looks, idle);
}

// In a window, the preview looks at the camera only while the window shows: hidden, nothing wakes for it;
// shown again, it takes the latest image at once.
TEST_F(PosturePreviewTest, ItLooksAtTheCameraOnlyWhileItsWindowShows) {
    latest = makeImage(80, 60);
    Window w(WindowStyle::borderless, {0, 0, 200, 150});
    w.setContent(View(PosturePreview{&preview}).frame(200, 150));
    // The window system reports exposure through events some time after show() or hide(), and the
    // test world's clock does not bring them. The loop pumps Qt for a bounded number of passes and
    // returns whether the wanted state came, so a failure ends the test instead of hanging it.
    auto exposedBecomes = [&](bool exposed) {
        for (int i = 0; i < 100 && w.isExposed() != exposed; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return w.isExposed() == exposed;
    };
    w.show();
    ASSERT_TRUE(exposedBecomes(true));
    EXPECT_TRUE(preview.isRunning());
    ASSERT_TRUE(preview.layer()->contents());
    EXPECT_EQ(preview.layer()->contents()->height(), 60);  // the image's pixels, fewer than the view's

    w.hide();
    EXPECT_FALSE(preview.isRunning());
    const int idle = looks;
    // The image is swapped while the window is hidden. The count must stay still over two seconds,
    // and the new height of 120 can appear only after the window shows again.
    latest = makeImage(160, 120);
    world.advance(2);
    EXPECT_EQ(looks, idle);

    w.show();
    ASSERT_TRUE(exposedBecomes(true));
    EXPECT_TRUE(preview.isRunning());
    // The clock is not advanced after the second show(), so this picture comes from the look made
    // on showing, not from a later timer tick.
    EXPECT_EQ(preview.layer()->contents()->height(), 120);
}

// ---- Score side and stage wording

TEST(PostureScoreSideTest, PercentagesAndMeasurementRows) {
    // Halves round away from zero, so 12.5 becomes 13. A share that rounds to nothing loses its
    // sign, so there is no "+0%" or minus zero. The negative sign is the typographic minus U+2212,
    // not a hyphen, which matters when comparing text.
    EXPECT_EQ(PostureScoreSide::percent(0.125), "+13%");
    EXPECT_EQ(PostureScoreSide::percent(0.004), "0%");
    EXPECT_EQ(PostureScoreSide::percent(-0.004), "0%");
    EXPECT_EQ(PostureScoreSide::percent(-0.125), "\u221213%");
    EXPECT_EQ(PostureScoreSide::percent(std::nan("")), "0%");

    PostureReading r;
    r.closeness = 0.125;
    r.drop = 0.5;
    r.tilt = 4.5;
    // Three rows are there for every reading; Neck and Shoulders join when the reading has those
    // values. The third field marks the row that the given issue is about: sinking marks Lower. A
    // drop of 0.5 reads 3 cm and a drop of 1 reads 6 cm.
    auto rows = PostureScoreSide::metrics(r, PostureIssue::sinking);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (PostureScoreSide::Metric{"Lower", "3 cm", true}));
    EXPECT_EQ(rows[2], (PostureScoreSide::Metric{"Tilt", "5\u00B0", false}));
    // A negative drop means sitting higher than the reference and reads 0 cm, not a negative
    // length. Neck shortening of 0.1 is shown as a loss, so its sign is turned: minus 10%.
    r.drop = -0.2;
    r.neckShortening = 0.1;
    r.sideLean = 2.4;
    rows = PostureScoreSide::metrics(r, PostureIssue::headForward);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].value, "0 cm");
    EXPECT_EQ(rows[3], (PostureScoreSide::Metric{"Neck", "\u221210%", true}));
    EXPECT_EQ(rows[4], (PostureScoreSide::Metric{"Shoulders", "2\u00B0", false}));
    r.drop = 1;
    EXPECT_EQ(PostureScoreSide::metrics(r, std::nullopt)[1].value, "6 cm");
    // A value that is not a finite number shows as 0, never as what casting it makes.
    r.drop = std::nan("");
    r.tilt = std::numeric_limits<double>::infinity();
    EXPECT_EQ(PostureScoreSide::metrics(r, std::nullopt)[1].value, "0 cm");
    EXPECT_EQ(PostureScoreSide::metrics(r, std::nullopt)[2].value, "0\u00B0");

    // No reading and a reading without an issue are different states: the first means nobody is
    // seen, the second means upright.
    EXPECT_EQ(PostureScoreSide::title(std::nullopt), "Looking for you");
    EXPECT_EQ(PostureScoreSide::cueText(std::nullopt), "Face the camera.");
    EXPECT_EQ(PostureScoreSide::title(PostureReading{}), "Upright");
    EXPECT_EQ(PostureScoreSide::cueText(PostureReading{}), "Same as your calibration.");
    r.issue = PostureIssue::sinking;
    EXPECT_EQ(PostureScoreSide::title(r), title(PostureIssue::sinking));
    EXPECT_EQ(PostureScoreSide::cueText(r), cue(PostureIssue::sinking));
}

TEST(PostureStageTest, PalettesStepsAndMessages) {
    // The limits belong to the better colour: 75 is still teal and 60 still violet, while 74.5 and
    // 59.9 fall one lower. Comparisons with NaN are false, so its colour depends on how the
    // branches are written; violet is the expected answer.
    EXPECT_EQ(PostureStage::palette(75), NeonPalette::teal);
    EXPECT_EQ(PostureStage::palette(74.5), NeonPalette::violet);
    EXPECT_EQ(PostureStage::palette(60), NeonPalette::violet);
    EXPECT_EQ(PostureStage::palette(59.9), NeonPalette::amber);
    EXPECT_EQ(PostureStage::palette(std::nan("")), NeonPalette::violet);

    PostureStage::State s;
    // The number counts from one within the steps this setup has. With a second display the order
    // is upright, other screen, back, so back is 3. Without one, the other screen step is not in
    // the list and the number falls back to 1 instead of pointing outside it.
    s.phase = {Kind::calibrating};
    EXPECT_EQ(PostureStage::currentStep(s), std::make_pair(Step::upright, 1));
    s.step = Step::otherScreen;  // a display went away during the calibration
    EXPECT_EQ(PostureStage::currentStep(s), std::make_pair(Step::otherScreen, 1));
    s.hasOtherScreen = true;
    EXPECT_EQ(PostureStage::currentStep(s), std::make_pair(Step::otherScreen, 2));
    s.step = Step::back;
    EXPECT_EQ(PostureStage::currentStep(s), std::make_pair(Step::back, 3));
    EXPECT_EQ(PostureStage::stepCounter(2, 3), "STEP 2 OF 3");

    s = {};
    s.hasOtherScreen = true;
    EXPECT_EQ(PostureStage::message(s).text,
              "Sit tall facing this screen, then look at your other one. That becomes your reference.");
    s.hasOtherScreen = false;
    EXPECT_EQ(PostureStage::message(s).title, "Ten seconds to start");
    EXPECT_EQ(PostureStage::message(s).text, "Sit tall facing the screen. That becomes your reference.");
    // The reason given with the phase is shown word for word, unlike the denied phase, whose text
    // is fixed.
    s.phase = PostureGuardService::Phase::unavailableBecause("The camera couldn't start.");
    EXPECT_EQ(PostureStage::message(s).text, "The camera couldn't start.");
    s.phase = {Kind::denied};
    EXPECT_EQ(PostureStage::message(s).text,
              "Posture Guard can't open the camera. Check that your user may use video devices.");
}

// ---- Stage and page in a harness

class PosturePageTest : public test::WorldTest {
protected:
    PosturePageTest() {
        // The same recording fake fills both window parts, so a test sees the calls to either in
        // one place.
        PostureGuardService::Parts parts{camera, nullptr, host, windows, windows};
        service = std::make_unique<PostureGuardService>(parts);
    }
    void showPage() {
        // The harness starts with an empty view because the page needs the service and the preview
        // from the environment. Both must be provided before the root is set.
        h = std::make_unique<Harness>(View(), Size{879, 1400});
        h->environment().setRequiresProvidedObjects();
        h->environment().provide(*service);
        h->environment().provide(preview);
        h->setRoot(PostureGuardView{});
        settle();
    }
    // Shows the stage alone from a state written by hand. Its buttons record a name instead of
    // reaching the service, so a click never changes the phase on show. The record is not cleared
    // here: names add up over several stages unless the test clears them.
    void showStage(PostureStage::State state, bool seesShoulders = true) {
        PostureStage::Actions actions{[this] { calls.push_back("start"); }, [this] { calls.push_back("stop"); },
                                      [this] { calls.push_back("calibrate"); }, [this] { calls.push_back("cancel"); },
                                      [this] { calls.push_back("openSettings"); }};
        h = std::make_unique<Harness>(View(), Size{823, 600});
        h->setRoot(PostureStage{std::move(state), &service->live(), &preview, true, 4.0 / 3, actions, 823, seesShoulders});
        settle();
    }
    // The clock goes first so that due timers, such as the preview's looks, have run; then the
    // harness brings the views up to date with what they changed.
    void settle() {
        world.advance(0.5);
        h->settle();
    }
    void clickText(std::string_view text) {
        h->click(*h->get("Text", text).ancestor("Button"));
        settle();
    }
    // Finds the button with this label at the given place among those with the same label, counted
    // in tree order from 0. The count rises only on a matching label, because && stops before it
    // otherwise. Returns null when there are too few. On the settings page index 0 is the nudge
    // delay and 1 the blur threshold.
    const Node* button(std::string_view label, int index) {
        int seen = 0;
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == label && seen++ == index) return b;
        return nullptr;
    }
    PostureBaseline baseline(std::int64_t displays, bool neck) {
        PostureBaseline b;
        b.cameraID = "cam-A";
        b.createdAt = Date(0);
        b.displayCount = displays;
        if (neck) b.neck = 0.9;
        return b;
    }

    // The order of these members matters at the end of a test: they are destroyed from the last to
    // the first, so the harness and its views go before the preview and the service they point to.
    std::shared_ptr<test::FakePostureCamera> camera = std::make_shared<test::FakePostureCamera>();
    std::shared_ptr<test::FakePostureHost> host = std::make_shared<test::FakePostureHost>();
    std::shared_ptr<test::RecordingPostureWindows> windows = std::make_shared<test::RecordingPostureWindows>();
    std::unique_ptr<PostureGuardService> service;
    PostureImagePtr picture;  // the camera's latest image
    PosturePreviewLayer preview{[this] { return picture; }};
    std::unique_ptr<Harness> h;
    std::vector<std::string> calls;
};

TEST_F(PosturePageTest, TheStageSaysWhatEachPhaseNeedsAndItsButtonsAct) {
    // One row is a phase with or without a calibration. The flag matters for two phases: off
    // offers a start or a first calibration, and "Try again" after a camera failure starts when a
    // calibration exists and calibrates when none does.
    struct Case {
        PostureGuardService::Phase phase;
        bool hasBaseline;
        const char* title;
        std::vector<const char*> buttons;  // clicked in turn
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{Kind::off}, true, "Ready", {"Start watching", "Recalibrate"}, {"start", "calibrate"}},
        {{Kind::off}, false, "Ten seconds to start", {"Calibrate"}, {"calibrate"}},
        {{Kind::askingPermission}, false, "Camera access", {}, {}},
        {{Kind::denied}, false, "No camera access", {}, {}},
        {PostureGuardService::Phase::unavailableBecause("gone"), true, "Camera unavailable", {"Try again"}, {"start"}},
        {PostureGuardService::Phase::unavailableBecause("gone"), false, "Camera unavailable", {"Try again"}, {"calibrate"}},
        {{Kind::away}, true, "Away", {"Stop watching"}, {"stop"}},
        {{Kind::paused}, true, "Paused", {"Stop watching"}, {"stop"}},
    };
    for (const Case& c : cases) {
        PostureStage::State state;
        state.phase = c.phase;
        state.hasBaseline = c.hasBaseline;
        state.error = "Hold still.";
        calls.clear();
        showStage(state);
        EXPECT_TRUE(h->find("Text", c.title)) << c.title;
        EXPECT_TRUE(h->find("Text", "Hold still.")) << c.title;  // the error line in every message
        // The stage keeps the state it was given, so "Recalibrate" is still there after "Start
        // watching" was clicked, and one harness serves the whole row.
        for (const char* b : c.buttons) clickText(b);
        EXPECT_EQ(calls, c.calls) << c.title;
        if (c.buttons.empty()) {
            EXPECT_EQ(h->findAll("Button").size(), 0u) << c.title;
        }
        // Only the camera phases show the picture.
        EXPECT_EQ(h->find("Text", "CAMERA OFF") != nullptr, c.phase.kind != Kind::away) << c.title;
    }
}

TEST_F(PosturePageTest, CalibratingShowsTheStepsAndWatchingTheScoreSide) {
    PostureStage::State state;
    state.phase = {Kind::calibrating};
    state.hasOtherScreen = true;
    state.step = Step::otherScreen;
    state.progress = 0.5;
    state.error = "Hold still.";
    showStage(state);
    EXPECT_TRUE(h->find("Text", "STEP 2 OF 3"));
    EXPECT_TRUE(h->find("Text", PostureGuardService::title(Step::otherScreen)));
    // The same error that the message phases show is left out while the steps are on screen.
    EXPECT_FALSE(h->find("Text", "Hold still."));
    clickText("Cancel");
    EXPECT_EQ(calls, (std::vector<std::string>{"cancel"}));

    state.phase = {Kind::watching};
    state.blurLine = 45;
    showStage(state);
    // Nothing has been sent to the live readings yet, so the score side has neither a verdict nor
    // measurement rows.
    EXPECT_TRUE(h->find("Text", "Looking for you"));
    EXPECT_FALSE(h->find("Text", "CLOSER"));
    PostureReading reading;
    reading.score = 52;
    reading.issue = PostureIssue::sinking;
    PostureFrame frame;
    frame.face = {0.3, 0.3, 0.4, 0.4};
    frame.shoulders = PostureFrame::Shoulders{{0.2, 0.1}, {0.8, 0.1}};
    // The arguments after the reading are the score to show, the seconds until a nudge and the
    // time of the frame. The time is what lets the panel work out how long the shoulders have been
    // out of sight.
    service->live().show(frame, reading, 52, 12, 100);
    settle();
    EXPECT_TRUE(h->find("Text", title(PostureIssue::sinking)));
    EXPECT_TRUE(h->find("Text", "NUDGE IN 12 S"));
    EXPECT_TRUE(h->find("Text", "52"));
    EXPECT_TRUE(h->find("Text", "LOWER"));
    EXPECT_FALSE(h->find("Text", "NECK"));
    EXPECT_TRUE(h->find("Text", PostureCameraPanel::shouldersText) == nullptr);
    frame.shoulders.reset();
    // The time moves from 100 to 104 with no shoulders in the frame, which brings up the note. A
    // countdown of 0 hides its line instead of showing "0 S".
    service->live().show(frame, reading, 52, 0, 104);  // shoulders unseen for 4 s
    settle();
    EXPECT_FALSE(h->find("Text", "NUDGE IN 0 S"));
    EXPECT_TRUE(h->find("Text", PostureCameraPanel::shouldersText));
    showStage(state, false);  // a face reader without a body model never sees them: no note
    EXPECT_FALSE(h->find("Text", PostureCameraPanel::shouldersText));
    clickText("Stop");
    clickText("Recalibrate");
    // The record was not cleared between the stages, so the first "cancel" is still at its head.
    EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "stop", "calibrate"}));
}

// The user sees the camera's picture in its colours, mirrored: red on the camera's left shows on the right.
// The next image is written over the same bitmap, and shows.
// A reading with numbers that are not finite (a face reader's damaged model, before it is named) never
// reaches the page: no verdict, no measurements, the score as it was; the next sound reading shows.
TEST_F(PosturePageTest, AReadingThatIsNotANumberNeverReachesThePage) {
    PostureStage::State state;
    state.phase = {Kind::watching};
    showStage(state);
    PostureFrame frame;
    frame.face = {0.3, 0.3, 0.4, 0.4};
    PostureReading sound;
    sound.score = 52;
    sound.issue = PostureIssue::sinking;
    service->live().show(frame, sound, 52, 12, 100);
    settle();
    ASSERT_TRUE(h->find("Text", "52"));

    const double nan = std::nan("");
    PostureReading broken;
    // The score is finite and no issue is set, so this reading would pass for a perfect "Upright"
    // if only its score were looked at. The NaN measurements must be enough to turn it away.
    broken.score = 100;
    broken.closeness = nan;
    broken.drop = nan;
    broken.tilt = nan;
    service->live().show(frame, broken, nan, nan, 101);
    settle();
    EXPECT_TRUE(h->find("Text", "Looking for you"));
    EXPECT_FALSE(h->find("Text", "Upright"));
    EXPECT_FALSE(h->find("Text", "LOWER"));
    // This is the smallest 64-bit integer, which casting a NaN commonly yields, so its text would
    // show that an unchecked cast reached the page.
    EXPECT_FALSE(h->find("Text", "-9223372036854775808 cm"));
    EXPECT_TRUE(h->find("Text", "52"));  // the score as it was
    EXPECT_FALSE(h->find("Text", "NUDGE IN 12 S"));

    // The same reading is made finite again and sent with no countdown. It must show at once, so
    // one rejected reading leaves nothing behind that blocks the next.
    broken.drop = 0.5;
    broken.tilt = 2;
    broken.closeness = 0.1;
    broken.score = 90;
    service->live().show(frame, broken, 90, std::nullopt, 102);
    settle();
    EXPECT_TRUE(h->find("Text", "Upright"));
    EXPECT_TRUE(h->find("Text", "3 cm"));
}

TEST_F(PosturePageTest, TheCameraPictureShowsInItsColours) {
    // Builds a 64 x 48 picture, one half red and the other blue. Each chroma plane is 32 x 24, so
    // the Cr values begin at offset 768 after the Cb values. The colours meet at column 32, an
    // even column, so no chroma sample covers both.
    auto halves = [](bool redLeft) {
        auto image = std::make_shared<PostureImage>();
        image->width = 64;
        image->height = 48;
        image->grey.assign(64 * 48, 0);
        image->chroma.assign(2 * 32 * 24, 0);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool red = (x < 32) == redLeft;
                image->grey[y * 64 + x] = red ? 81 : 41;
                image->chroma[y / 2 * 32 + x / 2] = red ? 90 : 240;
                image->chroma[32 * 24 + y / 2 * 32 + x / 2] = red ? 240 : 110;
            }
        return image;
    };
    picture = halves(true);
    PostureStage::State state;
    state.phase = {Kind::watching};
    showStage(state);
    const Node& shown = h->get("LayerView");
    const Rect r = shown.frame();
    ASSERT_GT(r.width, 100);
    auto drawn = h->image();
    // The lambda holds the drawn image by reference, so after the second h->image() below it reads
    // the new picture at the same places.
    auto at = [&](double fx) {
        return drawn->pixel(static_cast<int>(r.x + r.width * fx), static_cast<int>(r.y + r.height * 0.5));
    };
    // The image is red on its left, yet the left of the view is blue: the stage shows it mirrored.
    // Bounds rather than exact values leave room for scaling and drawing.
    EXPECT_GT(at(0.2).b, 200);
    EXPECT_LT(at(0.2).r, 40);
    EXPECT_GT(at(0.8).r, 200);
    EXPECT_LT(at(0.8).b, 40);

    const Bitmap* bitmap = preview.layer()->contents().get();
    picture = halves(false);
    settle();
    EXPECT_EQ(preview.layer()->contents().get(), bitmap);
    // The harness image is a picture of one moment, so it has to be taken again after the layer's
    // bitmap was rewritten.
    drawn = h->image();
    EXPECT_GT(at(0.2).r, 200);
    EXPECT_GT(at(0.8).b, 200);
}

TEST_F(PosturePageTest, StatusSwitchAndTodayFigures) {
    struct Case {
        PostureGuardService::Phase phase;
        bool hasBaseline;
        const char* text;
    };
    const Case cases[] = {{{Kind::off}, false, "Not calibrated"},
                          {{Kind::off}, true, "Off"},
                          {{Kind::askingPermission}, true, "Camera access"},
                          {{Kind::denied}, true, "No camera access"},
                          {{Kind::calibrating}, true, "Calibrating"},
                          {{Kind::watching}, true, "Watching"},
                          {{Kind::away}, true, "Away"},
                          {{Kind::paused}, true, "Paused"},
                          {PostureGuardService::Phase::unavailableBecause("any"), true, "Camera unavailable"}};
    for (const Case& c : cases) EXPECT_EQ(PostureGuardView::statusText(c.phase, c.hasBaseline), c.text);

    // The switch shows whether the camera is in use, not just the stored setting: paused with the
    // service on counts as on, and so does calibrating with it off. The fields are set directly,
    // so no real start or calibration runs here.
    EXPECT_FALSE(PostureGuardView::cameraSwitchOn(*service));
    service->isOn = true;
    service->phase = {Kind::paused};
    EXPECT_TRUE(PostureGuardView::cameraSwitchOn(*service));
    service->isOn = false;
    service->phase = {Kind::calibrating};
    EXPECT_TRUE(PostureGuardView::cameraSwitchOn(*service));
    // The second argument is the number of displays; from two on there is another screen to
    // calibrate for.
    EXPECT_FALSE(PostureGuardView::stageState(*service, 1).hasOtherScreen);
    EXPECT_TRUE(PostureGuardView::stageState(*service, 2).hasOtherScreen);
    EXPECT_EQ(PostureGuardView::stageState(*service, 1).blurLine, 45);
    service->setBlurEnabled(false);
    // With blurring off the line is absent rather than zero, so the ring has no mark to draw.
    EXPECT_EQ(PostureGuardView::stageState(*service, 1).blurLine, std::nullopt);

    struct Day {
        PostureDay day;
        const char* upright;
        const char* watched;
        const char* label;
    };
    // A day holds the seconds watched, the seconds upright and the nudges. 59 s is too little for
    // a share, so a dash stands there. Minutes are cut, not rounded: 3599 s reads 59 min, and 7290
    // s, which is 121.5 minutes, reads 2 h 1 min. 5278 / 7290 is 72.4%, shown as 72%. The label is
    // singular for exactly one nudge.
    const Day days[] = {
        {{59, 59, 0}, "\u2014", "0 min", "Nudges"},
        {{3599, 3599, 1}, "100%", "59 min", "Nudge"},
        {{3600, 0, 2}, "0%", "1 h 0 min", "Nudges"},
        {{7290, 5278, 5}, "72%", "2 h 1 min", "Nudges"},
    };
    for (const Day& d : days) {
        EXPECT_EQ(PostureGuardView::uprightText(d.day), d.upright);
        EXPECT_EQ(PostureGuardView::watchedText(d.day), d.watched);
        EXPECT_EQ(PostureGuardView::nudgesLabel(d.day), d.label);
    }
}

TEST_F(PosturePageTest, ThePageListsCamerasAndItsSwitchStartsACalibration) {
    ModuleStore::shared().set(VeskModule::posture, true);
    camera->cameras.push_back({"cam-B", "Desk Camera"});
    showPage();
    EXPECT_EQ(service->selectedCameraID.get(), "cam-A");  // listed when the page appeared
    EXPECT_TRUE(h->find("Text", "NOT CALIBRATED"));
    EXPECT_TRUE(h->find("Text", "Ten seconds, sitting upright, to set your reference."));
    EXPECT_FALSE(h->find("Text", "Delete"));
    // The header's switch: on without a calibration starts one.
    const Node* cameraSwitch = nullptr;
    // The switch carries its help text on a wrapper node, so the search goes by that text and then
    // takes the button inside it.
    for (const Node* v : h->findAll(".accessibilityValue"))
        if (v->help() == "Turn the camera on or off") cameraSwitch = v->find("Button");
    ASSERT_NE(cameraSwitch, nullptr);
    EXPECT_EQ(cameraSwitch->accessibilityLabel(), "Posture Guard camera");
    h->click(*cameraSwitch);
    settle();
    EXPECT_EQ(service->phase.get().kind, Kind::calibrating);
    EXPECT_TRUE(h->find("Text", "CALIBRATING"));
    // Calibration buttons do not react meanwhile.
    h->click(*h->get("Text", "Calibrate").ancestor("Button"));
    settle();
    // Still at the first step: the click neither ended the calibration nor began another.
    EXPECT_EQ(service->phase.get().kind, Kind::calibrating);
    EXPECT_EQ(service->calibrationStep.get(), Step::upright);
    h.reset();
}

TEST_F(PosturePageTest, SettingsStepWithinTheirRanges) {
    struct Case {
        double delay;
        bool lessEnabled, moreEnabled;
        double afterLess, afterMore;
    };
    // A step is 5 and stops at the ends, 5 and 120: from 7, Less gives 5 and not 2. A stored value
    // outside the range is kept until a click moves it inward: 3 goes up to 8 and 125 goes down to
    // 120, while the button leading further out does nothing.
    const Case delays[] = {{20, true, true, 15, 25}, {7, true, true, 5, 12}, {3, false, true, 3, 8},
                           {125, true, false, 120, 125}, {5, false, true, 5, 10}, {120, true, false, 115, 120}};
    for (const Case& c : delays) {
        // Less and More each start from the same delay on a new page, so the second click does not
        // build on the first.
        for (int which = 0; which < 2; ++which) {
            service->setNudgeDelay(c.delay);
            showPage();
            const Node* b = button(which == 0 ? "Less" : "More", 0);
            ASSERT_NE(b, nullptr);
            h->click(*b);
            settle();
            EXPECT_EQ(service->nudgeDelay(), which == 0 ? c.afterLess : c.afterMore) << c.delay << " " << which;
            // Whether a button is enabled is judged by its effect: a disabled one must leave the
            // delay as it was.
            EXPECT_EQ(which == 0 ? c.lessEnabled : c.moreEnabled, service->nudgeDelay() != c.delay) << c.delay;
        }
    }
    service->setNudgeDelay(119.5);
    showPage();
    // The shown seconds are cut, not rounded, so 119.5 does not read as the upper end, 120.
    EXPECT_TRUE(h->find("Text", "119"));

    EXPECT_EQ(PostureGuardView::blurCaption(45),
              "Blurs after 4 s under this score, clears at 60. It's the rose mark on the score ring.");
    // The clearing score lies above the blurring one, so the blur does not flicker around a single
    // value. Here it is ten more: 55 clears at 65 and 70 at 80. For 45 the caption above says 60,
    // not 55.
    EXPECT_NE(PostureGuardView::blurCaption(55).find("clears at 65."), std::string::npos);
    EXPECT_NE(PostureGuardView::blurCaption(70).find("clears at 80."), std::string::npos);
    service->setBlurBelow(70);
    showPage();
    // 70 is the top of the threshold's range, so More changes nothing, while Less takes one step
    // of 5. The button is looked up again for each click, since the page may have rebuilt its
    // nodes in between.
    h->click(*button("More", 1));
    settle();
    EXPECT_EQ(service->blurBelow(), 70);
    h->click(*button("Less", 1));
    settle();
    EXPECT_EQ(service->blurBelow(), 65);
    // Blur off: the threshold row is dimmed and does not react.
    service->setBlurEnabled(false);
    settle();
    EXPECT_DOUBLE_EQ(button("Less", 1)->effectiveOpacity(), 0.45);
    EXPECT_FALSE(button("Less", 1)->isEnabled());
    h->click(*button("Less", 1));
    settle();
    EXPECT_EQ(service->blurBelow(), 65);

    // The sensitivity's detail follows the segment.
    EXPECT_TRUE(h->find("Text", "Recommended."));
    clickText("Strict");
    EXPECT_EQ(service->sensitivity(), PostureSensitivity::strict);
    EXPECT_TRUE(h->find("Text", "Catches small slips."));
}

TEST_F(PosturePageTest, TheCalibrationRowNamesWhatTheCalibrationHolds) {
    EXPECT_EQ(PostureGuardView::calibrationTitle(std::nullopt), "Not calibrated");
    // Only the end of the text is compared; what comes before it is left open. The neck value in
    // the baseline decides between "face only" and "face and shoulders", and one display takes the
    // singular.
    const std::string two = PostureGuardView::calibrationDetail(baseline(2, false));
    EXPECT_TRUE(two.ends_with(" \u00B7 2 displays \u00B7 face only")) << two;
    const std::string one = PostureGuardView::calibrationDetail(baseline(1, true));
    EXPECT_TRUE(one.ends_with(" \u00B7 1 display \u00B7 face and shoulders")) << one;
    EXPECT_EQ(PostureGuardView::calibrationTitle(baseline(1, true)), "Calibrated");
}

}  // namespace
}  // namespace morvane
