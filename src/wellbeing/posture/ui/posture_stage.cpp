/*
 * Draws the plate of the posture page: the camera panel beside a column picked by phase, with the
 * score while watching, a numbered step while calibrating, and otherwise a message with its
 * buttons. The stage's body puts the live feed into the environment and hands over to content,
 * which reads the feed there and so is rebuilt as readings arrive, as is the score side. What
 * lasts through a phase comes in through State, while the score, reading, countdown and frame come
 * from the feed. Wording, colours and step numbers come from static functions that depend on their
 * arguments alone.
 */
#include "wellbeing/posture/ui/posture_stage.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_mini_ring.h"
#include "design/neon_pill.h"
#include "design/neon_surface.h"
#include "wellbeing/posture/ui/posture_camera_panel.h"

#include <algorithm>
#include <cmath>

namespace morvane {

using namespace ui;
using Kind = PostureGuardService::Phase::Kind;
using Step = PostureGuardService::CalibrationStep;

namespace {

// A reading that is not a number, or out of all reason, must not reach llround: it shows as 0.
std::string postureWhole(double value) {
    // Halves round away from zero, so 12.5 shows as 13. The result is an integer, so -0.4 shows as
    // a plain 0 without a minus sign.
    return std::to_string(std::llround(std::isfinite(value) ? std::clamp(value, -1e6, 1e6) : 0.0));
}

View postureSideTitle(std::string text) {
    return Text(std::move(text)).font(Font::system(20, Weight::semibold)).tracking(-0.3).foreground(NeonInk::bright);
}

View postureSideText(std::string text) {
    return Text(std::move(text)).font(Font::system(12.5)).foreground(NeonInk::secondary).fixedSize(false, true);
}

// One column of the side: leading, 12 points apart, as wide as the side.
View postureSideColumn(std::vector<View> items) {
    return VStack(12, HAlign::leading, std::move(items)).frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading});
}

View postureMetricsTable(const std::vector<PostureScoreSide::Metric>& rows) {
    std::vector<View> views;
    for (const auto& row : rows) {
        // Only the text drawn is upper-cased; the row's identity below stays the label as given,
        // so labels must differ within one table. The letters go through unsigned char because
        // toupper is undefined for negative values, and the change is byte by byte, which suits
        // ASCII labels.
        std::string caps = row.label;
        std::transform(caps.begin(), caps.end(), caps.begin(), [](unsigned char c) { return std::toupper(c); });
        views.push_back(HStack(VAlign::center,
                               {
                                   neonCaps(caps, 9, 1.2, row.highlighted ? NeonPalette::amber.label : NeonInk::faint),
                                   Spacer(),
                                   Text(row.value)
                                       .font(Font::system(12.5, Weight::light).monospacedDigit())
                                       .foreground(row.highlighted ? NeonPalette::amber.core : NeonInk::primary),
                               })
                            .id(row.label));
    }
    return neonPlate(VStack(6, HAlign::center, std::move(views)).padding(EdgeInsets{10, 12, 10, 12}), 10);
}

}  // namespace

// ---- Score side

std::string PostureScoreSide::percent(double fraction) {
    // A reading that is not a number, or out of all reason, must not reach llround.
    const double bounded = std::isfinite(fraction) ? std::clamp(fraction, -1e6, 1e6) : 0.0;
    // Rounding comes before the sign is chosen, so the two cannot disagree: 0.004 becomes 0 and
    // reads "0%", not "+0%", while -0.126 becomes -13. With the clamp above, the product stays
    // within 1e8, far inside a long long.
    const long long p = std::llround(bounded * 100);
    std::string text = p >= 1 ? "+" : p == 0 ? "" : "\u2212";
    // The digits come from the absolute value, as to_string would otherwise put its own hyphen
    // after the minus already written.
    text += std::to_string(p < 0 ? -p : p);
    text += "%";
    return text;
}

std::vector<PostureScoreSide::Metric> PostureScoreSide::metrics(const PostureReading& r, std::optional<PostureIssue> highlight) {
    // These three rows are there for every reading, in this order. A negative drop counts as 0, so
    // sitting higher than the reference reads "0 cm"; a drop of 2 gives 12.6 and reads "13 cm". An
    // empty highlight equals none of the issues, so no row is marked.
    std::vector<Metric> rows{
        {"Closer", percent(r.closeness), highlight == PostureIssue::leaningIn},
        {"Lower", postureWhole(std::max(r.drop, 0.0) * 6.3) + " cm", highlight == PostureIssue::sinking},
        {"Tilt", postureWhole(r.tilt) + "\u00B0", highlight == PostureIssue::headTilt},
    };
    // The neck and shoulder values are optional, and a reading without them gets no row rather
    // than a zero. The neck's sign is turned round: a shortening of 0.13 reads as minus 13%.
    if (r.neckShortening) rows.push_back({"Neck", percent(-*r.neckShortening), highlight == PostureIssue::headForward});
    if (r.sideLean) rows.push_back({"Shoulders", postureWhole(*r.sideLean) + "\u00B0", highlight == PostureIssue::sideLean});
    return rows;
}

std::string PostureScoreSide::title(const std::optional<PostureReading>& reading) {
    // The qualifier is needed: inside this member the name title finds the class's own function
    // first, which hides the one taking an issue.
    if (reading && reading->issue) return std::string(morvane::title(*reading->issue));
    return reading ? "Upright" : "Looking for you";
}

std::string PostureScoreSide::cueText(const std::optional<PostureReading>& reading) {
    if (reading && reading->issue) return std::string(cue(*reading->issue));
    return reading ? "Same as your calibration." : "Face the camera.";
}

View PostureScoreSide::body(Environment& env) const {
    env.get<PostureLiveFeed>();  // redrawn on every change the feed publishes
    const double score = live->score.get();
    const auto& reading = live->reading.get();
    const auto seconds = live->secondsToNudge.get();
    const NeonPalette& palette = PostureStage::palette(score);
    std::optional<double> mark;
    // The blur line is on the score's scale of 0 to 100 and the ring works in fractions, so 60
    // puts the mark at 0.6. Without a blur line the ring gets no mark.
    if (blurLine) mark = *blurLine / 100;

    View ring = ZStack({
        NeonMiniRing{score / 100, palette, 112, mark},
        VStack(2, HAlign::center,
               {
                   Text(postureWhole(score)).font(Font::system(30, Weight::thin).monospacedDigit()).foreground(NeonInk::bright),
                   neonCaps("POSTURE", 8.5, 1.4, palette.label),
               }),
    });
    View lines = VStack(6, HAlign::center,
                        {
                            Text(title(reading)).font(Font::system(15, Weight::semibold)).foreground(NeonInk::bright),
                            Text(cueText(reading))
                                .font(Font::system(12))
                                .foreground(NeonInk::secondary)
                                .multilineTextAlignment(TextAlignment::center)
                                .fixedSize(false, true),
                            If(seconds && *seconds > 0, [&] {
                                // The countdown is read inside the lambda, so building this list
                                // does not itself touch an empty optional. The cast drops
                                // fractions: 4.9 would read "Nudge in 4 s".
                                return View(NeonStatus{"Nudge in " + std::to_string(static_cast<long long>(*seconds)) + " s", true,
                                                       NeonPalette::amber})
                                    .padding(Edges::top, 2);
                            }),
                        });
    View buttons = HStack(16, VAlign::center,
                          {
                              NeonPillButton{"Stop", "stop.fill", 28, stop},
                              NeonTextButton{"Recalibrate", std::nullopt, NeonInk::secondary, recalibrate},
                          });
    return VStack(14, HAlign::center,
                  {
                      ring,
                      lines,
                      If(reading.has_value(), [&] { return postureMetricsTable(metrics(*reading, reading->issue)); }),
                      buttons,
                  })
        .frame(FlexFrame{.maxWidth = infinity});
}

// ---- Stage

const NeonPalette& PostureStage::palette(double score) {
    // The limits are uneven: a score equal to goodFrom is already teal, one equal to poorBelow is
    // still violet. NaN fails both comparisons and falls through to violet, which holds only while
    // both tests are written this way round.
    if (score >= PostureReading::goodFrom) return NeonPalette::teal;
    if (score < PostureReading::poorBelow) return NeonPalette::amber;
    return NeonPalette::violet;
}

PostureStage::Message PostureStage::message(const State& state) {
    switch (state.phase.kind) {
        case Kind::off:
            // A stored baseline is tested first, so the second screen changes the wording only
            // before the first calibration.
            if (state.hasBaseline) return {"Ready", "Start watching and get a nudge when your posture slips for a while."};
            if (state.hasOtherScreen)
                return {"Ten seconds to start",
                        "Sit tall facing this screen, then look at your other one. That becomes your reference."};
            return {"Ten seconds to start", "Sit tall facing the screen. That becomes your reference."};
        case Kind::askingPermission: return {"Camera access", "Allow Morvane to use the camera in the system prompt."};
        // Linux has no camera privacy pane to send the user to: video devices belong to a group.
        case Kind::denied:
            return {"No camera access", "Posture Guard can't open the camera. Check that your user may use video devices."};
        case Kind::unavailable: return {"Camera unavailable", state.phase.reason};
        case Kind::away: return {"Away", "Nobody in front of the camera. Watching picks up when you're back."};
        case Kind::paused: return {"Paused", "The computer is locked or asleep. Watching picks up when you're back."};
        case Kind::calibrating:
        // Both of these phases have their own column in content, which does not ask for a message
        // then, so the empty one below is not drawn.
        case Kind::watching: break;
    }
    return {};
}

std::vector<Step> PostureStage::steps(bool hasOtherScreen) {
    // The order matters, as currentStep takes a step's number from its place here: back is step 3
    // of 3 with another screen and 2 of 2 without.
    if (hasOtherScreen) return {Step::upright, Step::otherScreen, Step::back};
    return {Step::upright, Step::back};
}

std::pair<Step, int> PostureStage::currentStep(const State& state) {
    const auto list = steps(state.hasOtherScreen);
    const Step step = state.step.value_or(Step::upright);
    const auto it = std::find(list.begin(), list.end(), step);
    // No step yet counts as upright, number 1. A step missing from the list, such as otherScreen
    // when there is no other screen, is still returned as it is but numbered 1, so the counter
    // stays within its total.
    return {step, it == list.end() ? 1 : static_cast<int>(it - list.begin()) + 1};
}

std::string PostureStage::stepCounter(int n, int m) { return "STEP " + std::to_string(n) + " OF " + std::to_string(m); }

namespace {

// Holds a copy of the stage and gives it a body that takes the environment. The stage's own body
// takes none, so this extra level lets the feed be put in place before content looks it up.
struct PostureStageContent {
    PostureStage stage;
    View body(Environment& env) const { return stage.content(env); }
};

}  // namespace

// The feed is dereferenced here, so live must be set before the stage is drawn.
View PostureStage::body() const { return View(PostureStageContent{*this}).environmentObject(*live); }

View PostureStage::content(Environment& env) const {
    env.get<PostureLiveFeed>();  // rebuilt on every change the feed publishes
    const bool watching = state.phase.kind == Kind::watching;
    const double score = live->score.get();

    View side;
    if (watching) {
        side = PostureScoreSide{live, state.blurLine, actions.stop, actions.calibrate};
    } else if (state.phase.kind == Kind::calibrating) {
        const auto [step, n] = currentStep(state);
        side = postureSideColumn({
            neonCaps(stepCounter(n, static_cast<int>(steps(state.hasOtherScreen).size())), 9.5, 1.4, NeonPalette::violet.label),
            postureSideTitle(std::string(PostureGuardService::title(step))),
            postureSideText(std::string(PostureGuardService::instruction(step))),
            View(NeonBar{state.progress, NeonPalette::violet, 3, true}).padding(Edges::top, 4),
            View(NeonTextButton{"Cancel", std::nullopt, NeonInk::secondary, actions.cancel}).padding(Edges::top, 2),
        });
    } else {
        // The remaining phases share one column: title, text, an error if there is one, then the
        // buttons.
        const Message m = message(state);
        View buttons;
        switch (state.phase.kind) {
            case Kind::off:
                if (state.hasBaseline)
                    buttons = VStack(12, HAlign::center,
                                     {NeonPrimaryButton{"Start watching", "play.fill", NeonPalette::violet, actions.start},
                                      NeonTextButton{"Recalibrate", std::nullopt, NeonInk::secondary, actions.calibrate}});
                else buttons = NeonPrimaryButton{"Calibrate", "scope", NeonPalette::violet, actions.calibrate};
                break;
            case Kind::unavailable:
                // Trying again resumes watching when there is a baseline to compare with; without
                // one it has to begin with calibration.
                buttons = NeonPillButton{"Try again", "arrow.clockwise", 30, state.hasBaseline ? actions.start : actions.calibrate};
                break;
            case Kind::away:
            case Kind::paused: buttons = NeonPillButton{"Stop watching", "stop.fill", 30, actions.stop}; break;
            // While permission is being asked for or has been denied, buttons stays empty.
            default: break;
        }
        std::vector<View> items{postureSideTitle(m.title), postureSideText(m.text)};
        if (state.error)
            items.push_back(Text(*state.error).font(Font::system(12)).foreground(neonHex(0xF29AA6)).fixedSize(false, true));
        // An empty view is left out altogether, so the column gets no extra gap or padding at its
        // foot.
        if (!buttons.isEmpty()) items.push_back(buttons.padding(Edges::top, 4));
        side = postureSideColumn(std::move(items));
    }

    // What is left for the camera after the row's padding (18 on both sides), the gap of 24 and
    // the side column: a plate 800 wide leaves 490. These numbers must follow the row below. A
    // plate narrower than 310, or one not laid out yet with width 0, gives 0 and not a negative
    // width.
    const double panelWidth = std::max(0.0, width - 36 - 24 - sideWidth);
    // The panel takes the score's colour only once a reading exists; until then, and outside
    // watching, it stays violet whatever score the feed holds.
    const PostureCameraPanel panel{preview,
                                   previewFlipped,
                                   cameraAspect,
                                   live->frame.get(),
                                   live->shouldersInView.get() || !seesShoulders,
                                   state.phase.usesCamera(),
                                   watching && live->reading.get() ? palette(score) : NeonPalette::violet,
                                   {panelWidth, infinity}};
    View row = HStack(24, VAlign::center,
                      {
                          View(panel).frame(FlexFrame{.maxWidth = infinity}),
                          side.frame(sideWidth, std::nullopt),
                      })
                   .padding(18);
    return neonPlate(row, 18, watching, palette(score));
}

}  // namespace morvane
