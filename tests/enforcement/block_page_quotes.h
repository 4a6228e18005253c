#pragma once

#include "platform/json.h"
#include "enforcement/block_page_document.h"

#include <string>

namespace morvane::test {

// The quotation lists the block page carries, read from its JSON block.
inline Json blockPageQuotes() {
    const std::string& page = BlockPage::html();
    const std::string open = "<script type=\"application/json\" id=\"quotes\">";
    auto start = page.find(open);
    if (start == std::string::npos) return Json();
    start += open.size();
    auto end = page.find("</script>", start);
    return parseJson(std::string_view(page).substr(start, end - start)).value_or(Json());
}

}  // namespace morvane::test
