#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/process_ids.h"
#include "platform/whole_file.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

namespace {

std::string procPath(pid_t pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

// The program a process runs, as its link in /proc names it, without the mark of a file replaced on disk
// since it started. Nothing when it cannot be read; `error` then holds why.
std::optional<std::string> programOf(const std::string& exeLink, int* error = nullptr) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(exeLink.c_str(), target.data(), target.size());
    if (n < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether every user id of the process (real, effective, saved, file system) is this process's user.
bool runsAsThisUserAlone(pid_t pid) {
    auto ids = processIds(procPath(pid, "status"));
    return ids && std::ranges::all_of(ids->user, [me = ::getuid()](unsigned long id) { return id == me; });
}

// The state letter of /proc/PID/stat (R, S, D, T, t, Z ...); '\0' when the process is gone.
char stateOf(pid_t pid) {
    std::ifstream in(procPath(pid, "stat"));
    std::string text;
    std::getline(in, text);  // a process that ends meanwhile reads as gone (an iterator would throw)
    auto close = text.rfind(')');  // the name in parentheses may hold anything, ")" included
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

// The control-group folders of the process whose freezing the kernel reports: the unified hierarchy's
// (cgroup.events, cgroup.freeze) and the first version's freezer (freezer.state).
struct Freezers {
    std::vector<fs::path> unified;
    std::optional<fs::path> legacy;
};

Freezers freezersOf(pid_t pid) {
    Freezers out;
    std::ifstream in(procPath(pid, "cgroup"));
    for (std::string line; std::getline(in, line);) {
        auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (path.find("..") != std::string::npos) continue;
        if (controllers.empty()) {
            for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
                fs::path folder = fs::path(root) / fs::path(path).relative_path();
                std::error_code ec;
                if (fs::exists(folder / "cgroup.events", ec)) out.unified.push_back(folder);
            }
        } else if (controllers == "freezer") {
            out.legacy = fs::path("/sys/fs/cgroup/freezer") / fs::path(path).relative_path();
        }
    }
    return out;
}

bool frozen(const Freezers& freezers) {
    for (const auto& folder : freezers.unified) {
        std::ifstream in(folder / "cgroup.events");
        for (std::string line; std::getline(in, line);)
            if (line == "frozen 1") return true;
    }
    if (freezers.legacy) {
        std::ifstream in(*freezers.legacy / "freezer.state");
        std::string state;
        if (in >> state && state != "THAWED") return true;
    }
    return false;
}

bool writeText(const fs::path& file, const char* text) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    return ok;
}

// --- The kernel's table of locks -----------------------------------------------------------------------

// The processes holding an flock on the file (device and inode), as /proc/locks lists them: "1: FLOCK
// ADVISORY WRITE 1234 fe:00:10953870 0 EOF"; a waiting request ("1: -> FLOCK ...") holds nothing.
std::vector<pid_t> flockHolders(dev_t device, ino_t inode) {
    std::vector<pid_t> out;
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
        if (!(fields >> mode >> access >> pid >> where) || pid <= 0) continue;
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3) continue;
        if (::makedev(major, minor) == device && ino == inode) out.push_back(static_cast<pid_t>(pid));
    }
    return out;
}

std::vector<pid_t> holdersOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return flockHolders(st.st_dev, st.st_ino);
}

// What the lock is: a plain file of this user's, named once. Anything else at its place (a link, a folder,
// a fifo or device, a file with another name elsewhere, another user's file) is not the lock, whatever it
// leads to: it is set aside like a lock another program holds.
bool isLockFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_nlink == 1; }

// Whether the path still names the file open on `fd` (another launch may have put a fresh one in its place),
// and that file is still the lock by what it is.
bool namesFile(const fs::path& file, int fd) {
    struct stat a {}, b {};
    return ::lstat(file.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && sameFile(a, b) && isLockFile(b);
}

// A folder of this user's that its owner closed to themself (chmod 500, 000) is opened to them again: the
// lock, the application's own file, is kept there.
void letOwnerIn(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
}

// Makes the lock's folder where it is missing, and opens it and its parent to their owner again.
void prepareFolder(const fs::path& folder) {
    letOwnerIn(folder.parent_path());
    std::error_code ec;
    fs::create_directories(folder, ec);
    letOwnerIn(folder);
}

int openLockFile(const fs::path& file) {
    // Close-on-exec, so that programs this instance starts never hold its lock; never through a link, and
    // never waiting on a fifo. A lock needs no write access: a file that is there but cannot be written is
    // opened for reading.
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | flags, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM || errno == ETXTBSY)) {
        const int cannotWrite = errno;
        fd = ::open(file.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == ENOENT) errno = cannotWrite;  // missing, and it cannot be made
    }
    return fd;
}

// Puts a fresh, locked file where `file` names `seen` (a lock something other than the application holds,
// or something that is not a lock at all). What is not a lock file is kept beside, as
// "<file>.set-aside-<pid>", so that nothing of the user's is lost; a lock file held by another program is
// replaced. Launches of the application take over one at a time (a lock on the folder, which a launch holds
// for a moment; one held longer than a second is not a launch's and is passed by). -1 with EAGAIN when the
// path no longer names `seen` (another launch was quicker), or with why it failed.
int putFreshFileInPlace(const fs::path& file, const struct stat& seen) {
    int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool serialised = false;
    for (int i = 0; folder >= 0 && i < 100 && !serialised; ++i) {
        serialised = ::flock(folder, LOCK_EX | LOCK_NB) == 0;
        if (!serialised) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto finish = [folder](int result, int code) {
        if (folder >= 0) ::close(folder);  // and lets go of the folder's lock
        errno = code;
        return result;
    };
    struct stat now {};
    if (::lstat(file.c_str(), &now) != 0 || !sameFile(now, seen)) return finish(-1, EAGAIN);
    const fs::path fresh = file.string() + "." + std::to_string(::getpid()) + ".new";
    ::unlink(fresh.c_str());
    int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return finish(-1, errno);
    auto undo = [&](int code) {
        ::unlink(fresh.c_str());
        ::close(fd);
        return finish(-1, code);
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return undo(errno);
    if (isLockFile(now)) {
        if (::rename(fresh.c_str(), file.c_str()) != 0) return undo(errno);
        return finish(fd, 0);
    }
    // The two change places at once (a folder cannot be renamed over), and what stood there goes aside.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
        // A file system without the exchange: aside first, then the fresh file in.
        const fs::path aside = file.string() + ".set-aside-" + std::to_string(::getpid());
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0 &&
            ::rename(file.c_str(), aside.c_str()) != 0)
            return undo(errno);
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) return undo(errno);
        return finish(fd, 0);
    }
    for (int n = 0;; ++n) {
        const fs::path aside = file.string() + ".set-aside-" + std::to_string(::getpid()) + (n ? "-" + std::to_string(n) : "");
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0 || errno != EEXIST || n > 100) break;
    }
    return finish(fd, 0);
}

// Where the lock is kept while its own folder cannot hold it (made unusable: a file or a link to a place
// that cannot be written in its stead, a read-only file system): in the application's runtime folder, named
// after the lock's path, so that each preferences folder keeps a lock of its own there.
fs::path standInFor(const fs::path& file) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a: the same name in every process and build
    const std::string normal = file.lexically_normal().native();
    for (unsigned char c : normal) hash = (hash ^ c) * 1099511628211ull;
    char name[40];
    std::snprintf(name, sizeof name, "instance-%016llx.lock", static_cast<unsigned long long>(hash));
    return Paths::runtime() / name;
}

std::optional<pid_t> morvaneHolding(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !isLockFile(st)) return std::nullopt;
    for (pid_t pid : flockHolders(st.st_dev, st.st_ino))
        if (MorvaneProcess::isMorvane(pid)) return pid;
    return std::nullopt;
}

// Takes the lock at `file` itself; nothing (with why in errno) when it cannot be had there.
int lockAt(const fs::path& file) {
    prepareFolder(file.parent_path());
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A thing at the lock's place that is not a lock file, or one this user cannot open, is taken for a
        // lock held by another program.
        struct stat seen {};
        if (::lstat(file.c_str(), &seen) == 0 && !isLockFile(seen)) {
            int fresh = putFreshFileInPlace(file, seen);
            if (fresh >= 0 || errno != EAGAIN) return fresh;
            continue;
        }
        int fd = openLockFile(file);
        if (fd < 0) {
            const int code = errno;
            if (::lstat(file.c_str(), &seen) != 0) {
                errno = code;  // nothing there, and the folder cannot hold it
                return -1;
            }
            int fresh = putFreshFileInPlace(file, seen);
            if (fresh >= 0 || errno != EAGAIN) return fresh;
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !isLockFile(st)) {
            ::close(fd);  // changed between the two looks: looked at again
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (namesFile(file, fd)) return fd;
            ::close(fd);  // a fresh file was put in place meanwhile: that one is the lock now
            continue;
        }
        if (errno != EWOULDBLOCK) {
            const int code = errno;
            ::close(fd);
            errno = code;
            return -1;
        }
        auto holders = holdersOf(fd);
        if (holders.empty() && attempt == 0) {
            // Let go between the two looks, or a holder the table does not show: look once more.
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (pid_t pid : holders) {
            if (MorvaneProcess::isMorvane(pid)) {
                ::close(fd);
                errno = EWOULDBLOCK;
                return -1;
            }
        }
        // Held by a program that is not the application: never obeyed.
        ::close(fd);
        int fresh = putFreshFileInPlace(file, st);
        if (fresh >= 0 || errno != EAGAIN) return fresh;
    }
    errno = EWOULDBLOCK;
    return -1;
}

}  // namespace

// --- The application's processes ----------------------------------------------------------------------

namespace {
// The application's program as isMorvane() knows it: this process's own, unless a helper named another.
std::optional<fs::path>& applicationProgram() {
    static std::optional<fs::path> program;
    return program;
}
}  // namespace

void MorvaneProcess::countAsApplication(const fs::path& program) {
    applicationProgram() = program.empty() ? std::nullopt : std::optional(program);
}

bool MorvaneProcess::isMorvane(pid_t pid) {
    if (pid <= 0) return false;
    const auto& named = applicationProgram();
    if (pid == ::getpid() && !named) return true;
    const std::string link = procPath(pid, "exe");
    int error = 0;
    auto theirs = programOf(link, &error);
    if (!theirs) {
        // The program of a process that is not dumpable is shown to root alone; the application makes
        // itself so. Such a process counts when it is wholly this user's.
        return (error == EACCES || error == EPERM) && runsAsThisUserAlone(pid);
    }
    const std::string self = named ? named->string() : "/proc/self/exe";
    std::error_code ec;
    auto ours = named ? std::optional(fs::weakly_canonical(*named, ec).string()) : programOf(self);
    if (ours && *ours == *theirs) return true;
    struct stat a {}, b {};
    if (::stat(link.c_str(), &a) == 0 && ::stat(self.c_str(), &b) == 0 && sameFile(a, b)) return true;
    auto ourID = buildID(self);
    return ourID && ourID == buildID(link);
}

bool MorvaneProcess::isHeldStill(pid_t pid) {
    const char state = stateOf(pid);
    if (state == 'T' || state == 't') return true;
    return state != '\0' && frozen(freezersOf(pid));
}

bool MorvaneProcess::letContinue(pid_t pid) {
    if (!isHeldStill(pid)) return stateOf(pid) != '\0';
    const Freezers freezers = freezersOf(pid);
    for (const auto& folder : freezers.unified) writeText(folder / "cgroup.freeze", "0");
    if (freezers.legacy) writeText(*freezers.legacy / "freezer.state", "THAWED");
    ::kill(pid, SIGCONT);
    for (int i = 0; i < 50; ++i) {  // the state letter follows the signal within a moment
        if (!isHeldStill(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::optional<std::string> MorvaneProcess::buildID(const fs::path& program) {
    // A program named by a file of the user's (the guardian's unit) may be anything: a FIFO in its place is
    // answered at once, as no program.
    const OpenedFile in = OpenedFile::open(program);
    Elf64_Ehdr header {};
    if (!in.ok() || !in.readAt(0, &header, sizeof header)) return std::nullopt;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 256)
        return std::nullopt;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment {};
        if (!in.readAt(header.e_phoff + i * sizeof segment, &segment, sizeof segment)) return std::nullopt;
        if (segment.p_type != PT_NOTE || segment.p_filesz > 65536) continue;
        std::string notes(segment.p_filesz, '\0');
        if (!in.readAt(segment.p_offset, notes.data(), notes.size())) return std::nullopt;
        auto align = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
        for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note {};
            std::memcpy(&note, notes.data() + at, sizeof note);
            std::size_t name = at + sizeof note, desc = name + align(note.n_namesz);
            if (desc + note.n_descsz > notes.size()) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && notes.compare(name, 4, std::string("GNU\0", 4)) == 0 &&
                note.n_descsz > 0) {
                std::string hex;
                for (std::size_t k = 0; k < note.n_descsz; ++k) {
                    char byte[3];
                    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(notes[desc + k]));
                    hex += byte;
                }
                return hex;
            }
            at = desc + align(note.n_descsz);
        }
    }
    return std::nullopt;
}

// --- The lock ------------------------------------------------------------------------------------------

std::unique_ptr<InstanceLock> InstanceLock::acquire(const fs::path& file, std::error_code* error) {
    auto fail = [error](int code) {
        if (error) *error = std::error_code(code, std::generic_category());
        return nullptr;
    };
    const fs::path standIn = standInFor(file);
    fs::path place = file;
    int fd = lockAt(file);
    if (fd < 0 && errno != EWOULDBLOCK) {
        // The lock's own folder cannot hold it: the stand-in place does, unless the application holds
        // the lock where it is all the same.
        const int code = errno;
        if (morvaneHolding(file)) return fail(EWOULDBLOCK);
        // Only in a folder of the user's alone: anyone who could write there could take the place.
        std::error_code ec;
        fs::create_directories(standIn.parent_path(), ec);
        if (struct stat st {}; ::lstat(standIn.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            ::chmod(standIn.parent_path().c_str(), 0700);
        if (!isPrivateFolder(standIn.parent_path())) return fail(code);
        fd = lockAt(standIn);
        if (fd < 0 && errno != EWOULDBLOCK) return fail(code);
        place = standIn;
    }
    if (fd < 0) return fail(EWOULDBLOCK);
    // One taken while the folder could not hold it may still run: it is the instance.
    if (place == file) {
        if (morvaneHolding(standIn)) {
            ::close(fd);
            return fail(EWOULDBLOCK);
        }
    }
    if (error) error->clear();
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd, file, place));
}

bool InstanceLock::keepInPlace() {
    if (namesFile(place_, fd_)) return true;
    auto again = acquire(file_);
    if (!again) return false;
    std::swap(fd_, again->fd_);  // the old one is let go of as `again` ends
    place_ = again->place_;
    return true;
}

std::optional<pid_t> InstanceLock::holder(const fs::path& file) {
    for (const fs::path& place : {file, standInFor(file)}) {
        struct stat st {};
        if (::lstat(place.c_str(), &st) != 0) continue;
        auto holders = flockHolders(st.st_dev, st.st_ino);
        if (!holders.empty()) return holders.front();
    }
    return std::nullopt;
}

std::optional<pid_t> InstanceLock::runningInstance(const fs::path& file) {
    if (auto pid = morvaneHolding(file)) return pid;
    return morvaneHolding(standInFor(file));
}

bool InstanceLock::isHeld(const fs::path& file) {
    for (const fs::path& place : {file, standInFor(file)}) {
        int fd = ::open(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);  // also lets go of the lock this test may have taken
        if (held) return true;
    }
    return false;
}

InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace morvane
