#pragma once

// The marks the kernel's connection tracking keeps for the connections of this network namespace, as the
// packet rules leave them (see FilterMarks). Before the rules take a generation, every connection that still
// carries it (from the last time it came round, under another run or before a boot) has it taken away: a
// mark left from then must not let a connection past rules that never judged it.

#include <cstdint>
#include <optional>
#include <string>

namespace morvane {

class ConnectionMarks {
public:
    virtual ~ConnectionMarks() = default;
    // Clears `generation` from the mark of every connection that carries it, keeping its state (allowed,
    // blocked, pending): the rules of no generation match it then, so its data is judged again. How many
    // connections carried it; nothing, with `error` set, when connection tracking could not be reached.
    virtual std::optional<std::size_t> clearGeneration(std::uint8_t generation, std::string& error) = 0;
};

// Through the kernel's connection-tracking netlink interface (needs CAP_NET_ADMIN).
class ConntrackMarks final : public ConnectionMarks {
public:
    std::optional<std::size_t> clearGeneration(std::uint8_t generation, std::string& error) override;
};

}  // namespace morvane
