#pragma once

// Bindings to single fields of a mission held behind a binding: a write copies the mission, changes the
// field and writes the whole mission back once.

#include "model/schedule_entry.h"
#include "platform/ui/environment.h"

namespace morvane {

template <class T>
ui::Binding<T> entryField(const ui::Binding<ScheduleEntry>& entry, T ScheduleEntryFields::*field) {
    return {[entry, field] { return entry.get().*field; },
            [entry, field](T value) {
                ScheduleEntry copy = entry.get();
                copy.*field = std::move(value);
                entry.set(std::move(copy));
            }};
}

}  // namespace morvane
