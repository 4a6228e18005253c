/*
 * Pins the AppleScript text that SiteBlockEngine builds to read tabs, to ask for the front
 * window's address and to send a tab elsewhere, and checks the parser that takes the read script's
 * output back in. The scripts are compared or searched as strings and not run, so a change of even
 * one space in the builders fails here. Reading and parsing are tied by position: each output line
 * starts with its browser's index in the list given to readScript, so parseTabs needs the same
 * list in the same order.
 */
#include "enforcement/site_block_engine.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

using Browser = SiteBlockEngine::Browser;
using WindowTab = SiteBlockEngine::WindowTab;

// The two flags choose the script's wording. With the first on, as for Safari, the scripts say
// "current tab" and "miniaturized"; with it off they say "active tab" and "minimized".
const Browser brave{"Brave Browser", "com.brave.Browser", false, true};
// With the second flag off the read script asks for no bounds: vxBox stays empty and the line's
// fourth field with it.
const Browser arc{"Arc", "company.thebrowser.Browser", false, false};
const Browser safari{"Safari", "com.apple.Safari", true, true};

// Each browser gets its own block under "is running", because a bare tell would launch an
// application that is closed. The inner try drops one window that fails and goes on to the next;
// the outer one keeps a browser that fails or times out from costing the others their lines.
TEST(BrowserTabScripts, ReadScriptIsTheGoldenText) {
    // Arc comes first in the list and so writes "0", Safari writes "1". Fields are parted by a tab
    // (character 9) and lines end in a newline (character 10), which is what parseTabs splits on.
    const char* golden =
        "set vxSep to character id 9\n"
        "set vxNL to character id 10\n"
        "set vxOut to \"\"\n"
        "if application \"Arc\" is running then\n"
        "    try\n"
        "        with timeout of 3 seconds\n"
        "            tell application \"Arc\"\n"
        "                repeat with i from 1 to (count of windows)\n"
        "                    try\n"
        "                        if not (minimized of window i) then\n"
        "set vxBox to \"\"\n"
        "                            set vxURL to (URL of active tab of window i)\n"
        "                            if vxURL is missing value then set vxURL to \"\"\n"
        "                            set vxOut to vxOut & \"0\" & vxSep & ((id of window i) as text) & vxSep & i & "
        "vxSep & vxBox & vxSep & (vxURL as text) & vxNL\n"
        "                        end if\n"
        "                    end try\n"
        "                end repeat\n"
        "            end tell\n"
        "        end timeout\n"
        "    end try\n"
        "end if\n"
        "if application \"Safari\" is running then\n"
        "    try\n"
        "        with timeout of 3 seconds\n"
        "            tell application \"Safari\"\n"
        "                repeat with i from 1 to (count of windows)\n"
        "                    try\n"
        "                        if not (miniaturized of window i) then\n"
        "set vxB to bounds of window i\n"
        "set vxBox to ((item 1 of vxB) as text) & \" \" & ((item 2 of vxB) as text) & \" \" & ((item 3 of vxB) as "
        "text) & \" \" & ((item 4 of vxB) as text)\n"
        "                            set vxURL to (URL of current tab of window i)\n"
        "                            if vxURL is missing value then set vxURL to \"\"\n"
        "                            set vxOut to vxOut & \"1\" & vxSep & ((id of window i) as text) & vxSep & i & "
        "vxSep & vxBox & vxSep & (vxURL as text) & vxNL\n"
        "                        end if\n"
        "                    end try\n"
        "                end repeat\n"
        "            end tell\n"
        "        end timeout\n"
        "    end try\n"
        "end if\n"
        "return vxOut";
    EXPECT_EQ(SiteBlockEngine::readScript({arc, safari}), golden);
    // With no browsers the script is still complete and returns an empty string, which parseTabs
    // reads as no tabs.
    EXPECT_EQ(SiteBlockEngine::readScript({}),
              "set vxSep to character id 9\nset vxNL to character id 10\nset vxOut to \"\"\nreturn vxOut");
}

// The script returns an address only if there is a front window; otherwise, or on an error, it
// ends without one.
TEST(BrowserTabScripts, FrontWindowScriptsAreTheGoldenTexts) {
    EXPECT_EQ(SiteBlockEngine::frontWindowScript(safari),
              "tell application \"Safari\"\n"
              "    try\n"
              "        with timeout of 3 seconds\n"
              "        if exists front window then return URL of current tab of front window\n"
              "        end timeout\n"
              "    end try\n"
              "end tell");
    EXPECT_EQ(SiteBlockEngine::frontWindowScript(brave),
              "tell application \"Brave Browser\"\n"
              "    try\n"
              "        with timeout of 3 seconds\n"
              "        if (count of windows) > 0 then return URL of active tab of front window\n"
              "        end timeout\n"
              "    end try\n"
              "end tell");
}

// A tab with an id is found by comparing the id of each window as text, so the window is still the
// right one if the order has changed since the read. The index 2 given here therefore appears
// nowhere in the script.
TEST(BrowserTabScripts, SendScriptsAreTheGoldenTexts) {
    EXPECT_EQ(SiteBlockEngine::sendScript(brave, WindowTab{"4711", 2, std::nullopt, "https://x.com/"},
                                          "http://127.0.0.1:52700/?r=focus&d=x.com"),
              "if application \"Brave Browser\" is running then\n"
              "    tell application \"Brave Browser\"\n"
              "        try\n"
              "            with timeout of 3 seconds\n"
              "repeat with i from 1 to (count of windows)\n"
              "    if ((id of window i) as text) is \"4711\" then\n"
              "        set URL of active tab of window i to \"http://127.0.0.1:52700/?r=focus&d=x.com\"\n"
              "        exit repeat\n"
              "    end if\n"
              "end repeat\n"
              "            end timeout\n"
              "        end try\n"
              "    end tell\n"
              "end if");
    // An empty id leaves nothing to compare, so the script falls back to the front window, after a
    // count that keeps it from addressing a window that isn't there.
    EXPECT_EQ(SiteBlockEngine::sendScript(safari, WindowTab{"", 1, std::nullopt, "https://x.com/"},
                                          "http://127.0.0.1:52700/?r=porn"),
              "if application \"Safari\" is running then\n"
              "    tell application \"Safari\"\n"
              "        try\n"
              "            with timeout of 3 seconds\n"
              "if (count of windows) > 0 then set URL of current tab of front window to "
              "\"http://127.0.0.1:52700/?r=porn\"\n"
              "            end timeout\n"
              "        end try\n"
              "    end tell\n"
              "end if");
}

// Both values are placed between quotes in the script, so neither may close its string early or
// break the line.
TEST(BrowserTabScripts, NothingInTheIdOrAddressCanLeaveItsString) {
    // The id comes from the browser's own answer: quotes go, backslashes are escaped.
    std::string script = SiteBlockEngine::sendScript(
        brave, WindowTab{"1\" then do shell script \"rm -rf ~\" --\\", 1, std::nullopt, ""}, "http://a/\"b\\c\nd");
    EXPECT_NE(script.find("is \"1 then do shell script rm -rf ~ --\\\\\" then"), std::string::npos) << script;
    // The address is percent-encoded where the id is stripped and escaped: the quote becomes %22,
    // the backslash %5C and the newline %0A.
    EXPECT_NE(script.find("to \"http://a/%22b%5Cc%0Ad\""), std::string::npos) << script;
}

// Covers what a malformed line costs. Bad bounds lose only the rectangle, while a bad position, a
// bad window index or a wrong number of fields loses the whole line and leaves its neighbours
// alone.
TEST(BrowserTabScripts, ParsesTheReadScriptsOutputLineByLine) {
    // Position 0 is Arc and 1 is Safari, so the line starting with "2" is already out of range.
    std::vector<Browser> read = {arc, safari};
    std::string output =
        "0\tA-1\t1\t\thttps://a.com/\n"                     // Arc: no bounds
        "1\t17\t2\t10 20 810 620\thttps://b.com/x\n"        // Safari with bounds
        "1\t18\t1\t-1440 -50.5 0 850\t\n"                    // a display left of the main one; no address
        "1\t19\t3\t1 2 3\thttps://c.com/\n"                  // three numbers: no bounds
        "1\t20\t4\t1 2 x 4\thttps://d.com/\n"                // a word among four: no bounds
        "2\t21\t1\t\thttps://e.com/\n"                       // position past the browsers read
        "-1\t22\t1\t\thttps://f.com/\n"
        "x\t23\t1\t\thttps://g.com/\n"
        "1\t24\tone\t\thttps://h.com/\n"                     // window index not a number
        "1\t25\t1\t\n"                                       // four fields
        "1\t26\t1\t\thttps://i.com/\textra\n"                // six fields
        "1\t28\t6\t\thttps://k.com/\tminimized\n"            // the browser says it is minimised
        "\n"
        "+1\t27\t+5\t0 0 1e3 5E2\thttps://j.com/\n"
        "0\tA-2\t2\t\thttps://tru";                          // cut off mid-address: still a line
    auto tabs = SiteBlockEngine::parseTabs(output, read);
    // Lines with the positions 2, -1 and x are dropped without making an entry of their own.
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[arc.bundleID],
              (std::vector<WindowTab>{{"A-1", 1, std::nullopt, "https://a.com/"},
                                      {"A-2", 2, std::nullopt, "https://tru"}}));
    // Bounds arrive as left, top, right, bottom and are kept as origin and size: 10 20 810 620
    // becomes 800 by 600 at (10, 20), and -1440 -50.5 0 850 becomes 1440 by 900.5. Tabs keep the
    // order of the lines, not of their window indexes. A sixth field is accepted when it reads
    // "minimized", which sets the last flag, and signs and exponents count as numbers, so 1e3 5E2
    // gives 1000 by 500.
    EXPECT_EQ(tabs[safari.bundleID],
              (std::vector<WindowTab>{{"17", 2, ScreenRect{10, 20, 800, 600}, "https://b.com/x"},
                                      {"18", 1, ScreenRect{-1440, -50.5, 1440, 900.5}, ""},
                                      {"19", 3, std::nullopt, "https://c.com/"},
                                      {"20", 4, std::nullopt, "https://d.com/"},
                                      {"28", 6, std::nullopt, "https://k.com/", true},
                                      {"27", 5, ScreenRect{0, 0, 1000, 500}, "https://j.com/"}}));
    EXPECT_TRUE(SiteBlockEngine::parseTabs("", read).empty());
    // Even position 0 is out of range when no browsers were read.
    EXPECT_TRUE(SiteBlockEngine::parseTabs("0\t1\t1\t\thttps://a.com/", {}).empty());
}

}  // namespace
