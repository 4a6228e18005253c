/*
 * Keeps one signal per notice name, created by the first subscription, and emits a posted notice
 * to its name's signal, then to the one under the empty name.
 */
#include "platform/notification_center.h"

#include "platform/shared_instances.h"

namespace morvane {

NotificationCenter& NotificationCenter::defaultCenter() { return SharedInstances::get<NotificationCenter>(); }

Signal<const Notice&>& NotificationCenter::signal(const std::string& name) {
    auto& s = signals_[name];
    if (!s) s = std::make_unique<Signal<const Notice&>>();
    return *s;
}

Subscription NotificationCenter::addObserver(const std::string& name, std::function<void(const Notice&)> observer) {
    return signal(name).subscribe(std::move(observer));
}

void NotificationCenter::post(const std::string& name, std::any payload) {
    Notice notice{name, std::move(payload)};
    // An empty name is skipped here, or its observers would get the notice twice.
    if (auto it = signals_.find(name); it != signals_.end() && !name.empty()) it->second->emit(notice);
    if (auto it = signals_.find(""); it != signals_.end()) it->second->emit(notice);
}

}  // namespace morvane
