/*
 * Wraps real POSIX listeners so that tests can make creation, start or a running listener fail at
 * will. The factory and its listeners share one Script, which holds the failures still to come,
 * the counters and weak links to the listeners made. Creation failures are returned straight from
 * makeListener(), while start and running failures travel over the listener's queue to its state
 * handler. State reports from the inner listener pass through the same deliver(), so one final
 * state ends them all.
 */
#include "platform/net/fault_injecting_tcp_listener.h"

#include "platform/net/posix_tcp_listener.h"
#include "platform/serial_queue.h"

namespace morvane {

// The mutex guards all the fields. The listeners co-own the script, so it stays valid for one that
// outlives the factory; the links back are weak, so the script keeps no listener alive.
struct FaultInjectingTcpListenerFactory::Script {
    std::mutex mutex;
    int creationsToFail = 0;
    TcpError creationError;
    int startsToFail = 0;
    TcpError startError;
    int creations = 0;
    int made = 0;
    int starts = 0;
    std::vector<std::weak_ptr<Listener>> listeners;
};

// Wraps a real listener; the injected failures are reported on its queue like real ones.
class FaultInjectingTcpListenerFactory::Listener final : public TcpListener,
                                                         public std::enable_shared_from_this<Listener> {
public:
    Listener(std::shared_ptr<TcpListener> inner, std::shared_ptr<Script> script)
        : inner_(std::move(inner)), script_(std::move(script)) {}

    void setStateHandler(StateHandler handler) override {
        handler_ = std::move(handler);
        // The wrapper owns the inner listener, which stores this callback; a strong pointer here
        // would close a cycle and neither would be freed.
        std::weak_ptr<Listener> weak = weak_from_this();
        inner_->setStateHandler([weak](State state, const std::optional<TcpError>& error) {
            if (auto self = weak.lock()) self->deliver(state, error);
        });
    }

    void setNewConnectionHandler(ConnectionHandler handler) override {
        inner_->setNewConnectionHandler(std::move(handler));
    }

    void start(SerialQueue& queue) override {
        // A repeated start is ignored and not counted.
        if (queue_) return;
        queue_ = &queue;
        std::optional<TcpError> injected;
        {
            std::scoped_lock lock(script_->mutex);
            ++script_->starts;
            if (script_->startsToFail > 0) {
                --script_->startsToFail;
                injected = script_->startError;
            }
        }
        // With a failure injected the inner listener is not started at all, so it does not bind
        // its port. The report is queued rather than made here, and the captured pointer keeps the
        // wrapper alive until then.
        if (!injected) return inner_->start(queue);
        queue.async([self = shared_from_this(), error = *injected] { self->fail(error); });
    }

    void cancel() override { inner_->cancel(); }
    std::optional<std::uint16_t> port() const override { return inner_->port(); }

    // Called from any thread: stops the real listener and reports the failure on its queue.
    void injectFailure(const TcpError& error) {
        // A listener that was not started has no queue to report on, so the request passes it by.
        if (!queue_) return;
        queue_->async([self = shared_from_this(), error] { self->fail(error); });
    }

private:
    void fail(const TcpError& error) {
        if (over_) return;
        // deliver() sets over_, so the cancelled report that the inner listener may send after its
        // cancel() is dropped and the failure stays the last word.
        deliver(State::failed, error);
        inner_->cancel();
    }

    void deliver(State state, const std::optional<TcpError>& error) {
        if (over_) return;
        // Set before the handler runs, so a report made from inside the handler is already
        // ignored.
        if (state == State::failed || state == State::cancelled) over_ = true;
        if (handler_) handler_(state, error);
    }

    std::shared_ptr<TcpListener> inner_;
    std::shared_ptr<Script> script_;
    StateHandler handler_;
    SerialQueue* queue_ = nullptr;
    bool over_ = false;  // on the queue: failed or cancelled was reported
};

FaultInjectingTcpListenerFactory::FaultInjectingTcpListenerFactory() : script_(std::make_shared<Script>()) {}

void FaultInjectingTcpListenerFactory::failNextCreations(int count, TcpError error) {
    std::scoped_lock lock(script_->mutex);
    // Replaces what is left of an earlier request instead of adding to it: 3 and then 1 fails one
    // creation.
    script_->creationsToFail = count;
    script_->creationError = std::move(error);
}

void FaultInjectingTcpListenerFactory::failNextStarts(int count, TcpError error) {
    std::scoped_lock lock(script_->mutex);
    script_->startsToFail = count;
    script_->startError = std::move(error);
}

void FaultInjectingTcpListenerFactory::failRunningListeners(TcpError error) {
    std::vector<std::shared_ptr<Listener>> running;
    {
        std::scoped_lock lock(script_->mutex);
        for (auto& weak : script_->listeners)
            if (auto listener = weak.lock()) running.push_back(std::move(listener));
    }
    // Done after the lock is released, on strong pointers, so no listener goes away midway and the
    // script's mutex is not held while queues are used.
    for (auto& listener : running) listener->injectFailure(error);
}

int FaultInjectingTcpListenerFactory::creationsRequested() const {
    std::scoped_lock lock(script_->mutex);
    return script_->creations;
}

int FaultInjectingTcpListenerFactory::listenersMade() const {
    std::scoped_lock lock(script_->mutex);
    return script_->made;
}

int FaultInjectingTcpListenerFactory::startsRequested() const {
    std::scoped_lock lock(script_->mutex);
    return script_->starts;
}

std::shared_ptr<TcpListener> FaultInjectingTcpListenerFactory::makeListener(const TcpListenerParameters& parameters,
                                                                            TcpError& error) {
    {
        std::scoped_lock lock(script_->mutex);
        // Counted before the outcome is known, unlike `made`: after failNextCreations(1), two
        // calls that are otherwise fine leave creations at 2 and made at 1.
        ++script_->creations;
        if (script_->creationsToFail > 0) {
            --script_->creationsToFail;
            error = script_->creationError;
            return nullptr;
        }
    }
    auto inner = PosixTcpListenerFactory().makeListener(parameters, error);
    if (!inner) return nullptr;
    auto listener = std::make_shared<Listener>(std::move(inner), script_);
    std::scoped_lock lock(script_->mutex);
    ++script_->made;
    // Dropping dead links at each creation keeps the list from growing through a long test.
    std::erase_if(script_->listeners, [](auto& weak) { return weak.expired(); });
    script_->listeners.push_back(listener);
    return listener;
}

}  // namespace morvane
