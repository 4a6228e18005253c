#include "platform/x11/program_identities.h"

#include "platform/browser_builds.h"
#include "platform/instance_lock.h"
#include "platform/process_ids.h"
#include "platform/whole_file.h"
#include "platform/x11/process_control.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cctype>
#include <tuple>
#include <vector>

namespace morvane::x11 {

namespace fs = std::filesystem;

namespace {

// Whether a process's /proc status shows real, effective and saved user or group ids that differ, as a
// set-user- or set-group-id program has them (the status is readable by anyone, whatever the process hides).
// Unreadable: taken as changed, the stricter reading.
bool runsWithOtherIds(const fs::path& status) {
    auto ids = processIds(status);
    if (!ids) return true;
    auto changed = [](const std::array<unsigned long, 4>& id) { return id[0] != id[1] || id[0] != id[2]; };
    return changed(ids->user) || changed(ids->group);
}

// Folders that hold many unrelated programs (those searched for a bare name among them): a program there
// says nothing about its neighbours.
bool isSharedProgramFolder(const fs::path& folder, const std::vector<fs::path>& searched) {
    static const std::set<std::string, std::less<>> shared = {"/usr/libexec", "/usr/lib", "/usr/lib64", "/opt"};
    // The multiarch library folders (/usr/lib/x86_64-linux-gnu) are as mixed.
    const bool multiarch = folder.parent_path() == "/usr/lib" && folder.filename().string().find("-linux-") != std::string::npos;
    return folder.empty() || multiarch || shared.contains(folder.string()) ||
           std::find(searched.begin(), searched.end(), folder) != searched.end();
}

// Programs that start another program named in their arguments: an entry that runs one says nothing
// about the processes running it (the interpreters are read for their script instead).
bool isLauncherProgram(std::string_view name) {
    static const std::set<std::string, std::less<>> launchers = {
        "env", "flatpak", "snap", "xdg-open", "gtk-launch", "gio", "exo-open", "kioclient5", "kde-open5",
        "wine", "java", "sudo", "pkexec", "nice", "ionice", "setsid", "nohup", "taskset", "firejail", "bwrap"};
    return launchers.contains(name);
}

// Programs that set up and serve a sandbox: they run inside an application's scope but are not it.
bool isSandboxMachinery(const std::string& program) {
    return program == "bwrap" || program == "flatpak" || program == "xdg-dbus-proxy" || program == "flatpak-bwrap";
}

// `name` is `stem` followed by a version ("python3.11", "perl5.36.0") or nothing.
bool versioned(std::string_view name, std::string_view stem) {
    if (!name.starts_with(stem)) return false;
    for (char ch : name.substr(stem.size()))
        if (!(ch >= '0' && ch <= '9') && ch != '.') return false;
    return true;
}

// How an interpreter reads its words before its script. Every option it knows is named, so that a word it
// does not know (an option of a newer version, a spelling it reads otherwise) leaves the script unknown
// rather than taking the next word for it:
// - `flags`: single letters that stand alone and may be clustered ("-Es");
// - `valued`: letters whose value is the rest of the word or, when nothing follows, the next word;
// - `attached`: letters whose value, if any, is the rest of the word only ("-0777", "-i.bak");
// - `code`: letters that give the code itself (inline, or from standard input);
// - `script`: letters whose value names the script;
// - the long options alike, spelled whole ("--norc"); a long option written "--name=value" is `valuedLong`'s;
// - `plus`: "+o" and its kind are options too (the shells); elsewhere "+x.py" is a file's name.
struct InterpreterRules {
    std::string_view flags, valued, attached, code, script;
    std::set<std::string, std::less<>> flagLong, valuedLong, codeLong;
    bool plus = false;
};

const InterpreterRules* rulesOf(std::string_view name) {
    static const InterpreterRules python{"bBdEhiIOPqRsSuvVx", "WXQ", "", "cm", "", {"--help", "--version", "--help-env", "--help-xoptions", "--help-all"},
                                         {"--check-hash-based-pycs"}, {}};
    // -S looks the script up through PATH, which this process cannot see: not named, so the script is unknown.
    static const InterpreterRules perl{"acfhnpstTuUvwWX", "IMm", "0CdDilxF", "eE", "", {"--help", "--version"}, {}, {}};
    static const InterpreterRules ruby{"acdhlnpsvwy", "ICEr", "0FKTWx", "e", "", {"--help", "--version", "--verbose", "--copyright"},
                                       {}, {}};
    static const InterpreterRules node{"ci", "rC", "", "ep", "", {"--check", "--interactive", "--no-warnings", "--no-deprecation",
                                       "--trace-warnings", "--trace-deprecation", "--expose-gc", "--preserve-symlinks",
                                       "--preserve-symlinks-main", "--enable-source-maps"},
                                       {"--require", "--import", "--loader", "--experimental-loader", "--title", "--conditions",
                                        "--input-type", "--stack-size", "--max-old-space-size"},
                                       {"--eval", "--print"}};
    static const InterpreterRules gjs{"", "I", "", "c", "m", {"--help", "--version"}, {"--coverage-prefix", "--coverage-output",
                                      "--profile", "--js-version"}, {"--command"}};
    static const InterpreterRules lua{"iEvW", "l", "", "e", "", {}, {}, {}};
    static const InterpreterRules shell{"abefhiklmnprtuvxBCEHPT", "oO", "", "cs", "", {"--norc", "--noprofile", "--posix", "--login",
                                        "--noediting", "--verbose", "--restricted", "--debugger", "--help", "--version",
                                        "--no-rcs", "--no-globalrcs"},
                                        {"--rcfile", "--init-file"}, {}, true};
    static const InterpreterRules tcl{};  // read by tclScriptOf
    if (versioned(name, "python")) return &python;
    if (versioned(name, "perl")) return &perl;
    if (versioned(name, "ruby")) return &ruby;
    if (name == "node" || name == "nodejs") return &node;
    if (name == "gjs" || name == "gjs-console") return &gjs;
    if (versioned(name, "lua")) return &lua;
    if (versioned(name, "tclsh") || versioned(name, "wish")) return &tcl;
    if (name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh" || name == "mksh" ||
        name == "ksh93")
        return &shell;
    return nullptr;
}

bool isTcl(std::string_view name) { return versioned(name, "tclsh") || versioned(name, "wish"); }

// Tcl's shells take a script only as their first word, or as the third after "-encoding name"; a first word
// that is an option (wish's -name, -display ...) leaves them reading commands from standard input.
std::optional<std::string> tclScriptOf(const std::vector<std::string>& words) {
    std::size_t at = 1;
    if (words.size() > 3 && words[1] == "-encoding") at = 3;
    if (at < words.size() && !words[at].empty() && words[at].front() != '-') return words[at];
    return std::nullopt;
}

// The word at the start of `text` as a shell would read it, quotes removed; `$` references expanded from
// `values` (plain "$NAME", "${NAME}", and "${NAME-default}" and its kind). None when it holds anything else
// (a command's output, a reference to nothing known), which a script's text cannot settle.
std::optional<std::string> shellWord(std::string_view text, std::size_t& at, const std::map<std::string, std::string>& values) {
    std::string out;
    char quote = 0;
    bool any = false;
    auto isName = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    while (at < text.size()) {
        const char ch = text[at];
        if (!quote && (ch == ' ' || ch == '\t' || ch == ';' || ch == '&' || ch == '|' || ch == '\n' || ch == ')' || ch == '<' || ch == '>'))
            break;
        any = true;
        if (quote != '\'' && (ch == '"' || ch == '\'') && !quote) {
            quote = ch;
            ++at;
            continue;
        }
        if (quote && ch == quote) {
            quote = 0;
            ++at;
            continue;
        }
        if (ch == '`' || (ch == '\\' && quote != '\'')) return std::nullopt;
        if (ch == '$' && quote != '\'') {
            ++at;
            std::string name, fallback;
            bool hasFallback = false;
            if (at < text.size() && text[at] == '{') {
                auto close = text.find('}', at);
                if (close == std::string_view::npos) return std::nullopt;
                std::string_view inner = text.substr(at + 1, close - at - 1);
                std::size_t n = 0;
                while (n < inner.size() && isName(inner[n])) ++n;
                name = std::string(inner.substr(0, n));
                std::string_view rest = inner.substr(n);
                if (rest.starts_with(":")) rest.remove_prefix(1);
                if (!rest.empty()) {
                    if (rest.front() != '-' && rest.front() != '=') return std::nullopt;
                    hasFallback = true;
                    fallback = std::string(rest.substr(1));
                    if (fallback.find_first_of("$`\\\"'") != std::string::npos) return std::nullopt;
                }
                at = close + 1;
            } else {
                while (at < text.size() && isName(text[at])) name += text[at++];
            }
            if (name.empty()) return std::nullopt;
            if (auto it = values.find(name); it != values.end()) out += it->second;
            else if (hasFallback) out += fallback;
            else return std::nullopt;
            continue;
        }
        out += ch;
        ++at;
    }
    if (quote || !any) return std::nullopt;
    return out;
}

// The programs a launcher script of the shell's hands itself over to ("exec PROGRAM ..."), as its text
// says with the values it gives its variables (or their defaults). Only words its text settles count.
std::vector<std::string> execTargetsOf(std::string_view script) {
    std::map<std::string, std::string> values;
    auto isName = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    // Defaults given as ": ${NAME=value}" (or ":=") wherever they stand, unless the script assigns the name.
    for (std::size_t at = script.find("${"); at != std::string_view::npos; at = script.find("${", at + 2)) {
        std::size_t n = at + 2;
        while (n < script.size() && isName(script[n])) ++n;
        std::string name(script.substr(at + 2, n - at - 2));
        if (n < script.size() && script[n] == ':') ++n;
        if (name.empty() || n >= script.size() || script[n] != '=') continue;
        auto close = script.find('}', n);
        if (close == std::string_view::npos) continue;
        std::string value(script.substr(n + 1, close - n - 1));
        if (value.find_first_of("$`\\\"' ") == std::string::npos) values.emplace(name, value);
    }
    std::vector<std::string> targets;
    std::size_t lineStart = 0;
    while (lineStart < script.size()) {
        std::size_t lineEnd = script.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = script.size();
        std::string_view line = script.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string_view::npos || line[at] == '#') continue;
        // An assignment of a settled value: NAME=value
        std::size_t n = at;
        while (n < line.size() && isName(line[n])) ++n;
        if (n > at && n < line.size() && line[n] == '=' && !std::isdigit(static_cast<unsigned char>(line[at]))) {
            std::size_t v = n + 1;
            auto value = shellWord(line, v, values);
            if (value && (v >= line.size() || line.find_first_not_of(" \t", v) == std::string_view::npos ||
                          line[line.find_first_not_of(" \t", v)] == '#' || line[line.find_first_not_of(" \t", v)] == ';'))
                values[std::string(line.substr(at, n - at))] = *value;
        }
        // Every "exec" that starts a command on the line.
        for (std::size_t e = line.find("exec"); e != std::string_view::npos; e = line.find("exec", e + 4)) {
            const bool starts = e == 0 || std::string_view(" \t;&|(").find(line[e - 1]) != std::string_view::npos;
            if (!starts || e + 4 >= line.size() || (line[e + 4] != ' ' && line[e + 4] != '\t')) continue;
            std::size_t w = e + 4;
            for (;;) {
                w = line.find_first_not_of(" \t", w);
                if (w == std::string_view::npos) break;
                auto word = shellWord(line, w, values);
                if (!word) break;
                if (*word == "-a") {  // exec -a NAME: the name it is given
                    w = line.find_first_not_of(" \t", w);
                    if (w == std::string_view::npos || !shellWord(line, w, values)) break;
                    continue;
                }
                if (word->starts_with("-") || word->find('=') != std::string::npos) continue;  // its options, an environment
                targets.push_back(*word);
                break;
            }
        }
    }
    return targets;
}

// Whether two ELF programs are loaded from the same bytes: the same loadable segments, each holding the same
// content. A file that cannot be read as one is the same as nothing.
bool sameLoadedCode(const fs::path& a, const fs::path& b) {
    struct Image {
        OpenedFile file;
        std::vector<Elf64_Phdr> loads;
    };
    auto open = [](const fs::path& path, Image& image) {
        image.file = OpenedFile::open(path);
        Elf64_Ehdr header{};
        if (!image.file.ok() || !image.file.readAt(0, &header, sizeof header) ||
            std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
            header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 256)
            return false;
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr segment{};
            if (!image.file.readAt(header.e_phoff + i * sizeof segment, &segment, sizeof segment)) return false;
            if (segment.p_type == PT_LOAD) image.loads.push_back(segment);
        }
        return !image.loads.empty();
    };
    Image x, y;
    if (!open(a, x) || !open(b, y) || x.loads.size() != y.loads.size()) return false;
    std::array<char, 1 << 16> bx{}, by{};
    for (std::size_t i = 0; i < x.loads.size(); ++i) {
        const Elf64_Phdr &sx = x.loads[i], &sy = y.loads[i];
        if (sx.p_vaddr != sy.p_vaddr || sx.p_filesz != sy.p_filesz || sx.p_memsz != sy.p_memsz || sx.p_flags != sy.p_flags)
            return false;
        for (std::uint64_t done = 0; done < sx.p_filesz;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sx.p_filesz - done, bx.size()));
            if (!x.file.readAt(sx.p_offset + done, bx.data(), n) || !y.file.readAt(sy.p_offset + done, by.data(), n) ||
                std::memcmp(bx.data(), by.data(), n) != 0)
                return false;
            done += n;
        }
    }
    return true;
}

// The system's dynamic loader, which runs the program its words name ("ld-linux-x86-64.so.2 /usr/bin/x").
bool isDynamicLoader(std::string_view name) {
    return name == "ld.so" || ((name.starts_with("ld-") || name.starts_with("ld64")) && name.find(".so") != std::string_view::npos);
}

// Which of the loader's words names the program it runs: the first after its options; none when a word is
// no option it has, or nothing is run.
std::optional<std::size_t> loadedProgramOf(const std::vector<std::string>& words) {
    static const std::set<std::string, std::less<>> flags = {"--list", "--verify", "--inhibit-cache"};
    static const std::set<std::string, std::less<>> valued = {"--library-path", "--inhibit-rpath", "--audit", "--preload",
                                                              "--argv0", "--glibc-hwcaps-prepend", "--glibc-hwcaps-mask"};
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty()) return std::nullopt;
        if (w == "--") return i + 1 < words.size() ? std::optional(i + 1) : std::nullopt;
        if (!w.starts_with("-")) return i;
        if (valued.contains(w)) ++i;
        else if (!flags.contains(w)) return std::nullopt;
    }
    return std::nullopt;
}

// Whether a process's memory (its /proc maps text) holds code of `file`.
bool mapsFile(const fs::path& maps, const fs::path& file) {
    struct stat st {};
    auto text = readSmallFile(maps, 1 << 22);
    if (!text || ::stat(file.c_str(), &st) != 0) return false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long long inode = 0;
        if (!(fields >> range >> perms >> offset >> device >> inode) || perms.size() < 3 || perms[2] != 'x') continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(device.c_str(), "%x:%x", &major, &minor) != 2) continue;
        if (inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev)) return true;
    }
    return false;
}

// The size of a process's program code in pages, from its /proc statm (readable whatever it hides).
std::optional<std::string> codePages(const fs::path& statm) {
    auto text = readSmallFile(statm, 256);
    if (!text) return std::nullopt;
    std::istringstream fields(*text);
    std::string size, resident, shared, code;
    if (!(fields >> size >> resident >> shared >> code) || code == "0") return std::nullopt;
    return code;
}

std::string withoutDeletedMark(std::string text) {
    static const std::string deleted = " (deleted)";  // an updated program still running from the old file
    if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return text;
}

std::vector<std::string> searchFoldersOf(const char* text) {
    std::vector<std::string> parts;
    if (!text) return parts;
    std::string part;
    for (const char* p = text;; ++p) {
        if (*p == ':' || *p == '\0') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
            if (*p == '\0') break;
        } else {
            part += *p;
        }
    }
    return parts;
}

}  // namespace

std::optional<FileKey> FileKey::of(const fs::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileKey k;
    k.device = st.st_dev;
    k.inode = st.st_ino;
    k.size = static_cast<std::uint64_t>(st.st_size);
    k.modified = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    k.changed = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return k;
}

ProgramIdentities::ProgramIdentities() : ProgramIdentities(Settings{}) {}

ProgramIdentities::ProgramIdentities(Settings settings)
    : settings_(std::move(settings)), entries_(settings_.applicationFolders) {
    index();
}

bool ProgramIdentities::refreshIfChanged() {
    entries_.refreshIfChanged();
    if (entries_.generation() == indexed_) return false;
    index();
    return true;
}

bool ProgramIdentities::underSystemControl(const fs::path& path) const {
    if (settings_.underSystemControl) return settings_.underSystemControl(path);
    auto owned = [this](const struct stat& st) {
        return st.st_uid == settings_.systemOwner && !(st.st_mode & (S_IWGRP | S_IWOTH));
    };
    struct stat st {};
    if (path.empty() || !path.is_absolute() || ::stat(path.c_str(), &st) != 0 || !owned(st)) return false;
    for (fs::path dir = path.parent_path();; dir = dir.parent_path()) {
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !owned(st)) return false;
        if (dir == dir.parent_path()) return true;
    }
}

// `running` reaches the file the process runs whatever namespace it sees; `named` is the path it shows. A
// copy is another file; a file mounted over a path in a namespace of the user's own is not the file that
// path names here; a hard link to a file of another owner cannot be made. A program in a Flatpak sandbox
// names a path inside it ("/app/..."): it is the system's when it is that application's file in a
// system-wide installation.
bool ProgramIdentities::isSystemFile(const fs::path& running, const fs::path& named,
                                     const std::optional<std::string>& sandbox) const {
    auto file = FileKey::of(running);
    if (!file || named.empty() || !named.is_absolute()) return false;
    auto sameUnderSystem = [&](const fs::path& path) {
        auto here = FileKey::of(path);
        return here && here->sameFile(*file) && underSystemControl(path);
    };
    if (sandbox) {
        const fs::path inside = named.lexically_normal();
        auto part = inside.begin();
        if (part == inside.end() || *part != "/" || ++part == inside.end() || *part != "app") return false;
        fs::path relative;
        for (++part; part != inside.end(); ++part) relative /= *part;
        for (const fs::path& installation : settings_.flatpakInstallations)
            if (sameUnderSystem(installation / "app" / *sandbox / "current" / "active" / "files" / relative)) return true;
        return false;
    }
    return sameUnderSystem(named.lexically_normal());
}

bool ProgramIdentities::isInterpreter(std::string_view programName) { return rulesOf(programName) != nullptr; }

std::optional<std::string> ProgramIdentities::scriptOf(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    const std::string name = fs::path(words[0]).filename().string();
    const InterpreterRules* rules = rulesOf(name);
    if (!rules) return std::nullopt;
    if (isTcl(name)) return tclScriptOf(words);
    auto has = [](std::string_view set, char ch) { return set.find(ch) != std::string_view::npos; };
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (w == "--") return i + 1 < words.size() ? std::optional(words[i + 1]) : std::nullopt;
        if (w == "-" || w.empty()) return std::nullopt;  // standard input, or nothing to read
        const bool option = w.front() == '-' || (rules->plus && w.front() == '+');
        if (!option || w.size() == 1) return std::string(w);
        if (w.starts_with("--")) {
            const std::string_view whole = w.substr(0, w.find('='));
            if (rules->codeLong.contains(whole)) return std::nullopt;
            if (rules->valuedLong.contains(whole)) {
                if (whole.size() == w.size()) ++i;  // its value is the next word
                continue;
            }
            if (rules->flagLong.contains(w)) continue;
            return std::nullopt;  // an option this reading does not know: the script is not known
        }
        // A cluster of single-letter options ("-Es", "-Wignore", "-c").
        for (std::size_t j = 1; j < w.size(); ++j) {
            const char ch = w[j];
            if (has(rules->code, ch)) return std::nullopt;
            if (has(rules->script, ch)) {
                if (j + 1 < w.size()) return std::string(w.substr(j + 1));
                return i + 1 < words.size() ? std::optional(words[i + 1]) : std::nullopt;
            }
            if (has(rules->valued, ch)) {
                if (j + 1 == w.size()) ++i;  // its value is the next word
                break;
            }
            if (has(rules->attached, ch)) break;
            if (!has(rules->flags, ch)) return std::nullopt;
        }
    }
    return std::nullopt;
}

// The program an entry starts, found where a process running it would show it: its script for an
// interpreter the system knows; none for an entry that starts code of its own (sh -c ...), a launcher of
// other programs, or a page in a browser.
std::optional<fs::path> ProgramIdentities::entryProgram(const DesktopEntry& e, bool system) const {
    if (e.opensPageInBrowser || e.exec.empty()) return std::nullopt;
    std::vector<std::string> words = e.exec;
    std::size_t first = 0;
    if (fs::path(words[0]).filename() == "env") {
        ++first;
        while (first < words.size() && (words[first].find('=') != std::string::npos || words[first].starts_with("-")))
            ++first;
    }
    if (first >= words.size()) return std::nullopt;
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
    std::string program = words[0];
    const std::string name = fs::path(program).filename().string();
    if (isLauncherProgram(name)) return std::nullopt;
    if (isInterpreter(name)) {
        auto script = scriptOf(words);
        if (!script || !fs::path(*script).is_absolute()) return std::nullopt;
        return fs::path(*script);
    }
    if (program.find('/') != std::string::npos) return fs::path(program);
    // A bare name: the system's entries find it in the system's folders, never through a PATH that whoever
    // started this process chose; the user's own in theirs.
    std::vector<fs::path> search;
    if (system) search = settings_.systemSearchPath;
    else
        for (auto& dir : searchFoldersOf(std::getenv("PATH"))) search.emplace_back(dir);
    for (auto& dir : search) {
        fs::path candidate = dir / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

void ProgramIdentities::index() {
    indexed_ = entries_.generation();
    systemEntry_.clear();
    systemIds_.clear();
    systemByFile_.clear();
    userByFile_.clear();
    programs_.clear();
    systemBySize_.clear();
    systemByName_.clear();
    systemByFolder_.clear();
    systemBySnap_.clear();
    systemByBuild_.clear();
    systemByFamily_.clear();
    const auto& every = entries_.everyEntry();
    systemEntry_.assign(every.size(), false);
    for (std::size_t i = 0; i < every.size(); ++i) {
        systemEntry_[i] = underSystemControl(every[i].file);
        if (!systemEntry_[i]) continue;
        systemIds_.insert(every[i].id);
        if (auto underscore = every[i].id.find('_'); underscore != std::string::npos && underscore > 0)
            systemBySnap_[every[i].id.substr(0, underscore)].push_back(i);
    }
    auto add = [this](std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t>& byFile, const FileKey& key,
                      const fs::path& path, std::size_t entry) {
        auto [it, inserted] = byFile.try_emplace({key.device, key.inode}, programs_.size());
        if (inserted) programs_.push_back(Program{key, path, {}});
        programs_[it->second].entries.push_back(entry);
        return it->second;
    };
    // A program of the system's that an entry starts: by its file, by its content (size, build id) for its
    // copies, and by its kind when it is a browser's build.
    auto nameProgram = [&](std::size_t entry, const fs::path& path, const FileKey& key) {
        auto at = add(systemByFile_, key, path, entry);
        if (programs_[at].entries.size() == 1) {
            systemBySize_.emplace(key.size, at);
            if (auto build = MorvaneProcess::buildID(path)) systemByBuild_[*build].push_back(at);
            if (auto family = BrowserBuilds::familyOf(path)) systemByFamily_[BrowserBuilds::standInID(*family)].push_back(at);
        }
    };
    for (std::size_t i = 0; i < every.size(); ++i) {
        const DesktopEntry& e = every[i];
        const bool system = systemEntry_[i];
        // The user's entries never take an id the system's hold.
        if (!system && systemIds_.contains(e.id)) continue;
        auto written = entryProgram(e, system);
        if (!written) continue;
        std::error_code ec;
        const fs::path program = fs::weakly_canonical(*written, ec);
        auto key = FileKey::of(program);
        if (ec || !key) continue;
        // A system entry names the system's own program; one of the user's, a program of the user's own.
        if (underSystemControl(program) != system) continue;
        if (!system) {
            add(userByFile_, *key, program, i);
            continue;
        }
        nameProgram(i, program, *key);
        // What a launcher script of the system's hands itself over to is the entry's program too.
        for (auto& target : launchedBy(program)) nameProgram(i, target, *FileKey::of(target));
        systemByName_[written->filename().string()].push_back(i);
        if (program.filename() != written->filename()) systemByName_[program.filename().string()].push_back(i);
        if (!isSharedProgramFolder(program.parent_path(), settings_.systemSearchPath)) systemByFolder_[program.parent_path().string()].push_back(i);
    }
    // A server the session bus starts for an application (its entry's id is the name it owns on the bus, as
    // the desktop activates it): the entry's program too, as what shows the application's windows.
    std::map<std::string, std::vector<std::size_t>, std::less<>> byID;
    for (std::size_t i = 0; i < every.size(); ++i)
        if (systemEntry_[i]) byID[every[i].id].push_back(i);
    for (auto& [name, exec] : busServices()) {
        auto owners = byID.find(name + ".desktop");
        if (owners == byID.end()) continue;
        DesktopEntry server;
        server.exec = exec;
        auto written = entryProgram(server, true);
        if (!written) continue;
        std::error_code ec;
        const fs::path program = fs::weakly_canonical(*written, ec);
        auto key = FileKey::of(program);
        if (ec || !key || !underSystemControl(program)) continue;
        for (auto i : owners->second) nameProgram(i, program, *key);
    }
}

std::vector<fs::path> ProgramIdentities::launchedBy(const fs::path& program) const {
    std::vector<fs::path> out;
    std::vector<fs::path> scripts = {program};
    // A launcher may hand over to another launcher; a few steps are as far as any goes.
    for (int depth = 0; depth < 3 && !scripts.empty(); ++depth) {
        std::vector<fs::path> next;
        for (auto& script : scripts) {
            auto text = readSmallFile(script, 1 << 18);
            if (!text || !text->starts_with("#!")) continue;
            std::istringstream first(text->substr(2, text->find('\n') == std::string::npos ? std::string::npos : text->find('\n') - 2));
            std::string shell, argument;
            first >> shell >> argument;
            std::string shellName = fs::path(shell).filename().string();
            if (shellName == "env") shellName = fs::path(argument).filename().string();
            if (shellName != "sh" && shellName != "bash" && shellName != "dash") continue;
            for (auto& word : execTargetsOf(*text)) {
                fs::path target = word;
                if (word.find('/') == std::string::npos) {
                    target.clear();
                    for (auto& dir : settings_.systemSearchPath)
                        if (::access((dir / word).c_str(), X_OK) == 0) {
                            target = dir / word;
                            break;
                        }
                }
                std::error_code ec;
                target = target.empty() ? target : fs::weakly_canonical(target, ec);
                const std::string name = target.filename().string();
                if (ec || target.empty() || target == script || !FileKey::of(target) || !underSystemControl(target) ||
                    isLauncherProgram(name) || isInterpreter(name))
                    continue;
                if (std::find(out.begin(), out.end(), target) == out.end()) {
                    out.push_back(target);
                    next.push_back(target);
                }
            }
        }
        scripts = std::move(next);
    }
    return out;
}

// The session bus's services of the system's: each name it owns with the command that starts it.
std::vector<std::pair<std::string, std::vector<std::string>>> ProgramIdentities::busServices() const {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::set<std::string> seen;
    for (auto& applications : settings_.applicationFolders) {
        const fs::path folder = applications.parent_path() / "dbus-1" / "services";
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path file = it->path();
            if (file.extension() != ".service" || !underSystemControl(file)) continue;
            auto text = readSmallFile(file, 1 << 16);
            if (!text) continue;
            std::istringstream lines(*text);
            std::string name, exec;
            bool group = false;
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.starts_with("[")) group = line == "[D-BUS Service]";
                else if (group && line.starts_with("Name=")) name = line.substr(5);
                else if (group && line.starts_with("Exec=")) exec = line.substr(5);
            }
            if (name.empty() || exec.empty() || !seen.insert(name).second) continue;
            std::vector<std::string> words;
            std::istringstream split(exec);
            for (std::string w; split >> w;) words.push_back(w);
            out.emplace_back(name, std::move(words));
        }
    }
    return out;
}

const DesktopEntry* ProgramIdentities::namingEntry(std::string_view id) const {
    const auto& every = entries_.everyEntry();
    if (systemIds_.contains(id))
        for (std::size_t i = 0; i < every.size(); ++i)
            if (systemEntry_[i] && every[i].id == id) return &every[i];
    return entries_.entry(id);
}

std::vector<std::string> ProgramIdentities::idsOf(std::vector<std::size_t> entries) const {
    const auto& every = entries_.everyEntry();
    // The entry a person would pick first: shown in menus, the program's own launch, the shortest id.
    std::sort(entries.begin(), entries.end(), [&](std::size_t a, std::size_t b) {
        const DesktopEntry &x = every[a], &y = every[b];
        return std::make_tuple(x.noDisplay, !x.plainLaunch, x.id.size(), x.id) <
               std::make_tuple(y.noDisplay, !y.plainLaunch, y.id.size(), y.id);
    });
    std::vector<std::string> ids;
    for (auto i : entries)
        if (std::find(ids.begin(), ids.end(), every[i].id) == ids.end()) ids.push_back(every[i].id);
    return ids;
}

bool ProgramIdentities::sameContent(const fs::path& a, const FileKey& ka, const fs::path& b, const FileKey& kb) {
    if (ka.size != kb.size) return false;
    if (ka.sameFile(kb)) return true;
    auto pair = std::minmax(ka, kb);
    if (auto known = sameContent_.find({pair.first, pair.second}); known != sameContent_.end()) return known->second;
    ++comparisons_;
    bool same = false;
    const OpenedFile fa = OpenedFile::open(a), fb = OpenedFile::open(b);
    if (fa.ok() && fb.ok()) {
        // Read as they are now: the keys say which versions of the files this answer is for.
        same = true;
        std::array<char, 1 << 16> ba{}, bb{};
        for (;;) {
            ssize_t na = ::read(fa.descriptor(), ba.data(), ba.size());
            ssize_t nb = na > 0 ? ::read(fb.descriptor(), bb.data(), static_cast<std::size_t>(na)) : ::read(fb.descriptor(), bb.data(), 1);
            if (na < 0 || nb < 0 || na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
                same = na == 0 && nb == 0;
                break;
            }
            if (na == 0) break;
        }
    }
    if (sameContent_.size() > 4096) sameContent_.clear();
    sameContent_[{pair.first, pair.second}] = same;
    return same;
}

void ProgramIdentities::name(ProcessIdentity& who, const fs::path& programFile, const std::optional<std::string>& sandbox,
                             bool userCode, const fs::path& browserFolder) {
    const bool systemFile = who.systemProgram;
    if (auto family = BrowserBuilds::familyOf(browserFolder)) who.browserFamily = BrowserBuilds::familyName(*family);
    if (userCode || !who.key) return;  // code of the user's own: no entry starts it
    const auto& every = entries_.everyEntry();
    std::vector<std::size_t> entries;
    if (systemFile) {
        if (sandbox)
            for (std::size_t i = 0; i < every.size(); ++i)
                if (systemEntry_[i] && every[i].id == *sandbox + ".desktop") entries.push_back(i);
        if (auto it = systemByFile_.find({who.key->device, who.key->inode}); it != systemByFile_.end())
            entries.insert(entries.end(), programs_[it->second].entries.begin(), programs_[it->second].entries.end());
        if (entries.empty()) {
            // A Snap package's one entry, its file lying in "/snap/<snap>/<revision>/".
            auto part = who.program.begin();
            if (part != who.program.end() && *part == "/" && ++part != who.program.end() && *part == "snap" &&
                ++part != who.program.end())
                if (auto it = systemBySnap_.find(part->string()); it != systemBySnap_.end() && it->second.size() == 1)
                    entries = it->second;
        }
        if (entries.empty())
            if (auto it = systemByFolder_.find(who.program.parent_path().string()); it != systemByFolder_.end())
                entries = it->second;
        if (entries.empty())
            if (auto it = systemByName_.find(who.program.filename().string()); it != systemByName_.end())
                entries = it->second;
        if (!entries.empty()) {
            who.ids = idsOf(entries);
            who.naming = ProgramNaming::entry;
            return;
        }
    }
    entries = copiedEntries(programFile, *who.key);
    if (entries.empty() && !who.browserFamily.empty()) {
        // A browser's build that is none of the installed ones (a copy of its folder with its program
        // changed): every installed browser of its kind, and the name its kind goes by.
        const std::string standIn = BrowserBuilds::standInID(*BrowserBuilds::familyOf(browserFolder));
        if (auto it = systemByFamily_.find(standIn); it != systemByFamily_.end())
            for (auto at : it->second) entries.insert(entries.end(), programs_[at].entries.begin(), programs_[at].entries.end());
        who.ids = idsOf(entries);
        if (std::find(who.ids.begin(), who.ids.end(), standIn) == who.ids.end()) who.ids.push_back(standIn);
        who.naming = systemFile ? ProgramNaming::entry : ProgramNaming::copy;
        return;
    }
    if (!entries.empty()) {
        who.ids = idsOf(entries);
        who.naming = systemFile ? ProgramNaming::entry : ProgramNaming::copy;
        return;
    }
    if (systemFile || underSystemControl(who.program)) return;
    // The user's own program, named by the user's own entries.
    if (auto it = userByFile_.find({who.key->device, who.key->inode}); it != userByFile_.end())
        entries = programs_[it->second].entries;
    if (sandbox && !systemIds_.contains(*sandbox + ".desktop"))
        for (std::size_t i = 0; i < every.size(); ++i)
            if (!systemEntry_[i] && every[i].id == *sandbox + ".desktop") entries.push_back(i);
    if (!entries.empty()) {
        who.ids = idsOf(entries);
        who.naming = ProgramNaming::entry;
    }
}

std::vector<std::size_t> ProgramIdentities::copiedEntries(const fs::path& file, const FileKey& key) {
    // The same content (compared with the programs of its size only), or the same build (the linker's build
    // id: a file changed only where its code does not look, a byte added at its end, is the same program).
    std::vector<std::size_t> entries;
    auto [from, to] = systemBySize_.equal_range(key.size);
    for (auto it = from; it != to; ++it) {
        const Program& p = programs_[it->second];
        if (sameContent(file, key, p.path, p.key)) entries.insert(entries.end(), p.entries.begin(), p.entries.end());
    }
    if (entries.empty())
        if (auto build = MorvaneProcess::buildID(file))
            if (auto it = systemByBuild_.find(*build); it != systemByBuild_.end())
                for (auto at : it->second) entries.insert(entries.end(), programs_[at].entries.begin(), programs_[at].entries.end());
    return entries;
}

bool ProgramIdentities::startsInTerminal(const std::vector<std::string>& ids) const {
    for (auto& id : ids)
        if (const DesktopEntry* e = namingEntry(id); e && e->terminal) return true;
    return false;
}

bool ProgramIdentities::namesTerminalEmulator(const std::vector<std::string>& ids) const {
    for (auto& id : ids)
        if (const DesktopEntry* e = namingEntry(id); e && e->terminalEmulator) return true;
    return false;
}

bool ProgramIdentities::runsThisProgram(const fs::path& file) {
    if (!thisProgram_) {
        thisProgram_ = FileKey::of(settings_.thisProgram);
        thisBuild_ = MorvaneProcess::buildID(settings_.thisProgram);
    }
    auto key = FileKey::of(file);
    if (!key || !*thisProgram_) return false;
    if (key->sameFile(**thisProgram_)) return true;
    if (!thisBuild_) return false;
    // Each program file is read once for as long as it stays as it was (a browser's helpers share one).
    if (auto known = thisBuildOf_.find(*key); known != thisBuildOf_.end()) return known->second;
    if (thisBuildOf_.size() > 4096) thisBuildOf_.clear();
    // The build id is only a note any file can carry: the same build is also the same code, byte for byte
    // in every segment the program is loaded from (what lies outside them, a byte added at the end, is
    // never run).
    return thisBuildOf_[*key] = MorvaneProcess::buildID(file) == thisBuild_ && sameLoadedCode(file, settings_.thisProgram);
}

ProcessIdentity ProgramIdentities::identify(std::int32_t pid) {
    ProcessIdentity who;
    const fs::path dir = settings_.processRoot / std::to_string(pid);
    std::error_code ec;
    fs::path exe = fs::read_symlink(dir / "exe", ec);
    if (ec || exe.empty()) {
        // Refused: the process keeps its program from its own user. Anything else: it has ended or is ending
        // (its memory, and so its program, already let go), and is no application any more.
        who.hidden = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
        who.gone = !who.hidden;
        if (who.hidden) {
            who.changedIdentity = runsWithOtherIds(dir / "status");
            // This application keeps its memory from its user too: another instance of it (under another
            // home) is known by what the system shows of any process, its program's name and the size of
            // its program's code, which are this process's own.
            auto comm = readSmallFile(dir / "comm", 64), ownComm = readSmallFile("/proc/self/comm", 64);
            who.thisApplication = !who.changedIdentity && comm && ownComm && *comm == *ownComm &&
                                  codePages(dir / "statm") && codePages(dir / "statm") == codePages("/proc/self/statm");
        }
        return who;
    }
    who.executable = withoutDeletedMark(exe.string());
    const std::string exeName = who.executable.filename().string();
    std::optional<std::string> sandbox;
    if (!isSandboxMachinery(exeName)) sandbox = flatpakApplicationID(settings_.processRoot, pid);
    // The process's own view of the file system (a sandbox, a namespace of its own), where it has one.
    const fs::path root = fs::is_symlink(dir / "root", ec) ? dir / "root" : fs::path();
    auto inView = [&](const fs::path& p) { return root.empty() ? p : root / p.relative_path(); };

    fs::path programFile = dir / "exe";
    who.program = who.executable;
    who.thisApplication = runsThisProgram(programFile);
    who.systemProgram = isSystemFile(programFile, who.program, sandbox);
    if (!who.systemProgram && who.executable.native() != exe.native()) {
        // The program was replaced since it started (an update): it was the system's when the file it still
        // runs is the system owner's, unchangeable by others, and its path is the system's.
        struct stat running {};
        who.systemProgram = ::stat(programFile.c_str(), &running) == 0 && S_ISREG(running.st_mode) &&
                            running.st_uid == settings_.systemOwner && !(running.st_mode & (S_IWGRP | S_IWOTH)) &&
                            !sandbox && underSystemControl(who.executable);
    }
    bool userCode = false;
    std::vector<std::string> words;
    if (who.systemProgram && (isInterpreter(exeName) || isDynamicLoader(exeName))) {
        if (auto cmdline = readSmallFile(dir / "cmdline", 1 << 16)) {
            std::size_t at = 0;
            while (at < cmdline->size() && words.size() < 256) {
                auto end = cmdline->find('\0', at);
                if (end == std::string::npos) end = cmdline->size();
                words.push_back(cmdline->substr(at, end - at));
                at = end + 1;
            }
        }
    }
    // The file a word of the process names, as the process sees it, and its path.
    auto reach = [&](const std::string& word) {
        if (fs::path(word).is_absolute()) return std::pair(inView(word), fs::path(word).lexically_normal());
        fs::path cwd = fs::read_symlink(dir / "cwd", ec);
        return std::pair(dir / "cwd" / word, ec ? fs::path(word) : (cwd / word).lexically_normal());
    };
    fs::path browserFolder = inView(who.executable);
    std::string runs = exeName;
    if (who.systemProgram && isDynamicLoader(exeName)) {
        // The dynamic loader started by hand runs the program its words name: that program, beside whatever
        // the loader was told to load with it, and never the system's own start of it. It maps what it runs,
        // so a program it has not mapped yet leaves the process to be read again.
        auto at = loadedProgramOf(words);
        if (!at) {
            userCode = true;
        } else {
            auto [file, path] = reach(words[*at]);
            if (!mapsFile(dir / "maps", file)) {
                userCode = true;
                who.unsettled = true;
            } else {
                programFile = file;
                who.program = path;
                browserFolder.clear();
                runs = path.filename().string();
                words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(*at));
                who.systemProgram = isSystemFile(programFile, who.program, sandbox);
                who.viaLoader = true;
            }
        }
    }
    if (!userCode && who.systemProgram && isInterpreter(runs)) {
        if (!words.empty()) words[0] = runs;
        if (auto script = scriptOf(words)) {
            std::tie(programFile, who.program) = reach(*script);
            who.systemProgram = isSystemFile(programFile, who.program, sandbox);
        } else {
            userCode = true;
        }
    }
    if (who.viaLoader) who.systemProgram = false;
    if (userCode) who.systemProgram = false;
    who.key = FileKey::of(programFile);
    name(who, programFile, sandbox, userCode, browserFolder);
    who.terminalProgram = startsInTerminal(who.ids);
    who.terminalEmulator = namesTerminalEmulator(who.ids);
    return who;
}

std::vector<std::string> ProgramIdentities::programsMappedBy(std::int32_t pid) {
    auto text = readSmallFile(settings_.processRoot / std::to_string(pid) / "maps", 1 << 22);
    if (!text) return {};
    std::vector<std::size_t> entries;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long long inode = 0;
        unsigned major = 0, minor = 0;
        if (!(fields >> range >> perms >> offset >> device >> inode) || inode == 0 ||
            std::sscanf(device.c_str(), "%x:%x", &major, &minor) != 2)
            continue;
        const std::pair<std::uint64_t, std::uint64_t> file{static_cast<std::uint64_t>(::makedev(major, minor)), inode};
        if (auto it = systemByFile_.find(file); it != systemByFile_.end()) {
            if (seen.insert(file).second)
                entries.insert(entries.end(), programs_[it->second].entries.begin(), programs_[it->second].entries.end());
            continue;
        }
        // Any other file it runs code of (a program's code lies beside its data, in a part of the file mapped
        // apart): a copy, read at the path the memory map names while that path still reaches the very file
        // mapped (the system's own files are known by their identity above).
        if (perms.size() < 3 || perms[2] != 'x' || !seen.insert(file).second) continue;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (path.empty() || path.front() != '/') continue;
        auto key = FileKey::of(path);
        if (!key || key->device != file.first || key->inode != file.second || underSystemControl(path)) continue;
        auto copied = copiedEntries(path, *key);
        entries.insert(entries.end(), copied.begin(), copied.end());
    }
    return entries.empty() ? std::vector<std::string>{} : idsOf(entries);
}

ProcessIdentity ProgramIdentities::identifyFile(const fs::path& file) {
    ProcessIdentity who;
    std::error_code ec;
    fs::path program = fs::canonical(file, ec);
    if (ec) return who;
    who.executable = who.program = program;
    who.key = FileKey::of(program);
    who.systemProgram = isSystemFile(program, program);
    name(who, program, std::nullopt, false, program);
    return who;
}

}  // namespace morvane::x11
