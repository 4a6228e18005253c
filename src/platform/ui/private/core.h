#pragma once
// The view machinery behind view.h: view descriptions (ViewNode), the rendered tree (Element) with layout,
// painting and hit testing, and the host that renders a root view for a window or a test harness.
//
// Each render rebuilds the element tree from the root view; what must outlive a render is kept by identity
// (a hash of the path from the root, or an explicit .id) in the host: view state, layer views, appearance.
// Where the interactive features attach:
// - animations: an animatable value per (identity, property) in the host, interpolated on the run loop
//   between the previous and the new value of a render made inside an animation transaction;
// - transitions: the appear/disappear bookkeeping of render() tells which identities came and went;
// - drag, scroll, text fields and focus: new element kinds (a scroll element offsets its child and clips;
//   a text field hosts a Qt widget over its frame) and pointer capture in pointerPressed/pointerReleased;
// - sheets, dialogs, popovers, menus: windows of their own (ui::Window) opened by the host of the page.

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/ui/environment.h"
#include "platform/ui/node.h"
#include "platform/ui/view.h"

#include <any>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

class QPainter;

namespace morvane::ui {
class Window;
}

namespace morvane::ui::detail {

class Element;
class ViewHost;
struct PaintCtx;

// ---- environment --------------------------------------------------------------------------------------

struct Inherited {
    Font font;
    ShapeStyle foreground = Color::white();
    double tracking = 0;
    std::optional<int> lineLimit;
    TextAlignment alignment = TextAlignment::leading;
    double minScale = 1;
    bool enabled = true;
};

struct EnvData {
    enum class Kind { root, value, object };
    std::shared_ptr<const EnvData> parent;
    Kind kind = Kind::root;
    std::type_index key = std::type_index(typeid(void));
    std::any value;
    void* object = nullptr;
    std::shared_ptr<const Inherited> style;
};

struct HostToken {
    ViewHost* host = nullptr;
};

struct BuildScope {
    std::weak_ptr<HostToken> host;
    std::uint64_t identity = 0;
};

// ---- hashing ------------------------------------------------------------------------------------------

struct Hasher {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* p, std::size_t n) {
        auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    }
    void u64(std::uint64_t v) { h = (h ^ v) * 0x9E3779B97F4A7C15ull + (h >> 29); }
    void d(double v) { u64(std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v)); }
    void str(std::string_view s) {
        u64(s.size());
        bytes(s.data(), s.size());
    }
    void color(const Color& c) {
        d(c.red), d(c.green), d(c.blue), d(c.alpha);
    }
    void style(const ShapeStyle& s);
    void path(const Path& p);
};
std::uint64_t mix(std::uint64_t a, std::uint64_t b);

// ---- proposals ----------------------------------------------------------------------------------------

inline constexpr double kUnspecified = -1;  // a proposal without a value on that axis: the ideal size

struct Proposal {
    double width = kUnspecified, height = kUnspecified;
    bool operator==(const Proposal&) const = default;
};
enum class Axis { none, horizontal, vertical };

// ---- build --------------------------------------------------------------------------------------------

struct BuildCtx {
    ViewHost* host = nullptr;
    std::shared_ptr<const EnvData> env;
    std::uint64_t identity = 0;
    std::string explicitId;
    Axis axis = Axis::none;
    const Inherited& style() const { return *env->style; }
};

struct ViewNode {
    virtual ~ViewNode() = default;
    virtual std::unique_ptr<Element> build(BuildCtx& ctx) const = 0;
    // The children a stack takes in place of this node (ForEach), or null.
    virtual const std::vector<std::pair<std::string, View>>* spread() const { return nullptr; }
    virtual std::uint64_t kindHash() const;
};

std::unique_ptr<Element> buildView(const View& view, BuildCtx ctx);
Path shapePath(const ShapeData& shape, const Rect& rect);
BuildCtx childCtx(const BuildCtx& parent, std::uint64_t key);

// ---- elements -----------------------------------------------------------------------------------------

class Element : public Node {
public:
    explicit Element(std::string_view type) : type_(type) {}
    ~Element() override;

    std::string_view type() const override { return type_; }
    std::vector<const Node*> childNodes() const override;
    Property property(std::string_view name) const override;

    // Tree
    std::vector<std::unique_ptr<Element>> children;
    Element* parentElement = nullptr;
    std::uint64_t identity = 0;
    std::shared_ptr<const Inherited> style;
    ViewHost* host = nullptr;
    void adopt(std::unique_ptr<Element> child);
    void setId(std::string id) { id_ = std::move(id); }

    // Layout
    Size sizeThatFits(const Proposal& p);
    virtual Size measure(const Proposal& p);
    virtual void place(const Rect& r);
    // Offset of the first (or last) text baseline from the top, for a view of the given size.
    virtual std::optional<double> baseline(Size size, bool first);
    virtual double zIndex() const;
    virtual double layoutPriority() const;
    virtual bool isSpacer() const { return false; }
    void setFrame(const Rect& r) { frame_ = r; }

    // After layout: paint order, visual bounds and the paint signature.
    void finishLayout(std::vector<Element*>& order);
    std::vector<Element*> paintOrder;  // children sorted by zIndex
    Rect visual;                       // where drawing may reach, in window points
    std::uint64_t signature = 0;
    bool cacheable = true;
    int paintIndex = 0, subtreeEnd = 0;
    virtual Rect ownVisual() const { return frame_; }
    virtual void hashOwn(Hasher& h) const;
    virtual Rect childVisualTransform(const Rect& r) const { return r; }
    virtual void sortPaintOrder();

    // Painting
    void paintTree(PaintCtx& ctx) const;
    virtual void paint(PaintCtx& ctx) const;
    void paintChildren(PaintCtx& ctx) const;

    // Hit testing, in untransformed window points
    Element* hit(Point p);
    virtual Point toChildSpace(Point p) const { return p; }
    virtual bool hitsSelf(Point) const { return false; }
    virtual bool admits(Point) const { return true; }
    bool hitTestingEnabled = true;

    // Behaviour
    std::function<void()> tapAction;
    std::function<void(bool)> hoverAction;

protected:
    std::string_view type_;

private:
    struct CacheEntry {
        Proposal p;
        Size s;
    };
    std::array<CacheEntry, 12> cache_{};
    int cacheCount_ = 0, cacheNext_ = 0;
};

// ---- host ---------------------------------------------------------------------------------------------

class ViewHost {
public:
    ViewHost();
    ~ViewHost();
    ViewHost(const ViewHost&) = delete;
    ViewHost& operator=(const ViewHost&) = delete;

    void setRoot(View root);
    void setSize(Size size);
    Size size() const { return size_; }
    Environment& environment() { return environment_; }
    void setWindow(Window* window);
    Window* window() const { return window_; }

    void render();           // build and lay out now
    void setNeedsRender();   // once, on the next turn of the run loop
    bool needsRender() const { return scheduled_; }
    int renderCount() const { return renderCount_; }
    Element* root() const { return root_.get(); }

    // Paints `dirty` over the background. Content beneath a layer view is kept as an image between renders,
    // so that moving layers repaints only the layer views and what lies above them.
    void paint(QPainter& painter, const Rect& dirty, double dpr, Color background);
    std::function<void(const Rect&)> needsPaint;  // the window repaints this rectangle

    // Pointer, in window points
    void pointerMoved(Point p);
    void pointerExited();
    void pointerPressed(Point p);
    void pointerReleased(Point p);
    bool hitsInteractive(Point p);
    std::string helpAt(Point p);
    Element* hitTest(Point p);
    Element* tapTarget(Element* leaf);

    // Used while building
    std::shared_ptr<StateBox> stateBox(std::uint64_t identity, std::string_view key);
    void observe(ObservableObject& object);
    void registerAppear(std::uint64_t identity, std::function<void()> appear, std::function<void()> disappear);
    void registerLayerView(const std::shared_ptr<LayerView>& view);
    std::shared_ptr<LayerView> layerViewFor(std::uint64_t identity) const;
    void keepLayerView(std::uint64_t identity, std::shared_ptr<LayerView> view);
    void layerRepaint(LayerView* view);
    void flushLayers();

    const std::shared_ptr<HostToken>& token() const { return token_; }

private:
    void updateHover();
    void flushLayoutAndOrder();

    std::shared_ptr<HostToken> token_;
    View rootView_;
    Environment environment_;
    Size size_{800, 600};
    Window* window_ = nullptr;
    std::unique_ptr<Element> root_;
    std::vector<Element*> order_;
    bool scheduled_ = false;
    bool rendering_ = false;
    int renderCount_ = 0;

    std::map<std::pair<std::uint64_t, std::string>, std::shared_ptr<StateBox>, std::less<>> states_;
    std::unordered_map<ObservableObject*, Subscription> observed_;
    std::set<ObservableObject*> seen_;

    struct Appearance {
        std::function<void()> appear, disappear;
    };
    std::vector<std::pair<std::uint64_t, Appearance>> appearNow_;
    std::map<std::uint64_t, Appearance> appearPrev_;

    std::map<std::uint64_t, std::shared_ptr<LayerView>> layerViews_, layerViewsNow_;
    std::unordered_map<LayerView*, Element*> layerHosts_;
    struct UnderCache;
    std::unique_ptr<UnderCache> under_;
    int layerIndex_ = -1;     // paint index of the first layer view, when content beneath it can be cached
    bool bareUnder_ = false;  // and nothing but the background lies beneath it
    std::set<LayerView*> dirtyLayers_;
    bool layerFlushPosted_ = false;

    std::optional<Point> pointer_;
    std::set<std::uint64_t> hovered_;
    std::optional<std::uint64_t> pressed_;
};

// Makes the Qt application object when the process has none (tests, tools) and loads the fonts.
void ensureApplication();

}  // namespace morvane::ui::detail
