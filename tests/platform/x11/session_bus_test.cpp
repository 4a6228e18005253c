/*
 * Checks where findSessionBus looks for a D-Bus session bus and what settleSessionBus then leaves
 * in the process environment. Each test gets a temporary folder that stands in for the runtime
 * folder and holds a made-up machine id. Sockets bound there, or a selection announced on a
 * private Xvfb display, play the part of a running bus. The search tests pass their places in a
 * struct, while the last test goes through environment variables.
 */
#include "platform/x11/session_bus.h"

#include "fakes/scoped_env.h"
#include "x11_test_support.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <fstream>

using namespace morvane;
using namespace morvane::x11;

namespace {

class SessionBusTest : public ::testing::Test {
protected:
    SessionBusTest() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/morvane-session-bus-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::ofstream(dir_ / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    }
    ~SessionBusTest() override {
        for (int fd : sockets_) ::close(fd);
        std::filesystem::remove_all(dir_);
    }

    // A listening socket at `path`, as the user bus leaves in the runtime folder.
    void listenAt(const std::filesystem::path& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The structure starts zeroed and the copy stops one byte short, so the path stays
        // terminated even when cut.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        sockets_.push_back(fd);
    }

    // Sets only the display and the machine id; tests add an address or runtime folder to their
    // own copy.
    SessionBusPlaces places(const std::string& display) const {
        SessionBusPlaces p;
        p.displayName = display;
        p.machineIdFile = dir_ / "machine-id";
        return p;
    }

    std::filesystem::path dir_;
    std::vector<int> sockets_;
};

// Announces a bus on the display as dbus-launch does: a window owning the user's selection for this machine
// holds the address.
xcb_window_t announce(xcb_connection_t* c, const std::string& address) {
    auto atom = [c](const std::string& name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
        xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    };
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_DBUS_SESSION_BUS_ADDRESS"), XCB_ATOM_STRING, 8,
                        std::uint32_t(address.size()), address.c_str());
    const std::string user = ::getpwuid(::getuid())->pw_name;
    // The name ends in the same 32 digits the fixture writes to machine-id. The owner is set after
    // the property, so whoever finds the window finds the address on it. Both last only while `c`
    // stays connected.
    xcb_set_selection_owner(c, w, atom("_DBUS_SESSION_BUS_SELECTION_" + user + "_0123456789abcdef0123456789abcdef"),
                            XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: all of it done
    return w;
}

}  // namespace

TEST_F(SessionBusTest, FoundInTheEnvironmentTheRuntimeFolderOrOnTheDisplayInThatOrder) {
    test::ScopedEnv env{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};
    SessionBusPlaces p = places("");
    EXPECT_FALSE(findSessionBus(p));  // nothing anywhere, and no display to ask

    // A runtime folder whose "bus" is no socket holds no bus.
    std::ofstream(dir_ / "bus") << "";
    p.runtimeDir = dir_;
    EXPECT_FALSE(findSessionBus(p));
    // bind fails on a path that already exists, so the plain file must go first.
    std::filesystem::remove(dir_ / "bus");
    listenAt(dir_ / "bus");
    EXPECT_EQ(findSessionBus(p), "unix:path=" + dir_.string() + "/bus");

    // The socket is still in the runtime folder, so this shows that a given address wins over it.
    p.address = "unix:path=/run/elsewhere";
    EXPECT_EQ(findSessionBus(p), "unix:path=/run/elsewhere");
}

TEST_F(SessionBusTest, ABusStartedForTheDisplayIsFoundWithoutStartingOne) {
    test::XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "no Xvfb";
    SessionBusPlaces p = places(xvfb.display());
    EXPECT_FALSE(findSessionBus(p));

    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    announce(c, "unix:abstract=/tmp/dbus-test,guid=00");
    EXPECT_EQ(findSessionBus(p), "unix:abstract=/tmp/dbus-test,guid=00");
    // Another machine's or another user's selection is not this one's.
    p.machineIdFile = dir_ / "none";
    // The announcing connection is still open, so only the missing machine id can account for
    // finding nothing.
    EXPECT_FALSE(findSessionBus(p));
    xcb_disconnect(c);
}

TEST_F(SessionBusTest, WithoutABusTheProcessGoesWithoutOne) {
    {
        test::ScopedEnv env{{"DBUS_SESSION_BUS_ADDRESS", nullptr}, {"XDG_RUNTIME_DIR", dir_.c_str()}, {"DISPLAY", nullptr}};
        EXPECT_FALSE(settleSessionBus());
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), kNoSessionBus);
    }
    listenAt(dir_ / "bus");
    // The first call left kNoSessionBus in the variable; it is cleared again so that the second
    // call has to search.
    test::ScopedEnv env{{"DBUS_SESSION_BUS_ADDRESS", nullptr}, {"XDG_RUNTIME_DIR", dir_.c_str()}, {"DISPLAY", nullptr}};
    EXPECT_TRUE(settleSessionBus());
    EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), "unix:path=" + dir_.string() + "/bus");
}
