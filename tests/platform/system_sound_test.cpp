// The desktop's sounds and notifications: the synthesised WAV files, the choice of a player program, and
// the notification server call.

#include "platform/bytes.h"
#include "platform/sound_synth.h"
#include "platform/system_sound.h"
#include "platform/qt/dbus_notifier.h"

#include "fakes/answered_within.h"
#include "fakes/fake_process_runner.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantMap>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>

using namespace morvane;
namespace fs = std::filesystem;

namespace {
// Puts four bytes together lowest first, so 44 AC 00 00 reads as 0xAC44 = 44100. The top byte is
// made unsigned before its shift, because 0x80 or more moved up 24 bits would not fit a signed
// int. The caller must know that `at + 3` lies inside the data.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// The file must be executable to count as a program, hence the mode set after writing. Its body
// does nothing: the tests that use it install the fake runner and look at the requests, not at
// what a script did.
void makeProgram(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    ::chmod(file.c_str(), 0755);
}
}  // namespace

TEST(SoundSynthTest, EachNamedSoundIsAShortMonoWav) {
    for (auto name : SystemSound::names) {
        auto wav = synthesizedSound(name);
        ASSERT_TRUE(wav) << name;
        // Has to stop the test when it fails: the header checks below read as far as byte 43, and
        // `size() - 44` would wrap around on a shorter file.
        ASSERT_GT(wav->size(), 44u);
        EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
        EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 16), "WAVEfmt ");
        // The RIFF size leaves out the eight bytes up to its own end, the data size at 40 the
        // whole 44-byte header. A file of 1000 bytes must say 992 here and 956 there.
        EXPECT_EQ(le32(*wav, 4), wav->size() - 8) << name;
        EXPECT_EQ(le32(*wav, 24), 44100u);
        EXPECT_EQ(le32(*wav, 40), wav->size() - 44) << name;
        // One channel of two-byte samples makes 88200 bytes a second, so the limits below stand
        // for 4410 and 132300 bytes of samples.
        double seconds = static_cast<double>(wav->size() - 44) / (2 * 44100);
        EXPECT_GT(seconds, 0.05) << name;
        EXPECT_LT(seconds, 1.5) << name;
        // The tests below compare cached files with a fresh synthesis, which works only if the
        // result does not vary.
        EXPECT_EQ(*wav, *synthesizedSound(name)) << "the same bytes every time";
    }
    EXPECT_FALSE(synthesizedSound("Submarine"));
}

TEST(PlayerSystemSoundTest, PlaysThroughTheFirstPlayerFoundAndStaysSilentWithoutOne) {
    test::TestWorld world;
    auto& runner = test::FakeProcessRunner::install();
    auto bin = world.home() / "bin", other = world.home() / "other";
    makeProgram(bin / "aplay");
    makeProgram(other / "paplay");
    // `bin` is searched first and has a player too, so this result shows that the rank of the
    // program outweighs the order of the folders.
    EXPECT_EQ(PlayerSystemSound::findPlayer({bin, other}), other / "paplay");  // preferred over aplay
    EXPECT_FALSE(PlayerSystemSound::findPlayer({world.home() / "nothing"}));

    {
        PlayerSystemSound sound({{bin}}, world.home() / "cache");
        sound.play("Glass");
        sound.play("Submarine");  // unknown: nothing
        // The playing happens on another thread; requests read before it is idle could lack the
        // one for Glass.
        sound.waitUntilIdle();
    }
    auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].program, (bin / "aplay").string());
    EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"-q", (world.home() / "cache" / "Glass.wav").string()}));
    EXPECT_EQ(fs::file_size(world.home() / "cache" / "Glass.wav"), synthesizedSound("Glass")->size());

    {
        PlayerSystemSound silent({{world.home() / "nothing"}}, world.home() / "cache");
        silent.play("Ping");
        silent.waitUntilIdle();
    }
    // The runner's list still holds the request from the first block, so a count of one means that
    // the silent player added none.
    EXPECT_EQ(runner.requests().size(), 1u);
}

// The cached sound is written beside its place and renamed into it, never opened where it stands: a FIFO at
// its place, or at the place an older version wrote its partial copy, neither holds the sounds' thread (a FIFO
// opened for writing waits for a reader) nor stays.
TEST(PlayerSystemSoundTest, WhatStandsInTheCachedSoundsPlaceGivesWay) {
    test::TestWorld world;
    auto& runner = test::FakeProcessRunner::install();
    auto bin = world.home() / "bin", cache = world.home() / "cache";
    makeProgram(bin / "aplay");
    fs::create_directories(cache);
    ASSERT_EQ(::mkfifo((cache / "Glass.wav").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((cache / "Glass.wav.partial").c_str(), 0600), 0);
    test::answeredWithin("the sound's file", [&] {
        PlayerSystemSound sound({{bin}}, cache);
        sound.play("Glass");
        sound.waitUntilIdle();
    });
    ASSERT_EQ(runner.requests().size(), 1u);
    // `symlink_status` looks at the entry itself, so a link to a regular file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache / "Glass.wav")));
    EXPECT_EQ(test::readFile(cache / "Glass.wav"), textOf(*synthesizedSound("Glass")));
}

// A restart plays the sound at its volume without waiting for the player, and the next restart of the
// same name ends the player still sounding first.
TEST(PlayerSystemSoundTest, ARestartCutsOffTheSameSoundAndPlaysItAtItsVolume) {
    test::TestWorld world;
    auto bin = world.home() / "bin";
    auto log = world.home() / "players.log";
    fs::create_directories(bin);
    // `$$` is the shell's process id, and `exec` lets sleep take over that same process. The id in
    // the log is therefore the one of the player still running, and can be signalled and checked
    // below.
    std::ofstream(bin / "paplay") << "#!/bin/sh\necho \"$$ $1\" >> '" << log.string() << "'\nexec sleep 30\n";
    ::chmod((bin / "paplay").c_str(), 0755);
    auto cache = world.home() / "cache";
    std::vector<std::pair<int, std::string>> started;
    // Looks up to 500 times, 10 ms apart, so for about five seconds. Running out of time is not
    // reported here: the check on the size of `started` catches a missing line.
    auto waitForLines = [&log](long n) {  // the script logs before it sleeps; a bounded wait on real processes
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(log);
            if (std::count(std::istreambuf_iterator<char>(in), {}, '\n') >= n) return;
            ::usleep(10000);
        }
    };
    {
        PlayerSystemSound sound({{bin}}, cache);
        sound.restart("Pop", 0.42);
        sound.restart("Glass", 0.52);
        sound.waitUntilIdle();
        // Idle means the players were started, not that their scripts have written yet. Without
        // this wait the second Pop could end the first before its id is in the log.
        waitForLines(2);
        sound.restart("Pop", 0.42);
        sound.waitUntilIdle();
        waitForLines(3);
        std::ifstream in(log);
        int pid;
        std::string file;
        while (in >> pid >> file) started.emplace_back(pid, file);
        ASSERT_EQ(started.size(), 3u);
        // The volume goes into the cached file's name in hundredths, 0.42 as `-42`, so each of
        // these volumes has a file apart from the plain `Glass.wav` that `play` uses.
        EXPECT_EQ(started[0].second, (cache / "Pop-42.wav").string());
        EXPECT_EQ(started[1].second, (cache / "Glass-52.wav").string());
        // Signal 0 delivers nothing and only tells whether the process exists. One that ended but
        // was not reaped would still count as existing, so -1 proves both.
        EXPECT_EQ(::kill(started[0].first, 0), -1) << "the first Pop was ended and reaped";
        EXPECT_EQ(::kill(started[1].first, 0), 0) << "Glass plays on";
        ::kill(-started[1].first, SIGTERM);
        ::kill(-started[2].first, SIGTERM);
    }
    auto quiet = *synthesizedSound("Pop", 0.42), full = *synthesizedSound("Pop");
    EXPECT_EQ(fs::file_size(cache / "Pop-42.wav"), quiet.size());
    std::int16_t loudest = 0, loudestQuiet = 0;
    // Walks the two-byte samples behind the header. One index serves both files, which relies on
    // the volume changing the samples but not their number.
    for (std::size_t i = 44; i + 1 < full.size(); i += 2) {
        // The cast gives the joined bytes their sign back: FF FF is 65535 as an int and -1 as a
        // sample. Without it negative samples would pass for the loudest.
        loudest = std::max<std::int16_t>(loudest, static_cast<std::int16_t>(full[i] | (full[i + 1] << 8)));
        loudestQuiet = std::max<std::int16_t>(loudestQuiet, static_cast<std::int16_t>(quiet[i] | (quiet[i + 1] << 8)));
    }
    // Scaled samples are whole numbers, so the ratio is not exact: for a peak of 10000, anything
    // from 4100 to 4300 passes.
    EXPECT_NEAR(static_cast<double>(loudestQuiet) / loudest, 0.42, 0.01);
}

TEST(DBusNotifierTest, AsksTheNotificationServerToShowTitleAndBody) {
    DBusNotifier notifier("Morvane");
    auto call = notifier.notifyCall({"id-1", "Break over", "Ready to focus again?", true});
    EXPECT_EQ(call.service(), "org.freedesktop.Notifications");
    EXPECT_EQ(call.path(), "/org/freedesktop/Notifications");
    EXPECT_EQ(call.member(), "Notify");
    auto args = call.arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), "Morvane");
    // An id of 0 asks for a new notification; another number would replace one already shown.
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[3].toString(), "Break over");
    EXPECT_EQ(args[4].toString(), "Ready to focus again?");
    EXPECT_TRUE(args[5].toStringList().isEmpty());
    EXPECT_EQ(args[6].toMap().value("sound-name").toString(), "message-new-instant");
    // Leaves it to the server how long the notification stays.
    EXPECT_EQ(args[7].toInt(), -1);
    // The last field of the request decides about the sound: with false the hints are empty, not
    // merely without a name.
    EXPECT_TRUE(notifier.notifyCall({"id-2", "t", "b", false}).arguments()[6].toMap().isEmpty());
}
