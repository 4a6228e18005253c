#pragma once

// A netfilter queue (libnetfilter_queue over libmnl): the kernel hands the queued packets to this process,
// which answers each with a verdict. Bound with fail-open, so that packets pass rather than drop when the
// queue overflows.

#include "protection/filter/function_ref.h"

#include <cstdint>
#include <memory>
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

    // The descriptor to wait on for packets.
    int fd() const;
    // Answers every packet that is waiting; false when the socket failed.
    bool receive(Judge judge);

private:
    PacketQueue(mnl_socket* socket, std::uint16_t number);
    bool send(const void* message, std::size_t length);

    mnl_socket* socket_;
    std::uint16_t number_;
    unsigned portId_ = 0;
    std::vector<char> buffer_;
    std::vector<char> verdictBuffer_;
};

}  // namespace morvane
