// Layer views: retained by identity, arranged after layout, changed without rebuilding the page; and the
// activity and exposure notices that motion gates listen to.

#include "platform/notification_center.h"
#include "platform/signal.h"
#include "platform/ui/harness.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane::ui {
namespace {

using test::WorldTest;

class Dots : public LayerView {
public:
    Dots() {
        dot = Layer::make();
        dot->setBounds({10, 10});
        dot->setBackgroundColor(Color::hex(0xFF0000));
        dot->setCornerRadius(5);
        root()->addSublayer(dot);
    }
    void arrange() override {
        ++arranged;
        dot->setPosition({bounds().width / 2, bounds().height / 2});
    }
    void windowChanged() override { ++windowChanges; }

    std::shared_ptr<Layer> dot;
    int arranged = 0, windowChanges = 0, updates = 0;
};

struct DotsLayers {
    int* made;
    std::shared_ptr<Dots>* last;
    std::shared_ptr<Dots> makeLayers() const {
        ++*made;
        *last = std::make_shared<Dots>();
        return *last;
    }
    void updateLayers(Dots& d) const { ++d.updates; }
};

struct Ticker : ObservableObject {
    Published<int> tick{this, 0};
    Published<std::string> id{this, "a"};
};

class LayerTest : public WorldTest {
protected:
    int made = 0;
    std::shared_ptr<Dots> last;
    Ticker ticker;
    View page() {
        struct Page {
            LayerTest* t;
            View body(Environment& env) const {
                auto& tk = env.get<Ticker>();
                return ZStack({Text(std::to_string(tk.tick.get())),
                               View(DotsLayers{&t->made, &t->last}).frame(100, 60).id(tk.id.get())});
            }
        };
        return Page{this};
    }
};

TEST_F(LayerTest, KeptByIdentityAndUpdatedOnEveryRender) {
    Harness h(page(), {200, 100});
    h.environment().provide(ticker);
    h.root();
    ASSERT_EQ(made, 1);
    auto first = last;
    EXPECT_EQ(first->arranged, 1);
    EXPECT_EQ(first->bounds(), (Size{100, 60}));
    ticker.tick = 1;
    h.settle();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(first->updates, 2);
    EXPECT_EQ(first->arranged, 1);  // same size: nothing to arrange
    EXPECT_EQ(h.get("LayerView").frame().width, 100);
    ticker.id = "b";  // a new identity makes a new layer view
    h.settle();
    EXPECT_EQ(made, 2);
    EXPECT_NE(last, first);
}

TEST_F(LayerTest, LayerChangesRepaintWithoutRebuildingThePage) {
    Harness h(page(), {200, 100});
    h.environment().provide(ticker);
    h.setBackground(Color::clear());
    auto img = h.image();
    EXPECT_EQ(img->pixel(100, 50).r, 255);  // the dot at the centre of the 100 x 60 view
    int renders = h.renderCount();
    {
        LayerTransaction tx;
        last->dot->setPosition({10, 10});
        last->dot->setOpacity(1);
    }
    world.loop().runPending();
    img = h.image();
    EXPECT_EQ(h.renderCount(), renders);
    EXPECT_EQ(img->pixel(100, 50).a, 0);
    EXPECT_EQ(img->pixel(50 + 10, 20 + 10).r, 255);  // view origin (50, 20) + position
    // Upward sublayer coordinates put the same position near the bottom.
    last->root()->setSublayersYUp(true);
    img = h.image();
    EXPECT_EQ(img->pixel(60, 20 + 60 - 10).r, 255);
}

TEST_F(LayerTest, ContentBeneathAndAboveStaysRightAsLayersMove) {
    struct Page {
        int* made;
        std::shared_ptr<Dots>* last;
        View body(Environment& env) const {
            auto& tk = env.get<Ticker>();
            Color under = tk.tick.get() == 0 ? Color::hex(0x0000FF) : Color::hex(0x00FF00);
            return ZStack({Rectangle().fill(under).frame(100, 60), View(DotsLayers{made, last}).frame(100, 60),
                           Rectangle().fill(Color::white()).frame(10, 10).offset(40, 0)});
        }
    };
    Harness h(Page{&made, &last}, {100, 60});
    h.environment().provide(ticker);
    auto img = h.image();
    EXPECT_EQ(img->pixel(50, 30).r, 255);  // the dot
    EXPECT_EQ(img->pixel(90, 30).g, 255);  // the white square above the layer view
    last->dot->setPosition({20, 30});
    world.loop().runPending();
    img = h.image();
    EXPECT_EQ(img->pixel(50, 30).b, 255);  // the page beneath shows where the dot was
    EXPECT_EQ(img->pixel(20, 30).r, 255);
    EXPECT_EQ(img->pixel(90, 30).r, 255);
    ticker.tick = 1;  // a re-render redraws what lies beneath
    h.settle();
    img = h.image();
    EXPECT_EQ(img->pixel(50, 30).g, 255);
    EXPECT_EQ(img->pixel(50, 30).b, 0);
}

TEST_F(LayerTest, TransactionsCoalesceRepaintRequests) {
    Dots d;
    int repaints = 0;
    d.setHooks({[&] { ++repaints; }});
    d.dot->setPosition({1, 1});
    d.dot->setOpacity(0.5);
    EXPECT_EQ(repaints, 2);
    d.dot->setOpacity(0.5);  // no change, no repaint
    EXPECT_EQ(repaints, 2);
    {
        LayerTransaction outer;
        d.dot->setPosition({2, 2});
        {
            LayerTransaction inner;
            d.dot->setHidden(true);
        }
        EXPECT_EQ(repaints, 2);
    }
    EXPECT_EQ(repaints, 3);
}

TEST_F(LayerTest, LayerViewsTakeNoClicks) {
    int taps = 0;
    Harness h(ZStack({Button([&] { ++taps; }, Rectangle().fill(Color::white()).frame(100, 60)),
                      View(DotsLayers{&made, &last}).frame(100, 60)}),
              {200, 100});
    h.click({100, 50});
    EXPECT_EQ(taps, 1);
}

TEST_F(LayerTest, WindowChangesReachTheLayerView) {
    {
        Window w(WindowStyle::borderless, {0, 0, 200, 100});
        w.environment().provide(ticker);
        w.setContent(page());
        w.show();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->window(), &w);
        EXPECT_EQ(last->windowChanges, 1);
        auto img = w.renderImage();
        EXPECT_EQ(img->pixel(100, 50).r, 255);
    }
    EXPECT_EQ(last->window(), nullptr);
    EXPECT_EQ(last->windowChanges, 2);
}

TEST_F(LayerTest, ApplicationActivityIsObservable) {
    Application::setActiveForTesting(false);
    std::vector<std::string> notices;
    auto a = NotificationCenter::defaultCenter().addObserver(Notices::applicationDidBecomeActive,
                                                            [&](const Notice& n) { notices.push_back(n.name); });
    auto r = NotificationCenter::defaultCenter().addObserver(Notices::applicationDidResignActive,
                                                            [&](const Notice& n) { notices.push_back(n.name); });
    std::vector<bool> seen;
    auto s = Application::activeChanged().subscribe([&](bool v) { seen.push_back(v); });
    Application::setActiveForTesting(true);
    EXPECT_TRUE(Application::isActive());
    Application::setActiveForTesting(false);
    Application::setActiveForTesting(false);  // no change, no notice
    EXPECT_EQ(notices, (std::vector<std::string>{Notices::applicationDidBecomeActive, Notices::applicationDidResignActive}));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace morvane::ui
