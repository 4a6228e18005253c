// Modifiers that follow a view's life: appearing and disappearing, changes of a value, and ticks of the
// run loop's clock while the view is shown.

#include "platform/ui/private/elements.h"

namespace morvane::ui {

namespace detail {

AppearEl::~AppearEl() {
    if (isAppear || !action) return;
    if (host && !host->tearingDown()) host->afterRender(action);
    else action();  // the window is going away
}

namespace {

// .onChange: the value it was last given, and for a debounced one the value of the last call and the wait.
class ChangeEl final : public PassEl {
public:
    ChangeEl() : PassEl(".onChange") {}
    std::shared_ptr<const ChangeModel> current, reported;
    double delay = 0;
    ScopedTimer wait;

    void settle() {
        if (current->equals(*reported)) return;
        auto old = std::exchange(reported, current);
        current->fire(*old);
    }
};

struct ChangeNode final : ModifierNodeOf<ChangeEl> {
    std::shared_ptr<const ChangeModel> model;
    double delay = 0;
    std::uint64_t kind() const override { return mix(typeKind(model->type()), delay > 0 ? 0xDE : 0xC4); }
    void apply(ChangeEl& e, BuildCtx&) const override {
        e.delay = delay;
        if (!e.current) {  // appearing: nothing changed yet
            e.current = e.reported = model;
            return;
        }
        const bool changed = !e.current->equals(*model);
        auto old = std::exchange(e.current, model);  // the newest action is the one called
        if (!changed) return;
        if (delay > 0) {
            ChangeEl* el = &e;  // the wait ends with the element
            e.wait = RunLoop::main().after(delay, [el] { el->settle(); });
            return;
        }
        e.reported = model;
        if (e.host) e.host->afterRender([old, now = model] { now->fire(*old); });
    }
};

// .onTick: a repeating timer that runs only while the element is in the tree and its window on screen.
class TickEl final : public PassEl {
public:
    TickEl() : PassEl(".onTick") {}
    double interval = 1;
    std::function<void(Date)> action;
    ScopedTimer timer;
    Subscription exposure;
    std::optional<double> lastTick;  // uptime of the last tick
    bool started = false;

    void start() {
        if (host) {
            exposure = host->exposureChanged().subscribe([this](bool shown) {
                if (!shown) {
                    timer.cancel();
                    return;
                }
                // Shown again after a tick was missed: what it shows is out of date now.
                if (!lastTick || RunLoop::main().uptime() - *lastTick >= interval) tick();
                run();
            });
        }
        run();
    }
    // Hidden: no timer at all.
    void run() {
        if (host && !host->exposed()) {
            timer.cancel();
            return;
        }
        timer = RunLoop::main().repeating(interval, 0, [this] { tick(); });
    }
    void tick() {
        lastTick = RunLoop::main().uptime();
        if (action) action(RunLoop::main().now());
    }
};

struct TickNode final : ModifierNodeOf<TickEl> {
    double interval = 1;
    std::function<void(Date)> action;
    std::uint64_t kind() const override { return 0x71C; }
    void apply(TickEl& e, BuildCtx&) const override {
        e.action = action;
        if (!e.started) {
            e.started = true;
            e.interval = interval;
            e.start();
        } else if (e.interval != interval) {
            e.interval = interval;
            e.run();
        }
    }
};

}  // namespace

View makeOnChange(const View& content, std::shared_ptr<const ChangeModel> change, double delay) {
    auto n = std::make_shared<ChangeNode>();
    n->child = content;
    n->model = std::move(change);
    n->delay = std::max(0.0, delay);
    return make(n);
}

}  // namespace detail

View View::onTick(double interval, std::function<void(Date)> action) const {
    auto n = std::make_shared<detail::TickNode>();
    n->child = *this;
    n->interval = std::max(0.001, interval);
    n->action = std::move(action);
    return detail::make(n);
}

}  // namespace morvane::ui
