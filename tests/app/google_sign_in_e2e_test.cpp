// Google's sign-in end to end in a temporary XDG home: the application's own launcher entry and scheme
// default, the real xdg-open, a stand-in browser that follows the authorization page's redirect, a second
// `morvane` handing the redirect to the running instance (the application itself, which a later launch
// alone obeys), and Google's endpoints on the loopback. The sign-in is finished by an account center of this
// process's, as the application holds one, with the address the desktop handed over: the application trusts
// only the system's certificates, and the loopback account server's are trusted only where a client is
// given them.

#include "fakes/child_process.h"
#include "fakes/fake_secret_store.h"
#include "fakes/scoped_env.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "sync/account_center.h"
#include "sync/account_test_support.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

// Google's two endpoints as the sign-in uses them, in plain HTTP on the loopback: the authorization page
// answers with a redirect to the address named by redirect_uri, carrying the attempt's state and a code; the
// token endpoint trades the code for an identity token.
class LoopbackGooglePages {
public:
    std::vector<std::string> pages;       // the query of each authorization page asked for
    std::vector<std::string> tokenForms;  // the body of each token request

    LoopbackGooglePages() {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (auto* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the Google pages cannot listen");
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }

private:
    void read(QTcpSocket* socket) {
        QByteArray seen = socket->peek(1 << 20);
        auto end = seen.indexOf("\r\n\r\n");
        if (end < 0) return;
        auto head = seen.left(end);
        qsizetype length = 0;
        for (auto& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (seen.size() < end + 4 + length) return;
        socket->readAll();
        auto first = head.left(head.indexOf("\r\n")).split(' ');
        QUrl target("http://127.0.0.1" + QString::fromLatin1(first.value(1)));
        std::string reply;
        if (first.value(0) == "GET" && target.path() == "/auth") {
            QUrlQuery query(target);
            pages.push_back(target.query().toStdString());
            auto redirect = query.queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString();
            auto state = query.queryItemValue("state", QUrl::FullyDecoded).toStdString();
            reply = "HTTP/1.1 302 Found\r\nLocation: " + redirect + "?state=" + state +
                    "&code=4%2F0e2e-code&scope=email\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (first.value(0) == "POST" && target.path() == "/token") {
            tokenForms.push_back(seen.mid(end + 4, length).toStdString());
            std::string body = R"({"id_token":"google-id-token","access_token":"a","token_type":"Bearer"})";
            reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        } else {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        socket->write(reply.data(), static_cast<qint64>(reply.size()));
        socket->disconnectFromHost();
    }

    QTcpServer server_;
};

void signInE2eWrite(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string signInE2eRead(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* googleE2eClient = "123-abc.apps.googleusercontent.com";
constexpr const char* googleE2eScheme = "com.googleusercontent.apps.123-abc";

class GoogleSignInEndToEndTest : public LoopbackAccountTest {
protected:
    LoopbackGooglePages google;
    fs::path xdg = world.home() / "xdg";
    fs::path resources = xdg / "resources";
    std::string runtime = (xdg / "run").string();
    std::string data = (xdg / "share").string(), config = (xdg / "config").string();
    std::string systemData = (xdg / "system-share").string(), systemConfig = (xdg / "system-config").string();

    // The application's resources with an app.json that names the account server, the Google client and
    // Google's endpoints on the loopback.
    void makeResources() {
        fs::create_directories(resources);
        for (auto& entry : fs::directory_iterator(Paths::resources()))
            if (entry.path().filename() != "app.json") fs::create_symlink(entry.path(), resources / entry.path().filename());
        Json app = parseJson(signInE2eRead(Paths::resources() / "app.json")).value_or(Json::object());
        app["info"] = {{"VXSyncServer", server.base().substr(8)},
                       {"VXGoogleClientID", googleE2eClient},
                       {"VXGoogleAuthorizationURL", google.base() + "/auth"},
                       {"VXGoogleTokenURL", google.base() + "/token"}};
        signInE2eWrite(resources / "app.json", dumpJson(app));
    }
};

}  // namespace

TEST_F(GoogleSignInEndToEndTest, TheRedirectReachesTheRunningInstanceThroughTheDesktopAndSignsIn) {
    for (const char* program : {"/usr/bin/xdg-open", "/usr/bin/xdg-mime", "/usr/bin/gio", "/usr/bin/curl"})
        if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is missing";
    makeResources();
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    for (auto& dir : {data, config, systemData, systemConfig}) fs::create_directories(dir);
    // A desktop of the test's own: no desktop environment named, so xdg-open takes the handlers of the
    // user's mimeapps.list; system folders that hold nothing.
    ScopedEnv env{{"MORVANE_HOME", nullptr},
                  {"HOME", xdg.c_str()},
                  {"XDG_DATA_HOME", data.c_str()},
                  {"XDG_CONFIG_HOME", config.c_str()},
                  {"XDG_DATA_DIRS", systemData.c_str()},
                  {"XDG_CONFIG_DIRS", systemConfig.c_str()},
                  {"XDG_RUNTIME_DIR", runtime.c_str()},
                  {"MORVANE_RESOURCES", resources.c_str()},
                  {"DBUS_SESSION_BUS_ADDRESS", nullptr},
                  {"DISPLAY", nullptr},
                  {"WAYLAND_DISPLAY", nullptr},
                  {"BROWSER", nullptr},
                  {"XDG_CURRENT_DESKTOP", nullptr},
                  {"DESKTOP_SESSION", nullptr},
                  {"KDE_FULL_SESSION", nullptr},
                  {"GNOME_DESKTOP_SESSION_ID", nullptr}};

    // The application's first launch writes its launcher entry and makes it the scheme's default. It stays
    // as the running instance: a later launch hands an address only to Morvane's own program holding the
    // instance lock.
    auto mimeapps = fs::path(config) / "mimeapps.list";
    std::string handler = std::string("x-scheme-handler/") + googleE2eScheme + "=morvane.desktop";
    Child running({MORVANE_EXECUTABLE}, {}, 0, {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(waitFor([&] { return signInE2eRead(mimeapps).find(handler) != std::string::npos || running.ended(); }))
        << signInE2eRead(mimeapps);
    ASSERT_TRUE(waitFor([&] { return InstanceLock::holder(Paths::instanceLock()) == running.pid() || running.ended(); }))
        << "waited for the application to hold its instance lock";
    ASSERT_TRUE(running.running()) << running.outcome();
    const fs::path entryFile = fs::path(data) / "applications" / "morvane.desktop";
    auto entry = signInE2eRead(entryFile);
    EXPECT_NE(entry.find(std::string("MimeType=x-scheme-handler/") + googleE2eScheme + ";"), std::string::npos) << entry;
    // The application names itself by its resolved path, whatever links lead to the build folder.
    const std::string exec = "Exec=" + fs::canonical(MORVANE_EXECUTABLE).string() + " %u";
    ASSERT_NE(entry.find(exec), std::string::npos) << entry;
    // The launch the desktop makes from the entry is watched: its exit status says whether the running
    // instance took the address (0) or not (1, or no end while it runs in its place).
    const fs::path launchEnded = xdg / "launch-ended";
    auto watched = xdg / "watched-launch";
    signInE2eWrite(watched, "#!/bin/sh\n" + fs::canonical(MORVANE_EXECUTABLE).string() + " \"$@\"\necho $? > " +
                                launchEnded.string() + "\n");
    fs::permissions(watched, fs::perms::owner_all);
    entry.replace(entry.find(exec), exec.size(), "Exec=" + watched.string() + " %u");
    signInE2eWrite(entryFile, entry);

    // The stand-in browser: it follows the page's redirect and hands the address it leads to to the desktop,
    // as a browser does with a scheme it does not know. It notes the address, which this test's account
    // center then takes as the running instance's does.
    auto browser = xdg / "stand-in-browser";
    const fs::path followed = xdg / "followed";
    // (The Location header is taken as it stands: curl's own reading of it would rewrite "scheme:/path".)
    signInE2eWrite(browser, "#!/bin/sh\n"
                       "location=$(curl -s -D - -o /dev/null \"$1\" | sed -n 's/^[Ll]ocation: *//p' | tr -d '\\r')\n"
                       "printf '%s' \"$location\" > " + followed.string() + "\n"
                       "[ -n \"$location\" ] && exec xdg-open \"$location\"\n");
    fs::permissions(browser, fs::perms::owner_all);
    signInE2eWrite(fs::path(data) / "applications" / "stand-in-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + browser.string() +
                  " %u\nMimeType=x-scheme-handler/http;\n");
    ASSERT_EQ(std::system("xdg-mime default stand-in-browser.desktop x-scheme-handler/http"), 0);

    auto defaults = Preferences::inMemory("test");
    FakeSecretStore secrets;
    QueuedSecretStore queued(secrets);
    AccountCenter center(SyncServer(server.base(), &http), test::deskCenterConfig(*defaults, http, sockets, queued));

    // xdg-open as on a GNOME desktop, where it hands every address to gio. Without a desktop it would read
    // a scheme with digits, as every Google client's is, as a file name (xdg-utils 1.1.3).
    ScopedEnv desktop{{"XDG_CURRENT_DESKTOP", "GNOME"}};
    ASSERT_TRUE(center.offersGoogle());
    center.continueWithGoogle();
    ASSERT_TRUE(pump([&] { return fs::exists(launchEnded) || center.notice.get().has_value(); }, 90))
        << "pages asked: " << google.pages.size() << ", address followed: " << signInE2eRead(followed);
    ASSERT_TRUE(waitFor([&] { return !signInE2eRead(launchEnded).empty(); }));
    EXPECT_EQ(signInE2eRead(launchEnded), "0\n") << "the launch the desktop made did not hand the address over";
    EXPECT_EQ(InstanceLock::holder(Paths::instanceLock()), running.pid());
    const std::string redirect = signInE2eRead(followed);
    EXPECT_TRUE(redirect.starts_with(std::string(googleE2eScheme) + ":/oauthredirect?state=")) << redirect;
    center.googleFinish(redirect);
    ASSERT_TRUE(pump([&] { return center.account.get().has_value() || center.notice.get().has_value(); }, 90));
    ::kill(running.pid(), SIGTERM);
    EXPECT_EQ(running.outcome(), "exit 0");

    ASSERT_TRUE(center.account.get()) << *center.notice.get();
    EXPECT_EQ(center.displayName(), "someone@example.com");
    ASSERT_EQ(google.pages.size(), 1u);
    ASSERT_EQ(google.tokenForms.size(), 1u);
    EXPECT_NE(google.tokenForms[0].find("&code=4%2F0e2e-code&code_verifier="), std::string::npos) << google.tokenForms[0];
    ASSERT_FALSE(server.requests.empty());
    EXPECT_EQ(server.requests.back().path, "/v1/auth/google");
    EXPECT_EQ(parseJson(server.requests.back().body).value()["token"], "google-id-token");
}
