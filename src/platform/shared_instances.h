#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace morvane {

// The registry behind every `X::shared()`. An instance is made on first use, by the factory installed for
// its type or else by `std::make_unique<T>()`; tests install fakes and reset everything between cases.
class SharedInstances {
public:
    template <class T>
    static T& get() {
        auto& r = registry();
        std::unique_lock lock(r.mutex);
        auto key = std::type_index(typeid(T));
        if (auto it = r.instances.find(key); it != r.instances.end()) return *static_cast<T*>(it->second.get());
        std::function<std::shared_ptr<void>()> make;
        if (auto f = r.factories.find(key); f != r.factories.end()) make = f->second;
        lock.unlock();
        // Constructors may reach other shared instances, so the lock is not held while making one.
        std::shared_ptr<void> made;
        if (make) made = make();
        else if constexpr (std::is_default_constructible_v<T>) made = std::make_shared<T>();
        else return missing<T>();
        lock.lock();
        auto [it, inserted] = r.instances.emplace(key, std::move(made));
        if (inserted) r.order.push_back(key);
        return *static_cast<T*>(it->second.get());
    }

    // Installs the instance `shared()` returns for T, replacing any existing one.
    template <class T, class Impl>
    static Impl& install(std::unique_ptr<Impl> instance) {
        static_assert(std::is_base_of_v<T, Impl>);
        auto& r = registry();
        Impl* raw = instance.get();
        std::shared_ptr<void> holder(static_cast<T*>(instance.release()), [](void* p) { delete static_cast<T*>(p); });
        std::scoped_lock lock(r.mutex);
        auto key = std::type_index(typeid(T));
        if (!r.instances.count(key)) r.order.push_back(key);
        r.instances[key] = std::move(holder);
        return *raw;
    }

    // How T is made on first use (for interfaces whose back end is chosen at start-up).
    template <class T>
    static void setFactory(std::function<std::unique_ptr<T>()> make) {
        auto& r = registry();
        std::scoped_lock lock(r.mutex);
        r.factories[std::type_index(typeid(T))] = [make] {
            T* p = make().release();
            return std::shared_ptr<void>(p, [](void* q) { delete static_cast<T*>(q); });
        };
    }

    template <class T>
    static bool exists() {
        auto& r = registry();
        std::scoped_lock lock(r.mutex);
        return r.instances.count(std::type_index(typeid(T))) > 0;
    }

    // Destroys every instance, newest first. Factories stay.
    static void reset();

private:
    struct Registry {
        std::recursive_mutex mutex;
        std::unordered_map<std::type_index, std::shared_ptr<void>> instances;
        std::unordered_map<std::type_index, std::function<std::shared_ptr<void>()>> factories;
        std::vector<std::type_index> order;
    };
    static Registry& registry();
    [[noreturn]] static void missingFactory(const char* type);
    template <class T>
    static T& missing() {
        missingFactory(typeid(T).name());
    }
};

}  // namespace morvane
