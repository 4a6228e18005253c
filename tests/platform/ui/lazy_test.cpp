// Lazy stacks and grids: only the rows (or columns) in view are built, while scrolled too; the content's
// length follows what was measured; scrolling to a row never built; grid columns of each kind.

#include "platform/ui/harness.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <optional>

namespace morvane::ui {
namespace {

using test::WorldTest;

struct Row {
    int index;
    View body(Environment& env) const {
        auto taps = env.state<int>("taps", 0);
        return Text("row " + std::to_string(index) + " " + std::to_string(*taps))
            .frame(180, 40)
            .onTap([taps] { taps.set(*taps + 1); })
            .id("row" + std::to_string(index));
    }
};

// `count` rows of 40 with 4 between them, in a 200-high scroll view at the window's top left.
View lazyList(int count, std::optional<ScrollViewProxy>* proxy = nullptr) {
    View list = ScrollView(LazyVStack(4, {ForEach(0, count, [](int i) { return Row{i}; })})).frame(200, 200).id("scroll");
    if (proxy)
        list = ScrollViewReader([proxy, list](ScrollViewProxy p) {
            *proxy = p;
            return list;
        });
    return VStack({HStack({list, Spacer()}), Spacer()}).frame(400, 400);
}

int built(Harness& h) { return int(*h.get("LazyVStack").number("built")); }

class LazyTest : public WorldTest {};

TEST_F(LazyTest, BuildsOnlyTheRowsInViewWhileScrolled) {
    Harness h(lazyList(10000), {400, 400});
    h.root();
    // 200 points in view and half of that again below: 7 rows of 44.
    EXPECT_LE(built(h), 8);
    EXPECT_LE(h.bodyRuns("Row"), 8);
    EXPECT_EQ(*h.get("LazyVStack").number("count"), 10000);
    EXPECT_EQ(h.get("LazyVStack").frame().height, 10000 * 44 - 4);

    for (double to : {440.0, 100000.0, 439796.0, 2000.0}) {
        SCOPED_TRACE(to);
        const double now = h.scrollOffset(h.byId("scroll")).y;
        h.scroll({100, 100}, 0, to - now);
        h.settle();
        EXPECT_EQ(h.scrollOffset(h.byId("scroll")).y, std::min(to, 10000 * 44 - 4 - 200.0));
        EXPECT_LE(built(h), 12);
        int first = int(to / 44);
        EXPECT_NE(h.findId("row" + std::to_string(std::min(first, 9999))), nullptr);
        EXPECT_EQ(h.findId("row" + std::to_string(first + 20)), nullptr);
        // The row is drawn where the scroll puts it.
        EXPECT_NEAR(h.center(h.byId("row" + std::to_string(std::min(first, 9999)))).y,
                    std::min(first, 9999) * 44 + 20 - h.scrollOffset(h.byId("scroll")).y, 1e-9);
    }
    EXPECT_LE(h.bodyRuns("Row"), 60);
}

TEST_F(LazyTest, RowsKeepTheirStateWhileBuiltAndScrollingWithinTheMarginPlacesNothing) {
    Harness h(lazyList(100), {400, 400});
    h.click(h.byId("row1"));
    h.settle();
    EXPECT_NE(h.find("Text", "row 1 1"), nullptr);
    const int runs = h.bodyRuns("Row");
    h.scroll({100, 100}, 0, 20);  // inside what was built around the view
    h.settle();
    EXPECT_EQ(h.bodyRuns("Row"), runs);
    EXPECT_NE(h.find("Text", "row 1 1"), nullptr);
}

TEST_F(LazyTest, RowsOfUnequalLengthFillTheViewAndTheContentFollowsWhatWasMeasured) {
    auto content = LazyVStack(0, {ForEach(0, 50, [](int i) {
                                       return View(Color::white(0.1)).frame(100, i % 2 ? 10 : 90).id("r" + std::to_string(i));
                                   })});
    Harness h(VStack({HStack({ScrollView(content).frame(200, 200).id("scroll"), Spacer()}), Spacer()}).frame(400, 400), {400, 400});
    h.root();
    // The rows in view are laid out as measured, one after the other.
    double y = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(h.byId("r" + std::to_string(i)).frame().y, y) << i;
        y += i % 2 ? 10 : 90;
    }
    // At the end, the content ends with the last row, whatever the rows between were estimated at.
    for (int i = 0; i < 2; ++i) {
        h.scroll({100, 100}, 0, 5000);
        h.settle();
    }
    const Rect lazy = h.get("LazyVStack").frame();
    EXPECT_NEAR(h.scrollOffset(h.byId("scroll")).y, lazy.height - 200, 1e-9);
    EXPECT_NEAR(h.byId("r49").frame().maxY(), lazy.maxY(), 1e-9);
    EXPECT_NEAR(h.byId("r48").frame().maxY(), h.byId("r49").frame().y, 1e-9);
}

TEST_F(LazyTest, OutsideAScrollViewEveryRowIsBuilt) {
    Harness h(LazyVStack(0, {ForEach(0, 30, [](int i) { return Row{i}; })}), {400, 2000});
    h.root();
    EXPECT_EQ(built(h), 30);
}

// A lazy row builds only the columns in view of a horizontal scroll view, places them side by side where
// the scroll puts them, and lines them up across by its alignment.
TEST_F(LazyTest, ALazyHStackBuildsOnlyTheColumnsInViewSidewaysAndAlignsThem) {
    auto column = [](int i) { return View(Color::white(0.1)).frame(40, i % 2 ? 20 : 60).id("c" + std::to_string(i)); };
    struct Case {
        const char* name;
        VAlign alignment;
        double at;  // where in the free height a column goes: 0 top, 1 bottom
    } cases[] = {{"top", VAlign::top, 0}, {"centre", VAlign::center, 0.5}, {"bottom", VAlign::bottom, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stack = LazyHStack(4, c.alignment, {ForEach(0, 5000, column)});
        Harness h(VStack({HStack({ScrollView(ScrollAxes::horizontal, stack).frame(200, 100).id("scroll"), Spacer()}), Spacer()})
                      .frame(400, 400),
                  {400, 400});
        const Node& lazy = h.get("LazyHStack");
        EXPECT_EQ(*lazy.number("count"), 5000);
        EXPECT_EQ(lazy.frame().width, 5000 * 44 - 4);
        for (double to : {0.0, 880.0, 150000.0, 5000 * 44 - 4 - 200.0}) {
            SCOPED_TRACE(to);
            const double now = h.scrollOffset(h.byId("scroll")).x;
            if (to != now) h.scroll({100, 50}, to - now, 0);
            h.settle();
            EXPECT_EQ(h.scrollOffset(h.byId("scroll")).x, to);
            EXPECT_LE(*h.get("LazyHStack").number("built"), 12);  // 200 points in view and half of that on each side
            const int first = int(to / 44);
            EXPECT_EQ(h.findId("c" + std::to_string(first + 20)), nullptr);
            const Rect row = h.get("LazyHStack").frame();
            for (int i = first; i < first + 4; ++i) {
                const Rect cell = h.byId("c" + std::to_string(i)).frame();
                EXPECT_EQ(cell.x - row.x, i * 44) << i;
                EXPECT_EQ(cell.y - row.y, (row.height - cell.height) * c.at) << i;
                EXPECT_NEAR(h.center(h.byId("c" + std::to_string(i))).x, i * 44 + 20 - to, 1e-9) << i;
            }
        }
    }
    // Outside a scroll view, every column is built, one after another.
    Harness all(LazyHStack(0, {ForEach(0, 30, column)}), {2000, 200});
    EXPECT_EQ(*all.get("LazyHStack").number("built"), 30);
    EXPECT_EQ(all.byId("c29").frame().x - all.byId("c0").frame().x, 29 * 40);
}

TEST_F(LazyTest, ScrollToBuildsARowNeverBuiltAndPutsItAtTheAnchor) {
    struct Case {
        std::optional<UnitPoint> anchor;
        double offset;
    } cases[] = {
        {UnitPoint::top(), 500 * 44},
        {UnitPoint::center(), 500 * 44 + 20 - 100},
        {UnitPoint::bottom(), 500 * 44 + 40 - 200},
        {std::nullopt, 500 * 44 + 40 - 200},
    };
    for (const auto& c : cases) {
        std::optional<ScrollViewProxy> proxy;
        Harness h(lazyList(1000, &proxy), {400, 400});
        h.root();
        EXPECT_EQ(h.findId("row500"), nullptr);
        proxy->scrollTo("500", c.anchor);
        h.settle();
        EXPECT_EQ(h.scrollOffset(h.byId("scroll")).y, c.offset);
        EXPECT_EQ(h.byId("row500").frame().y, 500 * 44);
        EXPECT_LE(built(h), 12);
    }
}

TEST_F(LazyTest, GridColumnsOfEachKind) {
    struct Case {
        const char* name;
        std::vector<GridItem> columns;
        double width;
        std::vector<std::pair<double, double>> cells;  // x and width of the first row's cells
    } cases[] = {
        {"adaptive of at least 250 at 1040", {GridItem::adaptive(250, infinity, 16)}, 1040, {{0, 336}, {352, 336}, {704, 336}}},
        {"adaptive narrower than two", {GridItem::adaptive(250, infinity, 16)}, 500, {{0, 500}}},
        {"adaptive of 52", {GridItem::adaptive(52, infinity, 10)}, 300, {{0, 52}, {62, 52}, {124, 52}, {186, 52}, {248, 52}}},
        {"two flexible", {GridItem::flexible(10, infinity, 10), GridItem::flexible(10, infinity, 10)}, 400, {{0, 195}, {205, 195}}},
        {"flexible within its bounds", {GridItem::flexible(10, 100), GridItem::flexible()}, 400, {{0, 100}, {108, 292}}},
        {"fixed and flexible", {GridItem::fixed(100), GridItem::flexible()}, 400, {{0, 100}, {108, 292}}},
        {"fixed", {GridItem::fixed(12, 5), GridItem::fixed(12, 5), GridItem::fixed(12, 5)}, 400, {{0, 12}, {17, 12}, {34, 12}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto grid = LazyVGrid(c.columns, {ForEach(0, 12, [](int i) { return View(Color::white(0.1)).frame(FlexFrame{.maxWidth = infinity}).frame(std::nullopt, 20).id("c" + std::to_string(i)); })});
        Harness h(VStack({HStack({grid.frame(c.width, 400, Alignment::topLeading), Spacer()}), Spacer()}).frame(1200, 600), {1200, 600});
        const Node& g = h.get("LazyVGrid");
        EXPECT_EQ(*g.number("columns"), double(c.cells.size()));
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            Rect cell = h.byId("c" + std::to_string(i)).frame();
            EXPECT_EQ(cell.x - g.frame().x, c.cells[i].first) << i;
            EXPECT_EQ(cell.width, c.cells[i].second) << i;
            EXPECT_EQ(cell.y, g.frame().y) << i;
        }
        // The next row starts below, at the first column.
        Rect next = h.byId("c" + std::to_string(c.cells.size())).frame();
        EXPECT_EQ(next.x, g.frame().x);
        EXPECT_EQ(next.y, g.frame().y + 28);
    }
}

TEST_F(LazyTest, GridRowsAreAsHighAsTheirHighestCellAndCellsAlignInThem) {
    auto cell = [](int i) { return View(Color::white(0.1)).frame(40, i == 1 ? 60 : 20).id("c" + std::to_string(i)); };
    Harness h(LazyVGrid({GridItem::fixed(100), GridItem::fixed(100)}, HAlign::leading, 10, {ForEach(0, 5, cell)}), {400, 400});
    const Node& g = h.get("LazyVGrid");
    EXPECT_EQ(g.frame().size(), (Size{208, 60 + 10 + 20 + 10 + 20}));
    EXPECT_EQ(h.byId("c0").frame().y - g.frame().y, 20);  // centred in its 60-high row
    EXPECT_EQ(h.byId("c0").frame().x - g.frame().x, 0);   // leading in its column
    EXPECT_EQ(h.byId("c3").frame().x - g.frame().x, 108);
    EXPECT_EQ(h.byId("c4").frame().y - g.frame().y, 100);
}

}  // namespace
}  // namespace morvane::ui
