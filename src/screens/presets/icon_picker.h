#pragma once

// The icon picker sheet (FocusIconPickerSheet): one of the 26 symbols from the grid, or an emoji typed
// into the field. Every pick is handed back and closes the sheet.

#include "model/focus_preset.h"

#include <functional>
#include <optional>
#include <string>

namespace morvane {

class IconPickerModel {
public:
    static constexpr const char* title = "Choose an icon";
    static constexpr const char* emojiLabel = "EMOJI";
    static constexpr const char* emojiPlaceholder = "\U0001F3AC";
    static constexpr const char* useTitle = "Use";
    static constexpr const char* notAnEmoji = "Type an emoji, such as \U0001F3AC. Symbols are in the grid below.";

    // `onPick` receives the chosen icon; `dismiss` closes the sheet and always follows a pick.
    IconPickerModel(std::string currentIcon, std::function<void(const std::string&)> onPick,
                    std::function<void()> dismiss);

    // The grid cell of a symbol is marked when it is the preset's icon exactly.
    bool isMarked(const std::string& symbol) const { return symbol == currentIcon_; }
    void pickSymbol(const std::string& symbol);

    const std::string& emojiText() const { return emojiText_; }
    void setEmojiText(std::string text);
    // "Use" is enabled while the trimmed field is not empty.
    bool canUse() const;
    // Why the field's text was refused (shown under the field until it is edited).
    const std::optional<std::string>& error() const { return error_; }
    // "Use" and Return: the first two user-perceived characters of the trimmed text, picked when they are
    // emoji and hold no "." (a dotted text would be read as a symbol name and draw nothing). Blank text
    // does nothing.
    void applyEmoji();

    // What `applyEmoji` would pick: none for blank, dotted or non-emoji text.
    static std::optional<std::string> emojiIcon(const std::string& typed);

private:
    std::string currentIcon_;
    std::function<void(const std::string&)> onPick_;
    std::function<void()> dismiss_;
    std::string emojiText_;
    std::optional<std::string> error_;
};

}  // namespace morvane
