#pragma once

// Outbound IPv4 and IPv6 TCP packets as the netfilter queue hands them over, for the packet judge's tests
// and benchmark. Checksums are left at zero: the judge does not read them.

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::test {

struct TcpPacketShape {
    bool ipv6 = false;
    std::uint8_t client = 1;        // the last byte of the client's address
    std::uint16_t sourcePort = 40000;
    std::uint16_t destinationPort = 443;
    std::uint32_t seq = 1000;
    std::uint8_t flags = 0x18;      // PSH + ACK
};

inline std::vector<std::uint8_t> tcpPacket(const TcpPacketShape& s, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> p;
    auto put16 = [&p](std::size_t at, std::uint16_t v) {
        p[at] = static_cast<std::uint8_t>(v >> 8);
        p[at + 1] = static_cast<std::uint8_t>(v);
    };
    const std::size_t ip = s.ipv6 ? 40 : 20;
    p.assign(ip + 20 + payload.size(), 0);
    if (s.ipv6) {
        p[0] = 0x60;
        put16(4, static_cast<std::uint16_t>(20 + payload.size()));
        p[6] = 6;
        p[7] = 64;
        p[8 + 15] = s.client;   // ::<client>
        p[24 + 15] = 1;         // ::1
    } else {
        p[0] = 0x45;
        put16(2, static_cast<std::uint16_t>(p.size()));
        p[8] = 64;
        p[9] = 6;
        p[12] = 127, p[15] = s.client;
        p[16] = 127, p[19] = 1;
    }
    std::uint8_t* tcp = p.data() + ip;
    tcp[0] = static_cast<std::uint8_t>(s.sourcePort >> 8), tcp[1] = static_cast<std::uint8_t>(s.sourcePort);
    tcp[2] = static_cast<std::uint8_t>(s.destinationPort >> 8), tcp[3] = static_cast<std::uint8_t>(s.destinationPort);
    for (int i = 0; i < 4; ++i) tcp[4 + i] = static_cast<std::uint8_t>(s.seq >> (24 - 8 * i));
    tcp[12] = 5 << 4;
    tcp[13] = s.flags;
    for (std::size_t i = 0; i < payload.size(); ++i) tcp[20 + i] = payload[i];
    return p;
}

}  // namespace morvane::test
