// Setting the browsers up for the extension: the host manifests per browser present, the guide, and the
// two manifests the build writes from the one source.

#include "platform/browser_link/browser_extension_setup.h"
#include "platform/browser_link/extension_identity.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <optional>

using namespace morvane;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

Json readJson(const fs::path& file) {
    std::ifstream in(file);
    return Json::parse(in, nullptr, false);
}

class SetupTest : public test::WorldTest {
protected:
    BrowserExtensionSetup::Settings settings() {
        BrowserExtensionSetup::Settings s;
        s.home = world.home() / "home";
        s.configHome = s.home / ".config";
        s.hostProgram = MORVANE_BROWSER_HOST;
        s.extensionFolder = MORVANE_BROWSER_EXTENSION;
        return s;
    }
};

TEST_F(SetupTest, EveryBrowserPresentGetsAHostManifestForOurExtensionAlone) {
    auto s = settings();
    fs::create_directories(s.configHome / "chromium");
    fs::create_directories(s.configHome / "BraveSoftware" / "Brave-Browser");
    fs::create_directories(s.home / ".mozilla");
    auto guide = BrowserExtensionSetup(s).prepare();
    EXPECT_EQ(guide.preparedBrowsers, (std::vector<std::string>{"Chromium", "Brave", "Firefox"}));
    EXPECT_TRUE(guide.problem.empty());

    Json chromium = readJson(s.configHome / "chromium/NativeMessagingHosts/com.morvane.browser_host.json");
    EXPECT_EQ(chromium["name"], "com.morvane.browser_host");
    EXPECT_EQ(chromium["path"], MORVANE_BROWSER_HOST);
    EXPECT_EQ(chromium["type"], "stdio");
    EXPECT_EQ(chromium["allowed_origins"], Json::array({browser_link::chromiumExtensionOrigin}));
    EXPECT_FALSE(chromium.contains("allowed_extensions"));
    Json firefox = readJson(s.home / ".mozilla/native-messaging-hosts/com.morvane.browser_host.json");
    EXPECT_EQ(firefox["allowed_extensions"], Json::array({browser_link::firefoxExtensionID}));
    EXPECT_FALSE(firefox.contains("allowed_origins"));
    EXPECT_FALSE(fs::exists(s.configHome / "google-chrome"));  // a browser never started is left alone

    // The guide names the folders to load.
    std::string text = guide.text();
    EXPECT_NE(text.find(std::string(MORVANE_BROWSER_EXTENSION) + "/chromium"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(MORVANE_BROWSER_EXTENSION) + "/firefox/manifest.json"), std::string::npos);
    EXPECT_NE(text.find("Prepared for: Chromium, Brave, Firefox."), std::string::npos);
}

// Firefox started first on a home of its own (ESR 153 is) keeps its settings in ~/.config/mozilla, but
// reads host manifests in ~/.mozilla all the same: a home with either folder gets the manifest there, and
// beside the settings in the new folder too. A page that finds it missing looks where Firefox reads.
TEST_F(SetupTest, FirefoxGetsTheManifestWhereItReadsItWhicheverFolderItKeeps) {
    auto s = settings();
    const fs::path read = s.home / ".mozilla/native-messaging-hosts/com.morvane.browser_host.json";
    const fs::path beside = s.configHome / "mozilla/native-messaging-hosts/com.morvane.browser_host.json";
    BrowserExtensionSetup setup(s);
    EXPECT_EQ(setup.manifestFor("firefox-esr.desktop"), read);
    EXPECT_TRUE(setup.prepare().preparedBrowsers.empty());  // no Firefox ran: nothing is made

    fs::create_directories(s.configHome / "mozilla/firefox");
    auto guide = setup.prepare();
    EXPECT_EQ(guide.preparedBrowsers, (std::vector<std::string>{"Firefox"}));
    for (auto& file : {read, beside})
        EXPECT_EQ(readJson(file)["allowed_extensions"], Json::array({browser_link::firefoxExtensionID})) << file;
    EXPECT_FALSE(fs::exists(s.home / ".mozilla/firefox"));  // Firefox keeps using the new folder
    EXPECT_EQ(setup.manifestFor("firefox.desktop"), read);
}

TEST_F(SetupTest, WithoutTheHostProgramNothingIsWritten) {
    auto s = settings();
    s.hostProgram = world.home() / "missing" / "morvane-browser-host";
    fs::create_directories(s.configHome / "chromium");
    auto guide = BrowserExtensionSetup(s).prepare();
    EXPECT_TRUE(guide.preparedBrowsers.empty());
    EXPECT_FALSE(fs::exists(s.configHome / "chromium" / "NativeMessagingHosts"));
    EXPECT_NE(guide.text().find("Browser tabs cannot be read: the browser host program is missing"), std::string::npos);
}

// Every way of taking a manifest away from the browser leaves it whole at the next prepare(), which names
// it among those it wrote; one left alone is not written again. What stood in the way is kept aside.
TEST_F(SetupTest, AManifestTakenAwayIsWrittenWholeAgainWhateverWasDone) {
    auto s = settings();
    fs::create_directories(s.configHome / "chromium");
    const fs::path folder = s.configHome / "chromium/NativeMessagingHosts";
    const fs::path file = folder / "com.morvane.browser_host.json";
    BrowserExtensionSetup setup(s);
    ASSERT_EQ(setup.prepare().written, std::vector<fs::path>{file});
    std::ifstream in(file);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(setup.prepare().written.empty()) << "a whole manifest is written again";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::optional<fs::path> aside;
    } cases[] = {
        {"removed", [&] { fs::remove(file); }, std::nullopt},
        {"its program changed", [&] { std::ofstream(file) << R"({"name":"com.morvane.browser_host","path":"/bin/true"})"; }, std::nullopt},
        {"emptied", [&] { std::ofstream(file, std::ios::trunc); }, std::nullopt},
        {"a folder in its place", [&] { fs::remove(file); fs::create_directories(file / "x"); }, fs::path(file.string() + ".moved-aside")},
        // Never waited on as it is read.
        {"a FIFO in its place", [&] { fs::remove(file); ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::nullopt},
        {"a link to a device in its place", [&] { fs::remove(file); fs::create_symlink("/dev/zero", file); }, std::nullopt},
        {"a file in its folder's place", [&] { fs::remove_all(folder); std::ofstream(folder) << "x"; }, fs::path(folder.string() + ".moved-aside")},
        {"its folder made read-only", [&] { fs::remove(file); fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); }, std::nullopt},
        {"its folder a link to a place nobody can write", [&] { fs::remove_all(folder); fs::create_directory_symlink("/proc/morvane-none", folder); },
         fs::path(folder.string() + ".moved-aside")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        auto guide = setup.prepare();
        EXPECT_EQ(guide.written, std::vector<fs::path>{file});
        EXPECT_EQ(guide.preparedBrowsers, std::vector<std::string>{"Chromium"});
        std::ifstream again(file);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), whole);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::owner_all, fs::perms::owner_all);
        if (c.aside) {
            std::error_code ec;
            EXPECT_TRUE(fs::exists(fs::symlink_status(*c.aside, ec))) << *c.aside;
            fs::remove_all(*c.aside);
        }
    }
}

// Both manifests come from one source: the same extension, with each family's own members only.
TEST(ExtensionManifests, EachFamilyGetsItsOwnMembers) {
    fs::path folder = MORVANE_BROWSER_EXTENSION;
    Json chromium = readJson(folder / "chromium/manifest.json");
    Json firefox = readJson(folder / "firefox/manifest.json");
    ASSERT_TRUE(chromium.is_object() && firefox.is_object());
    for (auto* key : {"manifest_version", "name", "version", "description", "permissions"})
        EXPECT_EQ(chromium[key], firefox[key]) << key;
    EXPECT_EQ(chromium["manifest_version"], 3);
    EXPECT_EQ(chromium["permissions"],
              Json::array({"nativeMessaging", "tabs", "alarms", "declarativeNetRequest", "webNavigation"}));

    EXPECT_EQ(chromium["key"], browser_link::chromiumExtensionKey);
    EXPECT_EQ(chromium["background"], Json({{"service_worker", "background.js"}}));
    EXPECT_FALSE(chromium.contains("browser_specific_settings"));

    EXPECT_FALSE(firefox.contains("key"));
    EXPECT_EQ(firefox["background"], Json({{"scripts", {"background.js"}}}));
    EXPECT_EQ(firefox["browser_specific_settings"]["gecko"]["id"], browser_link::firefoxExtensionID);
    for (auto* family : {"chromium", "firefox"})
        EXPECT_TRUE(fs::is_regular_file(folder / family / "background.js")) << family;
    EXPECT_GT(fs::file_size(folder / "morvane-firefox.xpi"), 100u);
}

}  // namespace
