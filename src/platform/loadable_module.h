#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// Back ends whose libraries the start does without (the face reader's dlib and OpenCV, the sound server's
// client) are built as modules beside the executable and loaded the first time they are needed. A module
// shares only plain structures and interfaces defined in headers with the executable, and is never unloaded.
namespace LoadableModule {

// `fileName` in the executable's folder.
std::filesystem::path besideExecutable(std::string_view fileName);

// The function `entryName` of the module at `path`, loading the module first; null when the module cannot
// be loaded or lacks it, with the reason in `error`.
void* entry(const std::filesystem::path& path, const char* entryName, std::string& error);

}  // namespace LoadableModule

}  // namespace morvane
