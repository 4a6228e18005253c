#include "design/app_icon_image.h"

#include <map>
#include <string>

namespace morvane {

std::shared_ptr<const ui::Bitmap> appIconImage(const AppIcon& icon) {
    if (!icon.data.empty()) return ui::Bitmap::decode(icon.data.data(), icon.data.size());
    if (icon.file.empty()) return nullptr;
    // Main thread only, like every view. Bounded: a catalogue holds a few hundred applications.
    static std::map<std::string, std::shared_ptr<const ui::Bitmap>> cache;
    auto [it, added] = cache.try_emplace(icon.file.string());
    if (added) {
        if (cache.size() > 1024) {
            cache.clear();
            it = cache.try_emplace(icon.file.string()).first;
        }
        it->second = ui::Bitmap::load(icon.file);
    }
    return it->second;
}

}  // namespace morvane
