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
    std::filesystem::path program;  // the program the entry starts, resolved through PATH when bare
    // It opens a page as an app in a browser (a browser's "install as app" writes such entries): the
    // program it starts is the browser, which stands for itself.
    bool opensPageInBrowser = false;
};

// The applications of the desktop-entry folders, and the matching of a running program to one of them.
class DesktopEntryIndex {
public:
    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS' applications folders (XDG defaults when
    // unset). An id found in an earlier folder hides the same id in later ones.
    static std::vector<std::filesystem::path> standardFolders();

    explicit DesktopEntryIndex(std::vector<std::filesystem::path> folders = standardFolders());

    // Reads the folders again when one of them changed since the last load.
    void refreshIfChanged();
    const std::vector<DesktopEntry>& entries() const { return entries_; }
    const DesktopEntry* entry(std::string_view id) const;
    // Grows at every load, so that users of the index know when to forget what they matched.
    std::uint64_t generation() const { return generation_; }

    // The entry that started a process, from its executable and its first argument: the same resolved
    // program, else the same program name, else a program in the same application folder (a launcher
    // script beside its binary, as browsers install under /opt). None when nothing fits.
    const DesktopEntry* match(const std::filesystem::path& executable, std::string_view firstArgument) const;
    // The entry of the Snap package a program belongs to, its file lying in "/snap/<snap>/<revision>/":
    // the package's one entry ("<snap>_<app>.desktop"). None when the program lies elsewhere or the
    // package has no entry or several.
    const DesktopEntry* snapEntry(const std::filesystem::path& executable) const;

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
    // hidden (deleted). Files larger than `maximumFileSize` are not read.
    static constexpr std::uintmax_t maximumFileSize = 256 * 1024;
    static std::optional<DesktopEntry> parse(const std::filesystem::path& file, std::string id);
    // The program of an Exec line: its first word (quotes honoured), after an "env" prefix and its
    // variable assignments.
    static std::string execProgram(std::string_view exec);

private:
    void load();
    std::vector<std::filesystem::path> folders_;
    std::vector<std::filesystem::file_time_type> stamps_;
    std::vector<DesktopEntry> entries_;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::size_t, std::less<>> byId_;
    std::map<std::string, std::size_t, std::less<>> byResolved_, byName_, byFolder_;
    std::map<std::string, std::vector<std::size_t>, std::less<>> bySnap_;  // entries by "<snap>" of "<snap>_<app>.desktop"
};

}  // namespace morvane::x11
