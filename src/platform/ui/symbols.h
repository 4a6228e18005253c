#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::ui {

// The system symbol names the symbol table (resources/ui/symbols.json) maps to icon-font glyphs.
std::vector<std::string> symbolNames();
bool isKnownSymbol(std::string_view name);

}  // namespace morvane::ui
