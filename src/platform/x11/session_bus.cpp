/*
 * Finds the session's message bus without starting one, and stores the outcome in the process
 * environment. settleSessionBus() gathers the places to look, and findSessionBus() tries them from
 * cheapest to dearest: the environment, a socket in the runtime folder, then a property on the X
 * server, which takes a connection of its own. An empty result at one step just leads to the next.
 */
#include "platform/x11/session_bus.h"

#include "platform/x11/x11_connection.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace morvane::x11 {

namespace {

// An empty variable counts as unset, so callers need only one test.
std::optional<std::string> variable(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// A value in a bus address: bytes other than these are escaped as %XX.
std::string escapedValue(const std::string& value) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : value) {
        // The test for zero comes first because strchr also matches the string's closing NUL. A
        // space (0x20) becomes "%20": the high half gives '2', the low half '0'.
        if (std::isalnum(ch) || (ch && std::strchr("-_/.\\*", ch))) out += char(ch);
        else out += {'%', hex[ch >> 4], hex[ch & 15]};
    }
    return out;
}

// Reads the first word only, which drops the line end. A file that cannot be read gives an empty
// id, which the caller must check.
std::string machineId(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string id;
    in >> id;
    return id;
}

// The address a bus started by dbus-launch for this display left on the X server.
std::optional<std::string> announcedOnDisplay(const SessionBusPlaces& places) {
    const std::string id = machineId(places.machineIdFile);
    const passwd* user = ::getpwuid(::getuid());
    if (id.empty() || !user || !user->pw_name) return std::nullopt;
    auto c = Connection::open(places.displayName);
    if (!c) return std::nullopt;
    xcb_connection_t* x = c->raw();
    const std::string selection = "_DBUS_SESSION_BUS_SELECTION_" + std::string(user->pw_name) + "_" + id;
    // Connection::atom creates a name the server lacks, so an atom alone proves nothing; the
    // selection's owner is what tells whether a bus was announced.
    const xcb_atom_t name = c->atom(selection.c_str());
    if (name == XCB_ATOM_NONE) return std::nullopt;
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, name), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_atom_t property = c->atom("_DBUS_SESSION_BUS_ADDRESS");
    // The length counts four-byte units, so at most 4096 bytes are read. A missing property
    // answers with format 0 and is turned down below.
    Reply<xcb_get_property_reply_t> value(
        xcb_get_property_reply(x, xcb_get_property(x, 0, owner->owner, property, XCB_ATOM_STRING, 0, 1024), nullptr));
    if (!value || value->format != 8) return std::nullopt;
    const int length = xcb_get_property_value_length(value.get());
    std::string address(static_cast<const char*>(xcb_get_property_value(value.get())), std::size_t(std::max(length, 0)));
    if (auto end = address.find('\0'); end != std::string::npos) address.resize(end);
    if (address.empty()) return std::nullopt;
    return address;
}

}  // namespace

SessionBusPlaces SessionBusPlaces::current() {
    SessionBusPlaces places;
    places.address = variable("DBUS_SESSION_BUS_ADDRESS");
    if (auto dir = variable("XDG_RUNTIME_DIR")) places.runtimeDir = *dir;
    // The library reads its own copy of the machine's id first.
    std::error_code ec;
    // The error_code overload makes a failed check count as absent instead of throwing.
    if (std::filesystem::exists("/var/lib/dbus/machine-id", ec)) places.machineIdFile = "/var/lib/dbus/machine-id";
    return places;
}

std::optional<std::string> findSessionBus(const SessionBusPlaces& places) {
    if (places.address) return places.address;
    if (places.runtimeDir) {
        const std::filesystem::path socket = *places.runtimeDir / "bus";
        struct stat s {};
        // The name alone is not enough: it must be a socket that belongs to this user, else the
        // search goes on to the display.
        if (::stat(socket.c_str(), &s) == 0 && S_ISSOCK(s.st_mode) && s.st_uid == ::getuid())
            return "unix:path=" + escapedValue(socket.string());
    }
    return announcedOnDisplay(places);
}

bool settleSessionBus() {
    const SessionBusPlaces places = SessionBusPlaces::current();
    if (places.address) return true;
    auto found = findSessionBus(places);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", found ? found->c_str() : kNoSessionBus, 1);
    return found.has_value();
}

}  // namespace morvane::x11
