#pragma once

#include "platform/ui/menu.h"
#include "platform/ui/node.h"
#include "platform/ui/painter.h"
#include "platform/ui/view.h"

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace morvane::ui {

// Counters of the drawing back end since the process started, to check that caches work.
struct RenderStatistics {
    std::size_t blurs = 0;            // images blurred (shadows, blur, nothing cached)
    std::size_t cachedImageHits = 0;  // shadows and groups drawn from the cache
    std::size_t keptDiscs = 0;        // small round layers drawn from a kept image of the dot
    std::size_t keptSprites = 0;      // small scaled contents drawn from a kept copy at their size on screen
};
RenderStatistics renderStatistics();

// Renders a view at a size for a given environment, without a window, and lets a test read the laid-out
// tree, move and click the pointer, and draw the result to an image. Re-renders that changes schedule run
// on the next turn of the run loop: call settle() (or drive the test's virtual run loop) to apply them.
// Node pointers and references stay valid while their view keeps its identity.
class Harness {
public:
    explicit Harness(View root, Size size = {800, 600});
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The root environment: provide objects and values before the first render.
    Environment& environment();
    void setRoot(View root);
    void setSize(Size size);
    // As a window's exposure: while false, ticking views (.onTick) stop.
    void setExposed(bool exposed);
    Size size() const;
    void setBackground(Color color);  // of images; black by default

    // The laid-out tree, rendered first when needed.
    const Node& root();
    // Runs the work waiting on the run loop (scheduled re-renders included).
    void settle();
    int renderCount() const;
    // How many times bodies of components (or custom modifiers) of this type ran, by unqualified type name.
    int bodyRuns(std::string_view componentType) const;
    // The rectangles the last render (or animation frame) asked to repaint, in window points.
    const std::vector<Rect>& damage() const;
    // Animations running now: values, frames and views leaving with a transition. Node properties and
    // frames read what is on screen at the run loop's present time; advancing the virtual clock moves them
    // (frames come 60 times a second).
    int runningAnimations() const;

    const Node* find(std::string_view type, std::string_view text = {});
    const Node* findId(std::string_view id);
    std::vector<const Node*> findAll(std::string_view type);
    // As find and findId, but a missing node throws std::runtime_error with an outline of the tree.
    const Node& get(std::string_view type, std::string_view text = {});
    const Node& byId(std::string_view id);
    const Node& byText(std::string_view text);

    // Where a node is drawn (its frame through the offsets, rotations and scales above it).
    Point center(const Node& node);
    // A click with the modifiers (Modifier::…) held.
    void click(Point p, unsigned modifiers = 0);
    void click(const Node& node, unsigned modifiers = 0);
    void hover(Point p);
    void hover(const Node& node);
    void hoverOut();
    std::string helpAt(Point p);
    // A wheel or touchpad scroll at `p` by (dx, dy) points of content, positive towards the end, as the
    // window delivers it. Frames inside a scroll view stay in its content's space; center() follows it.
    void scroll(Point p, double dx, double dy);
    // The offset of the scroll view `node` is, lies in, or modifies.
    Point scrollOffset(const Node& node);

    // Keyboard, focus and more of the pointer, as a window delivers them. key() answers whether a view or
    // a shortcut took the key (the key monitors are not asked).
    bool key(const KeyEvent& event);
    bool key(Key key, unsigned modifiers = 0);
    bool key(std::string character, unsigned modifiers = 0);
    bool textInput(const TextInput& input);
    // Types the text key by key, one key per character: a line break presses Return, a tab Tab.
    void type(std::string_view text);
    // The focused view (null: none).
    const Node* focused();
    void rightClick(Point p);
    void rightClick(const Node& node);
    // Two clicks in a row, as a double click (within the double-click time of the first).
    void doubleClick(Point p);
    void doubleClick(const Node& node);
    // The pointer pressed, moved and released on its own, settling between events as a window would.
    void pointerDown(Point p);
    void pointerMove(Point p);
    void pointerUp(Point p);
    // A press at `from`, `steps` moves along the straight line to `to`, and the release there.
    void drag(Point from, Point to, int steps = 8);
    // A wheel or touchpad scroll over `p`; true when a view took it.
    bool wheel(Point p, double deltaX, double deltaY, bool precise = true);

    // Menus: while a harness lives, menus are recorded instead of shown. The last one a click or a right
    // click opened, and choosing one of its items by title as a click would: the menu closes and the item's
    // action runs, or, for an item that cannot be chosen, the menu stays open and the answer is false.
    const Menu* shownMenu() const;
    bool chooseMenuItem(std::string_view title);

    // Draws the current tree at `scale` device pixels per point.
    std::shared_ptr<Bitmap> image(double scale = 1);
    // The same drawn as a window draws, into the 32-bit pixels of a backing store (given in the bitmap's
    // order): where the painter's pixels are known, kept images and small layers are blended into them
    // directly, not through Qt.
    std::shared_ptr<Bitmap> windowImage();
    // Draws it as a fresh render would, using none of the images a window keeps between its paints (of what
    // lies beneath and above moving layers, of shadows and blurs), which stay as they were.
    std::shared_ptr<Bitmap> freshImage();
    // Draws the damage asked for since `image` (drawn before by image(), at its scale) was drawn or last
    // repainted over it, as a window repaints its own pixels: every rectangle the renders and animation
    // frames in between asked for, and only those, widened to whole pixels. Several images are kept apart.
    // For an image the harness did not draw, the damage since the last picture.
    void repaintDamage(Bitmap& image);
    bool writePng(const std::filesystem::path& file, double scale = 1);
    std::string dump();

    struct Impl;

private:
    std::shared_ptr<Bitmap> picture(double scale, bool windowPixels);
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::ui
