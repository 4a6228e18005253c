#pragma once

#include "model/app_icon.h"
#include "platform/ui/painter.h"

#include <memory>

namespace morvane {

// The image of an application's icon, or null when it cannot be read. Icons read from files are kept,
// so a list of many apps reads each file once.
std::shared_ptr<const ui::Bitmap> appIconImage(const AppIcon& icon);

}  // namespace morvane
