// Pages of scrolling and grids for a person to look at: scroll views scrolled part way with their
// indicators, a sideways row, a lazy list, and grids with adaptive, flexible and fixed columns.

#include "platform/ui/snapshot.h"
#include "page_style.h"
#include "platform/ui/view.h"

#include <string>
#include <vector>

namespace morvane::tools {

using namespace ui;

namespace {


// Small builders make the captions, plates, rows, pills and cards, and the two pages put them
// together with contents sized to overflow their scroll views or to force a known column count.
// The captions state the expected result, such as the row scrolled to or the number of columns, so
// a change to a size, spacing or count has to be carried into its caption. Row 12 ties three
// places together: its highlight, its id and the scroll made when the list appears.
View scrollLabel(std::string text) {
    return Text(std::move(text)).font(Font::monospaced(10, Weight::medium)).tracking(1.2).foreground(kFaint);
}

// The border is an overlay, so it is drawn above the content and stays visible where scrolled rows
// reach the edge; its radius must equal the fill's for the two to follow one outline.
View scrollPlate(View content) {
    return content.background(RoundedRectangle(14).fill(Color::white(0.024)))
        .overlay(RoundedRectangle(14).stroke(Color::white(0.065), 1));
}

// Row 12 gets the violet fill so that the scroll target is easy to spot; as 12 % 3 is 0 it also
// shows the bolt, and its text reads "60 min".
View listRow(int i) {
    return HStack(10, {Image::system(i % 3 ? "timer" : "bolt.fill").foreground(kFaint).frame(18, {}),
                       Text("Row " + std::to_string(i)).font(Font::system(13, Weight::medium)).foreground(kInk), Spacer(),
                       Text(std::to_string(i * 5) + " min").font(Font::system(11)).foreground(kFaint)})
        .padding(Edges::horizontal, 12)
        .frame({}, 34)
        .background(RoundedRectangle(8).fill(i == 12 ? kViolet.opacity(0.25) : Color::white(0.03)));
}

View pill(std::string title) {
    return Text(std::move(title))
        .font(Font::system(12, Weight::medium))
        .foreground(kInk)
        .padding(Edges::horizontal, 14)
        .frame({}, 30)
        .background(Capsule().fill(Color::white(0.06)));
}

// Scrolled to row 12 at the top once shown, as a page scrolls to an anchor when it appears.
View scrolledList() {
    // The id given to each row must match the string passed to scrollTo. Rows are 34 high and 4
    // apart, so row 12 starts at 10 + 12 * 38 = 466; the content is 1536 high, far enough past the
    // 330 shown for that row to reach the top.
    return ScrollViewReader([](ScrollViewProxy proxy) {
        return ScrollView(VStack(4, {ForEach(0, 40, [](int i) { return listRow(i).id("row" + std::to_string(i)); })}).padding(10))
            .scrollIndicators(ScrollIndicatorVisibility::visible)
            .onAppear([proxy] { proxy.scrollTo("row12", UnitPoint::top()); });
    });
}

SnapshotPage scrollPage("ui.scroll", {900, 420}, [](Environment&) {
    std::vector<View> pills;
    for (const char* t : {"Deep work", "Reading", "Email", "Writing", "Design review", "Planning", "Study", "Exercise"})
        pills.push_back(pill(t));
    // 144 squares in row order; i % 12 is the column, so opacity climbs from 0.1 at the left to
    // 0.76 at the right and shows how far the view is scrolled sideways.
    std::vector<View> cells;
    for (int i = 0; i < 12 * 12; ++i)
        cells.push_back(RoundedRectangle(6).fill(kViolet.opacity(0.1 + 0.06 * (i % 12))).frame(56, 56));
    auto both = ScrollView(ScrollAxes::both,
                           VStack(6, {ForEach(0, 12, [&cells](int r) {
                                      // Row r takes the twelve cells from r * 12, so row 2 holds
                                      // cells 24 to 35. The count of cells must stay at rows times
                                      // columns, or the last slice runs past the end.
                                      std::vector<View> row(cells.begin() + r * 12, cells.begin() + r * 12 + 12);
                                      return HStack(6, row);
                                  })}).padding(10))
                    .scrollIndicators(ScrollIndicatorVisibility::visible);
    // At 38 points a row the content is about 380,000 high, while the 330 point frame has room for
    // roughly nine rows.
    auto lazy = ScrollView(LazyVStack(4, {ForEach(0, 10000, [](int i) { return listRow(i); })}).padding(10));
    return HStack(20, VAlign::top,
                  {
                      VStack(8, HAlign::leading, {scrollLabel("VERTICAL, SCROLLED TO ROW 12"), scrollPlate(scrolledList().frame(260, 330))}),
                      VStack(8, HAlign::leading,
                             {scrollLabel("BOTH AXES"), scrollPlate(both.frame(260, 200)), scrollLabel("SIDEWAYS, NO INDICATORS"),
                              scrollPlate(ScrollView(ScrollAxes::horizontal, false, HStack(8, pills).padding(10)).frame(260, 50))}),
                      VStack(8, HAlign::leading, {scrollLabel("LAZY, 10,000 ROWS"), scrollPlate(lazy.frame(260, 330))}),
                  })
        .padding(24)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})
        .background(Color::hex(0x0B0A10));
});

// The unlimited width comes before the background, so the plate fills its grid column instead of
// hugging the text.
View card(int i) {
    return VStack(6, HAlign::leading,
                  {HStack({Image::system(i % 2 ? "scope" : "bolt.fill").foreground(kViolet), Spacer()}),
                   Text("Lane " + std::to_string(i + 1)).font(Font::system(14, Weight::semibold)).foreground(kInk),
                   Text("Columns at least 250 wide").font(Font::system(11)).foreground(kFaint)})
        .padding(14)
        .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
        .background(RoundedRectangle(12).fill(Color::white(0.04)));
}

SnapshotPage gridPage("ui.grid", {1100, 560}, [](Environment&) {
    std::vector<std::string> chips = {"youtube.com", "reddit.com", "x.com", "instagram.com", "tiktok.com", "netflix.com"};
    // At 420 wide each column gets (420 - 10) / 2 = 205, and six chips make three rows. The chip's
    // text is its identity in ForEach, so the strings must differ.
    auto chipGrid = LazyVGrid({GridItem::flexible(10, infinity, 10), GridItem::flexible(10, infinity, 10)}, HAlign::center, 10,
                              {ForEach(chips, [](const std::string& s) { return s; }, [](const std::string& s) {
                                  // The widening frame lies outside the capsule, which keeps its
                                  // text's width within the cell.
                                  return pill(s).frame(FlexFrame{.maxWidth = infinity});
                              })});
    // The grid is 31 * 12 + 30 * 5 = 522 wide, and 93 cells fill three rows. Every seventh cell is
    // strong: 14 gets 0.9, while 13 gets 0.1 + 0.1 * 3 = 0.4.
    auto habit = LazyVGrid(std::vector<GridItem>(31, GridItem::fixed(12, 5)), HAlign::leading, 5,
                           {ForEach(0, 31 * 3, [](int i) {
                               return RoundedRectangle(3).fill(kViolet.opacity(i % 7 == 0 ? 0.9 : 0.1 + 0.1 * (i % 5))).frame(12, 12);
                           })});
    // Three columns need 3 * 250 + 2 * 16 = 782 points, but four need 1048, just over 1040. Three
    // of 336 result, with the five cards in rows of three and two.
    return VStack(18, HAlign::leading,
                  {
                      scrollLabel("ADAPTIVE, AT LEAST 250 PT, 16 APART, IN 1,040 PT: THREE COLUMNS"),
                      LazyVGrid({GridItem::adaptive(250, infinity, 16)}, HAlign::center, 16, {ForEach(0, 5, card)}).frame(1040, {}),
                      HStack(40, VAlign::top,
                             {VStack(8, HAlign::leading, {scrollLabel("TWO FLEXIBLE COLUMNS"), chipGrid.frame(420, {})}),
                              VStack(8, HAlign::leading, {scrollLabel("31 FIXED COLUMNS OF 12 PT"), habit})}),
                  })
        .padding(24)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})
        .background(Color::hex(0x0B0A10));
});

}  // namespace

}  // namespace morvane::tools
