#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::x11 {

// One application entry of the XDG desktop-entry folders.
struct DesktopEntry {
    std::string id;  // the desktop-file id: the path below "applications/" with "/" turned into "-"
    std::string name;
    bool noDisplay = false;
    std::string icon;  // the Icon key: an icon name of the theme, or an image file's path
    std::filesystem::path file;
    std::size_t folder = 0;  // which of the index's folders holds it
    // The words of its Exec line (quotes honoured, field codes kept), at most a few dozen.
    std::vector<std::string> exec;
    // It starts its program with nothing but the desktop's field codes (%U, %f ...): the program's own
    // entry, as opposed to one that opens a part of it (its settings, a new window).
    bool plainLaunch = true;
    // It opens a page as an app in a browser (a browser's "install as app" writes such entries): the
    // program it starts is the browser, which stands for itself.
    bool opensPageInBrowser = false;
    // It runs its program inside a terminal (Terminal=true): the program shows in whichever terminal runs
    // it, never in a window of its own.
    bool terminal = false;
    // It is a terminal emulator (its Categories say TerminalEmulator): what runs inside its terminals shows
    // in its windows.
    bool terminalEmulator = false;
};

// The applications of the desktop-entry folders.
class DesktopEntryIndex {
public:
    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS' applications folders (XDG defaults when
    // unset). An id found in an earlier folder hides the same id in later ones.
    static std::vector<std::filesystem::path> standardFolders();

    explicit DesktopEntryIndex(std::vector<std::filesystem::path> folders = standardFolders());

    // Reads the folders again when one of them changed since the last load.
    void refreshIfChanged();
    // The applications as the desktop shows them: an id found in an earlier folder hides the same id in
    // later ones.
    const std::vector<DesktopEntry>& entries() const { return entries_; }
    const DesktopEntry* entry(std::string_view id) const;
    // Every application entry of every folder, those an earlier folder hides included: who a program is
    // does not depend on which folder the user put first (see ProgramIdentities).
    const std::vector<DesktopEntry>& everyEntry() const { return everyEntry_; }
    const std::vector<std::filesystem::path>& folders() const { return folders_; }
    // Grows at every load, so that users of the index know when to forget what they matched.
    std::uint64_t generation() const { return generation_; }

    // The desktop-file id of a file: its path below the first of `folders` that holds it, with "/"
    // turned into "-"; its file name when it lies in none of them.
    static std::string idOf(const std::filesystem::path& file, const std::vector<std::filesystem::path>& folders);
    // The image file of an Icon value: the path itself when it names an existing file, else the
    // largest image of that name in the hicolor theme of `dataFolders` (each holding "icons/"), else
    // one in their "pixmaps" folders.
    static std::optional<std::filesystem::path> iconFile(std::string_view icon,
                                                         const std::vector<std::filesystem::path>& dataFolders);
    // $XDG_DATA_HOME, then each of $XDG_DATA_DIRS (XDG defaults when unset).
    static std::vector<std::filesystem::path> dataFolders();

    // The parsing of one file, public for tests. None unless it is an application entry that is not
    // hidden (deleted). Files larger than `maximumFileSize`, and what is no regular file (a FIFO), are not read.
    static constexpr std::uintmax_t maximumFileSize = 256 * 1024;
    static std::optional<DesktopEntry> parse(const std::filesystem::path& file, std::string id);
    // The words of an Exec line, quotes honoured; and its program: the first word after an "env" prefix
    // and its variable assignments.
    static std::vector<std::string> execWords(std::string_view exec);
    static std::string execProgram(std::string_view exec);

private:
    void load();
    std::vector<std::filesystem::path> folders_;
    std::vector<std::filesystem::file_time_type> stamps_;
    std::vector<DesktopEntry> entries_, everyEntry_;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::size_t, std::less<>> byId_;
};

}  // namespace morvane::x11
