#pragma once

#include "platform/serial_queue.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Short named sounds: "Glass", "Ping", "Hero", "Pop" and "Tink". A name the system does not know plays
// nothing, and so does a machine without a way to play sound. Main thread; playing never blocks it.
class SystemSound {
public:
    static constexpr std::string_view names[] = {"Glass", "Ping", "Hero", "Pop", "Tink"};
    static bool isKnown(std::string_view name);

    // The instance made by the back end chosen with useBackEnd(), or a silent one when none was chosen.
    static SystemSound& shared();
    // Chooses how shared() makes the instance (the application does this at start-up).
    static void useBackEnd(std::function<std::unique_ptr<SystemSound>()> make);

    virtual ~SystemSound() = default;
    // Plays the sound at full volume, over any copy of it still sounding.
    virtual void play(std::string_view name) = 0;
    // Plays the sound from its start at `volume` (0 to 1), first cutting off a copy of it that an earlier
    // restart() left sounding, so that repeated calls never layer.
    virtual void restart(std::string_view name, double volume) = 0;
};

class SilentSystemSound : public SystemSound {
public:
    void play(std::string_view) override {}
    void restart(std::string_view, double) override {}
};

// The Linux back end: each sound is synthesised once into a WAV file and handed to the first player
// program found on the PATH (pw-play, paplay, aplay). All work runs on the queue "com.morvane.sound".
// A restarted sound is synthesised at its volume and its player is started without waiting for it, in a
// process group of its own, so that the next restart of the same name can end it.
class PlayerSystemSound : public SystemSound {
public:
    static constexpr std::string_view players[] = {"pw-play", "paplay", "aplay"};

    // `searchPath`: folders to look for a player in; by default those of $PATH. `cache`: where the WAV
    // files are written; by default Library/Caches/Sounds.
    explicit PlayerSystemSound(std::optional<std::vector<std::filesystem::path>> searchPath = std::nullopt,
                               std::optional<std::filesystem::path> cache = std::nullopt);
    ~PlayerSystemSound() override;

    // Makes SystemSound::shared() a PlayerSystemSound (called once at start-up).
    static void useAsBackEnd();

    void play(std::string_view name) override;
    void restart(std::string_view name, double volume) override;
    // Blocks until the sounds asked for so far were handed to the player (tests).
    void waitUntilIdle();

    // The player program found in the folders, and the arguments that play `file` with it.
    static std::optional<std::filesystem::path> findPlayer(const std::vector<std::filesystem::path>& folders);
    static std::vector<std::string> arguments(const std::filesystem::path& player, const std::filesystem::path& file);

private:
    std::optional<std::filesystem::path> fileFor(const std::string& name, double volume = 1.0);
    const std::optional<std::filesystem::path>& player();
    // Reaps the restarted players that ended by themselves (on the queue).
    void reapRestarted();

    std::vector<std::filesystem::path> searchPath_;
    std::filesystem::path cache_;
    // Only touched on the queue.
    std::optional<std::optional<std::filesystem::path>> player_;
    std::map<std::string, int> restarted_;  // sound name to the process id of its player
    SerialQueue queue_{"com.morvane.sound"};
};

}  // namespace morvane
