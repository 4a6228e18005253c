/*
 * Turns typed text into a bounded number and back. Each edit passes through read(), which sorts
 * the text into empty, readable or unreadable; a readable number is then clamped and written to
 * the binding. The binding holds the only copy of the number, so text() and the arrow keys start
 * from its current value.
 */
#include "platform/ui/number_field.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <limits>
#include <memory>

namespace morvane::ui {

NumberFieldFormatter::NumberFieldFormatter(Binding<int> value, int maxValue)
    : value_(std::move(value)), maxValue_(maxValue) {}

std::string NumberFieldFormatter::text() const {
    // The longest int, -2147483648, takes 11 characters and the terminator, so 16 bytes hold any
    // value.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", value_.get());
    return buf;
}

// Characters without a numeric type are skipped, not rejected: "1a2" reads as 12 and "-5" as 5.
NumberFieldFormatter::Reading NumberFieldFormatter::read(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> chars(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err)) return {Reading::unreadable};
    chars->setText(u);
    // A character counts as a number when its first code point has a numeric type; a digit carrying a
    // combining mark is such a character, but it does not read as a digit.
    bool any = false, ascii = true;
    std::int64_t n = 0;
    for (int32_t start = chars->first(), end = chars->next(); end != icu::BreakIterator::DONE; start = end, end = chars->next()) {
        UChar32 c = u.char32At(start);
        if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
        any = true;
        if (!ascii) continue;
        // A length other than one UTF-16 unit means the digit carries a combining mark.
        if (c < '0' || c > '9' || end - start != 1) {
            ascii = false;
            continue;
        }
        int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. 9223372036854775807 still
        // passes; a final 8 does not.
        if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            ascii = false;
            continue;
        }
        n = n * 10 + digit;
    }
    if (!any) return {Reading::empty};
    if (!ascii) return {Reading::unreadable};
    return {Reading::readable, n};
}

// Clamps while still 64 bits wide, so a huge number cannot wrap in the cast.
int NumberFieldFormatter::clamped(std::int64_t n) const {
    return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(n, 0), maxValue_));
}

void NumberFieldFormatter::textDidChange(std::string_view text) {
    Reading r = read(text);
    if (r.kind == Reading::empty) value_.set(0);
    else if (r.kind == Reading::readable) value_.set(clamped(r.number));
}

void NumberFieldFormatter::didEndEditing(std::string_view text) {
    Reading r = read(text);
    if (r.kind == Reading::readable) value_.set(clamped(r.number));
}

bool NumberFieldFormatter::perform(TextCommand command) {
    if (command == TextCommand::moveUp) {
        // Widened first, so adding one to the largest int cannot overflow.
        value_.set(int(std::min<std::int64_t>(std::int64_t(value_.get()) + 1, maxValue_)));
        return true;
    }
    if (command == TextCommand::moveDown) {
        value_.set(int(std::max<std::int64_t>(std::int64_t(value_.get()) - 1, 0)));
        return true;
    }
    return false;
}

}  // namespace morvane::ui
