#include "platform/desktop_entry_text.h"

#include <gtest/gtest.h>

using namespace morvane;

// How a program's path stands in an Exec line: quoted where the format reserves a character, with the
// characters that stay special inside quotes escaped, and the whole line escaped as a string value (so a
// backslash inside the quotes is written four times).
TEST(DesktopEntryTextTest, ExecArgumentsAreQuotedAndEscaped) {
    struct Case {
        std::string path, line;
    };
    std::vector<Case> cases = {
        {"/usr/bin/morvane", "/usr/bin/morvane"},
        {"/opt/My Apps/morvane", R"("/opt/My Apps/morvane")"},
        {R"(/opt/a"b/morvane)", R"("/opt/a\\"b/morvane")"},
        {"/opt/a'b/morvane", R"("/opt/a'b/morvane")"},
        {"/opt/a&b/morvane", R"("/opt/a&b/morvane")"},
        {"/opt/a<b/morvane", R"("/opt/a<b/morvane")"},
        {"/opt/$(x)/morvane", R"("/opt/\\$(x)/morvane")"},
        {"/opt/`x`/morvane", R"("/opt/\\`x\\`/morvane")"},
        {R"(/opt/a\b/morvane)", R"("/opt/a\\\\b/morvane")"},
        {"/opt/100%/morvane", "/opt/100%%/morvane"},
        {"/opt/a b%u/morvane", R"("/opt/a b%%u/morvane")"},
        {"/opt/a\nb/morvane", R"("/opt/a\nb/morvane")"},
        {"", R"("")"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DesktopEntryText::execValue({c.path}), c.line);
    }
    EXPECT_EQ(DesktopEntryText::execValue({"/opt/My Apps/morvane", "--scheduled-launch"}, {"%u"}),
              R"("/opt/My Apps/morvane" --scheduled-launch %u)");
    EXPECT_EQ(DesktopEntryText::value("a\\b\tc\r\nd"), R"(a\\b\tc\r\nd)");
}
