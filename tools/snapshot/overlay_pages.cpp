// Pages of the presentations and controls for a person to look at: a sheet, a confirmation dialog and an
// alert over a page, a popover holding the month grid, the controls in their states, and sliders.

#include "platform/run_loop.h"
#include "page_style.h"
#include "platform/ui/controls.h"
#include "platform/ui/snapshot.h"

namespace morvane::tools {

using namespace ui;

namespace {

// Each page here is a namespace-scope object made of a name, a drawing size and a builder; the
// tool lists the registered pages by name and runs a builder only when its page is drawn. The
// presentation pages lay a sheet, dialog or alert over one shared backdrop and hold it open with
// one shared binding. The popover, control and slider pages instead keep their values in
// function-local statics that bindings read and write, so the state outlives the builder call and
// carries over to a later build in the same process.
constexpr Color kPage = Color::hex(0x0B0A10);


// A page to present over: a title and a few rows.
View backdropPage() {
    // Modifiers wrap from the inside out: a row's padding comes before its background, so the
    // rounded plate covers the padding as well.
    std::vector<View> rows;
    for (const char* t : {"Deep work", "Reading", "Admin", "Writing"})
        rows.push_back(HStack({Text(t).font(Font::system(14, Weight::medium)).foreground(kInk), Spacer()})
                           .padding(14)
                           .background(RoundedRectangle(12).fill(Color::white(0.04))));
    // The frame grows to whatever space is offered before the colour is applied, so kPage fills
    // the whole page and not just the area behind the rows.
    return VStack(12, HAlign::leading, {Text("Focus presets").font(Font::system(20, Weight::semibold)).foreground(kInk),
                                        VStack(8, rows), Spacer()})
        .padding(28)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
        .background(kPage);
}

// Constant true, so each presentation is already open when its page is first drawn, with no click
// needed to bring it up.
const Binding<bool> presented = Binding<bool>::constant(true);

// The sheet has half the page's width and height, 360 by 240 on 720 by 480, which leaves plenty of
// the backdrop in view around it. Its padding sits inside that frame, so the content gets 320 by
// 200, and the black background comes last to cover the full sheet. The fixedSize call frees only
// the vertical axis: the sentence wraps at the offered width but takes the height it needs.
SnapshotPage sheet("ui.sheet", {720, 480}, [](Environment&) {
    return backdropPage().sheet(presented, [] {
        return View(VStack(16, HAlign::leading,
                           {HStack({Text("Choose an icon").font(Font::system(16, Weight::semibold)).foreground(kInk), Spacer(),
                                    Image::system("xmark").font(Font::system(12, Weight::semibold)).foreground(kFaint)}),
                            Text("A sheet at its own size, centred over the dimmed window.")
                                .font(Font::system(12))
                                .foreground(kFaint)
                                .fixedSize(false, true),
                            Spacer()})
                        .padding(20)
                        .frame(360, 240)
                        .background(Color::black()));
    });
});

// The button actions are empty because the page exists only to be drawn; the visible title is
// requested explicitly.
SnapshotPage dialog("ui.confirmation-dialog", {720, 480}, [](Environment&) {
    return backdropPage().confirmationDialog(
        "Use your Emergency Pass?", presented, TitleVisibility::visible,
        {DialogButton::destructive("Cancel session", [] {}), DialogButton::cancel()},
        "You only get 1 per week. Save it for real emergencies.");
});

// Two long button titles beside a cancel button show how the alert lays out labels that are hard
// to fit on one line.
SnapshotPage alert("ui.alert", {720, 480}, [](Environment&) {
    return backdropPage().alert("Delete recurring mission?", presented,
                                {DialogButton::plain("Delete Only This Occurrence", [] {}),
                                 DialogButton::destructive("Delete This and Future Occurrences", [] {}), DialogButton::cancel()},
                                "Earlier occurrences stay in your calendar history.");
});

SnapshotPage popover("ui.popover", {560, 440}, [](Environment&) {
    // Initialised on the first build, not at program start, so it reads the run loop's clock after
    // main has installed the virtual one. At namespace scope it would be read before that.
    static Date day = RunLoop::main().now();
    Binding<Date> value{[] { return day; }, [](Date d) { day = d; }};
    View pill = HStack(6, {Image::system("calendar").font(Font::system(11)), Text("Pick a day").font(Font::system(12, Weight::medium))})
                    .foreground(kInk)
                    .padding(EdgeInsets{6, 12, 6, 12})
                    .background(Capsule().fill(Color::white(0.07)));
    // The content closure holds its own copy of the binding, since the local one is gone once the
    // builder returns; both copies reach the same static day.
    return VStack({pill.popover(presented, Edge::bottom,
                                [value] { return DatePicker("Date", value, DatePickerComponents::date, DatePickerStyle::graphical).padding(12); }),
                   Spacer()})
        .padding(24)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
        .background(kPage);
});

// A toggle style that draws the toggle as a button: the symbol is chosen from the binding's value
// when the body is made, and the caller's label is placed beside it.
struct CheckStyle {
    View makeBody(ToggleConfiguration c) const {
        auto isOn = c.isOn;
        // The action captures a copy of the binding and reads it at the moment of the press, so it
        // flips the current value and not the one that was drawn.
        return Button([isOn] { isOn.set(!isOn.get()); },
                      HStack(8, {Image::system(isOn.get() ? "checkmark.circle.fill" : "circle").font(Font::system(14)).foreground(kInk),
                                 c.label}));
    }
};

SnapshotPage controls("ui.controls", {640, 400}, [](Environment&) {
    // The starting values match option tags below: "desk" selects "Desk camera" and 1 selects
    // "Pomodoro". If a tag is changed, change its start value too, or the picker has no matching
    // option to show.
    static std::string camera = "desk";
    static int mode = 1;
    static Date date = RunLoop::main().now();
    Binding<std::string> cameraBinding{[] { return camera; }, [](std::string v) { camera = std::move(v); }};
    Binding<int> modeBinding{[] { return mode; }, [](int v) { mode = v; }};
    // All three date pickers share this binding, so they show the same moment in different forms
    // and a change through one would reach the others.
    Binding<Date> dateBinding{[] { return date; }, [](Date d) { date = d; }};
    // The fixed caption width lines the controls up: each starts 120 + 16 = 136 points into its
    // row, and the Spacer takes what is left on the right.
    auto row = [](std::string name, View control) { return HStack(16, {label(std::move(name)).frame(120, std::nullopt, Alignment::leading), std::move(control), Spacer()}); };
    Menu menu;
    menu.add("Edit task", [] {}).addSeparator().add("Delete task", [] {});
    return VStack(14, HAlign::leading,
                  {
                      row("toggle", HStack(24, {Toggle("On", Binding<bool>::constant(true)), Toggle("Off", Binding<bool>::constant(false)),
                                                Toggle("Disabled", Binding<bool>::constant(true)).disabled()})),
                      row("toggle style", HStack(24, {Toggle("Checked", Binding<bool>::constant(true)), Toggle("Clear", Binding<bool>::constant(false))})
                                              .toggleStyle(CheckStyle{})),
                      row("menu picker", Picker<std::string>("Camera", cameraBinding, {{"FaceTime HD", "front"}, {"Desk camera", "desk"}})
                                             .environment<LabelsHidden>(true)
                                             .frame(240, std::nullopt)),
                      row("segmented", Picker<int>("Rhythm", modeBinding, {{"Continuous", 0}, {"Pomodoro", 1}}, PickerStyle::segmented)
                                           .environment<LabelsHidden>(true)
                                           .frame(240, std::nullopt)),
                      row("menu button", MenuButton(Image::system("ellipsis").font(Font::system(12, Weight::medium)).foreground(kInk).frame(28, 28),
                                                    menu, {true, false})),
                      row("date", DatePicker("Date", dateBinding).environment<LabelsHidden>(true)),
                      row("date and time", DatePicker("Deadline", dateBinding, DatePickerComponents::dateAndTime)
                                               .environment<LabelsHidden>(true)
                                               .environment<Tint>(Color::hex(0x9B45EA))),
                      row("focused", DatePicker("Start", dateBinding, DatePickerComponents::dateAndTime)
                                         .environment<LabelsHidden>(true)
                                         .focused(Binding<bool>::constant(true))),
                  })
        .padding(24)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})
        .background(kPage);
});

SnapshotPage sliders("ui.slider", {560, 300}, [](Environment&) {
    // volume feeds three rows (plain, tinted and disabled), so their knobs can be compared at the
    // same value. minutes starts on a step of its 5 to 60 range: 25 is four steps of 5 above the
    // start, 20/55 or about 36% of the way along.
    static double volume = 0.5, minutes = 25, low = 0.1;
    // Capturing the reference parameter by reference reaches the variable passed in, so the
    // closures stay valid after bind returns only because the arguments are statics. A plain local
    // double passed here would dangle.
    auto bind = [](double& v) { return Binding<double>{[&v] { return v; }, [&v](double x) { v = x; }}; };
    auto row = [](std::string name, View control) {
        return HStack(16, VAlign::center, {label(std::move(name)).frame(110, std::nullopt, Alignment::leading), std::move(control)});
    };
    auto speaker = [](const char* symbol) { return Image::system(symbol).font(Font::system(11)).foreground(kFaint); };
    return VStack(22, HAlign::leading,
                  {
                      row("volume", HStack(12, VAlign::center, {speaker("speaker"), Slider(bind(volume)).frame(220, std::nullopt),
                                                                speaker("speaker.wave.3")})),
                      row("5 to 60, step 5", Slider(bind(minutes), {5, 60}, 5).frame(260, std::nullopt)),
                      row("near the start", Slider(bind(low)).frame(260, std::nullopt)),
                      row("tinted", Slider(bind(volume)).frame(260, std::nullopt).environment<Tint>(Color::hex(0x3DDC97))),
                      row("disabled", Slider(bind(volume)).frame(260, std::nullopt).disabled()),
                  })
        .padding(28)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})
        .background(kPage);
});

}  // namespace

}  // namespace morvane::tools
