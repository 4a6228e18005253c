// Modifiers that follow a view's life: appearing and disappearing.

#include "platform/ui/private/elements.h"

namespace morvane::ui::detail {

AppearEl::~AppearEl() {
    if (isAppear || !action) return;
    if (host && !host->tearingDown()) host->afterRender(action);
    else action();  // the window is going away
}

}  // namespace morvane::ui::detail
