#include "platform/x11/program_identities.h"

#include "platform/browser_builds.h"
#include "platform/process_ids.h"
#include "platform/x11/process_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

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

// How an interpreter reads its words: single-letter options whose value follows (attached or as the next
// word), options that give the code itself, options that name the script, and whether "-" reads the code
// from standard input.
struct InterpreterRules {
    std::string_view valued, code, script;
};

std::optional<InterpreterRules> rulesOf(std::string_view name) {
    if (versioned(name, "python")) return InterpreterRules{"WXQ", "cm", ""};
    if (versioned(name, "perl")) return InterpreterRules{"", "eE", ""};
    if (versioned(name, "ruby")) return InterpreterRules{"ICEr", "e", ""};
    if (name == "node" || name == "nodejs") return InterpreterRules{"r", "ep", ""};
    if (name == "gjs" || name == "gjs-console") return InterpreterRules{"I", "c", "m"};
    if (versioned(name, "lua")) return InterpreterRules{"l", "e", ""};
    if (versioned(name, "tclsh") || versioned(name, "wish")) return InterpreterRules{"", "", ""};
    if (name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh" || name == "mksh" ||
        name == "ksh93")
        return InterpreterRules{"oO", "cs", ""};
    return std::nullopt;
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

bool ProgramIdentities::isInterpreter(std::string_view programName) { return rulesOf(programName).has_value(); }

std::optional<std::string> ProgramIdentities::scriptOf(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    auto rules = rulesOf(fs::path(words[0]).filename().string());
    if (!rules) return std::nullopt;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (w == "--") return i + 1 < words.size() ? std::optional(words[i + 1]) : std::nullopt;
        if (w == "-" || w.empty()) return std::nullopt;  // standard input, or nothing to read
        if (w.front() != '-' && w.front() != '+') return std::string(w);
        if (w.starts_with("--")) {
            // A long option; the few that give code or take a value are named.
            if (w == "--eval" || w == "--print" || w == "--command") return std::nullopt;
            if (w == "--require" || w == "--check-hash-based-pycs" || w == "--rcfile" || w == "--init-file") ++i;
            continue;
        }
        // A cluster of single-letter options ("-Es", "-Wignore", "-c").
        for (std::size_t j = 1; j < w.size(); ++j) {
            char ch = w[j];
            if (rules->code.find(ch) != std::string_view::npos) return std::nullopt;
            if (rules->script.find(ch) != std::string_view::npos) {
                if (j + 1 < w.size()) return std::string(w.substr(j + 1));
                return i + 1 < words.size() ? std::optional(words[i + 1]) : std::nullopt;
            }
            if (rules->valued.find(ch) != std::string_view::npos) {
                if (j + 1 == w.size()) ++i;  // its value is the next word
                break;
            }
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
        auto at = add(systemByFile_, *key, program, i);
        if (programs_[at].entries.size() == 1) systemBySize_.emplace(key->size, at);
        systemByName_[written->filename().string()].push_back(i);
        if (program.filename() != written->filename()) systemByName_[program.filename().string()].push_back(i);
        if (!isSharedProgramFolder(program.parent_path(), settings_.systemSearchPath)) systemByFolder_[program.parent_path().string()].push_back(i);
    }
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
    int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    if (fa >= 0 && fb >= 0) {
        // Read as they are now: the keys say which versions of the files this answer is for.
        same = true;
        std::array<char, 1 << 16> ba{}, bb{};
        for (;;) {
            ssize_t na = ::read(fa, ba.data(), ba.size());
            ssize_t nb = na > 0 ? ::read(fb, bb.data(), static_cast<std::size_t>(na)) : ::read(fb, bb.data(), 1);
            if (na < 0 || nb < 0 || na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
                same = na == 0 && nb == 0;
                break;
            }
            if (na == 0) break;
        }
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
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
    if (!who.browserFamily.empty()) {
        who.ids = {BrowserBuilds::standInID(*BrowserBuilds::familyOf(browserFolder))};
        who.naming = systemFile ? ProgramNaming::entry : ProgramNaming::copy;
        return;
    }
    // A copy of a program the system's entries start: the same content, compared with the programs of its
    // size only.
    auto [from, to] = systemBySize_.equal_range(who.key->size);
    for (auto it = from; it != to; ++it) {
        const Program& p = programs_[it->second];
        if (sameContent(programFile, *who.key, p.path, p.key))
            entries.insert(entries.end(), p.entries.begin(), p.entries.end());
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
        if (who.hidden) who.changedIdentity = runsWithOtherIds(dir / "status");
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
    if (who.systemProgram && isInterpreter(exeName)) {
        std::vector<std::string> words;
        if (auto cmdline = readSmallFile(dir / "cmdline", 1 << 16)) {
            std::size_t at = 0;
            while (at < cmdline->size() && words.size() < 256) {
                auto end = cmdline->find('\0', at);
                if (end == std::string::npos) end = cmdline->size();
                words.push_back(cmdline->substr(at, end - at));
                at = end + 1;
            }
        }
        if (!words.empty()) words[0] = exeName;
        auto script = scriptOf(words);
        if (script && fs::path(*script).is_absolute()) {
            programFile = inView(*script);
            who.program = fs::path(*script).lexically_normal();
        } else if (script) {
            fs::path cwd = fs::read_symlink(dir / "cwd", ec);
            programFile = dir / "cwd" / *script;
            who.program = ec ? fs::path(*script) : (cwd / *script).lexically_normal();
        } else {
            userCode = true;
        }
        if (!userCode) who.systemProgram = isSystemFile(programFile, who.program, sandbox);
    }
    if (userCode) who.systemProgram = false;
    who.key = FileKey::of(programFile);
    name(who, programFile, sandbox, userCode, inView(who.executable));
    return who;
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
