#pragma once

#include "platform/signal.h"

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

namespace morvane::ui {

// Thrown when a view reads an object that nobody provided (and that has no shared instance, or the
// environment requires every object to be provided). A window draws nothing for the component that read
// it and logs the error; a test sees the exception.
class MissingEnvironmentObject : public std::logic_error {
public:
    explicit MissingEnvironmentObject(std::string typeName);
    const std::string& typeName() const { return typeName_; }

private:
    std::string typeName_;
};

// A typed environment value. Declare a key with its default:
//   struct Compact : ui::EnvironmentKey<bool> { static bool defaultValue() { return false; } };
// read it with env.value<Compact>() and set it for a subtree with view.environment<Compact>(true).
template <class T>
struct EnvironmentKey {
    using Value = T;
};

namespace detail {
struct EnvData;
struct BuildScope;
struct StateBox {
    std::any value;
    std::function<void()> changed;  // marks the owning component for a re-run
};
// Compares two values of one environment key; null for a type without ==.
using AnyEqual = bool (*)(const std::any&, const std::any&);
template <class T>
AnyEqual anyEqual() {
    if constexpr (std::equality_comparable<T>) {
        return [](const std::any& a, const std::any& b) { return std::any_cast<const T&>(a) == std::any_cast<const T&>(b); };
    } else {
        return nullptr;
    }
}
}  // namespace detail

// A two-way reference to a value owned elsewhere (view state, a store's property).
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
    static Binding constant(T v) {
        return {[v] { return v; }, [](T) {}};
    }
};

// View-local state, owned by the component whose body asked for it and kept for as long as that component
// keeps its identity (see view.h). Setting it re-runs that component's body on the next turn of the run
// loop. Copies refer to the same value.
template <class T>
class State {
public:
    const T& get() const { return std::any_cast<const T&>(box_->value); }
    const T& operator*() const { return get(); }
    void set(T v) const {
        if constexpr (std::equality_comparable<T>) {
            if (get() == v) return;
        }
        box_->value = std::move(v);
        if (box_->changed) box_->changed();
    }
    Binding<T> binding() const {
        State<T> self = *this;
        return {[self] { return self.get(); }, [self](T v) { self.set(std::move(v)); }};
    }
    // A binding to one member of the value, as `model.binding(&Model::taskName)`: setting it stores a copy
    // of the value with that member changed. A member set to what it holds changes nothing.
    template <class M, class U = T>
        requires(std::is_class_v<U> && !std::is_function_v<M>)
    Binding<M> binding(M U::*member) const {
        State<T> self = *this;
        return {[self, member] { return self.get().*member; },
                [self, member](M v) {
                    if constexpr (std::equality_comparable<M>) {
                        if (self.get().*member == v) return;
                    }
                    T next = self.get();
                    next.*member = std::move(v);
                    self.set(std::move(next));
                }};
    }
    explicit State(std::shared_ptr<detail::StateBox> box) : box_(std::move(box)) {}

private:
    std::shared_ptr<detail::StateBox> box_;
};

// A binding to a published property of an object the view reads, as `binding(store.showsPicker)`, or to one
// member of its value, as `binding(timer.settings, &PomodoroSettings::isHardcore)`. Setting it publishes the
// new value (a copy of the old with the member changed); a value equal to the one held publishes nothing.
// The object must outlive the binding, as it outlives the views that read it.
template <class T>
Binding<T> binding(Published<T>& property) {
    Published<T>* p = &property;
    return {[p] { return p->get(); },
            [p](T v) {
                if constexpr (std::equality_comparable<T>) {
                    if (p->get() == v) return;
                }
                p->set(std::move(v));
            }};
}
template <class T, class M>
    requires(!std::is_function_v<M>)
Binding<M> binding(Published<T>& property, M T::*member) {
    Published<T>* p = &property;
    return {[p, member] { return p->get().*member; },
            [p, member](M v) {
                if constexpr (std::equality_comparable<M>) {
                    if (p->get().*member == v) return;
                }
                T next = p->get();
                next.*member = std::move(v);
                p->set(std::move(next));
            }};
}

// What a view reads from its surroundings: shared objects (stores and services), typed values, whether it
// is enabled, and, inside a component's body, its own state.
//
// Reading an observable object with get<T>() inside a component's body subscribes that component to its
// objectWillChange: the body then re-runs once on the next turn of the run loop, however many changes come
// in that turn. An object that was not provided is taken from T::shared(), unless the environment requires
// every object to be provided (page tests do, so that nothing falls back to a shared instance unnoticed).
class Environment {
public:
    Environment();
    ~Environment();
    Environment(const Environment&);
    Environment& operator=(const Environment&);

    template <class T>
    T& get() const {
        T* object = static_cast<T*>(findObject(std::type_index(typeid(T))));
        if (!object) {
            if constexpr (requires { T::shared(); }) {
                if (requiresProvidedObjects()) missingObject(typeid(T).name());
                object = &T::shared();
            } else {
                missingObject(typeid(T).name());
            }
        }
        if constexpr (std::is_base_of_v<ObservableObject, T>) observe(*object);
        return *object;
    }
    template <class T>
    void provide(T& object) {
        provideObject(std::type_index(typeid(T)), &object);
    }

    template <class K>
    typename K::Value value() const {
        if (const std::any* v = findValue(std::type_index(typeid(K)))) return std::any_cast<typename K::Value>(*v);
        return K::defaultValue();
    }
    template <class K>
    void set(typename K::Value v) {
        setValue(std::type_index(typeid(K)), std::any(std::move(v)), detail::anyEqual<typename K::Value>());
    }

    // False inside a .disabled(true) subtree.
    bool isEnabled() const;
    // Subscribes the component whose body is running to an object it reads without get<T>() (one that may
    // be absent, say), as get<T>() does.
    void observe(ObservableObject& object) const;

    // Makes get<T>() throw for every object not provided, shared instances included (set on the root
    // environment of a window or harness before it renders).
    void setRequiresProvidedObjects(bool required = true);
    bool requiresProvidedObjects() const;

    // State of the component whose body is running, by `key`.
    template <class T>
    State<T> state(std::string_view key, T initial = T{}) const {
        auto box = stateBox(key);
        if (!box->value.has_value()) box->value = std::move(initial);
        return State<T>(std::move(box));
    }

    // Internal: the build machinery makes scoped copies.
    Environment(std::shared_ptr<const detail::EnvData> data, std::shared_ptr<detail::BuildScope> scope);
    const std::shared_ptr<const detail::EnvData>& data() const { return data_; }

private:
    void* findObject(std::type_index type) const;
    void provideObject(std::type_index type, void* object);
    const std::any* findValue(std::type_index type) const;
    void setValue(std::type_index type, std::any value, detail::AnyEqual equal);
    std::shared_ptr<detail::StateBox> stateBox(std::string_view key) const;
    [[noreturn]] static void missingObject(const char* type);

    std::shared_ptr<const detail::EnvData> data_;
    std::shared_ptr<detail::BuildScope> scope_;
};

}  // namespace morvane::ui
