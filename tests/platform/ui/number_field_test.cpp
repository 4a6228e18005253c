// The number field: two digits at rest, the number set while typing, clamping, arrow steps.

#include "platform/ui/number_field.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane::ui {
namespace {

using Reading = NumberFieldFormatter::Reading;

// Reading skips ASCII characters that are not digits and joins the digits left, so "1a2" gives 12
// and "-5" gives 5. Empty and unreadable are different answers: in the tests below the first sets
// 0 and the second leaves the number as it was. One character of another script spoils the text
// even after a good digit.
TEST(NumberFieldTest, ReadsOnlyAsciiDigitsThatFit) {
    struct Case {
        const char* text;
        Reading want;
    };
    for (auto c : {Case{"", {Reading::empty}},
                   Case{"abc", {Reading::empty}},
                   Case{"007", {Reading::readable, 7}},
                   Case{"7a", {Reading::readable, 7}},
                   Case{"1a2", {Reading::readable, 12}},
                   Case{"-5", {Reading::readable, 5}},
                   Case{"9223372036854775807", {Reading::readable, 9223372036854775807}},
                   Case{"9223372036854775808", {Reading::unreadable}},
                   Case{"\u0663", {Reading::unreadable}},          // Arabic-Indic three
                   Case{"4\u0663", {Reading::unreadable}},
                   Case{"\uFF11\uFF12", {Reading::unreadable}},    // full-width digits
                   Case{"\u00BD", {Reading::unreadable}},          // one half
                   Case{"\u216B", {Reading::unreadable}},          // Roman numeral twelve
                   Case{"7\u0308", {Reading::unreadable}}}) {      // a digit with a combining mark
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NumberFieldFormatter::read(c.text), c.want);
    }
}

// A minutes field (maximum 59) over a number the test owns, as the countdown's ring holds it.
struct MinutesField {
    explicit MinutesField(int initial, int maxValue = 59) : value(initial) {
        // Both lambdas hold `this`, so a MinutesField must stay where it was built; a copy would
        // still read and write the first one. Writes through the binding are logged, repeats
        // included, while a test that assigns `value` directly leaves no entry in `seen`.
        formatter = std::make_shared<NumberFieldFormatter>(Binding<int>{[this] { return value; }, [this](int v) {
                                                                              value = v;
                                                                              seen.push_back(v);
                                                                          }},
                                                           maxValue);
        // The lambda looks at the member when it is called, so a test can fill `clipboard` after
        // construction.
        model.setClipboard({[this] { return clipboard; }, {}});
        model.setFormatter(formatter);
        // Focus alone does not start editing: the text still follows the owner on a refresh until
        // something is typed.
        model.focus();
    }
    void type(std::string_view s) {
        // Sends one byte at a time, which suits ASCII only; a character of several UTF-8 bytes
        // would arrive in pieces, so the tests pass those whole to insertText.
        for (char c : s) model.insertText(std::string(1, c));
    }
    int value;
    std::vector<int> seen;
    std::optional<std::string> clipboard;
    std::shared_ptr<NumberFieldFormatter> formatter;
    TextEditingModel model;
};

TEST(NumberFieldTest, ShowsTwoDigitsAtRestAndFollowsTheOwner) {
    MinutesField f(5);
    EXPECT_EQ(f.model.text(), "05");
    f.value = 0;
    f.model.refresh();
    EXPECT_EQ(f.model.text(), "00");
    f.value = 75;  // the owner may hold more than the maximum; only what the user enters is clamped
    f.model.refresh();
    EXPECT_EQ(f.model.text(), "75");
}

TEST(NumberFieldTest, TypingSetsTheNumberAtOnceAndShowsItWhenEditingEnds) {
    struct Case {
        const char* name;
        int initial;
        std::vector<std::string> keys;
        int whileTyping;
        std::string shownWhileTyping;
        int atEnd;
        std::string shownAtEnd;
    };
    // For 7 then 5 the owner gets 7, then 75 cut to 59, while the text stays "75" until editing
    // ends. In the last row 4 is set first; the second key makes the text unreadable, so 4 stays.
    for (const auto& c : {Case{"digit then letter", 30, {"7", "a"}, 7, "7a", 7, "07"},
                          Case{"letters only", 30, {"a", "b"}, 0, "ab", 0, "00"},
                          Case{"over the maximum", 30, {"7", "5"}, 59, "75", 59, "59"},
                          Case{"other scripts change nothing", 30, {"\u0663"}, 30, "\u0663", 30, "30"},
                          Case{"digits then another script", 30, {"4", "\u0663"}, 4, "4\u0663", 4, "04"}}) {
        SCOPED_TRACE(c.name);
        MinutesField f(c.initial);
        // The first key must replace the "30" on show; without the selection it would join those
        // digits.
        f.model.perform(TextCommand::selectAll);
        for (auto& key : c.keys) f.model.insertText(key);
        EXPECT_EQ(f.value, c.whileTyping);
        EXPECT_EQ(f.model.text(), c.shownWhileTyping);
        EXPECT_TRUE(f.model.isEditing());
        f.model.perform(TextCommand::insertNewline);
        EXPECT_FALSE(f.model.isEditing());
        EXPECT_EQ(f.value, c.atEnd);
        EXPECT_EQ(f.model.text(), c.shownAtEnd);
    }
}

TEST(NumberFieldTest, DeletingEverythingSetsZero) {
    MinutesField f(42);
    f.model.perform(TextCommand::selectAll);
    // Empty text counts as 0 at once, yet the field stays blank until blur writes the two digits.
    f.model.perform(TextCommand::deleteBackward);
    EXPECT_EQ(f.value, 0);
    EXPECT_EQ(f.model.text(), "");
    f.model.blur();
    EXPECT_EQ(f.value, 0);
    EXPECT_EQ(f.model.text(), "00");
}

TEST(NumberFieldTest, PastedTextIsReadLikeTypedText) {
    MinutesField f(10);
    f.model.perform(TextCommand::selectAll);
    f.clipboard = "1a2";
    f.model.perform(TextCommand::paste);
    EXPECT_EQ(f.value, 12);
    EXPECT_EQ(f.model.text(), "1a2");
    f.model.perform(TextCommand::selectAll);
    f.clipboard = "\uFF15";  // a full-width five
    f.model.perform(TextCommand::paste);
    EXPECT_EQ(f.value, 12);
    f.model.blur();
    EXPECT_EQ(f.model.text(), "12");
}

TEST(NumberFieldTest, DigitsPastSixtyFourBitsLeaveTheNumberAlone) {
    MinutesField f(0);
    f.model.perform(TextCommand::selectAll);
    // Nineteen ones are about 1.1 x 10^18, below the signed 64-bit limit of about 9.2 x 10^18, so
    // they are read and cut to 59.
    f.type(std::string(19, '1'));  // still fits
    EXPECT_EQ(f.value, 59);
    // The next digit, the twentieth, goes past the limit. The owner is moved off 59 first, since a
    // wrong write of the clamped number would otherwise look the same as no write.
    f.value = 3;
    f.type("1");
    EXPECT_EQ(f.value, 3);
    f.model.blur();
    EXPECT_EQ(f.model.text(), "03");
}

TEST(NumberFieldTest, ArrowsStepWithinTheBoundsAndRewriteTheText) {
    MinutesField f(22, 23);
    f.model.perform(TextCommand::moveUp);
    EXPECT_EQ(f.model.text(), "23");
    f.model.perform(TextCommand::moveUp);
    EXPECT_EQ(f.value, 23);
    EXPECT_EQ(f.seen, (std::vector<int>{23, 23}));  // the owner sees each press

    MinutesField zero(1);
    zero.model.perform(TextCommand::moveDown);
    // The first press takes 1 to 0 and this one stays there instead of going negative.
    zero.model.perform(TextCommand::moveDown);
    EXPECT_EQ(zero.value, 0);
    EXPECT_EQ(zero.model.text(), "00");

    // 99 typed into the minutes is already 59; up stays there and the text catches up at once.
    MinutesField m(30);
    m.model.perform(TextCommand::selectAll);
    m.type("99");
    EXPECT_EQ(m.model.text(), "99");
    m.model.perform(TextCommand::moveUp);
    EXPECT_EQ(m.value, 59);
    EXPECT_EQ(m.model.text(), "59");
    m.model.blur();
    EXPECT_EQ(m.model.text(), "59");
}

TEST(NumberFieldTest, TheOwnerDoesNotOverwriteTextBeingTyped) {
    MinutesField f(10);
    f.model.perform(TextCommand::selectAll);
    f.type("4");
    f.value = 20;  // e.g. the ring re-read its duration
    f.model.refresh();
    EXPECT_EQ(f.model.text(), "4");
    // Blur sets the number from the typed text again, so the owner's 20 gives way to 4.
    f.model.blur();
    EXPECT_EQ(f.value, 4);
    EXPECT_EQ(f.model.text(), "04");
    f.value = 20;
    f.model.refresh();
    EXPECT_EQ(f.model.text(), "20");
}

}  // namespace
}  // namespace morvane::ui
