#include "platform/browser_builds.h"

#include "platform/whole_file.h"

#include <sstream>
#include <string_view>
#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

namespace {

bool buildHasFile(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The application name a Gecko build gives in its application.ini ("Name=Firefox"); none when the file cannot
// be read whole (a copied build's folder is the user's: never waited on, whatever stands there).
std::string geckoName(const fs::path& ini) {
    std::istringstream in(readWholeFile(ini, 64 * 1024).text);
    bool app = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) app = line == "[App]";
        else if (app && line.starts_with("Name=")) return line.substr(5);
    }
    return {};
}

}  // namespace

std::optional<BrowserBuilds::Family> BrowserBuilds::familyOf(const fs::path& executable) {
    if (executable.empty()) return std::nullopt;
    const fs::path folder = executable.parent_path();
    if (buildHasFile(folder / "icudtl.dat") && (buildHasFile(folder / "resources.pak") || buildHasFile(folder / "chrome_100_percent.pak"))) {
        // An application on Electron keeps its own code beside the engine's files.
        for (std::string_view own : {"resources/app.asar", "resources/default_app.asar", "resources/app"})
            if (buildHasFile(folder / own)) return std::nullopt;
        return Family::chromium;
    }
    if (buildHasFile(folder / "omni.ja") && buildHasFile(folder / "application.ini")) {
        std::string name = geckoName(folder / "application.ini");
        if (name == "Thunderbird" || name == "Betterbird") return std::nullopt;
        return Family::firefox;
    }
    return std::nullopt;
}

std::string BrowserBuilds::familyName(Family family) { return family == Family::chromium ? "Chromium" : "Firefox"; }

std::string BrowserBuilds::standInID(Family family) {
    return family == Family::chromium ? "chromium.desktop" : "firefox.desktop";
}

}  // namespace morvane
