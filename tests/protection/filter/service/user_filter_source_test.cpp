// The user's rules as the program reads them: the payload and the catalogue copy, their changes, and the last
// good rules kept over a missing catalogue, a damaged payload or a file that cannot be trusted.

#include "fakes/peer_deadline.h"
#include "fakes/test_world.h"
#include "platform/bytes.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "protection/filter/notice_marks.h"
#include "protection/filter/service/rule_loader.h"
#include "protection/filter/service/user_filter_source.h"

#include <gmock/gmock.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>

namespace morvane {
namespace {

namespace fs = std::filesystem;

const Date kNow(800000000);

class UserFilterSourceTest : public test::WorldTest {
protected:
    void SetUp() override { fs::create_directories(home); }

    fs::path prefs() const { return home / "Preferences"; }
    fs::path container(const std::string& group = "group.com.morvane.shared") const {
        return home / "Library" / "Group Containers" / group;
    }
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    void writeSuite(const std::string& payloadJson, const std::string& group = "group.com.morvane.shared") {
        write(prefs() / (group + ".json"), Preferences::encodeFile({{"blocked-domains", bytesOf(payloadJson)}}));
    }
    // The payload of a commitment until `unlock`.
    void writeCommitment(Date unlock, const std::string& domains = R"(["personal.example"])") {
        writeSuite(R"({"blockedDomains":)" + domains + R"(,"sessionType":"vesk-porn","updatedAt":1,)"
                   R"("catalogFileName":"vesk-porn-domains.txt","unlockDate":)" + std::to_string(unlock.sinceReference()) + "}");
    }
    static Json notice(const fs::path& run) { return parseJson(test::readFile(run / "commitment.json")).value_or(Json()); }
    void writePayload(const std::string& type, const std::string& domains, bool catalogue) {
        writeSuite(R"({"blockedDomains":)" + domains + R"(,"sessionType":")" + type + R"(","updatedAt":800000000)" +
                   (catalogue ? R"(,"catalogFileName":"vesk-porn-domains.txt"})" : "}"));
    }
    FilterVerdict::Kind verdict(const UserFilterSource& s, std::string_view host) const {
        return s.engine().verdict(host, kNow).kind;
    }

    fs::path home = world.home() / "user";
    UserFilterSource source{FilterLayout::ofMorvaneHome(::getuid(), home)};
};

constexpr auto kBlock = FilterVerdict::Kind::block;
constexpr auto kAllow = FilterVerdict::Kind::allow;

TEST_F(UserFilterSourceTest, NothingWrittenYetIsIdle) {
    auto r = source.reload(kNow);
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(source.payload().sessionType, "idle");
    EXPECT_FALSE(source.engine().isActive(kNow));

    // A suite without the payload is idle too.
    write(prefs() / "group.com.morvane.shared.json", "{\"other\": 1}");
    EXPECT_EQ(source.reload(kNow).problem, "");
    EXPECT_FALSE(source.engine().isActive(kNow));
}

TEST_F(UserFilterSourceTest, AdultPayloadClosesTheCatalogueAndThePersonalDomains) {
    write(container() / "vesk-porn-domains.txt", "# adult\n0.0.0.0 adult.example\nsecond.example\n");
    writePayload("vesk-porn", R"(["WWW.Personal.example"])", true);
    auto r = source.reload(kNow);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.problem, "");
    EXPECT_TRUE(source.engine().isActive(kNow));
    EXPECT_EQ(verdict(source, "cdn.adult.example"), kBlock);
    EXPECT_EQ(verdict(source, "second.example"), kBlock);
    EXPECT_EQ(verdict(source, "personal.example"), kBlock);
    EXPECT_EQ(verdict(source, "free.example"), kAllow);

    // Nothing changed: the engine stays, and the catalogue is not read again.
    EXPECT_FALSE(source.reload(kNow).changed);

    // "idle" lifts everything and lets the catalogue go.
    writePayload("idle", "[]", false);
    EXPECT_TRUE(source.reload(kNow).changed);
    EXPECT_EQ(verdict(source, "adult.example"), kAllow);
    EXPECT_TRUE(source.engine().adult().isEmpty());
}

TEST_F(UserFilterSourceTest, OtherSessionTypesCloseTheirDomainsAsFocus) {
    writePayload("focus", R"(["x.com"])", false);
    source.reload(kNow);
    EXPECT_EQ(source.engine().verdict("x.com", kNow), FilterVerdict::block(FilterReason::focus, "x.com"));
    EXPECT_EQ(verdict(source, "adult.example"), kAllow);
}

TEST_F(UserFilterSourceTest, KeepsTheLastGoodRulesOverABadSuite) {
    write(container() / "vesk-porn-domains.txt", "adult.example\n");
    writePayload("vesk-porn", R"(["personal.example"])", true);
    source.reload(kNow);
    const fs::path suite = prefs() / "group.com.morvane.shared.json";

    struct Case {
        const char* what;
        std::function<void()> damage;
        const char* problem;
    } cases[] = {
        {"a cut payload", [&] { writeSuite(R"({"blockedDomains":["personal.example")"); }, "the payload is damaged"},
        {"a payload of the wrong type", [&] { write(suite, R"({"blocked-domains": "text"})"); }, "the payload is not a data value"},
        {"a damaged suite", [&] { write(suite, "{\"blocked-domains\": "); }, "the group's preferences are damaged"},
        {"a link in the suite's place, to a folder anyone may write",
         [&] {
             const fs::path open = world.home() / "open-to-all";
             write(open / "idle.json", Preferences::encodeFile({{"blocked-domains", bytesOf(R"({"blockedDomains":[],"sessionType":"idle","updatedAt":1})")}}));
             ::chmod(open.c_str(), 01777);
             fs::remove(suite);
             fs::create_symlink(open / "idle.json", suite);
         },
         "the group's preferences are a symbolic link to a place that is not the user's alone"},
        {"an oversized suite",
         [&] {
             fs::remove(suite);
             write(suite, std::string(UserFilterSource::preferencesLimit + 1, ' '));
         },
         "the group's preferences are too large"},
    };
    for (const auto& c : cases) {
        c.damage();
        auto r = source.reload(kNow);
        EXPECT_FALSE(r.changed) << c.what;
        EXPECT_EQ(r.problem, c.problem) << c.what;
        EXPECT_TRUE(r.keptEarlier) << c.what;
        EXPECT_EQ(verdict(source, "adult.example"), kBlock) << c.what;
        EXPECT_EQ(verdict(source, "personal.example"), kBlock) << c.what;
        fs::remove(suite);
        writePayload("vesk-porn", R"(["personal.example"])", true);
        EXPECT_EQ(source.reload(kNow).problem, "") << c.what;
    }
}

// Dotfile managers make the settings folder, or all of ~/.config, a link: the filter follows one to a folder
// of the user's alone and enforces what the application wrote there, in the default folders and in a
// MORVANE_HOME alike. A link to a folder anyone may write is not followed, and nothing of it is taken.
TEST_F(UserFilterSourceTest, ALinkedSettingsFolderIsFollowedToAFolderOfTheUsersOwn) {
    struct Case {
        const char* way;
        FilterLayout layout;
        std::function<void(const FilterLayout&)> link;  // puts the link in place, the folder it leads to made
        bool followed;
    };
    auto linked = [](const fs::path& at, const fs::path& target) {
        fs::create_directories(at.parent_path());
        fs::create_directories(at.parent_path() / target);
        fs::create_directory_symlink(target, at);
    };
    const fs::path open = world.home() / "open-to-all";
    const Case cases[] = {
        {"~/.config/morvane a link beside it", FilterLayout::ofUser(::getuid(), home),
         [&](const FilterLayout& l) { linked(l.home / ".config" / "morvane", "morvane-real"); }, true},
        {"all of ~/.config a link into the home", FilterLayout::ofUser(::getuid(), home),
         [&](const FilterLayout& l) { linked(l.home / ".config", "dotfiles/config"); }, true},
        {"the MORVANE_HOME's Preferences a link", FilterLayout::ofMorvaneHome(::getuid(), home),
         [&](const FilterLayout& l) { linked(l.home / "Preferences", "dots/../dots/prefs"); }, true},
        {"~/.config a link to a folder anyone may write", FilterLayout::ofUser(::getuid(), home),
         [&](const FilterLayout& l) {
             fs::create_directories(open);
             ::chmod(open.c_str(), 01777);
             fs::create_directory_symlink(open, l.home / ".config");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        fs::remove_all(home);
        fs::remove_all(open);
        fs::create_directories(home);
        c.link(c.layout);
        const fs::path prefsFolder = c.layout.home / c.layout.preferences;
        write(prefsFolder / "group.com.morvane.shared.json",
              Preferences::encodeFile({{"blocked-domains", bytesOf(R"({"blockedDomains":["personal.example"],"sessionType":"vesk-porn",)"
                                                                   R"("updatedAt":1,"catalogFileName":"vesk-porn-domains.txt"})")}}));
        write(c.layout.home / c.layout.library / "Group Containers" / "group.com.morvane.shared" / "vesk-porn-domains.txt", "adult.example\n");
        UserFilterSource linkedSource(c.layout);
        auto r = linkedSource.reload(kNow);
        if (c.followed) {
            EXPECT_EQ(r.problem, "");
            EXPECT_EQ(verdict(linkedSource, "adult.example"), kBlock);
            EXPECT_EQ(verdict(linkedSource, "personal.example"), kBlock);
        } else {
            EXPECT_THAT(r.problem, testing::HasSubstr("are a symbolic link to a place that is not the user's alone"));
            EXPECT_FALSE(linkedSource.engine().isActive(kNow));
        }
    }
}

// Started on a damaged payload, there are no earlier rules to keep, and the source says so; a payload read
// later is kept over the next damage.
TEST_F(UserFilterSourceTest, ADamagedPayloadAtTheStartHasNoEarlierRulesToKeep) {
    writeSuite(R"({"blockedDomains":["personal.example")");
    auto r = source.reload(kNow);
    EXPECT_EQ(r.problem, "the payload is damaged");
    EXPECT_FALSE(r.keptEarlier);
    EXPECT_FALSE(source.engine().isActive(kNow));

    writePayload("vesk-porn", R"(["personal.example"])", true);
    r = source.reload(kNow);
    EXPECT_EQ(r.problem, "the catalogue is missing");
    EXPECT_FALSE(r.keptEarlier) << "no catalogue was read before";
    EXPECT_EQ(verdict(source, "personal.example"), kBlock);
    writeSuite(R"({"blockedDomains":)");
    r = source.reload(kNow);
    EXPECT_EQ(r.problem, "the payload is damaged");
    EXPECT_TRUE(r.keptEarlier);
}

// A file is parsed again only when its bytes change: touched, or rewritten with the same bytes, it costs a
// read at most. A catalogue larger than any real one is refused unread, and the last good one stays; the
// same bytes put back are not parsed again either.
TEST_F(UserFilterSourceTest, OnlyChangedBytesAreParsedAgain) {
    const fs::path catalogue = container() / "vesk-porn-domains.txt";
    write(catalogue, "adult.example\n");
    writePayload("vesk-porn", R"(["personal.example"])", true);
    ASSERT_TRUE(source.reload(kNow).changed);

    const auto later = fs::last_write_time(catalogue) + std::chrono::seconds(5);
    fs::last_write_time(catalogue, later);
    fs::last_write_time(prefs() / "group.com.morvane.shared.json", later);
    EXPECT_FALSE(source.reload(kNow).changed) << "touched";
    fs::remove(catalogue);
    write(catalogue, "adult.example\n");
    writePayload("vesk-porn", R"(["personal.example"])", true);
    EXPECT_FALSE(source.reload(kNow).changed) << "rewritten with the same bytes";

    fs::rename(catalogue, home / "aside.txt");
    write(catalogue, "adult.example\n");
    fs::resize_file(catalogue, UserFilterSource::catalogueLimit + 1);
    auto r = source.reload(kNow);
    EXPECT_EQ(r.problem, "the catalogue is too large");
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(verdict(source, "adult.example"), kBlock);
    fs::rename(home / "aside.txt", catalogue);
    r = source.reload(kNow);
    EXPECT_EQ(r.problem, "");
    EXPECT_FALSE(r.changed) << "the bytes parsed last, back in place";

    write(catalogue, "other.example\n");
    EXPECT_TRUE(source.reload(kNow).changed);
    EXPECT_EQ(verdict(source, "other.example"), kBlock);
    EXPECT_EQ(verdict(source, "adult.example"), kAllow);
}

// A value nested deeper than the JSON limit (a few hundred kilobytes of "[") is a damaged value: it does not
// take the program down (copying or writing it recurses once per level), the other values are read, and a
// payload that deep is damaged, so that the last good rules stay.
TEST_F(UserFilterSourceTest, ADeeplyNestedValueIsDamagedAndTheRulesStay) {
    const std::string deep = std::string(150000, '[') + std::string(150000, ']');
    write(prefs() / "com.morvane.app.json",
          R"({"vx_x":)" + deep + R"(,"vx_networkExtensionAppGroup":"group.other"})");
    writeSuite(R"({"blockedDomains":["y.com"],"sessionType":"focus","updatedAt":1})", "group.other");
    auto r = source.reload(kNow);
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(source.group(), "group.other");
    EXPECT_EQ(verdict(source, "y.com"), kBlock);

    // In place of the payload, or inside it: a damaged payload, and the rules stay.
    for (const std::string& suite : {R"({"blocked-domains":)" + deep + "}",
                                     Preferences::encodeFile({{"blocked-domains", bytesOf(R"({"blockedDomains":)" + deep +
                                                                                          R"(,"sessionType":"focus","updatedAt":1})")}})}) {
        write(prefs() / "group.other.json", suite);
        r = source.reload(kNow);
        EXPECT_EQ(r.problem, "the payload is damaged");
        EXPECT_FALSE(r.changed);
        EXPECT_EQ(verdict(source, "y.com"), kBlock);
    }

    // In place of the group's name: the group in use stays.
    writeSuite(R"({"blockedDomains":["y.com"],"sessionType":"focus","updatedAt":1})", "group.other");
    write(prefs() / "com.morvane.app.json", R"({"vx_networkExtensionAppGroup":)" + deep + "}");
    EXPECT_EQ(source.reload(kNow).problem, "the preferences are damaged");
    EXPECT_EQ(source.group(), "group.other");
}

TEST_F(UserFilterSourceTest, KeepsTheLastGoodCatalogue) {
    write(container() / "vesk-porn-domains.txt", "adult.example\n");
    writePayload("vesk-porn", "[]", true);
    source.reload(kNow);

    // Damaged (not UTF-8), then gone: the personal domains still follow the payload, the catalogue stays.
    write(container() / "vesk-porn-domains.txt", "\xff\xfe\n");
    writePayload("vesk-porn", R"(["personal.example"])", true);
    auto r = source.reload(kNow);
    EXPECT_EQ(r.problem, "the catalogue is damaged");
    EXPECT_EQ(verdict(source, "adult.example"), kBlock);
    EXPECT_EQ(verdict(source, "personal.example"), kBlock);

    fs::remove(container() / "vesk-porn-domains.txt");
    EXPECT_EQ(source.reload(kNow).problem, "the catalogue is missing");
    EXPECT_EQ(verdict(source, "adult.example"), kBlock);

    write(container() / "vesk-porn-domains.txt", "other.example\n");
    EXPECT_TRUE(source.reload(kNow).changed);
    EXPECT_EQ(verdict(source, "adult.example"), kAllow);
    EXPECT_EQ(verdict(source, "other.example"), kBlock);
}

TEST_F(UserFilterSourceTest, FollowsTheApplicationGroupOfTheStandardPreferences) {
    write(prefs() / "com.morvane.app.json", Preferences::encodeFile({{"vx_networkExtensionAppGroup", std::string("group.other")}}));
    writePayload("focus", R"(["x.com"])", false);  // in the default group's suite: not read
    writeSuite(R"({"blockedDomains":["y.com"],"sessionType":"focus","updatedAt":1})", "group.other");
    source.reload(kNow);
    EXPECT_EQ(source.group(), "group.other");
    EXPECT_EQ(verdict(source, "y.com"), kBlock);
    EXPECT_EQ(verdict(source, "x.com"), kAllow);
    EXPECT_EQ(source.watchedFolders().back(), container("group.other"));

    // A name that would lead out of the preferences folder is refused; the group in use stays.
    write(prefs() / "com.morvane.app.json", Preferences::encodeFile({{"vx_networkExtensionAppGroup", std::string("../x")}}));
    EXPECT_EQ(source.reload(kNow).problem, "the application group's name is not a plain name");
    EXPECT_EQ(source.group(), "group.other");

    // An empty name stands for the default.
    write(prefs() / "com.morvane.app.json", Preferences::encodeFile({{"vx_networkExtensionAppGroup", std::string()}}));
    source.reload(kNow);
    EXPECT_EQ(source.group(), "group.com.morvane.shared");
    EXPECT_EQ(verdict(source, "x.com"), kBlock);
}

// A commitment handed over with its unlock date is kept where only root writes, and enforced until then
// whatever the user's files turn into (gone, "idle", in another group, damaged), by a program started again
// too, with the catalogue it was handed; once the date has passed, "idle" lifts everything.
TEST_F(UserFilterSourceTest, HoldsACommitmentItWasHandedUntilItsUnlockDate) {
    const fs::path state = world.home() / "state", run = world.home() / "run";
    const Date unlock = kNow + 30 * 86400.0;
    CommitmentVault vault(state, run);
    UserFilterSource held{FilterLayout::ofMorvaneHome(::getuid(), home), &vault};
    write(container() / "vesk-porn-domains.txt", "adult.example\n");
    writeSuite(R"({"blockedDomains":["personal.example"],"sessionType":"vesk-porn","updatedAt":1,)"
               R"("catalogFileName":"vesk-porn-domains.txt","unlockDate":)" + std::to_string(unlock.sinceReference()) + "}");
    auto r = held.reload(kNow);
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.held, "");
    ASSERT_TRUE(vault.held());
    EXPECT_EQ(vault.held()->unlockDate, unlock);
    struct stat st {};
    ASSERT_EQ(::stat((state / "commitment.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::exists(run / "commitment.json")) << "the notice the application reads";

    const fs::path suite = prefs() / "group.com.morvane.shared.json";
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* held;
    } cases[] = {
        {"the payload removed", [&] { fs::remove(suite); }, "the payload is missing"},
        {"an idle payload", [&] { writePayload("idle", "[]", false); }, "the payload is \"idle\""},
        {"another group", [&] {
             write(prefs() / "com.morvane.app.json", Preferences::encodeFile({{"vx_networkExtensionAppGroup", std::string("group.elsewhere")}}));
         }, "the payload is missing (in the group group.elsewhere)"},
        {"a damaged payload", [&] { writeSuite(R"({"blockedDomains":)"); }, "the payload is unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        auto result = held.reload(kNow + 60);
        EXPECT_EQ(result.held, std::string(c.held) + "; the commitment stays enforced until 2026-06-08 06:13:20 UTC");
        EXPECT_TRUE(held.engine().isActive(kNow + 60));
        EXPECT_EQ(held.engine().verdict("cdn.adult.example", kNow + 60).kind, kBlock);
        EXPECT_EQ(held.engine().verdict("personal.example", kNow + 60).kind, kBlock);
        EXPECT_EQ(held.heldUntil(kNow + 60), unlock);
        fs::remove(prefs() / "com.morvane.app.json");
    }

    // While it holds the commitment with its catalogue, the user's copy is not read at all: neither a new
    // list nor one too large to read changes anything.
    writePayload("vesk-porn", R"(["personal.example"])", true);
    held.reload(kNow + 60);
    write(container() / "vesk-porn-domains.txt", "other.example\n");
    auto unread = held.reload(kNow + 60);
    EXPECT_EQ(unread.problem, "");
    EXPECT_EQ(held.engine().verdict("other.example", kNow + 60).kind, kAllow);
    EXPECT_EQ(held.engine().verdict("adult.example", kNow + 60).kind, kBlock);
    fs::resize_file(container() / "vesk-porn-domains.txt", UserFilterSource::catalogueLimit + 1);
    EXPECT_EQ(held.reload(kNow + 60).problem, "");

    // Started again, with the user's catalogue copy gone too.
    fs::remove(container() / "vesk-porn-domains.txt");
    writePayload("idle", "[]", false);
    CommitmentVault again(state, run);
    EXPECT_EQ(again.load(kNow + 120), "");
    UserFilterSource restarted{FilterLayout::ofMorvaneHome(::getuid(), home), &again};
    restarted.reload(kNow + 120);
    EXPECT_EQ(restarted.engine().verdict("adult.example", kNow + 120).kind, kBlock);
    EXPECT_EQ(restarted.engine().verdict("personal.example", kNow + 120).kind, kBlock);

    // A later payload may lengthen it, never beyond the longest commitment from now, nor shorten it.
    writeSuite(R"({"blockedDomains":["more.example"],"sessionType":"vesk-porn","updatedAt":2,"unlockDate":1e12})");
    restarted.reload(kNow + 180);
    EXPECT_EQ(again.held()->unlockDate, kNow + 180 + CommitmentVault::longestHold);
    EXPECT_EQ(again.held()->domains, (std::vector<std::string>{"more.example", "personal.example"}));
    writeSuite(R"({"blockedDomains":[],"sessionType":"vesk-porn","updatedAt":3,"unlockDate":800000500})");
    restarted.reload(kNow + 240);
    EXPECT_EQ(again.held()->unlockDate, kNow + 180 + CommitmentVault::longestHold);

    // Past its date, "idle" ends it and the vault lets it go.
    writePayload("idle", "[]", false);
    const Date after = kNow + 181 + CommitmentVault::longestHold;
    auto ended = restarted.reload(after);
    EXPECT_TRUE(ended.changed);
    EXPECT_EQ(ended.held, "");
    EXPECT_FALSE(restarted.engine().isActive(after));
    EXPECT_FALSE(again.held());
    EXPECT_FALSE(fs::exists(state / "commitment.json"));
    EXPECT_FALSE(fs::exists(state / "catalogue.txt"));
    EXPECT_FALSE(fs::exists(run / "commitment.json"));
}

// Beside its notice, readable by every user, the filter marks the personal domains it holds with the key the
// payload hands it, never by name: with no key, no marks; a later key marks them anew, even when nothing else
// changed; the key is kept with the record, so a restart marks them as before, payload or not; and once the
// commitment ends, the marks go with the notice.
TEST_F(UserFilterSourceTest, TheNoticeMarksThePersonalDomainsHeldWithTheKeyHandedOver) {
    const fs::path state = world.home() / "state", run = world.home() / "run", marks = run / std::string(NoticeMarks::fileName);
    const Date unlock = kNow + 30 * 86400.0;
    write(container() / "vesk-porn-domains.txt", "adult.example\n");
    auto payload = [&](const std::string& key) {
        writeSuite(R"({"blockedDomains":["b.example","a.example"],"sessionType":"vesk-porn","updatedAt":1,)"
                   R"("catalogFileName":"vesk-porn-domains.txt","unlockDate":)" + std::to_string(unlock.sinceReference()) +
                   (key.empty() ? "" : R"(,"noticeKey":")" + key + "\"") + "}");
    };
    auto marksOf = [](const std::string& key) {
        std::vector<std::string> m{NoticeMarks::mark(key, "a.example"), NoticeMarks::mark(key, "b.example")};
        std::sort(m.begin(), m.end());
        return m[0] + "\n" + m[1] + "\n";
    };
    const std::string first(NoticeMarks::keyLength, '1'), second(NoticeMarks::keyLength, '2');
    {
        CommitmentVault vault(state, run);
        UserFilterSource source{FilterLayout::ofMorvaneHome(::getuid(), home), &vault};
        payload("");
        source.reload(kNow);
        ASSERT_TRUE(fs::exists(run / "commitment.json"));
        EXPECT_FALSE(fs::exists(marks)) << "no key, no marks";
        payload("not a key");
        EXPECT_EQ(source.reload(kNow).problem, "") << "a key that is not one is left out";
        EXPECT_FALSE(fs::exists(marks));
        payload(first);
        source.reload(kNow);
        EXPECT_EQ(test::readFile(marks), marksOf(first));
        EXPECT_EQ(test::readFile(marks).find("example"), std::string::npos) << "no domain stands there by name";
        payload(second);
        source.reload(kNow);
        EXPECT_EQ(test::readFile(marks), marksOf(second)) << "marked anew with the later key";
    }
    fs::remove(prefs() / "group.com.morvane.shared.json");
    fs::remove(marks);
    CommitmentVault again(state, run);
    EXPECT_EQ(again.load(kNow + 60), "");
    EXPECT_EQ(test::readFile(marks), marksOf(second)) << "the key is kept with the record";
    std::string problem;
    again.release(problem);
    EXPECT_FALSE(fs::exists(marks));
}

// The record never grows past what the vault reads back: personal domains beyond its bound are refused, and
// said so once. A record over the bound (an earlier version let it grow) is still held until its date, with
// the domains that fit; only one that cannot be read is ignored.
TEST_F(UserFilterSourceTest, TheKeptRecordStaysWithinWhatItReadsBack) {
    const fs::path state = world.home() / "state", run = world.home() / "run";
    const Date unlock = kNow + 30 * 86400.0;
    auto domains = [](std::size_t from, std::size_t count) {
        std::vector<std::string> out;
        char name[32];
        for (std::size_t i = from; i < from + count; ++i) {
            std::snprintf(name, sizeof name, "d%07zu.example", i);  // 16 bytes, 19 in the record
            out.emplace_back(name);
        }
        return out;
    };
    // A small bound, for speed: the filter's own (8 MiB) is tried in the namespace check.
    const std::size_t limit = 64 + 19 * 100, fit = 100;
    {
        CommitmentVault vault(state, run, limit);
        std::string problem;
        ASSERT_TRUE(vault.take(unlock, domains(0, fit - 10), nullptr, kNow, problem));
        EXPECT_EQ(problem, "");
        // Twenty more than fit: the ten that do are added, the rest refused, once.
        ASSERT_TRUE(vault.take(unlock, domains(fit - 10, 20), nullptr, kNow, problem));
        EXPECT_EQ(problem, "10 of the personal domains handed over are not kept: its record holds at most 1964 bytes");
        EXPECT_EQ(vault.held()->domains.size(), fit);
        EXPECT_LE(fs::file_size(state / "commitment.json"), limit);
        problem.clear();
        EXPECT_FALSE(vault.take(unlock, domains(fit - 10, 20), nullptr, kNow, problem));
        EXPECT_EQ(problem, "");
        // What was held stays, whatever comes later.
        EXPECT_FALSE(vault.take(unlock, domains(fit + 100, 5), nullptr, kNow, problem));
        EXPECT_EQ(vault.held()->domains.front(), "d0000000.example");
    }
    {
        // The key of the notice's marks takes its room in the record too.
        const fs::path keyed = world.home() / "keyed";
        CommitmentVault vault(keyed, run, limit);
        std::string problem;
        ASSERT_TRUE(vault.take(unlock, domains(0, fit), nullptr, kNow, problem, std::string(NoticeMarks::keyLength, 'a')));
        EXPECT_EQ(vault.held()->domains.size(), fit - 3);
        EXPECT_LE(fs::file_size(keyed / "commitment.json"), limit);
    }
    CommitmentVault again(state, run, limit);
    EXPECT_EQ(again.load(kNow + 60), "");
    EXPECT_TRUE(again.holds(kNow + 60));
    EXPECT_EQ(again.held()->domains.size(), fit);

    // A record grown past the bound.
    HeldCommitment grown{unlock, domains(0, fit + 1000)};
    write(state / "commitment.json", grown.encode());
    ASSERT_GT(fs::file_size(state / "commitment.json"), limit);
    EXPECT_EQ(again.load(kNow + 60), "the kept commitment " + (state / "commitment.json").string() +
                                        " holds more personal domains than it reads back: 1000 of them are left out, "
                                        "the rest is held until its date");
    EXPECT_TRUE(again.holds(kNow + 60));
    EXPECT_EQ(again.held()->unlockDate, unlock);
    EXPECT_EQ(again.held()->domains.size(), fit);
    EXPECT_TRUE(fs::exists(run / "commitment.json")) << "the notice stays up";
    EXPECT_LE(fs::file_size(state / "commitment.json"), limit) << "written again within the bound";
    EXPECT_EQ(again.load(kNow + 60), "");
    EXPECT_EQ(again.held()->domains.size(), fit);

    for (const char* damaged : {R"({"domains":["a.example"],"unlockDate":)", R"({"domains":["a.example"]})",
                                R"({"domains":"a.example","unlockDate":1})", R"({"domains":[["a.example"]],"unlockDate":1})"}) {
        write(state / "commitment.json", damaged);
        EXPECT_EQ(again.load(kNow + 60), "the kept commitment " + (state / "commitment.json").string() + " is damaged; it is ignored")
            << damaged;
        EXPECT_FALSE(again.held()) << damaged;
    }
}

// A payload written before the unlock date was handed over, and a filter without a record, behave as they
// did: "idle" lifts everything at once.
TEST_F(UserFilterSourceTest, APayloadWithoutAnUnlockDateIsNotHeld) {
    CommitmentVault vault(world.home() / "state", world.home() / "run");
    UserFilterSource plain{FilterLayout::ofMorvaneHome(::getuid(), home), &vault};
    write(container() / "vesk-porn-domains.txt", "adult.example\n");
    writePayload("vesk-porn", R"(["personal.example"])", true);
    plain.reload(kNow);
    EXPECT_EQ(plain.engine().verdict("adult.example", kNow).kind, kBlock);
    EXPECT_FALSE(vault.held());
    fs::remove(prefs() / "group.com.morvane.shared.json");
    EXPECT_TRUE(plain.reload(kNow).changed);
    EXPECT_FALSE(plain.engine().isActive(kNow));
}

// A commitment handed over while its catalogue copy cannot be read (a folder in its place) is kept with the
// catalogue read earlier in this run, else with the one installed with the filter, and says which; with
// neither, every site is closed until a copy can be read, and the notice says so. The installed catalogue
// joins the copy too, so that a copy cut down at the hand-over takes nothing away.
TEST_F(UserFilterSourceTest, ACommitmentWithoutItsCatalogueKeepsAnother) {
    const Date unlock = kNow + 30 * 86400.0;
    const fs::path installed = world.home() / "installed.txt";
    write(installed, "installed.example\n");
    struct Case {
        const char* what;
        bool earlier;           // a good copy was read before the hand-over
        bool folder;            // at the hand-over a folder stands in the copy's place (else a one-line copy)
        const char* installed;  // the catalogue installed with the filter: its mode, or none
        std::vector<std::string> kept;
        const char* note;
    } cases[] = {
        {"a folder, a catalogue read earlier", true, true, "644", {"earlier.example", "installed.example"},
         "the catalogue is not a regular file: the commitment is kept with the catalogue read earlier (2 domains)"},
        {"a folder, the installed catalogue", false, true, "644", {"installed.example"},
         "the catalogue is not a regular file: the commitment is kept with the catalogue installed with the filter (1 domains)"},
        {"a folder, an installed catalogue others may write", false, true, "666", {},
         "the catalogue is not a regular file, and no catalogue is installed with the filter: every site is to be closed until the "
         "copy can be read"},
        {"a folder, nothing installed", false, true, nullptr, {},
         "the catalogue is not a regular file, and no catalogue is installed with the filter: every site is to be closed until the "
         "copy can be read"},
        {"a one-line copy", false, false, "644", {"installed.example", "one.example"}, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        home = world.home() / ("user" + std::to_string(++n));
        const fs::path state = home / "state", run = home / "run", copy = container() / "vesk-porn-domains.txt";
        if (c.installed) ::chmod(installed.c_str(), static_cast<mode_t>(std::stoi(c.installed, nullptr, 8)));
        CommitmentVault vault(state, run);
        UserFilterSource held{FilterLayout::ofMorvaneHome(::getuid(), home), &vault, c.installed ? installed : fs::path()};
        if (c.earlier) {
            write(copy, "earlier.example\n");
            writePayload("vesk-porn", "[]", true);
            held.reload(kNow);
            fs::remove(copy);
        }
        if (c.folder) fs::create_directories(copy);
        else write(copy, "one.example\n");
        writeCommitment(unlock);
        auto r = held.reload(kNow);
        ASSERT_TRUE(vault.holds(kNow));
        EXPECT_EQ(r.catalogueNote, c.note);
        EXPECT_EQ(vault.catalogue().domains(), c.kept);
        EXPECT_EQ(held.closesEverything(), c.kept.empty());
        EXPECT_EQ(notice(run).contains("catalogue"), c.kept.empty()) << "the notice says when there is none";
        for (const auto& d : c.kept) EXPECT_EQ(verdict(held, d), kBlock) << d;
        EXPECT_EQ(verdict(held, "personal.example"), kBlock);
        if (!c.kept.empty()) continue;

        // Said while it lasts (the journal says it once); the copy read again once it is a file, and the
        // commitment kept with it.
        EXPECT_EQ(held.reload(kNow + 1).catalogueNote, c.note);
        fs::remove(copy);
        write(copy, "adult.example\n");
        r = held.reload(kNow + 2);
        EXPECT_TRUE(r.changed);
        EXPECT_EQ(r.catalogueNote, "");
        EXPECT_FALSE(held.closesEverything());
        EXPECT_EQ(verdict(held, "adult.example"), kBlock);
        EXPECT_EQ(verdict(held, "free.example"), kAllow);
        EXPECT_FALSE(notice(run).contains("catalogue"));
    }
    ::chmod(installed.c_str(), 0644);

    // Started again on a record without its catalogue (an earlier version kept it so): the installed one is
    // taken before the user's files are read.
    const fs::path state = world.home() / "user1" / "state", run = world.home() / "user1" / "run";
    fs::remove(state / "catalogue.txt");
    CommitmentVault again(state, run);
    EXPECT_EQ(again.load(kNow + 60), "");
    UserFilterSource restarted{FilterLayout::ofMorvaneHome(::getuid(), world.home() / "nobody"), &again, installed};
    EXPECT_EQ(restarted.adoptKept(kNow + 60),
              "no catalogue was kept with the commitment: the commitment is kept with the catalogue installed with the filter (1 domains)");
    EXPECT_EQ(restarted.engine().verdict("installed.example", kNow + 60).kind, kBlock);
    EXPECT_EQ(restarted.engine().verdict("personal.example", kNow + 60).kind, kBlock);
    EXPECT_FALSE(restarted.closesEverything());
    EXPECT_TRUE(fs::exists(state / "catalogue.txt"));
}

// A record that cannot be written (here its folder cannot be made) is held in memory all the same: enforced
// whatever the payload turns into, said once in the journal and in the notice, and written once it can be.
TEST_F(UserFilterSourceTest, ARecordThatCannotBeWrittenIsHeldInMemory) {
    const fs::path blocker = world.home() / "blocker", run = world.home() / "run";
    write(blocker, "a file where the state folder's parent should be");
    CommitmentVault vault(blocker / "state", run);
    UserFilterSource held{FilterLayout::ofMorvaneHome(::getuid(), home), &vault};
    write(container() / "vesk-porn-domains.txt", "adult.example\n");
    writeCommitment(kNow + 86400);
    auto r = held.reload(kNow);
    EXPECT_TRUE(vault.holds(kNow));
    EXPECT_FALSE(vault.isWritten());
    EXPECT_THAT(r.vaultProblem, ::testing::StartsWith("cannot make " + (blocker / "state").string() + ": "));
    EXPECT_THAT(r.vaultProblem, ::testing::EndsWith(": the commitment is held in memory until this program stops, and written as soon as it can be"));
    EXPECT_EQ(notice(run).value("written", true), false);

    writePayload("idle", "[]", false);
    r = held.reload(kNow + 60);
    EXPECT_EQ(r.vaultProblem, "") << "said once";
    EXPECT_TRUE(held.engine().isActive(kNow + 60));
    EXPECT_EQ(verdict(held, "adult.example"), kBlock);
    EXPECT_EQ(verdict(held, "personal.example"), kBlock);

    fs::remove(blocker);
    r = held.reload(kNow + 120);
    EXPECT_TRUE(r.vaultWritten);
    EXPECT_TRUE(vault.isWritten());
    EXPECT_TRUE(fs::exists(blocker / "state" / "commitment.json"));
    EXPECT_TRUE(fs::exists(blocker / "state" / "catalogue.txt"));
    EXPECT_FALSE(notice(run).contains("written"));
    CommitmentVault again(blocker / "state", run);
    again.load(kNow + 180);
    EXPECT_TRUE(again.holds(kNow + 180));
    EXPECT_EQ(again.catalogue().domains(), (std::vector<std::string>{"adult.example"}));
}

// A state folder with room for the record only (here every file this process writes is held to 4 KiB): the
// record is written first and on its own, so that stopped, handed "idle" and started again, the filter still
// holds the commitment, with the catalogue installed with it; the catalogue copy is written once it can be.
TEST_F(UserFilterSourceTest, TheRecordIsWrittenWhereItsCatalogueFindsNoRoom) {
    const fs::path state = world.home() / "state", run = world.home() / "run", installed = world.home() / "installed.txt";
    write(installed, "adult.example\n");
    std::string catalogue = "adult.example\n";
    for (int i = 0; i < 1000; ++i) catalogue += "filler-" + std::to_string(i) + ".example\n";
    write(container() / "vesk-porn-domains.txt", catalogue);
    writeCommitment(kNow + 86400);
    CommitmentVault vault(state, run);
    UserFilterSource held{FilterLayout::ofMorvaneHome(::getuid(), home), &vault, installed};
    UserFilterSource::Reload r;
    {
        struct FileSizeLimit {
            rlimit before{};
            void (*handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
            FileSizeLimit() {
                ::getrlimit(RLIMIT_FSIZE, &before);
                rlimit room{4096, before.rlim_max};
                ::setrlimit(RLIMIT_FSIZE, &room);
            }
            ~FileSizeLimit() {
                ::setrlimit(RLIMIT_FSIZE, &before);
                ::signal(SIGXFSZ, handler);
            }
        } limit;
        r = held.reload(kNow);
    }
    ASSERT_TRUE(vault.holds(kNow));
    EXPECT_TRUE(fs::exists(state / "commitment.json"));
    EXPECT_FALSE(fs::exists(state / "catalogue.txt"));
    EXPECT_THAT(r.vaultProblem, ::testing::HasSubstr("cannot write " + (state / "catalogue.txt").string()));
    EXPECT_THAT(r.vaultProblem, ::testing::HasSubstr(": its record is written, but the catalogue kept with the commitment is held in memory"));
    EXPECT_FALSE(vault.isWritten());
    EXPECT_FALSE(notice(run).contains("written")) << "the notice speaks of the record";
    EXPECT_EQ(std::distance(fs::directory_iterator(state), fs::directory_iterator()), 1) << "no temporary file left";
    const fs::path stopped = world.home() / "stopped";
    fs::copy(state, stopped);

    // Written once it can be.
    r = held.reload(kNow + 30);
    EXPECT_TRUE(r.vaultWritten);
    EXPECT_EQ(test::readFile(state / "catalogue.txt").size(), catalogue.size());

    // Stopped while only the record was on disk, handed "idle" and started again.
    writePayload("idle", "[]", false);
    CommitmentVault again(stopped, run);
    EXPECT_EQ(again.load(kNow + 60), "");
    ASSERT_TRUE(again.holds(kNow + 60));
    UserFilterSource restarted{FilterLayout::ofMorvaneHome(::getuid(), home), &again, installed};
    restarted.adoptKept(kNow + 60);
    restarted.reload(kNow + 60);
    EXPECT_EQ(restarted.engine().verdict("adult.example", kNow + 60).kind, kBlock);
    EXPECT_EQ(restarted.engine().verdict("personal.example", kNow + 60).kind, kBlock);
}

// Started with a commitment kept, the loader hands over its rules before the user's files are read (here
// they would lift everything); kept without any catalogue, every site is closed meanwhile.
TEST_F(UserFilterSourceTest, TheLoaderEnforcesTheKeptCommitmentBeforeTheUserFiles) {
    const Date now = Date::fromUnix(static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                                            std::chrono::system_clock::now().time_since_epoch()).count()));
    writePayload("idle", "[]", false);
    for (bool catalogue : {true, false}) {
        SCOPED_TRACE(catalogue ? "with its catalogue" : "without a catalogue");
        const fs::path state = world.home() / (catalogue ? "state1" : "state2"), run = world.home() / "run";
        {
            CommitmentVault vault(state, run);
            std::string problem;
            const DomainSet kept{"adult.example"};
            ASSERT_TRUE(vault.take(now + 3600, {"personal.example"}, catalogue ? &kept : nullptr, now, problem));
        }
        RuleLoader loader(FilterLayout::ofMorvaneHome(::getuid(), home), state, run);
        std::vector<RuleLoader::Outcome> outcomes;
        const auto deadline = std::chrono::steady_clock::now() + test::peerDeadline;
        while (outcomes.size() < 2 && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{loader.fd(), POLLIN, 0};
            ::poll(&ready, 1, 1000);
            for (auto& o : loader.take()) outcomes.push_back(std::move(o));
        }
        ASSERT_EQ(outcomes.size(), 2u) << "waited for the loader's first two outcomes";
        const auto& first = outcomes.front();
        EXPECT_TRUE(first.fromKeptOnly);
        EXPECT_EQ(first.heldUntil, now + 3600);
        EXPECT_EQ(first.closesEverything, !catalogue);
        EXPECT_EQ(first.engine->verdict("personal.example", now).kind, kBlock);
        EXPECT_EQ(first.engine->verdict("adult.example", now).kind, catalogue ? kBlock : kAllow);
        EXPECT_FALSE(outcomes.back().fromKeptOnly);
        EXPECT_EQ(outcomes.back().closesEverything, !catalogue);
        EXPECT_EQ(outcomes.back().engine->verdict("personal.example", now).kind, kBlock) << "the idle payload lifts nothing";
    }
}

}  // namespace
}  // namespace morvane
