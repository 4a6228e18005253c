#pragma once
// Animations on the retained tree: tracks of values and frames, and the host's animator that steps them on
// the run loop's clock. Included at the end of core.h.
//
// A value track belongs to one field of an element (an effect's opacity, a shape's style …). The field
// always holds the presented value, so painting, hit testing and the harness read what is on screen; the
// track keeps the target, and set() compares a new value with the target. A frame track belongs to an
// element's frame: layout places the element at its target (so what lies inside finds its own targets),
// then the animator presents every frame track at its current value, top down, placing the content within
// it. Elements without a track inside a moving one follow their parent's presented frame.
//
// Which animation a layout change takes: a render under an animation marks the elements it invalidated for
// measuring or placing (and the ancestors whose size follows them); a frame that changes in that render's
// layout animates with the mark of its nearest marked ancestor.

#include "platform/run_loop.h"
#include "platform/signal.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace morvane::ui::detail {

struct Track {
    Track(Element& e, const void* key, unsigned dirty, const Animation& animation);
    virtual ~Track() = default;
    virtual void present(double progress) = 0;
    virtual void complete() = 0;  // the target value
    virtual bool isFrame() const { return false; }
    Element* owner;
    const void* key;  // the field; the element itself for its frame
    unsigned dirty;
    Animation animation;
    double start;  // run loop uptime
    std::function<void()> done;  // after it completed (not when dropped)
};

template <class T>
struct TrackOf final : Track {
    TrackOf(Element& e, T& f, T from_, T to_, unsigned dirty, const Animation& a)
        : Track(e, &f, dirty, a), field(&f), from(std::move(from_)), to(std::move(to_)) {}
    void present(double p) override;
    void complete() override;
    T* field;
    T from, to;
};

struct FrameTrack final : Track {
    FrameTrack(Element& e, Rect from_, Rect to_, const Animation& a);
    void present(double p) override;
    void complete() override;
    bool isFrame() const override { return true; }
    Rect from, to, current;
};

class Animator {
public:
    explicit Animator(ViewHost& host);
    ~Animator();
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

    Track* find(const void* key) const {
        if (byKey_.empty()) return nullptr;
        auto it = byKey_.find(key);
        return it == byKey_.end() ? nullptr : it->second;
    }
    // Starts a track from its current value, replacing any of the same key.
    Track& add(std::unique_ptr<Track> track);
    void drop(const void* key);
    // The element is going away: its tracks and what waits on them go too.
    void forget(Element& e);
    std::size_t count() const { return tracks_.size(); }
    const std::vector<std::unique_ptr<Track>>& tracks() const { return tracks_; }

    // Layout
    void markLayout(Element& e, bool measured, const Animation& a);
    bool hasMarks() const { return !marks_.empty(); }
    bool presenting() const { return presenting_; }
    // The frame to give `e` placed at `target`: starts, retargets or drops its frame track.
    Rect frameFor(Element& e, const Rect& target);
    // Places every element with a frame track at its current frame, outermost first.
    void present();
    void layoutDone() { marks_.clear(); }

    // Moves every track to the run loop's present time; returns whether any is left.
    bool step(double now);
    double now() const;

private:
    void schedule();
    ViewHost& host_;
    std::vector<std::unique_ptr<Track>> tracks_;
    std::unordered_map<const void*, Track*> byKey_;
    std::unordered_map<const Element*, Animation> marks_;
    std::vector<std::pair<Element*, std::function<void()>>> pendingDone_;
    bool presenting_ = false;
    ScopedTimer timer_;
    double frameRate_ = 0;  // of the running timer
    Subscription exposure_;
};

// The animated form of Element::set(): a change under an animation starts a track from the presented
// value; a change without one ends the field's track and shows the value at once.
template <class T, class U>
bool animateSet(Element& e, T& field, U&& value, unsigned dirty) {
    Animator& a = e.host->animator();
    auto* t = static_cast<TrackOf<T>*>(a.find(&field));
    if ((t ? t->to : field) == value) return false;
    const Animation* anim = e.laidOut ? currentAnimation() : nullptr;
    if (!anim) {
        if (t) a.drop(&field);
        field = std::forward<U>(value);
        e.invalidate(dirty);
        return true;
    }
    a.add(std::make_unique<TrackOf<T>>(e, field, T(field), T(std::forward<U>(value)), dirty, *anim));
    return true;
}

template <class T>
void TrackOf<T>::present(double p) {
    *field = Lerp<T>::at(from, to, p);
    owner->invalidate(dirty);
    owner->presentedChanged();
}

template <class T>
void TrackOf<T>::complete() {
    *field = to;
    owner->invalidate(dirty);
    owner->presentedChanged();
}

// Transitions: a slot leaving with a transition is kept by its parent until its removal animation ends.
// Answers whether `e` was taken to leave.
bool startLeaving(std::unique_ptr<Element>& e);
// The leaving slot of `parent` with this key, taken back (its removal reversed), or null.
std::unique_ptr<Element> reclaimLeaving(Element& parent, std::uint64_t key);

}  // namespace morvane::ui::detail
