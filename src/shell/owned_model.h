#pragma once

#include "platform/ui/environment.h"

#include <memory>
#include <string_view>

namespace morvane {

// A model object that a view owns for as long as it keeps its identity: made on the first render, kept
// across re-renders, dropped with the view. Making it does not re-run the view.
template <class T>
std::shared_ptr<T> ownedModel(ui::Environment& env, std::string_view key) {
    struct Holder {
        mutable std::shared_ptr<T> object;
    };
    const Holder& holder = env.state<Holder>(key).get();
    if (!holder.object) holder.object = std::make_shared<T>();
    return holder.object;
}

}  // namespace morvane
