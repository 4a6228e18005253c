#pragma once
// The editing rules of a small number field (hours and minutes set in place): the bound number is shown as
// two digits; typing sets it at once from the digits of the text, kept between 0 and a maximum; the up and
// down arrow keys step it; when editing ends the field shows the number again.

#include "platform/ui/environment.h"
#include "platform/ui/text_editing.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::ui {

class NumberFieldFormatter : public TextFieldFormatter {
public:
    NumberFieldFormatter(Binding<int> value, int maxValue);

    // The number with at least two digits: 0 gives "00", 7 gives "07", 123 gives "123".
    std::string text() const override;
    // Empty text sets 0; readable text sets its number, clamped; unreadable text changes nothing. The
    // text itself is left as typed, so "75" stays visible in a field whose maximum is 59.
    void textDidChange(std::string_view text) override;
    // Readable text sets its clamped number; empty or unreadable text leaves the number as it was.
    void didEndEditing(std::string_view text) override;
    // Up adds one and down takes one away, stopping at the maximum and at 0.
    bool perform(TextCommand command) override;

    // What a field's text says: the characters that are numbers in the Unicode sense are kept in order;
    // none is empty; ASCII digits that fit a signed 64-bit integer are readable; anything else (digits of
    // other scripts, fractions, numerals, too many digits) is unreadable.
    struct Reading {
        enum Kind { empty, readable, unreadable } kind = empty;
        std::int64_t number = 0;
        friend bool operator==(const Reading&, const Reading&) = default;
    };
    static Reading read(std::string_view text);

private:
    int clamped(std::int64_t n) const;

    Binding<int> value_;
    int maxValue_;
};

}  // namespace morvane::ui
