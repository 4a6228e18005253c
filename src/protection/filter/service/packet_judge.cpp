#include "protection/filter/service/packet_judge.h"

#include "protection/filter/flow_sniffer.h"

#include <cstring>
#include <string_view>

namespace morvane {

namespace {

constexpr std::uint8_t kProtocolTcp = 6;

std::uint16_t judgeRead16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t judgeRead32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The TCP segment of an IPv4 or IPv6 packet: where its header starts, and the addresses. IPv6 extension
// headers other than the common ones make the packet unreadable, and so do fragments after the first.
struct TcpSegment {
    std::span<const std::uint8_t> segment;
    std::uint8_t family = 0;
    std::span<const std::uint8_t> source, destination;
};

bool locateTcp(std::span<const std::uint8_t> packet, TcpSegment& out) {
    if (packet.empty()) return false;
    const std::uint8_t version = packet[0] >> 4;
    if (version == 4) {
        if (packet.size() < 20) return false;
        std::size_t headerLength = std::size_t(packet[0] & 0x0f) * 4;
        std::size_t total = judgeRead16(&packet[2]);
        if (headerLength < 20 || total < headerLength || total > packet.size()) return false;
        if (packet[9] != kProtocolTcp) return false;
        if (judgeRead16(&packet[6]) & 0x1fff) return false;  // not the first fragment
        out.family = 4;
        out.source = packet.subspan(12, 4);
        out.destination = packet.subspan(16, 4);
        out.segment = packet.subspan(headerLength, total - headerLength);
        return true;
    }
    if (version == 6) {
        if (packet.size() < 40) return false;
        std::size_t total = 40 + std::size_t(judgeRead16(&packet[4]));
        if (total > packet.size()) return false;
        std::uint8_t next = packet[6];
        std::size_t offset = 40;
        // Hop-by-hop, routing and destination options headers may precede the TCP header.
        while (next == 0 || next == 43 || next == 60) {
            if (offset + 8 > total) return false;
            std::size_t length = (std::size_t(packet[offset + 1]) + 1) * 8;
            next = packet[offset];
            offset += length;
        }
        if (next != kProtocolTcp || offset > total) return false;
        out.family = 6;
        out.source = packet.subspan(8, 16);
        out.destination = packet.subspan(24, 16);
        out.segment = packet.subspan(offset, total - offset);
        return true;
    }
    return false;
}

}  // namespace

std::size_t PacketJudge::FlowKeyHash::operator()(const FlowKey& k) const {
    // FNV-1a over the key's bytes.
    std::uint64_t h = 1469598103934665603ULL;
    for (auto b : k.bytes) h = (h ^ b) * 1099511628211ULL;
    return static_cast<std::size_t>(h);
}

PacketAction PacketJudge::decide(std::span<const std::uint8_t> opening, const FilterEngine& engine, Date now,
                                 bool& undecided) {
    undecided = false;
    auto found = FlowSniffer::tlsServerName(opening);
    bool more = found.kind() == FlowSniffer::Result::Kind::needMore;
    if (!found.isHost()) {
        auto http = FlowSniffer::httpHost(opening);
        if (http.isHost()) found = http;
        else more = more || http.kind() == FlowSniffer::Result::Kind::needMore;
    }
    if (found.isHost()) {
        lastHost_.assign(found.hostName());
        auto verdict = engine.verdict(found.hostName(), now);
        return verdict.kind == FilterVerdict::Kind::block ? PacketAction::block : PacketAction::allow;
    }
    if (more && opening.size() < FlowSniffer::limit) {
        undecided = true;
        return PacketAction::pass;
    }
    // No name, and none will come. An opening that ran to the limit without one (a request head padded past
    // what the reader looks at, a ClientHello swollen past the limit) hides its name; anything else has none.
    lastHost_.clear();
    const bool ranOut = more || FlowSniffer::httpHeadOverruns(opening) || (opening[0] == 22 && opening.size() >= FlowSniffer::limit);
    return ranOut ? nameless(engine, now) : PacketAction::allow;
}

PacketAction PacketJudge::nameless(const FilterEngine& engine, Date now) {
    lastHost_.clear();
    return engine.isActive(now) ? PacketAction::block : PacketAction::allow;
}

void PacketJudge::forgetStale(double monotonic) {
    if (monotonic - lastSweep_ < 1 && flows_.size() < maxFlows_) return;
    lastSweep_ = monotonic;
    for (auto it = flows_.begin(); it != flows_.end();) {
        if (monotonic - it->second.lastSeen >= flowTimeout) it = flows_.erase(it);
        else ++it;
    }
    while (flows_.size() >= maxFlows_) {
        auto oldest = flows_.begin();
        for (auto it = flows_.begin(); it != flows_.end(); ++it)
            if (it->second.lastSeen < oldest->second.lastSeen) oldest = it;
        flows_.erase(oldest);
    }
}

PacketAction PacketJudge::judge(std::span<const std::uint8_t> packet, const FilterEngine& engine, Date now,
                                double monotonic, bool pending) {
    TcpSegment tcp;
    if (!locateTcp(packet, tcp) || tcp.segment.size() < 20) return PacketAction::pass;
    std::size_t dataOffset = std::size_t(tcp.segment[12] >> 4) * 4;
    if (dataOffset < 20 || dataOffset > tcp.segment.size()) return PacketAction::pass;
    auto payload = tcp.segment.subspan(dataOffset);
    if (payload.empty()) return PacketAction::pass;  // the handshake, or a bare acknowledgement
    const std::uint32_t seq = judgeRead32(&tcp.segment[4]);

    FlowKey key;
    key.bytes[0] = tcp.family;
    std::memcpy(&key.bytes[1], tcp.source.data(), tcp.source.size());
    std::memcpy(&key.bytes[17], tcp.destination.data(), tcp.destination.size());
    std::memcpy(&key.bytes[33], tcp.segment.data(), 4);  // both ports

    bool undecided = false;
    auto it = flows_.empty() ? flows_.end() : flows_.find(key);
    if (it == flows_.end()) {
        // The rest of an opening whose beginning this program no longer has: its name cannot be read.
        if (pending) return nameless(engine, now);
        PacketAction action = decide(payload, engine, now, undecided);
        if (!undecided) return action;
        forgetStale(monotonic);
        Flow& flow = flows_[key];
        flow.nextSeq = seq + static_cast<std::uint32_t>(payload.size());
        flow.opening.assign(payload.begin(), payload.end());
        flow.lastSeen = monotonic;
        return PacketAction::pend;
    }

    Flow& flow = it->second;
    flow.lastSeen = monotonic;
    // Only bytes that continue the opening add to it: a retransmission passes, and so does its part that
    // was seen already when it carries more (the sender joined segments); a segment beyond a gap passes, and
    // the one that fills the gap comes in its turn.
    const std::uint32_t seen = flow.nextSeq - seq;  // bytes of this segment already in the opening (mod 2^32)
    if (seen >= payload.size() || seen > FlowSniffer::limit) return PacketAction::pass;
    payload = payload.subspan(seen);
    std::size_t room = FlowSniffer::limit - std::min(FlowSniffer::limit, flow.opening.size());
    flow.opening.insert(flow.opening.end(), payload.begin(), payload.begin() + std::min(room, payload.size()));
    flow.nextSeq += static_cast<std::uint32_t>(payload.size());
    PacketAction action = decide(flow.opening, engine, now, undecided);
    if (undecided) return PacketAction::pass;
    flows_.erase(it);
    return action;
}

}  // namespace morvane
