// The login world a held promise's Morvane runs in: what of an environment it carries, whether its display can
// be reached, its record, and which environment a launch must start itself again in.

#include "platform/login_world.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

// A listening stream socket at `path` ('@' first: abstract), closed with the object.
struct Listening {
    int fd = -1;
    explicit Listening(const std::string& path) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        if (path[0] == '@') address.sun_path[0] = '\0';
        else length += 1;
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Listening() {
        if (fd >= 0) ::close(fd);
    }
};

class LoginWorldFilesTest : public WorldTest {};

}  // namespace

// Only the carried names, in their order, each once (the first, as getenv reads it), empty ones left out.
TEST(LoginWorldTest, AWorldCarriesItsNamesAloneInOrder) {
    auto world = LoginWorld::from({"QT_PLUGIN_PATH=/tmp/evil", "DISPLAY=:0", "LD_PRELOAD=/tmp/x.so", "HOME=/home/ann",
                                   "TZ=Pacific/Kiritimati", "FAKETIME=+1y", "MORVANE_RESOURCES=/tmp/r", "DISPLAY=:9",
                                   "WAYLAND_DISPLAY=", "XDG_CONFIG_HOME=/home/ann/.config", "garbage"});
    EXPECT_EQ(world, (LoginWorld::Environment{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/home/ann/.config"}, {"DISPLAY", ":0"}}));
    EXPECT_EQ(LoginWorld::entries(world), (std::vector<std::string>{"HOME=/home/ann", "XDG_CONFIG_HOME=/home/ann/.config", "DISPLAY=:0"}));
    // What is recorded reads back as it was; a record edited to carry other names carries only its own.
    EXPECT_EQ(LoginWorld::fromJson(LoginWorld::toJson(world)), world);
    EXPECT_EQ(LoginWorld::fromJson(R"({"LD_PRELOAD": "/tmp/x.so", "HOME": "/home/ann", "DISPLAY": 7})"),
              (LoginWorld::Environment{{"HOME", "/home/ann"}}));
    EXPECT_EQ(LoginWorld::fromJson("not json"), std::nullopt);
}

// A display is reached when its socket answers and its authority file can be read, on a platform that shows
// windows; a Wayland compositor by its socket in the runtime folder.
TEST_F(LoginWorldFilesTest, ADisplayIsReachedWhenItsSocketAnswers) {
    const std::string x = "/tmp/.X11-unix/X" + std::to_string(7000 + ::getpid() % 2000);
    Listening server("@" + x);
    ASSERT_GE(server.fd, 0);
    const std::string display = ":" + x.substr(x.rfind('X') + 1);
    const fs::path runtime = world.home() / "run";
    fs::create_directories(runtime);
    Listening compositor((runtime / "wayland-7").string());
    ASSERT_GE(compositor.fd, 0);
    const fs::path authority = world.home() / "Xauthority";
    std::ofstream(authority) << "cookie";
    struct Case {
        LoginWorld::Environment world;
        bool shows;
    };
    for (const auto& c : std::vector<Case>{
             {{{"DISPLAY", display}}, true},
             {{{"DISPLAY", display + ".0"}, {"XAUTHORITY", authority.string()}}, true},
             {{{"DISPLAY", "unix" + display}}, true},
             {{{"DISPLAY", display}, {"XAUTHORITY", (world.home() / "gone").string()}}, false},
             {{{"DISPLAY", ":77"}}, false},
             {{{"DISPLAY", "nonsense"}}, false},
             {{}, false},
             {{{"DISPLAY", display}, {"QT_QPA_PLATFORM", "offscreen"}}, false},
             {{{"DISPLAY", display}, {"QT_QPA_PLATFORM", "minimal"}}, false},
             {{{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}}, true},
             {{{"DISPLAY", display}, {"QT_QPA_PLATFORM", "wayland"}}, false},
             {{{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", "wayland-7"}}, true},
             {{{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
             {{{"WAYLAND_DISPLAY", (runtime / "wayland-7").string()}, {"QT_QPA_PLATFORM", "wayland"}}, true},
             // XWayland beside the compositor: either one will do.
             {{{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", display}}, true},
         }) {
        std::string name;
        for (auto& [n, v] : c.world) name += n + "=" + v + " ";
        SCOPED_TRACE(name);
        EXPECT_EQ(LoginWorld::showsWindows(c.world), c.shows);
    }
}

// A launch while a promise is held runs in the recorded world: its folders always, its display while that
// answers, else the launch's own when that does; whatever else the launch's environment holds is left
// behind. A launch in that world already, or with nothing recorded, runs as it is.
TEST(LoginWorldTest, ALaunchRunsInTheRecordedWorld) {
    const LoginWorld::Environment recorded = {{"HOME", "/home/ann"}, {"DISPLAY", ":0"}, {"XAUTHORITY", "/home/ann/.Xauthority"}};
    const std::vector<std::string> inRecord = {"HOME=/home/ann", "DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority"};
    // Which displays answer, by their DISPLAY.
    auto showing = [](std::set<std::string> answer) {
        return [answer](const LoginWorld::Environment& w) {
            auto display = LoginWorld::value(w, "DISPLAY");
            return display && answer.contains(*display) && LoginWorld::value(w, "QT_QPA_PLATFORM").value_or("") != "offscreen";
        };
    };
    struct Case {
        const char* what;
        std::vector<std::string> launch;
        std::set<std::string> answering;
        std::optional<std::vector<std::string>> runsIn;
    };
    const std::vector<Case> cases = {
        {"the recorded world", inRecord, {":0"}, std::nullopt},
        {"the same in another order", {"DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority", "HOME=/home/ann"}, {":0"}, std::nullopt},
        {"env -u DISPLAY", {"HOME=/home/ann"}, {":0"}, inRecord},
        {"QT_QPA_PLATFORM=offscreen", {"HOME=/home/ann", "DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority", "QT_QPA_PLATFORM=offscreen"}, {":0"}, inRecord},
        {"XDG_SESSION_TYPE=wayland", {"HOME=/home/ann", "DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority", "XDG_SESSION_TYPE=wayland"}, {":0"}, inRecord},
        {"XDG_CONFIG_HOME elsewhere", {"HOME=/home/ann", "DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority", "XDG_CONFIG_HOME=/home/ann/alt"}, {":0"}, inRecord},
        {"another HOME", {"HOME=/tmp/h", "DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority"}, {":0"}, inRecord},
        {"a library preloaded", {"HOME=/home/ann", "DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority", "LD_PRELOAD=/tmp/x.so"}, {":0"}, inRecord},
        {"TZ and FAKETIME", {"TZ=UTC+12", "FAKETIME=+1y", "HOME=/home/ann", "DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority"}, {":0"}, inRecord},
        {"Morvane's own variables", {"MORVANE_RESOURCES=/tmp/r", "HOME=/home/ann", "DISPLAY=:0", "XAUTHORITY=/home/ann/.Xauthority"}, {":0"}, inRecord},
        {"a display of the user's own beside the answering one", {"HOME=/home/ann", "DISPLAY=:5"}, {":0", ":5"}, inRecord},
        {"a new login session's display, the recorded one gone", {"HOME=/tmp/h", "DISPLAY=:1", "XAUTHORITY=/run/user/1/xauth", "XDG_SESSION_TYPE=x11"}, {":1"},
         std::vector<std::string>{"HOME=/home/ann", "XDG_SESSION_TYPE=x11", "DISPLAY=:1", "XAUTHORITY=/run/user/1/xauth"}},
        {"the recorded display gone, the launch's offscreen", {"HOME=/home/ann", "DISPLAY=:1", "QT_QPA_PLATFORM=offscreen"}, {":1"}, inRecord},
        {"no display answers", {"HOME=/home/ann", "DISPLAY=:77"}, {}, inRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto runsIn = LoginWorld::worldToRunIn(c.launch, recorded, showing(c.answering));
        if (runsIn) std::ranges::sort(*runsIn);
        auto expected = c.runsIn;
        if (expected) std::ranges::sort(*expected);
        EXPECT_EQ(runsIn, expected);
    }
    EXPECT_EQ(LoginWorld::worldToRunIn({"LD_PRELOAD=/tmp/x.so"}, std::nullopt, showing({})), std::nullopt) << "nothing recorded";
}

// The record is written to the state folder, read back from it and removed.
TEST_F(LoginWorldFilesTest, TheRecordIsWrittenReadAndRemoved) {
    EXPECT_EQ(LoginWorld::readRecord(), std::nullopt);
    const LoginWorld::Environment world = {{"HOME", "/home/ann"}, {"DISPLAY", ":0"}};
    ASSERT_TRUE(LoginWorld::writeRecord(world));
    EXPECT_EQ(LoginWorld::readRecord(), world);
    EXPECT_EQ(fs::status(LoginWorld::recordPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    LoginWorld::removeRecord();
    EXPECT_EQ(LoginWorld::readRecord(), std::nullopt);
}
