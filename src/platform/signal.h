#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace morvane {

// Cancels what it was given on destruction. Keep it for as long as the reaction should live.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            cancel();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }
    bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// A list of observers called in the order they subscribed. Observers may subscribe or cancel while it
// emits; one added during an emission is first called by the next one. Single-threaded, like all state.
template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() : slots_(std::make_shared<Slots>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Subscription subscribe(Slot fn) {
        auto id = ++slots_->nextId;
        slots_->entries.push_back({id, std::make_shared<Slot>(std::move(fn))});
        std::weak_ptr<Slots> weak = slots_;
        return Subscription([weak, id] {
            if (auto s = weak.lock()) s->remove(id);
        });
    }

    void emit(Args... args) const {
        auto snapshot = slots_->entries;  // observers may change the list while we call them
        for (auto& e : snapshot) {
            if (slots_->contains(e.id)) (*e.fn)(args...);
        }
    }

    std::size_t observerCount() const { return slots_->entries.size(); }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Slot> fn;
    };
    struct Slots {
        std::vector<Entry> entries;
        std::uint64_t nextId = 0;
        void remove(std::uint64_t id) {
            std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
        }
        bool contains(std::uint64_t id) const {
            for (auto& e : entries)
                if (e.id == id) return true;
            return false;
        }
    };
    std::shared_ptr<Slots> slots_;
};

// Base of every observable store and service. Views re-render when it fires.
class ObservableObject {
public:
    ObservableObject() = default;
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;
    virtual ~ObservableObject() = default;

    Signal<>& objectWillChange() const { return objectWillChange_; }

private:
    mutable Signal<> objectWillChange_;
};

// A published property. Observers are told before the change, with the new value, like the owner's
// objectWillChange; every assignment notifies, whether or not the value differs.
template <class T>
class Published {
public:
    explicit Published(ObservableObject* owner, T initial = T{}) : owner_(owner), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }
    operator const T&() const { return value_; }

    void set(T newValue) {
        if (rule_) rule_(newValue);
        if (owner_) owner_->objectWillChange().emit();
        willChange_.emit(newValue);
        value_ = std::move(newValue);
    }
    Published& operator=(T newValue) {
        set(std::move(newValue));
        return *this;
    }

    // Changes the value in place, with the same notices as set().
    template <class F>
    void mutate(F&& fn) {
        T copy = value_;
        fn(copy);
        set(std::move(copy));
    }

    // A rule of the owner's that every new value passes before anyone hears of it, whoever writes it: it may
    // change the value (the session engine keeps what a session it holds needs). One at a time; an empty
    // function removes it. The owner sets it and must outlive it.
    void setRule(std::function<void(T&)> rule) { rule_ = std::move(rule); }

    // Calls fn with the current value at once and then with every new value (before it is stored).
    [[nodiscard]] Subscription sink(std::function<void(const T&)> fn) {
        fn(value_);
        return willChange_.subscribe(std::move(fn));
    }
    // Calls fn with every new value from now on (before it is stored).
    [[nodiscard]] Subscription onChange(std::function<void(const T&)> fn) {
        return willChange_.subscribe(std::move(fn));
    }

private:
    ObservableObject* owner_;
    T value_;
    std::function<void(T&)> rule_;
    Signal<const T&> willChange_;
};

// Guards callbacks that may outlive their owner: a guarded callback does nothing once the owner's
// Lifetime is gone. Used where a closure would otherwise hold a dangling `this`.
class Lifetime {
public:
    Lifetime() : token_(std::make_shared<char>(0)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    template <class F>
    auto guard(F fn) const {
        std::weak_ptr<char> weak = token_;
        return [weak, fn = std::move(fn)](auto&&... args) mutable {
            if (weak.lock()) fn(std::forward<decltype(args)>(args)...);
        };
    }
    std::weak_ptr<char> token() const { return token_; }

private:
    std::shared_ptr<char> token_;
};

}  // namespace morvane
