#include "enforcement/block_page_document.h"

namespace morvane {

namespace {
// block_page.html beside this file, compiled in so that the page is always there to serve.
constexpr char kPage[] =
#include "block_page_html.inc"
    ;
}  // namespace

const std::string& BlockPage::html() {
    static const std::string page(kPage, sizeof kPage - 1);
    return page;
}

}  // namespace morvane
