// libFuzzer target: the packet judge on arbitrary queued packets. The input is taken whole as a packet, and
// also cut into the TCP segments of one flow (IPv4 or IPv6 by its first byte), so that both the header
// reading and the opening kept across segments see it. The undecided flows must stay within their bound.
#include "protection/filter/service/packet_judge.h"
#include "protection/filter/service/tcp_packets.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvane;
    static const FilterEngine engine = [] {
        FilterRules rules;
        rules.adultUntil = Date::distantFuture();
        return FilterEngine(rules, DomainSet{"example.test"});
    }();
    PacketJudge judge(4);
    const std::span<const std::uint8_t> input(data, size);
    judge.judge(input, engine, Date(0), 0);

    const bool ipv6 = size > 0 && (data[0] & 1);
    std::uint32_t seq = 7;
    double clock = 0;
    for (std::size_t at = 0, n = 0; at < size; at += n, clock += 0.5) {
        n = std::min<std::size_t>(size - at, 1 + data[at] * 7u);
        test::TcpPacketShape shape{.ipv6 = ipv6, .sourcePort = static_cast<std::uint16_t>(1 + (data[at] & 3)), .seq = seq};
        judge.judge(test::tcpPacket(shape, input.subspan(at, n)), engine, Date(0), clock);
        seq += static_cast<std::uint32_t>(n);
        if (judge.pendingFlows() > 4) std::abort();
    }
    return 0;
}
