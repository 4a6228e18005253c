// A settings page of the kit's controls, on one core without a GPU:
// - 40 rows (switches, steppers, segmented controls) in four cards, built, laid out and painted at
//   1100 x 720 again in the host that shows it, goal 4 ms (and, for reference, the build and layout alone
//   and the paint alone);
// - the same page opened afresh: a new host, the page built, laid out and painted once, goal 8 ms. What the
//   process keeps between windows (text layouts, blurred shadows, glyphs) is kept, as after the first window
//   of a session;
// - the pointer entering a stepper's button: the re-render and the repaints of its hover fade. The counters
//   say the most of the window repainted in one frame ("repaintedArea", points²) against the button
//   ("controlArea");
// - a sheet of 440 x 540 with a list of 14 rows presented over the page by the page's own state: the
//   re-render and the first frame painted, goal 8 ms.

#include "design/neon_segmented.h"
#include "design/settings_rows.h"
#include "platform/run_loop.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/view.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::ui;

namespace {

constexpr Size kWindow{1100, 720};

// The values the rows edit, as a page's stores would hold them.
struct Values {
    std::array<int, 40> numbers{};
    std::array<bool, 40> flags{};
    std::array<int, 40> choices{};
};

View row(Values& values, int i) {
    const std::string title = "Setting " + std::to_string(i + 1);
    switch (i % 4) {
    case 0:
        return ToggleRow{title, "Takes effect at once.",
                         {[&values, i] { return values.flags[i]; }, [&values, i](bool v) { values.flags[i] = v; }}};
    case 1:
        return DurationRow{title, i % 8 == 1 ? NeonPalette::violet : NeonPalette::teal,
                           {[&values, i] { return values.numbers[i]; }, [&values, i](int v) { values.numbers[i] = v; }},
                           {1, 120}};
    case 2:
        return StepperRow{title, "Between two and twelve.",
                          {[&values, i] { return values.numbers[i]; }, [&values, i](int v) { values.numbers[i] = v; }},
                          {2, 12}};
    default: {
        std::vector<NeonSegmented::Option> options;
        for (int k = 0; k < 3; ++k)
            options.push_back({std::to_string(k), k == 0 ? "Simple" : k == 1 ? "Calendar" : "Both", std::nullopt,
                               values.choices[i] == k, false, [&values, i, k] { values.choices[i] = k; }});
        return HStack(VAlign::center, {SettingsLabel{title, "Chosen on the right."}, Spacer(), NeonSegmented{options}})
            .padding(Edges::vertical, 12);
    }
    }
}

View settingsPage(Values& values) {
    std::vector<View> groups;
    for (int g = 0; g < 4; ++g) {
        std::vector<View> rows;
        for (int i = g * 10; i < g * 10 + 10; ++i) {
            if (i > g * 10) rows.push_back(SDivider{});
            rows.push_back(row(values, i));
        }
        groups.push_back(SettingsGroup{"Group " + std::to_string(g + 1), VStack(0, rows)});
    }
    // Two columns, as wide as the window allows; what falls below the window is laid out and not drawn.
    return HStack(24, VAlign::top, {VStack(26, {groups[0], groups[1]}), VStack(26, {groups[2], groups[3]})})
        .padding(28)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})
        .background(NeonInk::void_);
}

Values startingValues() {
    Values v;
    for (int i = 0; i < 40; ++i) {
        v.numbers[i] = 2 + i % 10;
        v.flags[i] = i % 3 == 0;
        v.choices[i] = i % 3;
    }
    return v;
}

// The page in a host without a window, built, laid out and painted once: its glows are made and cached
// there, as in a window shown before.
struct ShownPage {
    Values values = startingValues();
    ui::detail::ViewHost host;
    QImage image{int(kWindow.width), int(kWindow.height), QImage::Format_ARGB32_Premultiplied};

    ShownPage() {
        host.setSize(kWindow);
        build();
        paint();
    }
    void build() {
        host.setRoot(settingsPage(values));
        host.render();
    }
    void paint() {
        QPainter p(&image);
        host.paint(p, {0, 0, kWindow.width, kWindow.height}, 1, Color::black());
    }
};

int countNodes(const ui::detail::Element& e) {
    int n = 1;
    for (auto& c : e.children) n += countNodes(*c);
    return n;
}

void BM_SettingsPageBuildLayoutPaint(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    ShownPage page;
    for (auto _ : state) {
        page.build();
        page.paint();
    }
    state.counters["nodes"] = countNodes(*page.host.root());
}
BENCHMARK(BM_SettingsPageBuildLayoutPaint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Into the window's image, which is there before the page.
void BM_SettingsPageCold(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    { ShownPage warmUp; }  // the process's own caches, as once any window has been shown
    Values values = startingValues();
    QImage image(int(kWindow.width), int(kWindow.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    for (auto _ : state) {
        auto host = std::make_unique<ui::detail::ViewHost>();
        host->setSize(kWindow);
        host->setRoot(settingsPage(values));
        host->render();
        {
            QPainter p(&image);
            host->paint(p, {0, 0, kWindow.width, kWindow.height}, 1, Color::black());
        }
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SettingsPageCold)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SettingsPageBuildLayout(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    ShownPage page;
    for (auto _ : state) page.build();
}
BENCHMARK(BM_SettingsPageBuildLayout)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SettingsPagePaint(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    ShownPage page;
    for (auto _ : state) page.paint();
}
BENCHMARK(BM_SettingsPagePaint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The frame of the first stepper's plus button: the last button of the second row.
Rect firstPlusButton(ui::detail::Element& e) {
    std::vector<ui::detail::Element*> buttons;
    std::vector<ui::detail::Element*> stack{&e};
    while (!stack.empty()) {
        ui::detail::Element* n = stack.back();
        stack.pop_back();
        if (n->type() == "Button") buttons.push_back(n);
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
    }
    // Row 1 is a switch (one button); row 2 a duration stepper (minus, plus).
    return buttons.at(2)->frame();
}

void BM_SettingsPageHoverRepaint(benchmark::State& state) {
    RunLoop& loop = RunLoop::installVirtual(Date(0));
    ShownPage page;
    ui::detail::ViewHost& host = page.host;
    const Rect control = firstPlusButton(*host.root());
    std::vector<Rect> dirty;
    host.needsPaint = [&dirty](const Rect& r) { dirty.push_back(r); };
    double largest = 0;
    int frames = 0;
    bool inside = false;
    // As the window does: each rectangle asked for, on its own.
    auto paintDirty = [&] {
        if (host.needsRender()) host.render();
        QPainter p(&page.image);
        double area = 0;
        for (auto& r : dirty) {
            p.setClipRect(ui::detail::toQRect(r));
            host.paint(p, r, 1, Color::black());
            area += r.width * r.height;
        }
        dirty.clear();
        largest = std::max(largest, area);
    };
    for (auto _ : state) {
        inside = !inside;
        largest = 0;
        frames = 0;
        if (inside) host.pointerMoved(control.center());
        else host.pointerExited();
        loop.advance(0);
        paintDirty();
        // The button's hover look fades in over its animation's frames.
        while (host.animator().count() > 0 && frames < 60) {
            loop.advance(1.0 / 60);
            paintDirty();
            ++frames;
        }
    }
    state.counters["repaintedArea"] = largest;  // the most repainted in one frame
    state.counters["frames"] = frames;
    state.counters["controlArea"] = control.width * control.height;
}
BENCHMARK(BM_SettingsPageHoverRepaint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The page with a sheet it presents from its own state, as the Soft Block editor does its app picker.
struct PresentingPage {
    Values* values;
    std::function<void(bool)>* opener;
    View body(Environment& env) const {
        auto open = env.state<bool>("open", false);
        *opener = [open](bool v) { open.set(v); };
        return settingsPage(*values).sheet(open.binding(), [] {
            std::vector<View> rows;
            for (int i = 0; i < 14; ++i)
                rows.push_back(HStack(12, VAlign::center,
                                      {Image::system("app").font(Font::system(18, Weight::light)).frame(28, 28),
                                       Text("Application " + std::to_string(i + 1)).font(Font::system(13, Weight::medium)), Spacer(),
                                       Text("Add").font(Font::system(12, Weight::semibold)).foreground(NeonInk::accent)})
                                   .padding(Edges::horizontal, 16)
                                   .frame(FlexFrame{.minHeight = 34}));
            return View(VStack(0, {HStack({Text("Add apps").font(Font::system(16, Weight::semibold)), Spacer(),
                                           Image::system("xmark")})
                                       .padding(20),
                                   Rectangle().fill(NeonInk::hairline).frame(std::nullopt, 1), VStack(0, rows), Spacer()})
                            .foreground(NeonInk::primary)
                            .frame(440, 540)
                            .background(NeonInk::void_));
        });
    }
};

void BM_SettingsPageOpenSheet(benchmark::State& state) {
    RunLoop& loop = RunLoop::installVirtual(Date(0));
    Values values = startingValues();
    std::function<void(bool)> opener;
    ui::detail::ViewHost host;
    host.setSize(kWindow);
    host.setRoot(PresentingPage{&values, &opener});
    host.render();
    QImage image(int(kWindow.width), int(kWindow.height), QImage::Format_ARGB32_Premultiplied);
    std::vector<Rect> dirty;
    host.needsPaint = [&dirty](const Rect& r) { dirty.push_back(r); };
    auto frame = [&] {
        loop.advance(0);
        if (host.needsRender()) host.render();
        QPainter p(&image);
        for (auto& r : dirty) {
            p.setClipRect(ui::detail::toQRect(r));
            host.paint(p, r, 1, Color::black());
        }
        dirty.clear();
    };
    frame();
    for (auto _ : state) {
        opener(true);
        frame();
        state.PauseTiming();
        opener(false);
        frame();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SettingsPageOpenSheet)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
