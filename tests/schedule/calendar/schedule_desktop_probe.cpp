// Shows the Schedule page in calendar mode on the X server named by DISPLAY, as the application does, and
// reports what real key presses (xdotool, through XTest) and another X client reading or writing the
// clipboard (xclip) did, one "key=value" per line: which Ctrl+C/X/V/D presses the page took, which went on
// to the window's own shortcuts or to a focused text field, and both clipboard targets as xclip reads them.
// Run by schedule_x11_test.cpp under its own Xvfb.

#include "enforcement/inert_enforcement.h"
#include "platform/preferences.h"
#include "platform/process_runner.h"
#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/node.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "schedule/calendar/schedule_view.h"
#include "schedule/engine/schedule_agent.h"
#include "schedule/engine/schedule_service.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

using namespace morvane;

namespace {

struct InertProbeAgent : ScheduleAgent {
    void install(Files) override {}
    void remove() override {}
};

void spin(int ms, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !done()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs a program while the event loop keeps turning, so that this application answers the clipboard
// requests of the program meanwhile.
ProcessResult runBeside(const std::string& program, std::vector<std::string> arguments, std::optional<std::string> input = {}) {
    ProcessRequest req;
    req.program = program;
    req.arguments = std::move(arguments);
    req.input = std::move(input);
    req.deadline = 20;
    auto result = std::async(std::launch::async, [req] { return SystemProcessRunner().run(req); });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) spin(20);
    return result.get();
}

void press(const std::string& keys) {
    runBeside("/usr/bin/xdotool", {"key", "--clearmodifiers", keys});
    spin(300);
}

std::string clipboardTarget(const std::string& target) {
    return runBeside("/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", target}).output;
}

// A line's text with its line breaks escaped.
std::string oneLine(std::string text) {
    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n')) text.replace(at, 1, "\\n");
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Preferences::useMemoryStorage(true);
    QApplication app(argc, argv);
    attachRunLoopToQt(RunLoop::main());
    installInertEnforcement();
    SharedInstances::install<ScheduleAgent>(std::make_unique<InertProbeAgent>());

    auto& service = ScheduleService::shared();
    service.entries = {ScheduleEntry({.label = "Deep work", .days = {Weekday::mon}, .startMinutes = 540, .endMinutes = 600,
                                      .protectionMode = ScheduleProtectionMode::soft})};

    // The window's own shortcuts for the four keys count what the page passes on.
    std::map<std::string, int> reached;
    std::string note;
    auto shortcut = [&reached](const char* key) {
        return ui::Button(std::string("Probe ") + key, [&reached, key] { ++reached[key]; }).keyboardShortcut(key);
    };
    ui::Window window(ui::WindowStyle::titled, {0, 0, 1180, 800});
    window.setContent(ui::VStack(0, {ui::HStack({shortcut("c"), shortcut("x"), shortcut("v"), shortcut("d"),
                                                 ui::TextField("Note", {[&] { return note; }, [&](std::string t) { note = std::move(t); }})
                                                     .frame(200, {})}),
                                     ui::View(ScheduleView{})}));
    window.makeKeyAndShow();
    spin(3000, [&] { return window.isExposed() && window.isKey(); });
    spin(500);
    runBeside("/usr/bin/xdotool", {"mousemove", "400", "400"});
    std::printf("monitors=%zu\n", ui::KeyMonitor::monitorCount());

    // The first mission is selected as the page appears: Ctrl+C copies it and goes no further.
    press("ctrl+c");
    std::printf("copyReached=%d\n", reached["c"]);
    std::printf("jsonTarget=%s\n", oneLine(clipboardTarget("com.morvane.schedule-entry")).c_str());
    std::printf("textTarget=%s\n", oneLine(clipboardTarget("UTF8_STRING")).c_str());

    // Ctrl+D duplicates it; Ctrl+Alt+D is not the page's.
    press("ctrl+d");
    std::printf("duplicateReached=%d\n", reached["d"]);
    std::printf("afterDuplicate=%zu\n", service.entries.get().size());
    press("ctrl+alt+d");
    std::printf("afterAltDuplicate=%zu\n", service.entries.get().size());

    // A mission another client put on the clipboard is pasted; text alone is no paste and goes on.
    const std::string json = R"({"label":"From xclip","startMinutes":600,"endMinutes":660,"days":[2]})";
    runBeside("/usr/bin/xclip", {"-selection", "clipboard", "-t", "com.morvane.schedule-entry", "-i"}, json);
    spin(300);
    press("ctrl+v");
    std::printf("pasteReached=%d\n", reached["v"]);
    std::printf("pastedLabel=%s\n", service.entries.get().back().label.c_str());
    runBeside("/usr/bin/xclip", {"-selection", "clipboard", "-i"}, std::string("plain words"));
    spin(300);
    press("ctrl+v");
    std::printf("textPasteReached=%d\n", reached["v"]);
    std::printf("afterTextPaste=%zu\n", service.entries.get().size());

    // While a text field has the focus, the keys are the field's (the window's own shortcuts, which come
    // before a focused view in this toolkit, are taken away for it).
    window.setContent(ui::VStack(0, {ui::TextField("Note", {[&] { return note; }, [&](std::string t) { note = std::move(t); }}).frame(200, {}),
                                     ui::View(ScheduleView{})}));
    spin(500);
    const ui::Node* field = window.contentNode() ? window.contentNode()->find("TextField") : nullptr;
    if (!field) return 2;
    const ui::Rect f = field->frame(), w = window.frame();
    runBeside("/usr/bin/xdotool", {"mousemove", std::to_string(int(w.x + f.midX())), std::to_string(int(w.y + f.midY())), "click", "1"});
    spin(300);
    std::printf("fieldEditing=%d\n", ui::KeyMonitor::isTextEditing());
    const std::size_t before = service.entries.get().size();
    press("ctrl+v");
    std::printf("fieldText=%s\n", note.c_str());
    std::printf("fieldKeptMissions=%d\n", service.entries.get().size() == before);
    std::printf("fieldShortcuts=%d\n", reached["v"]);

    window.close();
    SharedInstances::reset();
    std::fflush(stdout);
    return 0;
}
