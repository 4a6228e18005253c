/*
 * Finds the application entries of the desktop-entry folders, parses them into records and answers
 * lookups by id, with helpers for data folders, icon files and Exec lines. Construction runs
 * load(), which scans the folders in order, hands each .desktop file to parse() and fills two
 * lists: one with the first holder of an id, one that also keeps the hidden duplicates. Folder
 * order decides precedence, so the folder list comes with the user's own folder first.
 * refreshIfChanged() compares the folder times recorded by load() and runs it again on a
 * difference, which replaces both lists and the id map together.
 */
#include "platform/x11/desktop_entries.h"

#include "platform/whole_file.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <set>

namespace morvane::x11 {

namespace fs = std::filesystem;

namespace {

// Splits at colons and drops empty parts, so "/a::/b:" gives "/a" and "/b". A null pointer, as
// getenv returns for an unset variable, gives an empty list, which lets dataFolders() fall back to
// its defaults.
std::vector<std::string> splitPath(const char* text) {
    std::vector<std::string> parts;
    if (!text) return parts;
    std::string s(text), part;
    for (char ch : s) {
        if (ch == ':') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += ch;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Returns a view into the caller's text, so that text must outlive the result. Dropping '\r' lets
// files with CRLF line ends parse like the others.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool isTrue(std::string_view v) { return v == "true" || v == "1"; }

// A string value with its escapes (\s, \n, \t, \r, \\) read; line breaks and other control
// characters become spaces, so that a name is always one line.
std::string unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char ch = v[i];
        // A backslash that ends the value has nothing to escape and stays as it is. An unknown
        // escape yields the character after the backslash.
        if (ch == '\\' && i + 1 < v.size()) {
            char next = v[++i];
            ch = (next == 's' || next == 'n' || next == 't' || next == 'r') ? ' ' : next;
        }
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
        out += ch;
    }
    return out;
}

}  // namespace

std::vector<fs::path> DesktopEntryIndex::dataFolders() {
    std::vector<fs::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The user's folder is pushed before the system ones because position is precedence, for ids
    // in load() and for images in iconFile(). With neither variable set, the list holds system
    // folders only.
    if (dataHome && *dataHome) folders.push_back(fs::path(dataHome));
    else if (home && *home) folders.push_back(fs::path(home) / ".local/share");
    auto dirs = splitPath(std::getenv("XDG_DATA_DIRS"));
    if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
    for (auto& d : dirs) folders.push_back(fs::path(d));
    return folders;
}

std::vector<fs::path> DesktopEntryIndex::standardFolders() {
    std::vector<fs::path> folders;
    for (auto& d : dataFolders()) folders.push_back(d / "applications");
    return folders;
}

std::string DesktopEntryIndex::idOf(const fs::path& file, const std::vector<fs::path>& folders) {
    fs::path normal = file.lexically_normal();
    for (auto& folder : folders) {
        // The comparison works on the text of the paths and resolves no links. An empty result
        // means that no relative path exists, a leading ".." that the file lies outside this
        // folder. For a folder /usr/share/applications, the file kde/foo.desktop below it gets the
        // id "kde-foo.desktop".
        fs::path rel = normal.lexically_relative(folder.lexically_normal());
        if (rel.empty() || *rel.begin() == "..") continue;
        std::string id = rel.generic_string();
        std::replace(id.begin(), id.end(), '/', '-');
        return id;
    }
    return normal.filename().string();
}

std::optional<fs::path> DesktopEntryIndex::iconFile(std::string_view icon, const std::vector<fs::path>& dataFolders) {
    if (icon.empty() || icon.size() > 4096) return std::nullopt;
    std::error_code ec;
    if (icon.front() == '/') {
        fs::path p(icon);
        if (fs::is_regular_file(p, ec)) return p;
        return std::nullopt;
    }
    // A name, never a path: anything that could climb out of the icon folders is no icon.
    if (icon.find('/') != std::string_view::npos || icon == "." || icon == "..") return std::nullopt;
    static const char* sizes[] = {"scalable", "512x512", "256x256", "192x192", "128x128", "96x96",
                                  "64x64",    "48x48",   "32x32",   "24x24",   "22x22",   "16x16"};
    static const char* extensions[] = {".png", ".svg", ".xpm"};
    std::string name(icon);
    // One data folder is searched through all its sizes before the next is tried, so a 16x16 image
    // in an earlier folder wins over a scalable one in a later folder.
    for (auto& base : dataFolders) {
        for (auto* size : sizes)
            for (auto* ext : extensions) {
                fs::path p = base / "icons/hicolor" / size / "apps" / (name + ext);
                if (fs::is_regular_file(p, ec)) return p;
            }
    }
    for (auto& base : dataFolders) {
        // A value written with its extension names a file of the pixmaps folders.
        fs::path plain = base / "pixmaps" / name;
        // A dotted icon name such as "org.example.App" also counts as having an extension; the
        // file check then fails unless such a file exists, and the known extensions are appended
        // below.
        if (plain.has_extension() && fs::is_regular_file(plain, ec)) return plain;
        for (auto* ext : extensions) {
            fs::path p = base / "pixmaps" / (name + ext);
            if (fs::is_regular_file(p, ec)) return p;
        }
    }
    return std::nullopt;
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> folders) : folders_(std::move(folders)) { load(); }

void DesktopEntryIndex::refreshIfChanged() {
    // stamps_ has one element per folder, since load() sizes it and the constructor has already
    // run it. The first difference is enough, because load() reads all folders again.
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        std::error_code ec;
        auto stamp = fs::last_write_time(folders_[i], ec);
        // load() stores the same default value for a folder it cannot read, so one that stays
        // missing causes no reload, while one that appears later does.
        if (ec) stamp = {};
        if (stamp != stamps_[i]) {
            load();
            return;
        }
    }
}

std::vector<std::string> DesktopEntryIndex::execWords(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char ch = exec[i];
        if (quoted) {
            if (ch == '\\' && i + 1 < exec.size()) word += exec[++i];
            else if (ch == '"') quoted = false;
            else word += ch;
        } else if (ch == '"') {
            // An opening quote already starts a word, so that "" becomes an empty word instead of
            // vanishing. Quotes may also open in the middle of a word: a"b c"d is the single word
            // ab cd.
            quoted = inWord = true;
        } else if (ch == ' ' || ch == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += ch;
            inWord = true;
        }
        // Stops once 33 words are stored, which bounds the work on an overlong line; the check
        // after the loop then adds no further word.
        if (words.size() > 32) break;
    }
    if (inWord && words.size() <= 32) words.push_back(word);
    return words;
}

std::string DesktopEntryIndex::execProgram(std::string_view exec) {
    auto words = execWords(exec);
    std::size_t i = 0;
    // Compares the file name alone, so "/usr/bin/env" is recognised as well. From "env LANG=C
    // viewer %U" the result is "viewer"; when no word is left, it is empty.
    if (i < words.size() && fs::path(words[i]).filename() == "env") {
        ++i;
        while (i < words.size() && (words[i].find('=') != std::string::npos || words[i].starts_with("-"))) ++i;
    }
    return i < words.size() ? words[i] : std::string();
}

std::optional<DesktopEntry> DesktopEntryIndex::parse(const fs::path& file, std::string id) {
    // An entry is read through the links that lead to it, as desktops read it; whatever else stands in its
    // place (a FIFO named x.desktop, a link to a device) is no entry, and is never waited on.
    const auto read = readWholeFile(file, maximumFileSize);
    if (!read.ok()) return std::nullopt;
    std::istringstream in(read.text);
    std::string line;
    bool inMain = false, mainSeen = false;
    std::string type, name, exec, tryExec, icon;
    bool noDisplay = false, hidden = false, terminal = false, terminalEmulator = false;
    while (std::getline(in, line)) {
        std::string_view l = trim(line);
        if (l.empty() || l.front() == '#') continue;
        if (l.front() == '[') {
            // Only the first group counts as the entry's own; a repeated one is ignored.
            inMain = l == "[Desktop Entry]" && !mainSeen;
            mainSeen = mainSeen || inMain;
            continue;
        }
        if (!inMain) continue;
        // Splits at the first '=' only, so "Exec=env A=1 viewer" keeps "env A=1 viewer" as its
        // value.
        auto eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(l.substr(0, eq)), value = trim(l.substr(eq + 1));
        // Keys must match exactly, so a translated "Name[de]" is passed over and the plain Name is
        // used. When a key is repeated, the last one counts. Categories is wrapped in semicolons
        // so that TerminalEmulator matches only as a whole item, also at either end of the list.
        if (key == "Type") type = value;
        else if (key == "Name") name = unescape(value);
        else if (key == "Icon") icon = unescape(value);
        else if (key == "Exec") exec = value;
        else if (key == "TryExec") tryExec = value;
        else if (key == "NoDisplay") noDisplay = isTrue(value);
        else if (key == "Hidden") hidden = isTrue(value);
        else if (key == "Terminal") terminal = isTrue(value);
        else if (key == "Categories") terminalEmulator = (";" + std::string(value) + ";").find(";TerminalEmulator;") != std::string::npos;
    }
    if (type != "Application" || hidden) return std::nullopt;
    DesktopEntry e;
    e.id = std::move(id);
    // Reads e.id, not the parameter, which was moved from just above.
    e.name = name.empty() ? e.id : name;
    e.noDisplay = noDisplay;
    e.terminal = terminal;
    e.terminalEmulator = terminalEmulator;
    e.icon = std::move(icon);
    e.file = file;
    e.exec = execWords(exec);
    if (e.exec.empty() && !tryExec.empty()) e.exec = {tryExec};
    // Starts after the program word. "viewer %U" stays a plain launch, while "viewer --settings"
    // does not, because a word other than a two-character field code follows.
    for (std::size_t i = 1; i < e.exec.size(); ++i)
        if (!(e.exec[i].size() == 2 && e.exec[i][0] == '%')) e.plainLaunch = false;
    e.opensPageInBrowser = exec.find(" --app-id=") != std::string::npos || exec.find(" --app=") != std::string::npos;
    return e;
}

void DesktopEntryIndex::load() {
    ++generation_;
    entries_.clear();
    everyEntry_.clear();
    byId_.clear();
    stamps_.assign(folders_.size(), {});
    std::set<std::string> seen;  // ids already taken by an earlier folder, hidden entries included
    for (std::size_t f = 0; f < folders_.size(); ++f) {
        std::error_code ec;
        // The time is taken before the folder is read, so a change during the scan leaves an older
        // stamp behind and the next refreshIfChanged() sees it.
        stamps_[f] = fs::last_write_time(folders_[f], ec);
        if (ec) {
            stamps_[f] = {};
            continue;
        }
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(folders_[f], fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
        }
        // Directory order is unspecified, and two files of one folder can share an id:
        // "kde/foo.desktop" and "kde-foo.desktop" both become "kde-foo.desktop". Sorting makes the
        // same one win at each load.
        std::sort(files.begin(), files.end());
        for (auto& file : files) {
            // By the names in the folder, never by where a link among them leads: an entry that is a link to a
            // file kept elsewhere has the id of its own name, as desktops give it.
            std::string id = file.lexically_relative(folders_[f]).generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            // The id is claimed before parsing, so a file that yields no entry, such as one with
            // Hidden=true, still keeps the same id of later folders out of entries_. Those later
            // ones do reach everyEntry_.
            const bool shown = seen.insert(id).second;
            auto e = parse(file, id);
            if (!e) continue;
            e->folder = f;
            everyEntry_.push_back(*e);
            if (!shown) continue;
            // Stores the position the entry is about to take, so this must precede the push_back,
            // which also moves the id away. Positions stay valid while the vector grows, where
            // pointers would not.
            byId_.emplace(e->id, entries_.size());
            entries_.push_back(std::move(*e));
        }
    }
}

// The pointer leads into entries_ and is valid only until the next load(), which
// refreshIfChanged() may trigger. An unknown id gives null.
const DesktopEntry* DesktopEntryIndex::entry(std::string_view id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &entries_[it->second];
}

}  // namespace morvane::x11
