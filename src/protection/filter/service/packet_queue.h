#pragma once

// A netfilter queue (libnetfilter_queue over libmnl): the kernel hands the queued packets to this process,
// which answers each with a verdict. A packet that finds the queue full, or this process's socket full, is
// dropped, never let through unjudged: its sender sends it again, and it is judged then. The queue and the
// socket hold a burst of several thousand openings, and every overrun of the socket is counted.

#include "protection/filter/function_ref.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct mnl_socket;

namespace morvane {

class PacketQueue {
public:
    enum class Verdict {
        accept,  // the packet goes on, unmarked
        repeat,  // the packet, with the given mark, traverses the hook again
        drop,    // the packet is dropped (its sender sends it again)
    };
    struct Answer {
        Verdict verdict = Verdict::accept;
        std::uint32_t mark = 0;
    };
    // The judge sees the packet (from its IP header on) and its current mark.
    using Judge = FunctionRef<Answer(std::span<const std::uint8_t> packet, std::uint32_t mark)>;

    // Binds the queue; nothing with `error` set when that fails (no permission, the queue taken).
    static std::unique_ptr<PacketQueue> open(std::uint16_t number, std::string& error);
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // How many packets the queue holds at most, and the receive buffer asked for its socket.
    static constexpr std::uint32_t maximumLength = 16384;
    static constexpr int receiveBuffer = 16 << 20;

    // The descriptor to wait on for packets.
    int fd() const;
    // Answers every packet that is waiting; false when the socket failed.
    bool receive(Judge judge);

    // Times the socket overflowed (the kernel then dropped what it could not deliver) since it was bound.
    std::uint64_t overruns() const { return overruns_; }
    // The kernel's counts of this queue's dropped packets: those that found it full, and those that could
    // not be delivered to this process; none when the kernel does not say.
    struct Drops {
        std::uint64_t queueFull = 0, undelivered = 0;
    };
    std::optional<Drops> drops() const;

private:
    PacketQueue(mnl_socket* socket, std::uint16_t number);
    bool send(const void* message, std::size_t length);

    mnl_socket* socket_;
    std::uint16_t number_;
    unsigned portId_ = 0;
    std::vector<char> buffer_;
    std::vector<char> verdictBuffer_;
    std::uint64_t overruns_ = 0;
};

}  // namespace morvane
