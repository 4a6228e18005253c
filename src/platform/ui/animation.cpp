// Animation: curves and springs, transactions, the host's animator and its tracks, the .animation modifier,
// and transitions (.transition, slots that leave over their removal animation).

#include "platform/ui/animation.h"

#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

#include <algorithm>
#include <cmath>

namespace morvane::ui {

using namespace detail;

// ---- Animation ----

namespace {
// The share is also the largest jump a spring makes when it ends, since runProgress gives exactly
// 1 from the settle time on.
constexpr double kSettled = 1e-3;  // a spring has settled once it stays within this share of its change

// The closed form of a spring released from rest at 0 towards 1.
double springValue(double t, double response, double zeta) {
    // `response` is a divisor here and must be above 0. Animation::spring and runProgress see to
    // that by treating a response of 0 as a duration of 0.
    const double w0 = 2 * M_PI / response;
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
    }
    // Critical damping needs its own form: `wd` above would be 0, and the two roots below would be
    // equal, so either formula would divide by zero.
    if (zeta == 1) return 1 - std::exp(-w0 * t) * (1 + w0 * t);
    // Both roots are negative. r1 is the slow one that decides how long the creep lasts, r2 the
    // fast one.
    const double s = std::sqrt(zeta * zeta - 1), r1 = -w0 * (zeta - s), r2 = -w0 * (zeta + s);
    return 1 - (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

double springSettleTime(double response, double zeta) {
    const double w0 = 2 * M_PI / response;
    if (zeta < 1) {
        // The swing stays under its envelope.
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        // cos + k·sin swings with amplitude sqrt(1 + k²), which bounds the distance from 1 once
        // multiplied by the decay.
        const double amplitude = std::sqrt(1 + std::pow(zeta * w0 / wd, 2));
        // Solves amplitude · exp(-zeta · w0 · t) = kSettled for t. With response 0.55 and damping
        // 0.825 the amplitude is about 1.77 and the time about 0.79 seconds.
        return std::log(amplitude / kSettled) / (zeta * w0);
    }
    // Critically and over-damped springs creep up without passing 1.
    double t = 0;
    while (1 - springValue(t, response, zeta) > kSettled && t < 60) t += response / 64;
    // This is the first step found within the share, so up to response / 64 late. The search gives
    // up at about 60 seconds, and runProgress then jumps the rest of the way.
    return t;
}
}  // namespace

Animation Animation::curve(TimingCurve curve, double duration) {
    Animation a;
    a.curve_ = curve;
    // An infinite or NaN duration becomes 0, which runProgress and progress treat as a change that
    // is complete at once.
    a.duration_ = std::isfinite(duration) ? std::max(0.0, duration) : 0;
    return a;
}

Animation Animation::spring(double response, double dampingFraction, double) {
    Animation a;
    a.kind_ = Kind::spring;
    a.response_ = std::isfinite(response) ? std::max(0.0, response) : 0;
    // Without damping a spring never rests: it is given the least damping that settles.
    a.damping_ = std::isfinite(dampingFraction) ? std::max(0.01, dampingFraction) : 1;
    // The settle time serves as the duration, so repeats and isFinished treat springs and curves
    // alike. A zero response must not reach springSettleTime, which divides by it.
    a.duration_ = a.response_ > 0 ? springSettleTime(a.response_, a.damping_) : 0;
    return a;
}

Animation Animation::delay(double seconds) const {
    Animation a = *this;
    // Replaces an earlier delay rather than adding to it: delay(0.2).delay(0.1) waits 0.1 seconds.
    // A negative value counts as 0, a non-finite one keeps what was set.
    if (std::isfinite(seconds)) a.delay_ = std::max(0.0, seconds);
    return a;
}

Animation Animation::frameRate(double perSecond) const {
    Animation a = *this;
    // The rate has to stay above 0 because Animator::schedule divides by it.
    if (std::isfinite(perSecond) && perSecond > 0) a.frameRate_ = std::min(perSecond, 60.0);
    return a;
}

Animation Animation::speed(double factor) const {
    Animation a = *this;
    // Zero or a negative factor is ignored: time would stand still or run backwards, and the
    // animation would not reach its end.
    if (std::isfinite(factor) && factor > 0) a.speed_ = factor;
    return a;
}

Animation Animation::repeatForever(bool autoreverses) const {
    Animation a = *this;
    a.repeats_ = -1;
    a.autoreverses_ = autoreverses;
    return a;
}

Animation Animation::repeatCount(int count, bool autoreverses) const {
    Animation a = *this;
    // Negative counts mean forever, so 0 and below are raised to one run.
    a.repeats_ = std::max(1, count);
    a.autoreverses_ = autoreverses;
    return a;
}

double Animation::duration() const { return duration_; }

double Animation::runProgress(double t) const {
    if (duration_ <= 0 || t >= duration_) return 1;
    if (kind_ == Kind::spring) return springValue(t, response_, damping_);
    return curve_.value(t / duration_);
}

double Animation::progress(double elapsed) const {
    // The delay is taken off before the speed applies, so it passes in real time: with delay 1 and
    // speed 2, 1.5 seconds elapsed give t = 1.
    const double t = (elapsed - delay_) * speed_;
    if (!(t > 0)) return 0;
    // A finished animation rests at the new value, even where an even number of reversing runs has
    // just led back to 0. The duration test also guards the division below.
    if (isFinished(elapsed) || duration_ <= 0) return 1;
    if (repeats_ == 1) return runProgress(t);
    // With a duration of 0.5, t = 0.7 is run 1 at local 0.2. Linear progress there is 0.4, or 0.6
    // when reversing, because odd runs go backwards.
    const double run = std::floor(t / duration_);
    const double local = t - run * duration_;
    const bool backwards = autoreverses_ && std::fmod(run, 2) == 1;
    return backwards ? 1 - runProgress(local) : runProgress(local);
}

bool Animation::isFinished(double elapsed) const {
    // An endless animation whose runs have no length counts as finished; otherwise it would ask
    // for frames without anything moving.
    if (repeats_ < 0) return duration_ <= 0;
    // With a duration of 0 and a delay this stays false until the delay has passed, so the old
    // value shows that long.
    return (elapsed - delay_) * speed_ >= duration_ * repeats_;
}

// ---- transactions ----

namespace {
// The transaction of the innermost withTransaction now running, empty outside of one. It is a
// plain global without a lock, so these calls belong on a single thread.
std::optional<Transaction> gExplicit;
}

void withTransaction(const Transaction& transaction, const std::function<void()>& body) {
    struct Restore {
        // Saved before the assignment below and put back by the destructor, so nested calls
        // restore the outer transaction even when `body` throws.
        std::optional<Transaction> saved = gExplicit;
        ~Restore() { gExplicit = std::move(saved); }
    } restore;
    gExplicit = transaction;
    body();
}

void withAnimation(std::optional<Animation> animation, const std::function<void()>& body) {
    // An empty animation still installs an explicit transaction; it differs from withoutAnimation
    // in leaving animations enabled.
    withTransaction({std::move(animation), false}, body);
}

void withoutAnimation(const std::function<void()>& body) { withTransaction({std::nullopt, true}, body); }

namespace detail {
RenderTransaction& renderTransaction() {
    static RenderTransaction current;
    return current;
}
// Points into gExplicit, so the result must not be kept beyond the withTransaction call it was
// read in.
const Transaction* explicitTransaction() { return gExplicit ? &*gExplicit : nullptr; }
}  // namespace detail

// ---- Transition ----

Transition Transition::opacity() {
    Transition t;
    t.insertion_.opacity = t.removal_.opacity = 0;
    return t;
}

Transition Transition::scale(double factor, UnitPoint anchor) {
    Transition t;
    t.insertion_.scale = t.removal_.scale = factor;
    t.insertion_.anchor = t.removal_.anchor = anchor;
    return t;
}

Transition Transition::offset(double x, double y) {
    Transition t;
    t.insertion_.x = t.removal_.x = x;
    t.insertion_.y = t.removal_.y = y;
    return t;
}

Transition Transition::move(Edge edge) {
    Transition t;
    t.insertion_.edges = t.removal_.edges = {edge};
    return t;
}

// Takes the way in from one and the way out from the other; the removal of `insertion` and the
// insertion of `removal` are dropped.
Transition Transition::asymmetric(const Transition& insertion, const Transition& removal) {
    Transition t;
    t.insertion_ = insertion.insertion_;
    t.removal_ = removal.removal_;
    return t;
}

Transition Transition::combined(const Transition& other) const {
    auto join = [](Effect a, const Effect& b) {
        a.opacity *= b.opacity;
        // An effect has room for one anchor. The second one's wins if it scales at all; combining
        // with a plain opacity keeps the first one's.
        if (b.scale != 1) a.anchor = b.anchor;
        a.scale *= b.scale;
        a.x += b.x;
        a.y += b.y;
        // Edges add up, repeated ones too: naming the same edge twice moves the view by twice its
        // size.
        a.edges.insert(a.edges.end(), b.edges.begin(), b.edges.end());
        return a;
    };
    Transition t;
    t.insertion_ = join(insertion_, other.insertion_);
    t.removal_ = join(removal_, other.removal_);
    return t;
}

namespace detail {

// ---- tracks and the animator ----

Track::Track(Element& e, const void* k, unsigned d, const Animation& a)
    : owner(&e), key(k), dirty(d), animation(a), start(RunLoop::main().uptime()) {}

// The key is the element's own address, which is how frameFor finds the track. `current` starts at
// the old frame, so the element stays there until the first step.
FrameTrack::FrameTrack(Element& e, Rect from_, Rect to_, const Animation& a)
    : Track(e, &e, Dirty::place, a), from(from_), to(to_), current(from_) {}

// The animator places the element at `current` when it presents; nothing to mark here.
void FrameTrack::present(double p) { current = Lerp<Rect>::at(from, to, p); }

// Done: the element goes where layout puts it.
void FrameTrack::complete() {
    current = to;
    owner->invalidate(Dirty::place);
}

Animator::Animator(ViewHost& host) : host_(host) {
    // Hiding the window stops the timer and showing it starts it again, both through schedule.
    exposure_ = host.exposureChanged().subscribe([this](bool) { schedule(); });
}

Animator::~Animator() = default;

// The same clock that stamps Track::start; step subtracts one from the other, so its argument has
// to come from here.
double Animator::now() const { return RunLoop::main().uptime(); }

// Starts a track and replaces any other with the same key, so a value has one track at a time. The
// replaced track goes without complete() or its `done` action. The returned reference survives
// growth of tracks_, since the track itself lives on the heap.
Track& Animator::add(std::unique_ptr<Track> track) {
    track->owner->animated = true;
    drop(track->key);
    if (track->animation.repeatsForever()) host_.movingChanged();
    Track& t = *track;
    byKey_[t.key] = &t;
    tracks_.push_back(std::move(track));
    schedule();
    return t;
}

void Animator::drop(const void* key) {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return;
    Track* t = it->second;
    // byKey_ holds bare pointers, so the entry goes before the track it points to is destroyed.
    byKey_.erase(it);
    if (t->animation.repeatsForever()) host_.movingChanged();
    std::erase_if(tracks_, [t](const std::unique_ptr<Track>& x) { return x.get() == t; });
}

void Animator::forget(Element& e) {
    // Entries are blanked rather than erased, because step may be walking this list by index while
    // one of its actions drops elements.
    for (auto& p : pendingDone_)
        if (p.first == &e) p.first = nullptr;
    // Marks are keyed by address; one left behind could be taken for that of a later element at
    // the same address.
    marks_.erase(&e);
    std::erase_if(tracks_, [this, &e](const std::unique_ptr<Track>& t) {
        if (t->owner != &e) return false;
        byKey_.erase(t->key);
        if (t->animation.repeatsForever()) host_.movingChanged();
        return true;
    });
}

// Notes which animation the next layout should use for this element. frameFor looks upwards
// through the marks, so descendants take it too unless a nearer mark says otherwise.
void Animator::markLayout(Element& e, bool measured, const Animation& a) {
    marks_.insert_or_assign(&e, a);
    if (!measured) return;
    // Those whose size follows this one's, and the one that places the last of them.
    for (Element* p = e.parentElement; p; p = p->parentElement) {
        marks_.insert_or_assign(p, a);
        if (!p->sizeFollowsChildren()) break;
    }
}

// Has two modes. During layout it returns the target, so layout works with final frames, and
// starts, redirects or drops the track on the side. While present runs it returns the frame to
// show now.
Rect Animator::frameFor(Element& e, const Rect& target) {
    auto* t = static_cast<FrameTrack*>(find(&e));
    if (presenting_) return t ? t->current : target;
    const Animation* a = nullptr;
    // The nearest mark wins, beginning with the element's own.
    if (!marks_.empty())
        for (const Element* x = &e; x && !a; x = x->parentElement)
            if (auto it = marks_.find(x); it != marks_.end()) a = &it->second;
    if (t) {
        if (t->to == target) return target;  // laid out at the target; presented after layout
        // A new target while moving: the new track sets out from the frame now shown, so nothing
        // jumps. Without an animation the old track is dropped and the element goes straight to
        // the target.
        if (a) add(std::make_unique<FrameTrack>(e, t->current, target, *a));
        else drop(&e);
        return target;
    }
    // An element not yet laid out has no earlier frame to come from, so its first placing does not
    // animate.
    if (a && e.laidOut && !(e.frame() == target)) add(std::make_unique<FrameTrack>(e, e.frame(), target, *a));
    return target;
}

void Animator::present() {
    // Keys are collected instead of track pointers: placing an element could drop a track, and the
    // lookup below then simply skips it.
    std::vector<std::pair<int, const void*>> frames;
    for (auto& t : tracks_) {
        if (!t->isFrame()) continue;
        int depth = 0;
        for (const Element* x = t->owner; x; x = x->parentElement) ++depth;
        frames.emplace_back(depth, t->key);
    }
    if (frames.empty()) return;
    // Sorted by depth, so an ancestor is at its current frame before anything tracked inside it is
    // placed.
    std::sort(frames.begin(), frames.end());
    // Switches frameFor to current frames; without it, placing here would be taken for layout and
    // would redirect the tracks.
    presenting_ = true;
    for (auto& [depth, key] : frames)
        if (auto* t = static_cast<FrameTrack*>(find(key))) t->owner->place(t->current);
    presenting_ = false;
}

// Moves all tracks to `now` in stages: present the running ones, take out and complete the
// finished ones, then run the waiting actions. Returns whether any tracks remain.
bool Animator::step(double now) {
    std::vector<std::unique_ptr<Track>> finished;
    for (std::size_t i = 0; i < tracks_.size();) {
        Track& t = *tracks_[i];
        // Time counts from the start even while no frames come, so after a hidden spell a track
        // continues where it would have been by now.
        const double elapsed = now - t.start;
        if (t.animation.isFinished(elapsed)) {
            // Finished tracks leave both containers before complete() and `done` run, so those can
            // add a track under the same key without disturbing this loop.
            byKey_.erase(t.key);
            finished.push_back(std::move(tracks_[i]));
            tracks_.erase(tracks_.begin() + std::ptrdiff_t(i));
            continue;
        }
        t.present(t.animation.progress(elapsed));
        ++i;
    }
    for (auto& t : finished) {
        t->complete();
        if (t->done) pendingDone_.emplace_back(t->owner, std::move(t->done));
    }
    // The tracks go before the actions run, since an action may destroy the elements they point
    // to.
    finished.clear();
    // What waits on an animation may drop elements, and with them other waiting ones.
    for (std::size_t i = 0; i < pendingDone_.size(); ++i) {
        // Moved into locals because the action can change pendingDone_, or destroy the element it
        // belongs to, while it is running.
        auto [owner, action] = std::move(pendingDone_[i]);
        if (owner) action();
    }
    pendingDone_.clear();
    // The fastest track may have just ended, so the rate is worked out anew.
    schedule();
    return !tracks_.empty();
}

// Frames come while something runs and the window is on screen, as often as the running animation that
// needs the most frames asks (60 a second unless every one asks for fewer).
void Animator::schedule() {
    if (tracks_.empty() || !host_.exposed()) {
        timer_.cancel();
        return;
    }
    double rate = 0;
    for (auto& t : tracks_) rate = std::max(rate, t->animation.framesPerSecond());
    // A timer already running at this rate is left alone; restarting it at each added track would
    // keep pushing the next frame back.
    if (timer_.isActive() && rate == frameRate_) return;
    frameRate_ = rate;
    ViewHost* host = &host_;
    // With tracks asking for 60 and 10 frames the interval is 1/60 second; once the first ends, it
    // becomes 0.1.
    timer_ = RunLoop::main().repeating(1.0 / rate, 0, [host] { host->animationFrame(); });
}

namespace {

// ---- .animation ----

class AnimationEl final : public PassEl {
public:
    AnimationEl() : PassEl(".animation") {}
    void makeCover(std::vector<Rect>& out) const override { coverOfOnlyChild(out); }
    std::shared_ptr<const ChangeModel> value;
    std::optional<Animation> animation;
};

struct AnimationNode final : ModifierNodeOf<AnimationEl> {
    std::optional<Animation> animation;
    std::shared_ptr<const ChangeModel> value;
    // The value's type is part of the kind, to keep apart modifiers that watch values of different
    // types. `value` must not be null.
    std::uint64_t kind() const override { return mix(typeKind(value->type()), 0xA7); }
    void apply(AnimationEl& e, BuildCtx&) const override {
        // Compared before the new value is stored below. The first render has nothing to compare
        // with, so it counts as unchanged.
        const bool changed = e.value && !e.value->equals(*value);
        e.value = value;
        e.animation = animation;
        // The reconciler keeps the transaction of the modified content's scope (see reconcileChain).
        auto& t = renderTransaction();
        // The pointer refers to the copy held by the element, which is why that is assigned first.
        // A changed value with no animation clears the surrounding one; an unchanged value leaves
        // it in force.
        if (changed && !t.disabled) t.animation = e.animation ? &*e.animation : nullptr;
    }
};

// ---- .transition ----

class TransitionEl final : public PassEl {
public:
    TransitionEl() : PassEl(".transition") {}
    Transition transition;
    double progress = 1;  // 1: in place; 0: out
    bool removing = false;
    bool started = false;
    bool hitTestable = true;  // before it started leaving
    std::optional<Animation> insertion;  // of the render that made it

    const Transition::Effect& effect() const { return removing ? transition.removal() : transition.insertion(); }
    double opacity() const { return lerp(effect().opacity, 1, progress); }
    Transform transform() const {
        const auto& fx = effect();
        double dx = fx.x, dy = fx.y;
        for (Edge edge : fx.edges) {
            switch (edge) {
            case Edge::top: dy -= frame_.height; break;
            case Edge::bottom: dy += frame_.height; break;
            case Edge::leading: dx -= frame_.width; break;
            case Edge::trailing: dx += frame_.width; break;
            }
        }
        // Scale closes in on 1 while the offset shrinks with q: a view 200 wide moving to the
        // trailing edge is shifted by 150 at progress 0.25.
        const double s = lerp(fx.scale, 1, progress), q = 1 - progress;
        const Point a = fx.anchor.in(frame_);
        // Scales about the anchor by taking it to the origin and back. The offset joins in the
        // last step, so it is not scaled.
        return Transform::translation(-a.x, -a.y).then(Transform::scaling(s, s)).then(Transform::translation(a.x + dx * q, a.y + dy * q));
    }
    // Progress above 1, as an overshooting spring gives, counts as in place, so the overshoot is
    // not drawn.
    bool settled() const { return progress >= 1; }

    Property property(std::string_view name) const override {
        if (name == "progress") return progress;
        if (name == "removing") return removing;
        if (name == "opacity") return opacity();
        return PassEl::property(name);
    }
    void placeContent(const Rect& r) override {
        // Has to be read before the content is placed, as placing lays the child out.
        const bool childIsNew = child() && !child()->laidOut;
        PassEl::placeContent(r);
        if (started) return;
        started = true;
        // Inserted with its content under an animation: it comes in from its transition's look.
        if (insertion && childIsNew && host) {
            // Set at once, so a paint before the animator's first step already shows the view out.
            progress = 0;
            host->animator().add(std::make_unique<TrackOf<double>>(*this, progress, 0.0, 1.0, Dirty::paint, *insertion));
        }
        insertion.reset();
    }
    void paint(PaintCtx& ctx) const override {
        if (settled()) return paintChildren(ctx);
        const double o = opacity();
        const Transform t = transform();
        // A transform squeezed flat, as by scale 0, shows nothing and has no inverse for the inner
        // context.
        if (o <= 0 || std::abs(t.a * t.d - t.b * t.c) < 1e-12) return;
        QPainter& p = *ctx.painter;
        p.save();
        p.setOpacity(p.opacity() * std::min(1.0, o));
        p.setTransform(toQTransform(t), true);
        PaintCtx inner = ctx.through(t.inverted());
        paintChildren(inner);
        p.restore();
    }
    void hashOwn(Hasher& h) const override {
        h.d(progress);
        h.u64(removing);
    }
    Rect ownVisual() const override { return {frame_.x, frame_.y, 0, 0}; }
    Rect childVisualTransform(const Rect& r) const override { return settled() ? r : transformedRect(r, transform()); }
    Point fromChildSpace(Point p) const override { return settled() ? p : transform().apply(p); }
    Point toChildSpace(Point p) const override {
        if (settled()) return p;
        const Transform t = transform();
        // No point of the content matches when the transform is flat; an infinite one lies in no
        // finite frame.
        if (std::abs(t.a * t.d - t.b * t.c) < 1e-12) return {INFINITY, INFINITY};
        return t.inverted().apply(p);
    }
};

struct TransitionNode final : ModifierNodeOf<TransitionEl> {
    Transition transition;
    std::uint64_t kind() const override { return 0x7A5; }
    void apply(TransitionEl& e, BuildCtx&) const override {
        // Copied by value because placeContent uses it later, when the render's animation may no
        // longer be the current one.
        if (!e.started)
            if (const Animation* a = currentAnimation()) e.insertion = *a;
        if (e.transition == transition) return;
        e.transition = transition;
        // In place the transition's look does not show, so a new one needs no repaint.
        if (!e.settled()) e.invalidate(Dirty::paint);
    }
};

// Walks down the slot's modifier chain; with several transitions the outermost one is used.
TransitionEl* transitionIn(Element* slot) {
    for (Element* x = slot; x; x = x->chainContent())
        if (auto* t = dynamic_cast<TransitionEl*>(x)) return t;
    return nullptr;
}

// The end of a removal: the parent lets the slot go.
void dropLeaving(Element* e) {
    Element* parent = e->parentElement;
    if (!parent) return;
    auto it = std::find_if(parent->leaving.begin(), parent->leaving.end(), [e](const auto& l) { return l.get() == e; });
    if (it == parent->leaving.end()) return;
    // Damages the area it covered while the element still exists.
    e->damageOld();
    // Held until the function returns, so the element is destroyed after the parent's list and
    // flags are up to date.
    std::unique_ptr<Element> gone = std::move(*it);
    parent->leaving.erase(it);
    parent->orderChanged = true;
    if (parent->host) parent->host->structureChanged();
    parent->invalidate(0);
}

}  // namespace

// On true the parent's `leaving` list has taken over the element and `e` is empty. On false `e`
// still belongs to the caller, which can remove it at once.
bool startLeaving(std::unique_ptr<Element>& e) {
    const Animation* a = currentAnimation();
    Element* parent = e->parentElement;
    if (!a || !e->laidOut || !parent || !e->slotView || e->host->tearingDown()) return false;
    TransitionEl* t = transitionIn(e.get());
    if (!t) return false;
    Animator& animator = e->host->animator();
    if (!t->removing) t->hitTestable = e->hitTestingEnabled;
    t->removing = true;
    t->set(t->progress, 0.0, Dirty::paint);
    Track* track = animator.find(&t->progress);
    if (!track) return false;  // already out: nothing to show
    Element* raw = e.get();
    // The action travels with the track: if another track replaces it, as when the slot returns,
    // the removal is not carried out.
    track->done = [raw] { dropLeaving(raw); };
    // A leaving view stays visible but takes no more hits. This must come before the move below,
    // which empties `e`.
    e->hitTestingEnabled = false;
    parent->leaving.push_back(std::move(e));
    parent->orderChanged = true;
    if (parent->host) parent->host->structureChanged();
    parent->invalidate(0);
    return true;
}

// Hands a slot that is still leaving back to the caller when its key is wanted again, so the same
// element returns with its state. Gives null when no leaving slot has the key.
std::unique_ptr<Element> reclaimLeaving(Element& parent, std::uint64_t key) {
    auto it = std::find_if(parent.leaving.begin(), parent.leaving.end(), [key](const auto& l) { return l->slotKey == key; });
    if (it == parent.leaving.end()) return nullptr;
    std::unique_ptr<Element> e = std::move(*it);
    parent.leaving.erase(it);
    parent.orderChanged = true;
    if (parent.host) parent.host->structureChanged();
    if (TransitionEl* t = transitionIn(e.get())) {
        e->hitTestingEnabled = t->hitTestable;
        // Back from where it got to, with this change's animation (or at once without one).
        t->set(t->progress, 1.0, Dirty::paint);
    }
    return e;
}

View makeAnimation(const View& content, std::optional<Animation> animation, std::shared_ptr<const ChangeModel> value) {
    auto n = std::make_shared<AnimationNode>();
    n->child = content;
    n->animation = std::move(animation);
    // AnimationNode reads the value's type without a check, so a null value must not be passed in.
    n->value = std::move(value);
    return View(std::shared_ptr<const ViewNode>(std::move(n)));
}

}  // namespace detail

// Wraps this view in a new node; the view itself is unchanged.
View View::transition(const Transition& transition) const {
    auto n = std::make_shared<detail::TransitionNode>();
    n->child = *this;
    n->transition = transition;
    return View(std::shared_ptr<const detail::ViewNode>(std::move(n)));
}

}  // namespace morvane::ui
