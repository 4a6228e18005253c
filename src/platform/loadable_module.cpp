/*
 * Finds modules next to the executable and looks up functions in them by name.
 */
#include "platform/loadable_module.h"

#include "platform/paths.h"

#include <dlfcn.h>

namespace morvane::LoadableModule {

std::filesystem::path besideExecutable(std::string_view fileName) {
    return Paths::executable().parent_path() / fileName;
}

void* entry(const std::filesystem::path& path, const char* entryName, std::string& error) {
    // RTLD_NOW resolves the module's undefined symbols here, so a missing function fails the load
    // instead of a later call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : "cannot load " + path.string();
        return nullptr;
    }
    void* function = ::dlsym(handle, entryName);
    if (!function) error = path.string() + " has no entry " + entryName;
    return function;
}

}  // namespace morvane::LoadableModule
