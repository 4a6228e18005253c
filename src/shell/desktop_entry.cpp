/*
 * Installs the program's launcher entry and icon for the user and registers it as the handler of a
 * URL scheme. install gets the entry's text from launcherEntry and writes it if it differs from
 * the file in place. A rewritten entry is what leads on to the desktop's own tools, which need the
 * file on disk first.
 */
#include "shell/desktop_entry.h"

#include "platform/atomic_file.h"
#include "platform/bundle.h"
#include "platform/desktop_entry_text.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "sync/google_sign_in.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace morvane {

namespace fs = std::filesystem;

namespace {

const Logger& desktopEntryLog() {
    static const Logger logger("com.morvane.app", "App");
    return logger;
}

// Takes a letter followed by letters, digits, "+", "-" or ".", so "a1.b" passes while "1a" and an
// empty string do not. This also keeps ";" and line breaks, which would split the MimeType line,
// out of the entry.
bool isUrlScheme(const std::string& s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// The entry and the icon are small. Whatever stands in their place that is not such a file (a FIFO, a link to
// a device, a folder) reads as nothing, at once, and is written over.
constexpr std::size_t kLargestFile = std::size_t(1) << 20;

// Writes only what changed, so a launch that finds everything in place touches nothing. True when written.
bool writeIfChanged(const fs::path& file, const std::string& text) {
    const auto now = readWholeFile(file, kLargestFile);
    if (now.ok() && now.text == text) return false;
    if (now.status == FileRead::Status::unreadable)
        desktopEntryLog().error(file.string() + " cannot be read (" + now.problem + "); it is written again");
    // The error code is not looked at: if the folder cannot be made, the write below fails and is
    // logged.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (writeFileAtomically(file, text, 0644)) return true;
    desktopEntryLog().error("could not write " + file.filename().string());
    // False means unchanged or failed alike; in both cases there is no new entry to announce.
    return false;
}

// The tools are optional: one that is not installed is skipped silently.
void runIfPresent(const char* program, std::vector<std::string> arguments) {
    if (::access(program, X_OK) != 0) return;
    ProcessRequest r;
    r.program = program;
    r.arguments = std::move(arguments);
    r.deadline = 20;
    ProcessRunner::shared().run(r);
}

}  // namespace

std::string DesktopEntry::launcherEntry(const fs::path& program, const std::optional<std::string>& scheme) {
    // One flag governs both places, so "%u" and the MimeType line appear together or not at all.
    bool handlesScheme = scheme && isUrlScheme(*scheme);
    std::string t =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Morvane\n"
        "GenericName=Focus timer\n"
        "Comment=Focus sessions that keep your distractions out\n"
        "Exec=" +
        DesktopEntryText::execValue({program.string()}, handlesScheme ? std::vector<std::string>{"%u"}
                                                                      : std::vector<std::string>{}) +
        "\n"
        "Icon=morvane\n"
        "Terminal=false\n"
        "Categories=Utility;\n"
        "StartupNotify=true\n";
    if (handlesScheme) t += "MimeType=x-scheme-handler/" + *scheme + ";\n";
    return t;
}

std::optional<std::string> DesktopEntry::signInScheme() {
    auto client = Bundle::main().info("VXGoogleClientID");
    return client ? GoogleSignIn::scheme(*client) : std::nullopt;
}

void DesktopEntry::install(const fs::path& program, const fs::path& resources, const std::optional<std::string>& scheme) {
    fs::path data = Paths::userData();
    fs::path applications = data / "applications";
    // Just the entry's result is kept; a new icon alone does not run the tools.
    bool changed = writeIfChanged(applications / fileName, launcherEntry(program, scheme));
    const fs::path iconSource = resources / "morvane.svg";
    if (auto icon = readWholeFile(iconSource, kLargestFile); icon.ok())
        writeIfChanged(data / "icons" / "hicolor" / "scalable" / "apps" / "morvane.svg", icon.text);
    else if (icon.status == FileRead::Status::unreadable)
        desktopEntryLog().error("the icon " + iconSource.string() + " cannot be read (" + icon.problem + "); none is installed");

    const char* privateHome = std::getenv("MORVANE_HOME");
    // An empty MORVANE_HOME counts as unset.
    if (!changed || (privateHome && *privateHome)) return;
    runIfPresent("/usr/bin/update-desktop-database", {applications.string()});
    if (scheme && isUrlScheme(*scheme))
        runIfPresent("/usr/bin/xdg-mime", {"default", fileName, "x-scheme-handler/" + *scheme});
}

}  // namespace morvane
