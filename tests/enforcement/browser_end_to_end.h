#pragma once

// What the end-to-end tests in real browsers share: sites served on loopback, and Debian's Chromium or
// Firefox ESR started headless with the Morvane extension and its native-messaging host, in a profile of
// the test's own.

#include "platform/browser_link/browser_extension_setup.h"
#include "platform/browser_link/extension_identity.h"
#include "platform/paths.h"

#include "fakes/child_process.h"
#include "fakes/loopback_listener.h"
#include "fakes/peer_deadline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

struct BrowserCase {
    const char* name;
    const char* program;
    std::string desktopID;
    bool firefox() const { return desktopID.starts_with("firefox"); }
};
inline void PrintTo(const BrowserCase& c, std::ostream* os) { *os << c.name; }

inline const BrowserCase kEndToEndBrowsers[] = {
    {"Chromium", "/usr/bin/chromium", "chromium.desktop"},
    {"Firefox", "/usr/bin/firefox-esr", "firefox-esr.desktop"},
};

// The sites: every host resolves here (the browsers are told so). "/start" opens a second window on
// `popupHost` ("/start?go=c.test" then goes to that host's page a few seconds later); "/frame?a.test,b.test"
// shows a page of its own with a frame of each host's "/inner" ("object:a.test" that host's "/object" in an
// <object>, "embed:a.test" its "/embed" in an <embed>), and asks for its own "/loaded" once all of them have
// loaded or failed. "/video" plays a video drawn on the page, and a click on the page puts it in
// picture-in-picture where the page may ask for that (Chromium), which it then says with "/pip". Every
// whole request gets an answer at once, whatever other connections do: a browser opens connections ahead
// of its requests, and some are never used. The requests are kept ("host /path") for the tests to count.
class LocalSites {
public:
    explicit LocalSites(std::string popupHost = "blocked.test") : popupHost_(std::move(popupHost)) {
        fd_ = test::listenOnLoopback(16, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalSites() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string& host, const std::string& path = "/") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }
    // Every request so far, "host /path" a line.
    std::string log() const {
        std::scoped_lock lock(mutex_);
        std::string out;
        for (auto& r : requests_) out += r + "\n";
        return out;
    }
    // How many requests "host /path" (the host without its port) came.
    std::size_t requests(const std::string& hostAndPath) const {
        std::scoped_lock lock(mutex_);
        return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), hostAndPath));
    }

private:
    struct Connection {
        int fd;
        std::string request;
    };

    void serve() {
        std::vector<Connection> open;
        while (!stop_) {
            std::vector<pollfd> ready{{fd_, POLLIN, 0}};
            for (auto& c : open) ready.push_back({c.fd, POLLIN, 0});
            if (::poll(ready.data(), ready.size(), 50) <= 0) continue;
            for (std::size_t i = 1; i < ready.size(); ++i) {
                if (!ready[i].revents) continue;
                auto& c = open[i - 1];
                char buffer[4096];
                ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0) c.request.append(buffer, std::size_t(n));
                if (n > 0 && c.request.find("\r\n\r\n") == std::string::npos) continue;
                if (n > 0) answer(c.fd, c.request);
                ::close(c.fd);
                c.fd = -1;
            }
            std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
            if (ready[0].revents) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) open.push_back({c, {}});
            }
        }
        for (auto& c : open) ::close(c.fd);
    }

    void answer(int fd, const std::string& request) {
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        std::string host;
        if (auto at = request.find("\r\nHost: "); at != std::string::npos) {
            host = request.substr(at + 8, request.find("\r\n", at + 8) - at - 8);
            host = host.substr(0, host.rfind(':'));
        }
        {
            std::scoped_lock lock(mutex_);
            requests_.push_back(host + " " + path);
        }
        std::string body = "<title>page</title>";
        if (path == "/start" || path.starts_with("/start?"))
            body += "<script>window.open('" + url(popupHost_) + "', '_blank', 'popup,width=500,height=400')</script>";
        if (path.starts_with("/start?go="))
            body += "<script>setTimeout(() => { location.href = '" + url(path.substr(10)) + "'; }, 4000)</script>";
        if (path.starts_with("/frame?"))
            for (std::string items = path.substr(7) + ","; items.find(',') != std::string::npos; items.erase(0, items.find(',') + 1)) {
                std::string item = items.substr(0, items.find(','));
                if (item.starts_with("object:"))
                    body += "<object type='text/html' data='" + url(item.substr(7), "/object") + "'></object>";
                else if (item.starts_with("embed:"))
                    body += "<embed src='" + url(item.substr(6), "/embed") + "'>";
                else
                    body += "<iframe src='" + url(item, "/inner") + "'></iframe>";
            }
        if (path == "/video")
            body += "<canvas id=c width=160 height=120></canvas><video id=v muted autoplay style='width:640px'></video><script>"
                    "const c = document.getElementById('c'), g = c.getContext('2d'); let n = 0;"
                    "setInterval(() => { g.fillStyle = 'hsl(' + (n++ % 360) + ',80%,50%)'; g.fillRect(0, 0, 160, 120); }, 50);"
                    "const v = document.getElementById('v'); v.srcObject = c.captureStream(20); v.play();"
                    "document.onclick = () => v.requestPictureInPicture().then(() => fetch('/pip'));"
                    "</script>";
        // Once the page and everything it shows have loaded (or failed), it says so.
        if (path.starts_with("/frame?")) body += "<script>addEventListener('load', () => fetch('/loaded'))</script>";
        std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        [[maybe_unused]] auto sent = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    }

    std::string popupHost_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The session bus a browser started for a test is given: none. Left to itself, a browser on a display
// starts one through the bus's autolaunch, and that one the accessibility bus launcher, each in a session
// of its own that outlives the test; an address where no bus listens starts nothing.
inline std::pair<std::string, std::string> noSessionBus(const std::filesystem::path& folder) {
    return {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-session-bus").string()};
}

// How a browser is started beyond the defaults: on an X display with its windows (headless without one),
// another program of the same build (a renamed copy), arguments of its own before the start page, a
// profile without the extension, and for Firefox a home as a first start of Firefox ESR 153 leaves it
// (its folder in ~/.config/mozilla, no ~/.mozilla), the host manifests then written by the application's
// own setup.
struct BrowserStart {
    std::string display;
    std::string program;
    std::vector<std::string> arguments;
    bool withoutExtension = false;
    bool newMozillaFolder = false;
    // The test drives the browser as its user would: Firefox takes commands in its own context over
    // Marionette (FirefoxControl), Chromium runs the test's split-view helper beside the extension (a page
    // opened on "/split?with=<address>" is joined in a split view with a tab on that address).
    bool remoteControl = false;
    // The browser reads its host manifest where Morvane's own setup keeps it for the user of the test's
    // MORVANE_HOME, and the test writes none: Chromium's profile is that home's ~/.config/chromium, Firefox's
    // home is that home (its profile stays in the test's folder).
    bool standardPlaces = false;
};

// Firefox started with `remoteControl`, driven through Marionette in its own (chrome) context, where the
// user's menus act: `gBrowser`, `SidebarController`, `Services.prefs`.
class FirefoxControl {
public:
    // Connects to the Firefox whose profile is `profile`, once it listens (its port is in the profile).
    explicit FirefoxControl(const std::filesystem::path& profile) {
        std::string port;
        bool up = waitFor([&] {
            std::ifstream in(profile / "MarionetteActivePort");
            return std::getline(in, port) && !port.empty();
        }, peerDeadline);
        if (!up) return;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !receive() ||
            !command("WebDriver:NewSession", {{"capabilities", nlohmann::json::object()}}) ||
            !command("Marionette:SetContext", {{"value", "chrome"}})) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FirefoxControl() {
        if (fd_ >= 0) ::close(fd_);
    }
    FirefoxControl(const FirefoxControl&) = delete;
    FirefoxControl& operator=(const FirefoxControl&) = delete;
    bool ok() const { return fd_ >= 0; }

    // Runs the body of a function in the browser window's context (a promise it returns is waited for);
    // its value, none when it failed or Firefox did not answer.
    std::optional<nlohmann::json> run(const std::string& script) {
        auto result = command("WebDriver:ExecuteScript", {{"script", script}, {"args", nlohmann::json::array()}});
        if (!result || !result->is_object() || !result->contains("value")) return std::nullopt;
        return (*result)["value"];
    }

private:
    // The result of a command; none when Firefox answered with an error, or not at all.
    std::optional<nlohmann::json> command(const std::string& name, const nlohmann::json& parameters) {
        if (fd_ < 0) return std::nullopt;
        std::string message = nlohmann::json::array({0, ++id_, name, parameters}).dump();
        message = std::to_string(message.size()) + ":" + message;
        if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size())) return std::nullopt;
        auto answer = nlohmann::json::parse(receive().value_or(""), nullptr, false);
        if (!answer.is_array() || answer.size() != 4 || !answer[2].is_null()) return std::nullopt;
        return answer[3];
    }
    // One message: its length in digits, a colon, its JSON text.
    std::optional<std::string> receive() {
        for (;;) {
            if (auto colon = buffer_.find(':'); colon != std::string::npos) {
                std::size_t size = 0;
                auto [end, ec] = std::from_chars(buffer_.data(), buffer_.data() + colon, size);
                if (ec != std::errc() || end != buffer_.data() + colon) return std::nullopt;
                if (buffer_.size() >= colon + 1 + size) {
                    std::string out = buffer_.substr(colon + 1, size);
                    buffer_.erase(0, colon + 1 + size);
                    return out;
                }
            }
            pollfd p{fd_, POLLIN, 0};
            char chunk[4096];
            ssize_t n = ::poll(&p, 1, 60000) > 0 ? ::recv(fd_, chunk, sizeof chunk, 0) : -1;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, std::size_t(n));
        }
    }

    int fd_ = -1;
    int id_ = 0;
    std::string buffer_;
};

// Opens `address` in a new tab of the Chromium whose profile is `profile`, started with
// "--remote-debugging-port=0", through its DevTools (as a user typing it would); waits for DevTools to come
// up. False when it did not answer.
inline bool openThroughDevTools(const std::filesystem::path& profile, const std::string& address) {
    std::string port;
    bool up = waitFor([&] {
        std::ifstream in(profile / "DevToolsActivePort");
        return std::getline(in, port) && !port.empty();
    }, peerDeadline);
    if (!up) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    std::string request = "PUT /json/new?" + address + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    char answer[256];
    pollfd p{fd, POLLIN, 0};
    bool answered = sent && ::poll(&p, 1, 60000) > 0 && ::recv(fd, answer, sizeof answer, 0) > 0;
    ::close(fd);
    return answered;
}

// Starts the browser headless on `start` with the extension the build wrote and the real host, in a
// profile under `folder`; the host finds the application's socket through the test's MORVANE_HOME. With
// `privateWindow`, `start` opens in a private window, the browser's only window, as the user's own
// command (Chromium's --incognito, Firefox's -private-window) opens it; the extension is not let in there.
// Chromium 156 holds the first page of its start for good when an extension that may set network rules is
// loaded from its command line (as the tests load it; one added on the extensions page is not held): it
// starts on a blank page, and `start` is opened through DevTools once it is up.
inline std::unique_ptr<Child> startBrowserWithExtension(const BrowserCase& browser, const std::filesystem::path& folder,
                                                        const std::string& start, bool privateWindow = false,
                                                        const BrowserStart& how = {}) {
    namespace fs = std::filesystem;
    fs::path profile = folder / "profile";
    fs::create_directories(profile);
    BrowserExtensionSetup::Settings settings;
    settings.hostProgram = MORVANE_BROWSER_HOST;
    std::string manifest = BrowserExtensionSetup(settings).hostManifest(browser.firefox());
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> environment{noSessionBus(folder)};
    if (browser.firefox()) {
        // Firefox finds host manifests in the home folder, and installs a package left in the profile.
        fs::path home = how.standardPlaces ? Paths::home() : folder / "home";
        if (how.standardPlaces) {
            fs::create_directories(home / ".mozilla");
        } else if (how.newMozillaFolder) {
            fs::create_directories(home / ".config/mozilla/firefox");
            settings.home = home;
            settings.configHome = home / ".config";
            settings.extensionFolder = MORVANE_BROWSER_EXTENSION;
            BrowserExtensionSetup(settings).prepare();
        } else {
            fs::create_directories(home / ".mozilla/native-messaging-hosts");
            std::ofstream(home / ".mozilla/native-messaging-hosts/com.morvane.browser_host.json") << manifest;
        }
        fs::create_directories(profile / "extensions");
        const fs::path package = profile / "extensions" / (std::string(browser_link::firefoxExtensionID) + ".xpi");
        std::error_code ec;
        if (how.withoutExtension) fs::remove(package, ec);
        // Put there once per profile: Firefox takes a package written anew as an update and reloads the
        // extension a few seconds into its start, its kept rules lifted meanwhile.
        else if (!fs::exists(package)) fs::copy_file(fs::path(MORVANE_BROWSER_EXTENSION) / "morvane-firefox.xpi", package);
        std::ofstream(profile / "user.js")
            << "user_pref(\"xpinstall.signatures.required\", false);\n"
               "user_pref(\"extensions.autoDisableScopes\", 0);\n"
               "user_pref(\"extensions.enabledScopes\", 15);\n"
               "user_pref(\"network.dns.forceResolve\", \"127.0.0.1\");\n"
               "user_pref(\"dom.disable_open_during_load\", false);\n"
               "user_pref(\"dom.security.https_first\", false);\n"
               "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
               "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
               "user_pref(\"app.update.enabled\", false);\n";
        argv = {how.program.empty() ? browser.program : how.program, "--no-remote", "--profile", profile.string()};
        if (how.remoteControl) {
            std::ofstream(profile / "user.js", std::ios::app) << "user_pref(\"marionette.port\", 0);\n";
            fs::remove(profile / "MarionetteActivePort", ec);
            argv.insert(argv.end(), {"--marionette", "--remote-allow-system-access"});
        }
        if (how.display.empty()) argv.insert(argv.begin() + 1, "--headless");
        argv.insert(argv.end(), how.arguments.begin(), how.arguments.end());
        if (privateWindow) argv.push_back("-private-window");
        argv.push_back(start);
        environment.emplace_back("HOME", home.string());
    } else {
        // Chromium looks in its profile's folder when it has a profile of its own.
        if (how.standardPlaces) {
            profile = Paths::home() / ".config/chromium";
            fs::create_directories(profile);
        } else {
            fs::create_directories(profile / "NativeMessagingHosts");
            std::ofstream(profile / "NativeMessagingHosts" / "com.morvane.browser_host.json") << manifest;
        }
        argv = {how.program.empty() ? browser.program : how.program, "--headless=new", "--no-sandbox", "--disable-gpu",
                "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--password-store=basic", "--disable-popup-blocking",
                "--user-data-dir=" + profile.string(),
                "--load-extension=" + std::string(MORVANE_BROWSER_EXTENSION) + "/chromium",
                "--host-resolver-rules=MAP *.test 127.0.0.1,MAP *.test. 127.0.0.1"};
        if (how.withoutExtension) std::erase_if(argv, [](const std::string& a) { return a.starts_with("--load-extension="); });
        else if (how.remoteControl)
            for (auto& a : argv)
                if (a.starts_with("--load-extension="))
                    a += "," MORVANE_SOURCE_DIR "/tests/enforcement/split_view_helper";
        if (!how.display.empty()) argv.erase(argv.begin() + 1);  // with its windows, on the display
        argv.insert(argv.end(), how.arguments.begin(), how.arguments.end());
        if (privateWindow) {
            argv.push_back("--incognito");
            argv.push_back(start);
        } else {
            argv.push_back("--remote-debugging-port=0");
            argv.push_back("about:blank");
        }
        // A profile started again keeps the port of its last run until the new one is written.
        std::error_code ec;
        fs::remove(profile / "DevToolsActivePort", ec);
        auto child = std::make_unique<Child>(argv, how.display, 0, environment);
        if (!privateWindow && !start.empty() && !openThroughDevTools(profile, start))
            ADD_FAILURE() << "Chromium did not open " << start << " through DevTools";
        return child;
    }
    return std::make_unique<Child>(argv, how.display, 0, environment);
}

}  // namespace morvane::test
