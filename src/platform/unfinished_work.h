#pragma once

#include <memory>

namespace morvane {

// Work that a shutdown stopped waiting for: a task on a thread of its own that cannot be cut short and may
// take seconds more (the face reader loading its networks on a busy machine). Its owner is kept here, never
// destroyed, so that the work finishes on live objects; the process then ends without running its static
// destructors under that work (main asks `any()`).
namespace UnfinishedWork {

void keep(std::shared_ptr<void> owner);
// Whether anything was kept.
bool any();

}  // namespace UnfinishedWork

}  // namespace morvane
