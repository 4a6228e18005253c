#pragma once
// Scroll views and what scrolls with them.
//
// A scroll view places its content once, at offset zero (its frame's origin along the scrolled axes), and
// draws, hit-tests and reports damage through a translation by the offset, clipped to its frame. A scroll
// therefore changes one value: the scroll view repaints, and nothing inside is measured or placed again,
// except the lazy containers it holds, which build the rows that come into view (they register with the
// nearest scroll view above them when placed).
//
// The offset moves by the wheel, by keys while the focus is in the scroll view (Page Up and Down, Home and
// End, arrows no view inside took; a click on the scroll view where nothing takes the click focuses it), by
// dragging a shown indicator, and by a proxy's scrollTo, which animates inside withAnimation: the offset is
// then a value track, and each frame of it tells the lazy content the view moved.

#include "platform/run_loop.h"
#include "platform/ui/private/core.h"

#include <optional>
#include <set>
#include <string>

namespace morvane::ui::detail {

class ScrollEl;

// What a scroll view needs of the lazy containers inside it.
class ScrollClient {
public:
    virtual ~ScrollClient();
    // The offset changed: the visible range must be placed again.
    virtual void visibleRangeChanged() = 0;
    virtual bool holds(std::string_view id) const = 0;
    // Builds the item with this id and places it where it belongs; answers its element.
    virtual Element* bringIntoRange(std::string_view id) = 0;
    ScrollEl* scroller = nullptr;
};

class ScrollEl final : public Element {
public:
    ScrollEl() : Element("ScrollView") {}
    ~ScrollEl() override;
    Property property(std::string_view name) const override;
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;
    void paint(PaintCtx& ctx) const override;
    void hashOwn(Hasher& h) const override;
    Rect childVisualTransform(const Rect& r) const override;
    Point toChildSpace(Point p) const override { return {p.x + offset.x, p.y + offset.y}; }
    bool admits(Point p) const override { return frame_.contains(p); }
    // The gaps between rows take the wheel too.
    bool hitsSelf(Point p) const override { return frame_.contains(p); }
    bool scrollWheel(const ScrollEvent& e, Point window) override;
    bool takesClickFocus() const override { return !disabled; }
    bool keyDown(const KeyEvent& e) override;
    bool hitsOverChildren(Point p) const override;
    bool pointerDown(Point at, int clickCount) override;
    void pointerDragged(Point at) override;
    void presentedChanged() override;

    bool scrolls(ScrollAxes a) const { return (int(axes) & int(a)) != 0; }
    // The part of the content in view, in the content's space (frames inside are in it).
    Rect visibleRect() const { return frame_.offsetBy(offset.x, offset.y); }
    Size contentSize() const { return content_; }
    // Moves the content by (dx, dy) within its bounds; answers whether it moved.
    bool scrollBy(double dx, double dy, bool byUser);
    void setOffset(Point o);
    void request(std::string id, std::optional<UnitPoint> anchor, std::optional<Animation> animation = std::nullopt);
    // Scrolls as little as brings `r` (in the content's space) into view, at once; answers whether it moved.
    bool reveal(const Rect& r);
    void attach(ScrollClient* client);
    void detach(ScrollClient* client) { clients_.erase(client); }
    bool holds(std::string_view id) const;
    void setHovered(bool hovered);
    // A point of the content in the scroll view's own space.
    Point fromChildSpace(Point p) const override { return {p.x - offset.x, p.y - offset.y}; }

    ScrollAxes axes = ScrollAxes::vertical;
    ScrollIndicatorVisibility indicators = ScrollIndicatorVisibility::automatic;
    bool disabled = false;
    Point offset;

private:
    Proposal contentProposal(double width, double height) const;
    Point clamped(Point o) const;
    void resolveRequest();
    void jumpTo(Point o);  // at once, ending an animated scroll
    void showIndicators();
    bool indicatorsShown() const;
    void indicatorsChanged();
    Rect indicatorRect(bool vertical) const;
    Size content_;
    Point contentOrigin_;
    bool hovered_ = false;
    Date shownUntil_;
    ScopedTimer hideTimer_;
    struct Request {
        std::string id;
        std::optional<UnitPoint> anchor;
        std::optional<Animation> animation;
    };
    // A drag of an indicator's knob: which bar, where the pointer and the offset were when it began.
    struct KnobDrag {
        bool vertical = true;
        double pointer = 0, offset = 0;
    };
    std::optional<KnobDrag> knobDrag_;
    std::optional<Request> request_;
    std::set<ScrollClient*> clients_;
};

// The element of a ScrollViewReader, found again by its proxies.
struct ReaderLink {
    Element* element = nullptr;
};

// The nearest scroll view holding `e`, or null.
ScrollEl* enclosingScroll(const Element* e);
// The element with this explicit id in `e`'s subtree.
Element* findById(Element* e, std::string_view id);

}  // namespace morvane::ui::detail
