#include "platform/browser_link/browser_extension_setup.h"

#include "platform/browser_link/extension_identity.h"
#include "platform/browser_link/link_protocol.h"
#include "platform/atomic_file.h"
#include "platform/logger.h"
#include "platform/paths.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace morvane {

namespace fs = std::filesystem;

namespace {

// Far above the few hundred bytes of a manifest Morvane writes.
constexpr std::size_t kLargestManifest = 64 * 1024;

std::mutex gGuideMutex;
BrowserExtensionSetup::Guide gGuide;
fs::path gHostProgram;  // the host program chosen at start-up, under gGuideMutex

// Something of this user's at `path` that `inTheWay` says cannot stand there (a file where a folder goes, a
// link to a folder the user cannot write) is kept beside it as "<name>.moved-aside".
template <typename InTheWay>
void moveAsideIf(const fs::path& path, InTheWay inTheWay) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !inTheWay(st) || !moveAside(path)) return;
    Logger("com.morvane.app", "BrowserLink").error("something stood in the place of " + path.string() + "; it is moved to " +
                                                   path.string() + ".moved-aside");
}

// The folder a manifest goes in, made where it is missing, and opened to its owner again where the user
// took away their own right to write in it.
void makeWritableFolder(const fs::path& folder) {
    moveAsideIf(folder, [](const struct stat& st) { return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode); });
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
}

}  // namespace

BrowserExtensionSetup::Settings BrowserExtensionSetup::Settings::standard() {
    Settings s;
    // MORVANE_HOME (tests) takes the place of the user's home, so that no browser of the user is touched.
    s.home = Paths::home();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    bool ownHome = std::getenv("MORVANE_HOME") != nullptr;
    s.configHome = !ownHome && config && config[0] == '/' ? fs::path(config) : s.home / ".config";
    fs::path bin = Paths::executable().parent_path();
    {
        std::scoped_lock lock(gGuideMutex);
        s.hostProgram = gHostProgram;
    }
    if (s.hostProgram.empty()) s.hostProgram = bin / browser_link::hostProgram;
    s.extensionFolder = bin.parent_path() / "browser-extension";
    std::error_code ec;
    if (!fs::exists(s.extensionFolder, ec)) s.extensionFolder = Paths::resources() / "browser-extension";
    return s;
}

BrowserExtensionSetup::BrowserExtensionSetup(Settings settings) : settings_(std::move(settings)) {}

std::vector<BrowserExtensionSetup::Browser> BrowserExtensionSetup::browsers() const {
    // The user-level native-messaging folders: "NativeMessagingHosts" in each Chromium-family browser's
    // settings folder, "native-messaging-hosts" in Firefox's (as the browsers' documentation gives them).
    struct Place {
        const char* name;
        const char* folder;  // below $XDG_CONFIG_HOME
        std::vector<std::string> ids;
    };
    static const Place chromiumFamily[] = {
        {"Chromium", "chromium", {"chromium.desktop", "chromium-browser.desktop"}},
        {"Google Chrome", "google-chrome", {"google-chrome.desktop", "com.google.Chrome"}},
        {"Google Chrome Beta", "google-chrome-beta", {"google-chrome-beta.desktop"}},
        {"Google Chrome Dev", "google-chrome-unstable", {"google-chrome-unstable.desktop"}},
        {"Google Chrome Canary", "google-chrome-canary", {"google-chrome-canary.desktop"}},
        {"Brave", "BraveSoftware/Brave-Browser", {"brave-browser.desktop", "com.brave.Browser"}},
        {"Brave Beta", "BraveSoftware/Brave-Browser-Beta", {"brave-browser-beta.desktop"}},
        {"Brave Nightly", "BraveSoftware/Brave-Browser-Nightly", {"brave-browser-nightly.desktop"}},
        {"Microsoft Edge", "microsoft-edge", {"microsoft-edge.desktop", "com.microsoft.edgemac"}},
        {"Microsoft Edge Beta", "microsoft-edge-beta", {"microsoft-edge-beta.desktop"}},
        {"Microsoft Edge Dev", "microsoft-edge-dev", {"microsoft-edge-dev.desktop"}},
        {"Vivaldi", "vivaldi", {"vivaldi-stable.desktop"}},
        {"Vivaldi Snapshot", "vivaldi-snapshot", {"vivaldi-snapshot.desktop"}},
        {"Opera", "opera", {"opera.desktop"}},
        {"Opera Beta", "opera-beta", {"opera-beta.desktop"}},
        {"Opera Developer", "opera-developer", {"opera-developer.desktop"}},
    };
    std::vector<Browser> out;
    for (auto& p : chromiumFamily) {
        fs::path folder = settings_.configHome / p.folder;
        out.push_back({p.name, p.ids, folder, folder / "NativeMessagingHosts", false});
    }
    // Firefox keeps its settings in ~/.mozilla, or, started first on a home without that folder (as Firefox
    // ESR 153 is), in $XDG_CONFIG_HOME/mozilla. Either way it reads host manifests in
    // ~/.mozilla/native-messaging-hosts (ESR 153 looks nowhere else in the home), which is made for it; one
    // goes beside its settings in the new folder too, for the builds that read it there.
    const std::vector<std::string> firefox = {"firefox.desktop", "firefox-esr.desktop"};
    const fs::path mozilla = settings_.home / ".mozilla", xdgMozilla = settings_.configHome / "mozilla";
    out.push_back({"Firefox", firefox, mozilla, mozilla / "native-messaging-hosts", true});
    out.push_back({"Firefox", firefox, xdgMozilla, mozilla / "native-messaging-hosts", true});
    out.push_back({"Firefox", firefox, xdgMozilla, xdgMozilla / "native-messaging-hosts", true});
    return out;
}

std::optional<fs::path> BrowserExtensionSetup::manifestFor(const std::string& bundleID) const {
    for (auto& b : browsers())
        if (std::find(b.ids.begin(), b.ids.end(), bundleID) != b.ids.end())
            return b.manifestFolder / (std::string(browser_link::hostName) + ".json");
    return std::nullopt;
}

std::string BrowserExtensionSetup::hostManifest(bool firefox) const {
    nlohmann::ordered_json j;
    j["name"] = browser_link::hostName;
    j["description"] = "Morvane's link to this browser";
    j["path"] = settings_.hostProgram.string();
    j["type"] = "stdio";
    if (firefox) j["allowed_extensions"] = {browser_link::firefoxExtensionID};
    else j["allowed_origins"] = {browser_link::chromiumExtensionOrigin};
    return j.dump(2) + "\n";
}

BrowserExtensionSetup::Guide BrowserExtensionSetup::prepare() const {
    Guide guide;
    guide.chromiumExtension = settings_.extensionFolder / "chromium";
    guide.firefoxExtension = settings_.extensionFolder / "firefox";
    guide.firefoxPackage = settings_.extensionFolder / "morvane-firefox.xpi";
    std::error_code ec;
    if (!settings_.hostProgram.is_absolute() || !fs::is_regular_file(settings_.hostProgram, ec)) {
        guide.problem = "the browser host program is missing (" + settings_.hostProgram.string() + ")";
        return guide;
    }
    for (auto& b : browsers()) {
        if (!fs::is_directory(b.settingsFolder, ec)) continue;
        fs::path file = b.manifestFolder / (std::string(browser_link::hostName) + ".json");
        std::string text = hostManifest(b.firefox);
        // Read as the browser would find it, never waiting on what stands in its place (a FIFO).
        auto now = readWholeFile(file, kLargestManifest);
        bool whole = now.ok() && now.text == text;
        if (!whole) {
            // Removed, edited, or something else in its place (a folder is moved aside): written again, through
            // a temporary file so that a browser never reads half a manifest.
            makeWritableFolder(b.manifestFolder);
            whole = writeFileAtomically(file, text);
            if (!whole) {
                // A link in the folder's place to where the user may not write (a system folder): the folder
                // is made again where the link stood.
                moveAsideIf(b.manifestFolder, [](const struct stat& st) { return S_ISLNK(st.st_mode); });
                makeWritableFolder(b.manifestFolder);
                whole = writeFileAtomically(file, text);
            }
            if (whole && std::ranges::find(guide.written, file) == guide.written.end()) guide.written.push_back(file);
        }
        if (whole && std::ranges::find(guide.preparedBrowsers, b.name) == guide.preparedBrowsers.end())
            guide.preparedBrowsers.push_back(b.name);
    }
    return guide;
}

std::string BrowserExtensionSetup::Guide::text() const {
    std::string t;
    if (!problem.empty()) t += "Browser tabs cannot be read: " + problem + ".\n";
    t += "To let Morvane read and redirect browser tabs, add its extension to each browser you use";
    t += preparedBrowsers.empty() ? " (start the browser once first, then start Morvane again):\n" : ":\n";
    t += "- Chromium, Google Chrome, Brave, Microsoft Edge, Vivaldi and Opera: open the browser's extensions page "
         "(chrome://extensions, brave://extensions, edge://extensions, vivaldi://extensions or "
         "opera://extensions), switch on Developer mode, choose \"Load unpacked\" and pick the folder " +
         chromiumExtension.string() + "\n";
    t += "- Firefox: open about:debugging, choose \"This Firefox\", then \"Load Temporary Add-on...\" and pick " +
         (firefoxExtension / "manifest.json").string() +
         " (Firefox forgets it when it quits). Firefox ESR, Developer Edition and Nightly keep it once "
         "xpinstall.signatures.required is set to false in about:config and " +
         firefoxPackage.string() + " is installed with \"Install Add-on From File...\" in about:addons.\n";
    t += "- Private windows: browsers keep extensions out of them until allowed. In the Chromium family, open the "
         "Details of Morvane on the extensions page and switch on \"Allow in Incognito\" (\"Allow in Private\" in "
         "some browsers); in Firefox, open Morvane in about:addons and set \"Run in Private Windows\" to Allow. "
         "A private window Morvane cannot read counts as a browser without the extension, and so does a profile "
         "without it.\n";
    t += "While a rule closes sites (a lane that lists sites, a Soft Block list, a spent budget, Vesk Porn), a browser "
         "whose tabs Morvane cannot read is quit.";
    if (!preparedBrowsers.empty()) {
        t += " Prepared for: ";
        for (std::size_t i = 0; i < preparedBrowsers.size(); ++i) t += (i ? ", " : "") + preparedBrowsers[i];
        t += ".";
    }
    return t;
}

void BrowserExtensionSetup::prepareAndExplain() {
    Guide guide = BrowserExtensionSetup().prepare();
    Logger("com.morvane.app", "BrowserLink").notice(guide.text());
    std::scoped_lock lock(gGuideMutex);
    gGuide = std::move(guide);
}

void BrowserExtensionSetup::useHostProgram(fs::path program) {
    std::scoped_lock lock(gGuideMutex);
    gHostProgram = std::move(program);
}

const BrowserExtensionSetup::Guide& BrowserExtensionSetup::lastGuide() {
    std::scoped_lock lock(gGuideMutex);
    return gGuide;
}

}  // namespace morvane
