/*
 * Reduces an environment to a fixed list of variables, stores that as a JSON record, and decides
 * whether a launch must be started again in the recorded one. from() and fromJson() both end in
 * ordered(), which gives the one normal form that the rest works on. showsWindows() probes display
 * sockets by connecting to them, and worldToRunIn() uses its answer to choose between the recorded
 * display and the launch's own. The world of this launch is kept in a static behind a mutex.
 */
#include "platform/login_world.h"

#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>

extern char** environ;

namespace morvane::LoginWorld {

namespace fs = std::filesystem;

namespace {

bool isCarried(std::string_view name) {
    return std::ranges::any_of(carried, [&](const char* c) { return name == c; });
}

bool isDisplayName(std::string_view name) {
    return std::ranges::any_of(displayNames, [&](const char* c) { return name == c; });
}

// Walks `carried` rather than the input, which fixes the order and yields a name at most once.
// With PATH=/bin, HOME=/home/a and an empty LANG found, the result is HOME, then PATH.
Environment ordered(const std::vector<std::pair<std::string, std::string>>& found) {
    Environment out;
    for (const char* name : carried) {
        auto it = std::ranges::find_if(found, [&](const auto& p) { return p.first == name; });
        if (it != found.end() && !it->second.empty()) out.emplace_back(name, it->second);
    }
    return out;
}

// The mutex and the world it guards are built at first use, so static initialisers elsewhere can
// already call in here.
std::mutex& launchMutex() {
    static std::mutex m;
    return m;
}
std::optional<Environment>& launchWorld() {
    static std::optional<Environment> w;
    return w;
}

// Whether a stream socket of the user's at `path` (abstract when it starts with '@') takes a connection.
bool connects(const std::string& path) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path completely is refused too, because a file system path needs room
    // for its closing zero byte.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    // The kernel counts each byte of an abstract name, so its length must stop at the last
    // character, while a file system path includes the closing zero. For X0 both forms come to 20
    // on Linux: 2 + 18 for "@/tmp/.X11-unix/X0", and 2 + 17 + 1 without the '@'.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (path[0] == '@') address.sun_path[0] = '\0';
    else length += 1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    return ok;
}

bool connectsLocally(int port) {
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// An X display name: [host]:number[.screen]. Local ones are tried at their socket; another host's is taken
// as reached (an ssh forwarding, which cannot be told from here without talking to it).
bool xServerAnswers(const std::string& display, const std::optional<std::string>& authority) {
    // Split at the last colon, since a host may contain colons itself. "localhost:10.0" gives host
    // "localhost" and number "10", which is tried at port 6010; ":0" has no host and is tried at
    // the X0 socket, first abstract, then in the file system.
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    const std::string rest = display.substr(colon + 1);
    const std::string number = rest.substr(0, rest.find('.'));
    // Digits alone, and at most six of them, keep std::stoi below from throwing.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 6) return false;
    if (authority && ::access(authority->c_str(), R_OK) != 0) return false;
    if (host.empty() || host == "unix" || host.ends_with("/unix")) {
        const std::string socket = "/tmp/.X11-unix/X" + number;
        return connects("@" + socket) || connects(socket);
    }
    if (host == "localhost" || host == "127.0.0.1") return connectsLocally(6000 + std::stoi(number));
    return true;
}

// An absolute name is the socket itself; otherwise it is looked up in the runtime folder, so
// "wayland-0" with /run/user/1000 becomes /run/user/1000/wayland-0. Without that folder a relative
// name cannot be reached.
bool waylandAnswers(const std::string& name, const std::optional<std::string>& runtime) {
    if (name.starts_with("/")) return connects(name);
    if (!runtime) return false;
    return connects((fs::path(*runtime) / name).string());
}

}  // namespace

Environment from(const std::vector<std::string>& entries) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : entries) {
        // Cut at the first '=', so a value may contain more of them. An empty value still claims
        // its name: "LANG=" followed by "LANG=C" leaves no LANG at all, because the second is
        // skipped here and ordered() drops the first.
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        std::string name = entry.substr(0, equals);
        if (!isCarried(name)) continue;
        // The first of a name wins, as getenv() reads it.
        if (std::ranges::any_of(found, [&](const auto& p) { return p.first == name; })) continue;
        found.emplace_back(std::move(name), entry.substr(equals + 1));
    }
    return ordered(found);
}

std::vector<std::string> processEntries() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

// Replaces what was noted before, so call it before the process changes its own environment.
void noteLaunch() {
    std::lock_guard lock(launchMutex());
    launchWorld() = from(processEntries());
}

const Environment& ofThisLaunch() {
    std::lock_guard lock(launchMutex());
    if (!launchWorld()) launchWorld() = from(processEntries());
    // The reference outlives the lock, and a later noteLaunch() assigns to the same object; note
    // the launch before handing references out.
    return *launchWorld();
}

std::vector<std::string> entries(const Environment& world) {
    std::vector<std::string> out;
    for (const auto& [name, value] : world) out.push_back(name + "=" + value);
    return out;
}

std::optional<std::string> value(const Environment& world, std::string_view name) {
    for (const auto& [n, v] : world)
        if (n == name) return v;
    return std::nullopt;
}

bool showsWindows(const Environment& world) {
    const std::string platform = value(world, "QT_QPA_PLATFORM").value_or("");
    const bool anyPlatform = platform.empty();
    // The platform value may be a list such as "wayland;xcb", hence the substring search. An empty
    // value rules nothing out, so both kinds of display are tried, X first; one that answers is
    // enough.
    const bool x = anyPlatform || platform.find("xcb") != std::string::npos;
    const bool wayland = anyPlatform || platform.find("wayland") != std::string::npos;
    if (!x && !wayland) return false;  // offscreen, minimal, vnc ...: nothing on the user's screen
    if (x)
        if (auto display = value(world, "DISPLAY"); display && xServerAnswers(*display, value(world, "XAUTHORITY")))
            return true;
    if (wayland)
        if (auto name = value(world, "WAYLAND_DISPLAY"); name && waylandAnswers(*name, value(world, "XDG_RUNTIME_DIR")))
            return true;
    return false;
}

fs::path recordPath() { return Paths::state() / "login-world.json"; }

std::string toJson(const Environment& world) {
    Json j = Json::object();
    for (const auto& [name, value] : world) j[name] = value;
    return dumpJson(j);
}

std::optional<Environment> fromJson(std::string_view text) {
    auto j = parseJson(text);
    if (!j || !j->is_object()) return std::nullopt;
    // Members that are not strings or not carried are skipped, not treated as errors. ordered()
    // makes the result independent of the member order in the JSON.
    std::vector<std::pair<std::string, std::string>> found;
    for (auto it = j->begin(); it != j->end(); ++it)
        if (it.value().is_string() && isCarried(it.key())) found.emplace_back(it.key(), it.value().get<std::string>());
    return ordered(found);
}

bool writeRecord(const Environment& world) {
    const fs::path path = recordPath();
    const std::string text = toJson(world);
    // A record that already holds this text counts as written, which spares the file a needless
    // replacement.
    if (auto read = readWholeFile(path, 1 << 20); read.ok() && read.text == text) return true;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return writeFileAtomically(path, text, 0600);
}

std::optional<Environment> readRecord() {
    auto read = readWholeFile(recordPath(), 1 << 20);
    // An unreadable file and unusable JSON both come back as no record, and worldToRunIn() then
    // leaves the launch where it is.
    if (!read.ok()) return std::nullopt;
    return fromJson(read.text);
}

void removeRecord() {
    std::error_code ec;
    fs::remove(recordPath(), ec);
}

std::optional<std::vector<std::string>> worldToRunIn(const std::vector<std::string>& current,
                                                     const std::optional<Environment>& recorded,
                                                     const std::function<bool(const Environment&)>& shows) {
    if (!recorded) return std::nullopt;
    Environment target = *recorded;
    const Environment here = from(current);
    // Both conditions matter: if neither display answers, the recorded one stays, so a launch
    // without a display does not overwrite it.
    if (!shows(*recorded) && shows(here)) {
        // The recorded display is gone (another login session): this launch's own display, with the
        // recorded folders.
        std::erase_if(target, [](const auto& p) { return isDisplayName(p.first); });
        // The recorded display names were all erased first, so a recorded DISPLAY is not mixed
        // with this launch's WAYLAND_DISPLAY.
        for (const auto& p : here)
            if (isDisplayName(p.first)) target.push_back(p);
        std::vector<std::pair<std::string, std::string>> merged(target.begin(), target.end());
        target = ordered(merged);
    }
    std::vector<std::string> wanted = entries(target);
    // Compared as sets, since order means nothing, but against every current entry: one extra
    // variable is enough for a new start. Recorded HOME=/home/a, DISPLAY=:0 and current
    // HOME=/home/a, DISPLAY=:1, TZ=UTC, with only :1 reachable, give HOME=/home/a, DISPLAY=:1.
    // Started with exactly that, and with the displays answering as before, the next launch finds
    // the sets equal and gets nothing, which ends the chain.
    std::set<std::string> a(wanted.begin(), wanted.end()), b(current.begin(), current.end());
    if (a == b) return std::nullopt;
    return wanted;
}

}  // namespace morvane::LoginWorld
