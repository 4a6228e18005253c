/*
 * Builds the Posture Guard page and the settings list it shares with the application's Settings
 * page. The page body reads the service's current values, turns them into texts and a stage state
 * through static functions, and hands these to the stage and the rows. Controls hold a pointer to
 * the service and call it directly, so the views store no setting themselves. The service and the
 * preview layer come from the environment and must outlive the views and callbacks built here.
 * Appearing and disappearing tell the service whether the preview is shown.
 */
#include "wellbeing/posture/ui/posture_guard_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "design/neon_segmented.h"
#include "design/neon_surface.h"
#include "design/neon_switch.h"
#include "design/view_header.h"
#include "platform/calendar.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "wellbeing/posture/ui/posture_preview.h"

#include <cmath>

namespace morvane {

using namespace ui;
using Kind = PostureGuardService::Phase::Kind;

namespace {

// Drops the fraction instead of rounding: 52.9 reads 52.
std::string postureInt(double value) { return std::to_string(static_cast<long long>(value)); }

// The button is not tied to the toggle, so it can be pressed while the toggle is off.
View postureTrySwitch(std::string title, std::function<void()> action, Binding<bool> isOn) {
    return HStack(14, VAlign::center,
                  {
                      NeonPillButton{std::move(title), std::nullopt, 26, std::move(action)},
                      NeonToggle(isOn).environment<LabelsHidden>(true),
                  });
}

View postureTodayPlate(const PostureDay& day) {
    // Each figure may grow without limit, so the three share the width the hairlines leave. The
    // first needs no leading inset because the plate's own padding already sets it off.
    auto figure = [](std::string value, std::string label, double leading) {
        return View(NeonStat{std::move(value), std::move(label)})
            .padding(Edges::leading, leading)
            .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading});
    };
    auto separator = [] { return Rectangle().fill(NeonInk::hairline).frame(1, 44); };
    return neonPlate(HStack(0, VAlign::center,
                            {
                                figure(PostureGuardView::uprightText(day), "Upright", 0),
                                separator(),
                                figure(PostureGuardView::watchedText(day), "Watched", 24),
                                separator(),
                                figure(std::to_string(day.nudges), PostureGuardView::nudgesLabel(day), 24),
                            })
                         .padding(EdgeInsets{18, 22, 18, 22}),
                     16);
}

}  // namespace

// ---- Decisions

std::string PostureGuardView::statusText(const PostureGuardService::Phase& phase, bool hasBaseline) {
    // Only the off phase looks at the baseline. The switch has no default case, so a compiler that
    // warns about unhandled enumerators can point out a new phase; the return after it covers a
    // value outside the enumeration.
    switch (phase.kind) {
        case Kind::off: return hasBaseline ? "Off" : "Not calibrated";
        case Kind::askingPermission: return "Camera access";
        case Kind::denied: return "No camera access";
        case Kind::calibrating: return "Calibrating";
        case Kind::watching: return "Watching";
        case Kind::away: return "Away";
        case Kind::paused: return "Paused";
        case Kind::unavailable: return "Camera unavailable";
    }
    return {};
}

// A phase that uses the camera shows the switch on even when isOn is false, so a camera in use can
// be stopped from here. The other way round, isOn keeps the switch on through phases that do not
// use the camera.
bool PostureGuardView::cameraSwitchOn(const PostureGuardService& service) {
    return service.isOn.get() || service.phase.get().usesCamera();
}

// Copies the service's values, so the stage draws one moment of it. blurLine is set only while
// blurring is enabled and otherwise keeps its default. The caller passes displayCount, which keeps
// this function free of window calls.
PostureStage::State PostureGuardView::stageState(const PostureGuardService& service, int displayCount) {
    PostureStage::State s;
    s.phase = service.phase.get();
    s.hasBaseline = service.baseline.get().has_value();
    s.step = service.calibrationStep.get();
    s.progress = service.calibrationProgress.get();
    s.error = service.calibrationError.get();
    s.hasOtherScreen = displayCount > 1;
    if (service.blurEnabled()) s.blurLine = service.blurBelow();
    return s;
}

// A day without an upright share shows a dash, since 0% would read as a bad result. A share of
// 0.724 gives 72.4, rounded to 72%.
std::string PostureGuardView::uprightText(const PostureDay& day) {
    const auto share = day.uprightShare();
    if (!share) return "\u2014";
    return std::to_string(std::llround(*share * 100)) + "%";
}

// tracked is in seconds, and a started minute is cut, not rounded: 3599 gives 59 min, 3600 gives 1
// h 0 min, and 4380 gives 73 minutes, shown as 1 h 13 min.
std::string PostureGuardView::watchedText(const PostureDay& day) {
    const long long minutes = static_cast<long long>(day.tracked / 60);
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string PostureGuardView::nudgesLabel(const PostureDay& day) { return day.nudges == 1 ? "Nudge" : "Nudges"; }

std::string PostureGuardView::sensitivityDetail(PostureSensitivity sensitivity) {
    switch (sensitivity) {
        case PostureSensitivity::relaxed: return "More drift passes before it counts.";
        case PostureSensitivity::balanced: return "Recommended.";
        case PostureSensitivity::strict: return "Catches small slips.";
    }
    return {};
}

// The clearing score is derived from the threshold passed in, so the caption follows the stepper.
// The 4 s is plain text here and is not read from the service.
std::string PostureGuardView::blurCaption(double blurBelow) {
    return "Blurs after 4 s under this score, clears at " + postureInt(PostureBlurGauge::clearLine(blurBelow)) +
           ". It's the rose mark on the score ring.";
}

std::string PostureGuardView::calibrationTitle(const std::optional<PostureBaseline>& baseline) {
    return baseline ? "Calibrated" : "Not calibrated";
}

std::string PostureGuardView::calibrationDetail(const std::optional<PostureBaseline>& baseline) {
    if (!baseline) return "Ten seconds, sitting upright, to set your reference.";
    // Built on the first call and kept, so the localised pattern is looked up once for the life of
    // the program.
    static const DateFormat format(DateFormat::localizedPattern("yMMMdjmm"));
    const std::string displays =
        baseline->displayCount == 1 ? "1 display" : std::to_string(baseline->displayCount) + " displays";
    return format.format(baseline->createdAt) + " \u00B7 " + displays + " \u00B7 " +
           (baseline->neck ? "face and shoulders" : "face only");
}

// ---- Settings

View PostureSettingsSection::body() const {
    PostureGuardService& s = *service;
    // The callbacks capture this pointer by value and not the view, which may be gone by the time
    // a control is used.
    auto* svc = service;
    const bool calibrating = s.phase.get().kind == Kind::calibrating;
    const auto& baseline = s.baseline.get();

    std::vector<PickerOption<std::string>> cameras;
    for (const auto& option : s.cameras.get()) cameras.push_back({option.name, option.id});
    // The binding asks the service on each read, so the menu holds no choice of its own. With no
    // camera selected it reads as an empty id.
    Binding<std::string> camera{[svc] { return svc->selectedCameraID.get().value_or(""); },
                                [svc](std::string id) { svc->selectCamera(id); }};
    View cameraMenu = Picker("Camera", camera, std::move(cameras)).environment<LabelsHidden>(true).frame(240, std::nullopt);

    std::vector<NeonSegmented::Option> sensitivities;
    // Each callback captures its own copy of value, so a segment sets its own level whatever the
    // loop does later.
    for (PostureSensitivity value : allPostureSensitivities)
        sensitivities.push_back({std::string(toRaw(value)), morvane::title(value), std::nullopt, value == s.sensitivity(), false,
                                 [svc, value] { svc->setSensitivity(value); }});

    // This copy only sets the figure shown and which buttons are enabled. The callbacks read
    // nudgeDelay() again when pressed, so a second press before the view is rebuilt still counts
    // from the new value. From 118 a step up gives min(123, 120) = 120, and the up button is then
    // disabled. The limits 5 and 120 stand in the button checks, the steps and the accessible
    // range, and have to agree.
    const double delay = s.nudgeDelay();
    View delayStepper = NeonStepper{postureInt(delay), "s", delay > 5, delay < 120,
                                    [svc] { svc->setNudgeDelay(PostureGuardView::stepDown(svc->nudgeDelay(), 5)); },
                                    [svc] { svc->setNudgeDelay(PostureGuardView::stepUp(svc->nudgeDelay(), 120)); },
                                    AccessibleRange{delay, 5, 120}};

    // Works like the delay stepper with limits of 20 and 70: a step down from 23 gives max(18, 20)
    // = 20.
    const double below = s.blurBelow();
    View blurStepper = NeonStepper{postureInt(below), std::nullopt, below > 20, below < 70,
                                   [svc] { svc->setBlurBelow(PostureGuardView::stepDown(svc->blurBelow(), 20)); },
                                   [svc] { svc->setBlurBelow(PostureGuardView::stepUp(svc->blurBelow(), 70)); },
                                   AccessibleRange{below, 20, 70}};

    Binding<bool> sound{[svc] { return svc->soundEnabled(); }, [svc](bool on) { svc->setSoundEnabled(on); }};
    Binding<bool> blur{[svc] { return svc->blurEnabled(); }, [svc](bool on) { svc->setBlurEnabled(on); }};

    std::vector<View> calibrationButtons{
        NeonTextButton{baseline ? "Recalibrate" : "Calibrate", std::nullopt, NeonInk::secondary, [svc] { svc->calibrate(); }}};
    // Delete appears only when there is a baseline to delete. The calibration row disables the
    // whole button stack while calibrating, so neither button can interfere with a run in
    // progress.
    if (baseline)
        calibrationButtons.push_back(NeonTextButton{"Delete", std::nullopt, neonHex(0xF29AA6), [svc] { svc->deleteCalibration(); }});

    // Without a compositing manager the veil cannot show (it would black out the displays).
    const std::optional<std::string> blurDetail =
        compositing ? "When posture stays very poor, every screen blurs until you sit up." : PostureGuardView::noCompositingText;
    const std::string thresholdDetail =
        compositing ? PostureGuardView::blurCaption(below) : std::string(PostureGuardView::noCompositingText);

    // The threshold has no effect to show while blurring is off, so its row is disabled and dimmed
    // but stays in the list, and the row after it keeps its place.
    const bool blurOn = s.blurEnabled();
    std::vector<View> rows{
        NeonRow{"video", false, NeonPalette::violet, "Camera", "Each camera keeps its own calibration.", cameraMenu},
        NeonRow{"dial.low", false, NeonPalette::violet, "Sensitivity", PostureGuardView::sensitivityDetail(s.sensitivity()),
                NeonSegmented{std::move(sensitivities)}},
        NeonRow{"timer", false, NeonPalette::violet, "Nudge after", "How long poor posture lasts before you hear about it.",
                delayStepper},
        NeonRow{"speaker.wave.2", false, NeonPalette::violet, "Sound with the nudge", std::nullopt,
                postureTrySwitch("Try a nudge", [svc] { svc->tryNudge(); }, sound)},
        NeonRow{"aqi.medium", false, NeonPalette::violet, "Blur the screen", blurDetail,
                postureTrySwitch("Try it", [svc] { svc->tryBlur(); }, blur)},
        View(NeonRow{"gauge.with.dots.needle.33percent", false, NeonPalette::violet, "Blur under", thresholdDetail, blurStepper})
            .disabled(!blurOn)
            .opacity(blurOn ? 1 : 0.45),
        NeonRow{"scope", baseline.has_value(), NeonPalette::violet, PostureGuardView::calibrationTitle(baseline),
                PostureGuardView::calibrationDetail(baseline),
                HStack(16, VAlign::center, std::move(calibrationButtons)).disabled(calibrating)},
    };
    std::vector<View> list;
    // A divider goes before each row but the first, so the seven rows get six and the list neither
    // starts nor ends with one.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) list.push_back(NeonDivider{50});
        list.push_back(std::move(rows[i]));
    }
    return NeonList{VStack(0, std::move(list))};
}

View PostureSettingsGroup::body(Environment& env) const {
    // The lookup yields a reference, so the service has to be in the environment before this body
    // runs. Compositing is asked about each time the body is built and passed down as a plain
    // value.
    auto& service = env.get<PostureGuardService>();
    return VStack(12, HAlign::leading,
                  {
                      neonCaps(title, 10.5, 1.6).padding(Edges::horizontal, 2),
                      PostureSettingsSection{&service, Window::isCompositingAvailable()},
                  });
}

// ---- Page

View PostureGuardView::body(Environment& env) const {
    auto& service = env.get<PostureGuardService>();
    auto& preview = env.get<PosturePreviewLayer>();
    auto* svc = &service;
    const auto& phase = service.phase.get();
    const bool hasBaseline = service.baseline.get().has_value();
    // The preview layer and the stage get the same previewFlipped value. If only one of them were
    // mirrored, the marks would sit on the wrong side of the picture.
    preview.setFlipped(service.previewFlipped.get());

    const PostureStage::Actions actions{[svc] { svc->start(true); }, [svc] { svc->stop(); }, [svc] { svc->calibrate(); },
                                        [svc] { svc->cancelCalibration(); }, [svc] { svc->openCameraSettings(); }};
    // The switch keeps no state: after a change it reads cameraSwitchOn() again, so a start that
    // leaves isOn false and the camera unused shows as off. Switching on makes the same
    // start(true) call as the stage's first action.
    Binding<bool> cameraSwitch{[svc] { return cameraSwitchOn(*svc); },
                               [svc](bool on) {
                                   if (on) svc->start(true);
                                   else svc->stop();
                               }};
    const PostureStage::State state = stageState(service, static_cast<int>(Window::screens().size()));
    const bool compositing = Window::isCompositingAvailable();
    const std::string status = statusText(phase, hasBaseline);
    // Follows the use of the camera, not isOn. The colour is decided separately and turns teal
    // only while watching, so calibrating keeps the violet.
    const bool live = phase.usesCamera();
    const NeonPalette palette = phase.kind == Kind::watching ? NeonPalette::teal : NeonPalette::violet;

    View header = ViewHeader(title, subtitle, [=] {
        return HStack(14, VAlign::center,
                      {
                          NeonStatus{status, live, palette},
                          NeonToggle(cameraSwitch)
                              .environment<LabelsHidden>(true)
                              .help("Turn the camera on or off")
                              .accessibilityLabel("Posture Guard camera"),
                      });
    });

    // state and actions are copied as they were when the body ran, while the service and the
    // preview are captured by reference and read when this closure runs. The stage's width comes
    // from the size the reader passes in, less 56.
    View page = GeometryReader([=, &service, &preview](Size size) {
        View content = VStack(30, HAlign::leading,
                              {
                                  PostureStage{state, &service.live(), &preview, service.previewFlipped.get(),
                                               service.cameraAspect.get(), actions, size.width - 56, service.hasBodyModel()},
                                  NeonSection{"Today", std::nullopt, View(), postureTodayPlate(service.today.get())},
                                  NeonSection{"Settings", std::nullopt, View(), PostureSettingsSection{svc, compositing}},
                                  View(NeonNote{note, "eye.slash"}).padding(Edges::horizontal, 2),
                              });
        return ScrollView(neonPage(content));
    });
    return VStack(0, HAlign::center, {header, page})
        .onAppear([svc] {
            // The camera list is refreshed before the service hears that the preview is shown. The
            // call in onDisappear has to stay its counterpart, or the service would still be told
            // the preview is on screen after the page has gone.
            svc->refreshCameras();
            svc->previewShown(true);
        })
        .onDisappear([svc] { svc->previewShown(false); });
}

}  // namespace morvane
