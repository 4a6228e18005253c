#pragma once

#include <string>

namespace morvane {

// The one document the block page server returns: a self-contained HTML page (style sheet and script
// inline, nothing loaded from elsewhere) that reads the reason for the block from its own address:
// "r" (focus, budget, porn, scroll), "d" (the domain), "a" ("1" in allowlist mode) and "m" (minutes until
// the site reopens). It never talks back to the application.
struct BlockPage {
    BlockPage() = delete;

    // The page's UTF-8 text.
    static const std::string& html();
};

}  // namespace morvane
