// Reading a user's files as untrusted input: links, owners, modes, kinds and sizes.

#include "fakes/test_world.h"
#include "protection/filter/service/user_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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
    fs::create_directories(world.home() / "elsewhere");
    write(world.home() / "elsewhere" / "secret", "secret");
    fs::create_symlink(world.home() / "elsewhere" / "secret", root / "prefs" / "linked.json");
    fs::create_directory_symlink(world.home() / "elsewhere", root / "linked-folder");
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
        {"prefs/linked.json", UserFileProblem::link},
        {"linked-folder/secret", UserFileProblem::link},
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
