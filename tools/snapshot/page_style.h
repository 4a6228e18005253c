#pragma once
// The ink and the captions the snapshot tool's own pages share.

#include "platform/ui/view.h"

#include <string>

namespace morvane::tools {

inline constexpr ui::Color kInk = ui::Color::hex(0xF4F1FA);
inline constexpr ui::Color kFaint = ui::Color::hex(0x7A7485);
inline constexpr ui::Color kViolet = ui::Color::hex(0xB55DF0);
inline constexpr ui::Color kGlow = ui::Color::hex(0x9B45EA);

inline ui::View label(std::string text) {
    return ui::Text(std::move(text)).font(ui::Font::monospaced(10, ui::Weight::medium)).foreground(kFaint);
}

}  // namespace morvane::tools
