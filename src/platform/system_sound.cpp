/*
 * Plays named sounds by handing cached WAV files to an external player program. shared() installs
 * the silent back end only if useBackEnd() has not chosen another by its first call. In
 * PlayerSystemSound, play() and restart() check the name on the caller's thread and queue the
 * rest, where player() finds the program and fileFor() the file. The found player and the table of
 * restarted processes are used on that queue without a lock, so the destructor drains it before it
 * reads them.
 */
#include "platform/system_sound.h"

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "platform/shared_instances.h"
#include "platform/sound_synth.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>

namespace morvane {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gBackEndChosen{false};

std::vector<fs::path> pathFolders() {
    std::vector<fs::path> out;
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to the usual folders. Empty entries are skipped: "/a::/b"
    // gives /a and /b.
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto part = rest.substr(0, colon);
        if (!part.empty()) out.emplace_back(std::string(part));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

}  // namespace

bool SystemSound::isKnown(std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

SystemSound& SystemSound::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gBackEndChosen)
            SharedInstances::setFactory<SystemSound>([] { return std::make_unique<SilentSystemSound>(); });
    });
    return SharedInstances::get<SystemSound>();
}

void SystemSound::useBackEnd(std::function<std::unique_ptr<SystemSound>()> make) {
    gBackEndChosen = true;
    SharedInstances::setFactory<SystemSound>(std::move(make));
}

PlayerSystemSound::PlayerSystemSound(std::optional<std::vector<fs::path>> searchPath, std::optional<fs::path> cache)
    : searchPath_(searchPath ? std::move(*searchPath) : pathFolders()),
      cache_(cache ? std::move(*cache) : Paths::library() / "Caches" / "Sounds") {}

PlayerSystemSound::~PlayerSystemSound() {
    queue_.drain();
    reapRestarted();  // the queue is idle: its state can be read here
}

void PlayerSystemSound::useAsBackEnd() {
    SystemSound::useBackEnd([] { return std::make_unique<PlayerSystemSound>(); });
}

void PlayerSystemSound::play(std::string_view name) {
    if (!isKnown(name)) return;
    // The name is copied, as the caller's view may be gone by the time the queue runs this.
    queue_.async([this, sound = std::string(name)] {
        if (!player()) return;  // no player on this machine: silence
        auto file = fileFor(sound);
        if (!file) return;
        ProcessRequest request;
        request.program = player_->value().string();
        request.arguments = arguments(player_->value(), *file);
        request.deadline = 5;  // the longest sound lasts 1.3 s
        ProcessRunner::shared().run(request);  // a failed run is simply silent
    });
}

void PlayerSystemSound::restart(std::string_view name, double volume) {
    if (!isKnown(name)) return;
    queue_.async([this, sound = std::string(name), volume] {
        reapRestarted();
        // Reaping first drops players that have ended, so the id signalled here still belongs to
        // an unreaped child and cannot have been reused. The negative id reaches the player's
        // whole process group, and the wait ends the old copy before the new one starts.
        if (auto it = restarted_.find(sound); it != restarted_.end()) {
            ::kill(-it->second, SIGTERM);
            ::waitpid(it->second, nullptr, 0);
            restarted_.erase(it);
        }
        if (!player()) return;
        auto file = fileFor(sound, volume);
        if (!file) return;
        std::vector<std::string> args{player()->string()};
        for (auto& a : arguments(*player(), *file)) args.push_back(a);
        // argv points into the strings of args, so args must not change from here until the spawn.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child lead a group numbered like its own process id, which is what the
        // kill of the negative id relies on.
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) == 0) restarted_[sound] = pid;
        posix_spawnattr_destroy(&attributes);
    });
}

void PlayerSystemSound::reapRestarted() {
    // With WNOHANG, waitpid gives 0 while the player still runs, so just those entries stay. An
    // ended player, or an id that is no longer a child, is erased.
    std::erase_if(restarted_, [](const auto& entry) { return ::waitpid(entry.second, nullptr, WNOHANG) != 0; });
}

const std::optional<fs::path>& PlayerSystemSound::player() {
    // The outer optional tells whether the search was made, the inner one whether it found
    // anything. A failed search is remembered too and not repeated.
    if (!player_) player_ = findPlayer(searchPath_);
    return *player_;
}

// Covers the queued work only: a player started by restart() may still be sounding afterwards.
void PlayerSystemSound::waitUntilIdle() { queue_.drain(); }

std::optional<fs::path> PlayerSystemSound::findPlayer(const std::vector<fs::path>& folders) {
    // Players are the outer loop, so their order outranks that of the folders: pw-play in the last
    // folder wins over aplay in the first.
    for (auto player : players) {
        for (auto& folder : folders) {
            auto candidate = folder / player;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> PlayerSystemSound::arguments(const fs::path& player, const fs::path& file) {
    if (player.filename() == "aplay") return {"-q", file.string()};
    return {file.string()};
}

std::optional<fs::path> PlayerSystemSound::fileFor(const std::string& name, double volume) {
    // Full volume keeps the plain name; another volume is its own file, named by its percentage.
    auto percent = std::lround(std::clamp(volume, 0.0, 1.0) * 100);
    // A volume of 0.504 rounds to 50 and uses "Ping-50.wav". The sound is made from the rounded
    // percentage too, so a file's content always follows from its name.
    auto stem = percent == 100 ? name : name + "-" + std::to_string(percent);
    auto file = cache_ / (stem + ".wav");
    std::error_code ec;
    // A file of 44 bytes or less holds no samples after its header and is made again.
    if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 44) return file;
    auto wav = synthesizedSound(name, static_cast<double>(percent) / 100);
    if (!wav) return std::nullopt;
    fs::create_directories(cache_, ec);
    // Written beside and renamed, so a player never sees half a file; never opened where something else (a FIFO)
    // stands in the way, which would hold the sounds' thread.
    if (!writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(wav->data()), wav->size()), 0644))
        return std::nullopt;
    return file;
}

}  // namespace morvane
