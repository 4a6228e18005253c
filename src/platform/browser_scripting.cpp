/*
 * Runs scripts through an external script tool and turns what the process leaves behind into an
 * optional text or a ScriptRun. The first call of shared() registers the osascript back end,
 * unless useBackEnd has set its flag by then, so a choice made at start-up has to come before that
 * call. Both run and redirect start the tool with the same program, arguments and deadline, and
 * both pass text through cleanOutput; they differ in how much of a failure they tell.
 */
#include "platform/browser_scripting.h"

#include "platform/process_runner.h"
#include "platform/shared_instances.h"
#include "platform/web_address.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace morvane {

namespace {
std::atomic<bool> gBrowserScriptingChosen{false};
}

// Equality is tested first because the difference of two equal infinite dates would be NaN, which
// no comparison accepts. Otherwise ends at 100 s and 102 s count as close, and 100 s and 103 s do
// not.
bool AwayHold::near(const AwayHold& other) const {
    constexpr double kRounding = 2;
    auto close = [](Date a, Date b) { return a == b || std::abs(a - b) <= kRounding; };
    return close(afterQuit, other.afterQuit) && close(afterKill, other.afterKill);
}

bool TabRedirect::covers(std::string_view address) const {
    auto host = WebAddress::httpHost(address);
    // An address that yields no http or https host is left alone by every redirect.
    if (!host) return false;
    for (auto& h : hosts)
        if (WebAddress::isUnder(*host, h)) return true;
    return false;
}

BrowserScripting& BrowserScripting::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without this test the default factory would replace the one useBackEnd registered before
        // the first call.
        if (!gBrowserScriptingChosen)
            SharedInstances::setFactory<BrowserScripting>([] {
                return std::make_unique<OsascriptBrowserScripting>(OsascriptBrowserScripting::Settings::fromEnvironment());
            });
    });
    return SharedInstances::get<BrowserScripting>();
}

void BrowserScripting::useBackEnd(std::function<std::unique_ptr<BrowserScripting>()> make) {
    gBrowserScriptingChosen = true;
    SharedInstances::setFactory<BrowserScripting>(std::move(make));
}

OsascriptBrowserScripting::Settings OsascriptBrowserScripting::Settings::fromEnvironment() {
    Settings settings;
    // A relative path or an empty value is ignored and the default program stays.
    if (const char* program = std::getenv("MORVANE_OSASCRIPT"); program && program[0] == '/') settings.program = program;
    return settings;
}

namespace {

// White space and line ends as the trimming of a script's output understands them: every space
// separator, line and paragraph separator, and the control characters tab to carriage return and NEL.
bool isWhitespaceOrNewline(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::optional<std::string> OsascriptBrowserScripting::cleanOutput(const std::string& output) {
    const auto* s = reinterpret_cast<const uint8_t*>(output.data());
    int32_t length = static_cast<int32_t>(output.size());
    // ICU's macros index with 32-bit integers; an output whose size does not survive the
    // conversion gives none instead of being read in part.
    if (static_cast<std::size_t>(length) != output.size()) return std::nullopt;
    int32_t first = -1, end = 0;  // byte range of the text between the trimmed ends
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // One malformed sequence anywhere rejects the whole output, even in a part that trimming
        // would have kept.
        if (c < 0) return std::nullopt;  // not UTF-8
        if (isWhitespaceOrNewline(c)) continue;
        if (first < 0) first = start;
        // Moves past each character that is not white space, so it ends after the last one and
        // inner spaces stay. For " a b\n", first is 1 and end is 4, which gives "a b".
        end = i;
    }
    if (first < 0) return std::nullopt;
    return output.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

std::optional<std::string> OsascriptBrowserScripting::run(const std::string& script) {
    ProcessRequest request;
    request.program = settings_.program;
    request.arguments = {"-e", script};
    request.deadline = settings_.deadline;
    ProcessResult result = ProcessRunner::shared().run(request);
    if (!result.succeeded()) return std::nullopt;
    return cleanOutput(result.output);
}

ScriptRun OsascriptBrowserScripting::redirect(const std::string&, const std::vector<TabRedirect>&,
                                             const std::string& script) {
    ProcessRequest request;
    request.program = settings_.program;
    request.arguments = {"-e", script};
    request.deadline = settings_.deadline;
    ProcessResult result = ProcessRunner::shared().run(request);
    // The order of these tests matters: a run that never started or was cut off must be reported
    // as such before its exit is judged.
    if (!result.launched) return {ScriptRun::Status::notStarted, "The program " + settings_.program + " could not be started."};
    if (result.timedOut) return {ScriptRun::Status::timedOut, {}};
    if (result.succeeded()) return {};
    // Error output that is blank or not UTF-8 leaves the detail empty, but the status still says
    // failed.
    return {ScriptRun::Status::failed, cleanOutput(result.errorOutput).value_or("")};
}

}  // namespace morvane
