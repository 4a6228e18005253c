// Reading a user's files as untrusted input: links, owners, modes, kinds and sizes.

#include "fakes/test_world.h"
#include "protection/filter/user_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace morvane {
namespace {

namespace fs = std::filesystem;

class UserFilesTest : public test::WorldTest {
protected:
    void SetUp() override {
        root = world.home() / "user";
        fs::create_directories(root / "prefs");
        write(root / "prefs" / "suite.json", "{}");
        ::chmod(root.c_str(), 0700);
    }
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

    fs::path root;
};

TEST_F(UserFilesTest, RefusesWhatTheUserCouldUseToReachOtherFiles) {
    ::mkfifo((root / "prefs" / "fifo.json").c_str(), 0600);
    fs::create_directory(root / "prefs" / "folder.json");
    write(root / "prefs" / "shared.json", "{}");
    ::chmod((root / "prefs" / "shared.json").c_str(), 0666);
    fs::create_directories(root / "open" );
    write(root / "open" / "suite.json", "{}");
    ::chmod((root / "open").c_str(), 0777);

    const UserFiles files(root, ::getuid());
    struct Case {
        fs::path relative;
        UserFileProblem problem;
    } cases[] = {
        {"prefs/suite.json", UserFileProblem::none},
        {"prefs/absent.json", UserFileProblem::missing},
        {"absent/suite.json", UserFileProblem::missing},
        {"prefs/fifo.json", UserFileProblem::notRegular},
        {"prefs/folder.json", UserFileProblem::notRegular},
        {"prefs/shared.json", UserFileProblem::openToOthers},
        {"open/suite.json", UserFileProblem::openToOthers},
        {"prefs/../prefs/suite.json", UserFileProblem::unreadable},
    };
    for (const auto& c : cases) {
        auto read = files.read(c.relative, 1024);
        EXPECT_EQ(read.problem, c.problem) << c.relative << ": " << describe(read.problem);
        if (c.problem != UserFileProblem::none) {
            EXPECT_TRUE(read.text.empty()) << c.relative;
        }
    }
    EXPECT_EQ(files.read("prefs/suite.json", 1024).text, "{}");
}

// A dotfile manager's links are followed to places of the user's alone: a settings folder, or all of the
// folder above it, linked elsewhere in the home (relatively, through "..", or by an absolute path along
// folders of root's that the user may pass through), a file linked to one of the user's. A link that leads
// along a folder someone else can change (a world-writable one, /tmp's kind, anywhere on its way), or round in
// a loop, is refused, and says which link it was and why; so is one to a folder of root's the user may not
// open. The folder reached is the one the link leads to.
TEST_F(UserFilesTest, FollowsALinkOnlyToAPlaceOfTheUsersAlone) {
    fs::create_directories(root / "dots" / "config" / "morvane");
    write(root / "dots" / "config" / "morvane" / "suite.json", "{\"linked\": 1}");
    write(root / "dots" / "suite.json", "{\"file\": 1}");
    fs::create_directory_symlink("dots/config", root / "config");                    // ~/.config as a link
    fs::create_directories(root / "local");
    fs::create_directory_symlink("../dots/config/morvane", root / "local" / "morvane");  // through ".."
    fs::create_directory_symlink(root / "dots" / "config", root / "absolute");          // an absolute path
    fs::create_symlink("../dots/suite.json", root / "prefs" / "linked.json");           // a file
    fs::create_directory_symlink("chain2", root / "chain1");
    fs::create_directory_symlink("config", root / "chain2");
    // Somewhere anyone may write (a sticky folder of the world's, as /tmp is), on the way or at the end.
    const fs::path open = world.home() / "open-to-all";
    fs::create_directories(open / "morvane");
    ::chmod(open.c_str(), 01777);
    write(open / "morvane" / "suite.json", "{}");
    fs::create_directory_symlink(open, root / "shared-config");
    fs::create_directory_symlink("shared-config/morvane", root / "via-shared");
    fs::create_directory_symlink("loop-b", root / "loop-a");
    fs::create_directory_symlink("loop-a", root / "loop-b");

    const UserFiles files(root, ::getuid());
    struct Case {
        fs::path relative;
        std::string text;  // what is read; empty where it is refused
        UserFileProblem problem;
        std::optional<UserFiles::RefusedLink> refused;
    } cases[] = {
        {"config/morvane/suite.json", "{\"linked\": 1}", UserFileProblem::none, {}},
        {"local/morvane/suite.json", "{\"linked\": 1}", UserFileProblem::none, {}},
        {"prefs/linked.json", "{\"file\": 1}", UserFileProblem::none, {}},
        {"chain1/morvane/suite.json", "{\"linked\": 1}", UserFileProblem::none, {}},
        {"config/morvane/absent.json", "", UserFileProblem::missing, {}},
        {"shared-config/morvane/suite.json", "", UserFileProblem::link,
         UserFiles::RefusedLink{"shared-config", open.string(), UserFileProblem::openToOthers}},
        {"via-shared/suite.json", "", UserFileProblem::link,
         UserFiles::RefusedLink{"shared-config", open.string(), UserFileProblem::openToOthers}},
        {"loop-a/suite.json", "", UserFileProblem::link, UserFiles::RefusedLink{"loop-a", "loop-b", UserFileProblem::link}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        auto read = files.read(c.relative, 1024);
        EXPECT_EQ(read.problem, c.problem) << describe(read.problem);
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.refusedLink, c.refused);
    }
    // An absolute path is walked from the root: it is followed where nothing on its way is open to others
    // (the temporary folder is, where the tests run in it).
    bool openOnTheWay = false;
    for (fs::path p = root; p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        openOnTheWay = openOnTheWay || (::stat(p.parent_path().c_str(), &st) == 0 && (st.st_mode & (S_IWOTH | S_IWGRP)));
    }
    auto absolute = files.read("absolute/morvane/suite.json", 1024);
    if (openOnTheWay) {
        EXPECT_EQ(absolute.problem, UserFileProblem::link);
        EXPECT_EQ(absolute.refusedLink, (UserFiles::RefusedLink{"absolute", (root / "dots" / "config").string(), UserFileProblem::openToOthers}));
    } else {
        EXPECT_EQ(absolute.text, "{\"linked\": 1}");
    }

    // A folder is reached as a file is: the one the link leads to, or why it is not.
    struct stat real {};
    ASSERT_EQ(::stat((root / "dots" / "config" / "morvane").c_str(), &real), 0);
    for (const char* linked : {"config/morvane", "local/morvane", "chain1/morvane"}) {
        auto folder = files.folder(linked);
        EXPECT_TRUE(folder.ok()) << linked << ": " << describe(folder.problem);
        EXPECT_EQ(folder.identity.device, real.st_dev) << linked;
        EXPECT_EQ(folder.identity.inode, real.st_ino) << linked;
    }
    EXPECT_EQ(files.folder("via-shared").problem, UserFileProblem::link);
    EXPECT_EQ(files.folder("prefs/suite.json").problem, UserFileProblem::notRegular);

    // A folder of root's that others may not pass through, as the user finds it (root passes everywhere).
    if (::geteuid() == 0) {
        const uid_t user = 65534;
        const fs::path theirs = world.home() / "theirs";
        fs::create_directories(theirs / "locked" / "morvane");
        ::chmod((theirs / "locked").c_str(), 0700);
        for (const auto& p : {theirs, theirs / "locked" / "morvane"}) ASSERT_EQ(::chown(p.c_str(), user, user), 0);
        fs::create_directory_symlink("locked", theirs / "config");
        ASSERT_EQ(::lchown((theirs / "config").c_str(), user, user), 0);
        auto read = UserFiles(theirs, user).folder("config/morvane");
        EXPECT_EQ(read.problem, UserFileProblem::link);
        ASSERT_TRUE(read.refusedLink);
        EXPECT_EQ(read.refusedLink->why, UserFileProblem::unreadable);
        // Another user's folder at the end of a link.
        fs::create_directories(world.home() / "other" / "morvane");
        ASSERT_EQ(::chown((world.home() / "other" / "morvane").c_str(), 4242, 4242), 0);
        fs::create_directory_symlink("../other", root / "others-config");
        auto other = files.folder("others-config/morvane");
        EXPECT_EQ(other.problem, UserFileProblem::link);
        ASSERT_TRUE(other.refusedLink);
        EXPECT_EQ(other.refusedLink->why, UserFileProblem::wrongOwner);
    }
}

TEST_F(UserFilesTest, RefusesFilesOfAnotherOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    write(root / "prefs" / "theirs.json", "{}");
    ASSERT_EQ(::chown((root / "prefs" / "theirs.json").c_str(), 65534, 65534), 0);
    EXPECT_EQ(UserFiles(root, ::getuid()).read("prefs/theirs.json", 1024).problem, UserFileProblem::wrongOwner);
    // The home itself must be the user's.
    EXPECT_EQ(UserFiles(root, 65534).read("prefs/suite.json", 1024).problem, UserFileProblem::wrongOwner);
}

TEST_F(UserFilesTest, CapsTheSizeAndSkipsAnUnchangedFile) {
    write(root / "prefs" / "big.json", std::string(2048, 'x'));
    const UserFiles files(root, ::getuid());
    EXPECT_EQ(files.read("prefs/big.json", 2047).problem, UserFileProblem::tooLarge);
    auto first = files.read("prefs/big.json", 2048);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.text.size(), 2048u);

    auto again = files.read("prefs/big.json", 2048, &first.identity);
    EXPECT_TRUE(again.ok());
    EXPECT_TRUE(again.text.empty());
    EXPECT_EQ(again.identity, first.identity);

    // Replaced the way writers do it, by renaming a new file into place: read again.
    write(root / "prefs" / "new.json", "{}");
    fs::rename(root / "prefs" / "new.json", root / "prefs" / "big.json");
    auto replaced = files.read("prefs/big.json", 2048, &first.identity);
    EXPECT_EQ(replaced.text, "{}");
}

}  // namespace
}  // namespace morvane
