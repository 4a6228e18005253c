// The scripts the browser engine sends to the browsers, and the reading of their answers.

#include "platform/browser_scripting.h"
#include "enforcement/site_block_engine.h"

#include <charconv>

namespace morvane {

namespace {

using Browser = SiteBlockEngine::Browser;

// Puts the line feed between lines, not after the last, and gives an empty string for an empty
// list. AppleScript ends a statement at a line feed, so an element of the list must hold whole
// statements.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// The spaces only make a script easier to read, since AppleScript ignores leading blanks; some
// lines below are therefore added without them. The count must not be negative, as the cast would
// turn it into a huge size.
std::string indented(int spaces, std::string_view text) {
    return std::string(static_cast<std::size_t>(spaces), ' ') + std::string(text);
}

// Safari's scripting terms differ from those of the Chromium browsers, and a term the browser does
// not know fails the script. Whatever is not marked as Safari gets the Chromium terms.
std::string tabWord(const Browser& b) { return b.isSafari ? "current tab" : "active tab"; }
std::string minimizedWord(const Browser& b) { return b.isSafari ? "miniaturized" : "minimized"; }
// Escapes nothing, so it suits the fixed names of the browser table; text from outside goes
// through idLiteral or urlLiteral.
std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

// Every script allows each Apple event this long, so that a browser that does not answer costs seconds,
// not the system's two minutes.
const std::string withTimeout = "with timeout of " + std::to_string(SiteBlockEngine::scriptTimeout) + " seconds";

// The text of a tab id inside a script's string literal: double quotes are dropped (a real id has none),
// backslashes are escaped, and control characters are dropped, so that the id can never end the literal.
std::string idLiteral(std::string_view id) {
    std::string out;
    for (char c : id) {
        // Where char is signed, a byte of a multi-byte UTF-8 character is negative and would pass
        // for a control character below; as unsigned it is kept.
        auto b = static_cast<unsigned char>(c);
        if (c == '"' || b < 0x20 || b == 0x7F) continue;
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// The text of an address inside a script's string literal: characters that could end or escape the
// literal are written as escapes of the address itself.
std::string urlLiteral(std::string_view url) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : url) {
        auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || b < 0x20 || b == 0x7F) {
            out += '%';
            // High half of the byte first, then the low one: a double quote is 0x22 and becomes
            // %22, a backslash is 0x5C and becomes %5C.
            out += digits[b >> 4];
            out += digits[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// A whole decimal integer, with an optional sign, and nothing else.
std::optional<std::int64_t> parseInteger(std::string_view s) {
    bool plus = !s.empty() && s.front() == '+';
    // from_chars takes a minus sign but no plus, so the plus is removed by hand. The test that
    // follows keeps "+-5" from being read as -5.
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && (s.front() == '+' || s.front() == '-'))) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text left over, as in "12a", and a value too large for 64 bits both give nothing, not a
    // partial result.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A floating-point number and nothing else, read the same way whatever the process's locale.
std::optional<double> parseNumber(std::string_view s) {
    bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && (s.front() == '+' || s.front() == '-'))) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The decimal sign is a point here: "1,5" stops at the comma and gives nothing.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The parts are views into the given text, which must outlive them. With keepEmpty, n separators
// give n + 1 parts, so "a", tab, tab, "b" gives three and an empty field keeps its place; an empty
// text still gives one empty part.
std::vector<std::string_view> split(std::string_view s, char separator, bool keepEmpty) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(separator, start);
        std::string_view part = s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keepEmpty || !part.empty()) parts.push_back(part);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

// Builds one script that asks each running browser for the shown tab of its windows and returns a
// line per window: the browser's position in the list, window id, window index, box and address,
// parted by tabs. parseTabs turns the position back into a browser, so it must be given the same
// list in the same order.
std::string SiteBlockEngine::readScript(const std::vector<Browser>& browsers) {
    std::vector<std::string> lines = {"set vxSep to character id 9", "set vxNL to character id 10", "set vxOut to \"\""};
    for (std::size_t k = 0; k < browsers.size(); ++k) {
        const Browser& b = browsers[k];
        // Sending a tell to a browser that is not running would start it.
        lines.push_back("if application " + inQuotes(b.name) + " is running then");
        lines.push_back(indented(4, "try"));
        lines.push_back(indented(8, withTimeout));
        lines.push_back(indented(12, "tell application " + inQuotes(b.name)));
        lines.push_back(indented(16, "repeat with i from 1 to (count of windows)"));
        // An error in one window, such as one closed during the loop, skips that window alone; the
        // outer try does the same for a whole browser, and what vxOut has gathered so far is kept.
        lines.push_back(indented(20, "try"));
        // Minimised windows are left out here, so the lines of this script have five fields and
        // not the sixth that parseTabs also accepts.
        lines.push_back(indented(24, "if not (" + minimizedWord(b) + " of window i) then"));
        if (b.reportsBounds) {
            lines.push_back("set vxB to bounds of window i");
            lines.push_back("set vxBox to ((item 1 of vxB) as text) & \" \" & ((item 2 of vxB) as text) & \" \" & "
                            "((item 3 of vxB) as text) & \" \" & ((item 4 of vxB) as text)");
        } else {
            // The box stays as an empty field, which keeps the address in fifth place; parseTabs
            // then leaves the window without bounds.
            lines.push_back("set vxBox to \"\"");
        }
        lines.push_back(indented(28, "set vxURL to (URL of " + tabWord(b) + " of window i)"));
        // Turned into text as it is, a missing address would come out as the words "missing
        // value".
        lines.push_back(indented(28, "if vxURL is missing value then set vxURL to \"\""));
        lines.push_back(indented(28, "set vxOut to vxOut & \"" + std::to_string(k) +
                                         "\" & vxSep & ((id of window i) as text) & vxSep & i & vxSep & vxBox & "
                                         "vxSep & (vxURL as text) & vxNL"));
        lines.push_back(indented(24, "end if"));
        lines.push_back(indented(20, "end try"));
        lines.push_back(indented(16, "end repeat"));
        lines.push_back(indented(12, "end tell"));
        lines.push_back(indented(8, "end timeout"));
        lines.push_back(indented(4, "end try"));
        lines.push_back("end if");
    }
    lines.push_back("return vxOut");
    return joinLines(lines);
}

// The fallback of look() for the browser in front when the read found no tab of it. The answer is
// the bare address, without fields, so it does not go through parseTabs: look() wraps it in a tab
// with an empty id. There is no running test here, so the browser must already be running.
std::string SiteBlockEngine::frontWindowScript(const Browser& browser) {
    std::string line = browser.isSafari
                           ? "if exists front window then return URL of current tab of front window"
                           : "if (count of windows) > 0 then return URL of active tab of front window";
    std::string name = browser.isSafari ? "Safari" : browser.name;
    return joinLines({"tell application " + inQuotes(name), indented(4, "try"), indented(8, withTimeout),
                      indented(8, line), indented(8, "end timeout"), indented(4, "end try"), "end tell"});
}

// Loads the address in the shown tab of one window. A window that is gone, or an error on the way,
// leaves the browsers as they are, and the script reports neither.
std::string SiteBlockEngine::sendScript(const Browser& browser, const WindowTab& tab, std::string_view url) {
    std::string target = urlLiteral(url);
    std::vector<std::string> lines = {"if application " + inQuotes(browser.name) + " is running then",
                                      indented(4, "tell application " + inQuotes(browser.name)), indented(8, "try"),
                                      indented(12, withTimeout)};
    // The id is compared as text, the form in which readScript returned it. Without a match
    // nothing is changed, rather than some other window being sent away.
    if (!tab.id.empty()) {
        lines.push_back("repeat with i from 1 to (count of windows)");
        lines.push_back(indented(4, "if ((id of window i) as text) is \"" + idLiteral(tab.id) + "\" then"));
        lines.push_back(indented(8, "set URL of " + tabWord(browser) + " of window i to \"" + target + "\""));
        lines.push_back(indented(8, "exit repeat"));
        lines.push_back(indented(4, "end if"));
        lines.push_back("end repeat");
    } else {
        // An empty id comes from the front window fallback in look(), so the front window is the
        // one meant.
        lines.push_back("if (count of windows) > 0 then set URL of " + tabWord(browser) + " of front window to \"" +
                        target + "\"");
    }
    lines.push_back(indented(12, "end timeout"));
    lines.push_back(indented(8, "end try"));
    lines.push_back(indented(4, "end tell"));
    lines.push_back("end if");
    return joinLines(lines);
}

std::optional<std::string> SiteBlockEngine::run(const std::string& script) {
    return BrowserScripting::shared().run(script);
}

// Reads the lines of readScript, grouping the tabs by bundle identifier. A line that does not fit
// is skipped and the others still count; a browser without a valid line has no entry, and an empty
// output gives an empty map.
SiteBlockEngine::TabsByBrowser SiteBlockEngine::parseTabs(std::string_view output,
                                                          const std::vector<Browser>& browsers) {
    TabsByBrowser result;
    for (std::string_view line : split(output, '\n', false)) {
        // Empty fields must be kept here, or a window without box or address would fall short of
        // five fields and be dropped.
        auto fields = split(line, '\t', true);
        // A sixth field, "minimized", tells that the browser says the window is minimised.
        if (fields.size() != 5 && !(fields.size() == 6 && fields[5] == "minimized")) continue;
        auto position = parseInteger(fields[0]);
        // The position is used as an index into browsers further down, so one outside the list has
        // to end here.
        if (!position || *position < 0 || *position >= static_cast<std::int64_t>(browsers.size())) continue;
        auto index = parseInteger(fields[2]);
        if (!index) continue;
        std::vector<double> numbers;
        for (std::string_view word : split(fields[3], ' ', false))
            if (auto n = parseNumber(word)) numbers.push_back(*n);
        std::optional<ScreenRect> bounds;
        // The box holds left, top, right and bottom, while the rectangle takes a width and a
        // height: "0 25 1200 825" becomes 0, 25, 1200, 800. With any other count of readable
        // numbers the tab is kept, without bounds.
        if (numbers.size() == 4)
            bounds = ScreenRect{numbers[0], numbers[1], numbers[2] - numbers[0], numbers[3] - numbers[1]};
        // The fields are views into output, so they are copied into strings that can outlive it.
        result[browsers[static_cast<std::size_t>(*position)].bundleID].push_back(
            WindowTab{std::string(fields[1]), *index, bounds, std::string(fields[4]), fields.size() == 6});
    }
    return result;
}

}  // namespace morvane
