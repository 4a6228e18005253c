#include "protection/filter/service/packet_judge.h"

#include "protection/filter/flow_sniffer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace morvane {

namespace {

using ByteSpan = std::span<const std::uint8_t>;

constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint8_t kTcpAck = 0x10;
constexpr std::uint8_t kTcpUrgent = 0x20;

std::uint16_t judgeRead16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t judgeRead32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The TCP segment of an IPv4 or IPv6 packet: where its header starts, and the addresses. IPv6 extension
// headers other than the common ones make the packet unreadable, and so do fragments after the first.
struct TcpSegment {
    ByteSpan segment;
    std::uint8_t family = 0;
    ByteSpan source, destination;
};

bool locateTcp(ByteSpan packet, TcpSegment& out) {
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

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::size_t PacketJudge::FlowKeyHash::operator()(const FlowKey& k) const {
    // The key's bytes as five words, each mixed in by a multiply and a shift: every packet hashes its key.
    std::uint64_t words[5] = {};
    std::memcpy(words, k.bytes.data(), k.bytes.size());
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t w : words) {
        h = (h ^ w) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    return static_cast<std::size_t>(h);
}

PacketJudge::Outcome PacketJudge::judged(std::string_view host, const FilterEngine& engine, Date now) {
    lastHost_.assign(host);
    if (closed_) return Outcome::block;
    return engine.verdict(host, now).kind == FilterVerdict::Kind::block ? Outcome::block : Outcome::allow;
}

PacketJudge::Outcome PacketJudge::nameless(const FilterEngine& engine, Date now) {
    lastHost_.clear();
    return closed_ || engine.isActive(now) ? Outcome::block : Outcome::allow;
}

PacketAction PacketJudge::actionOf(Outcome outcome, bool pending) {
    switch (outcome) {
        case Outcome::allow: return PacketAction::allow;
        case Outcome::block: return PacketAction::block;
        case Outcome::undecided: break;
    }
    return pending ? PacketAction::pass : PacketAction::pend;
}

PacketJudge::Head PacketJudge::readHead(Flow::Phase phase, ByteSpan head, const FilterEngine& engine, Date now) {
    using Kind = FlowSniffer::Result::Kind;
    Head out;
    if (phase == Flow::Phase::opening) {
        auto tls = FlowSniffer::tlsServerName(head);
        switch (tls.kind()) {
            case Kind::host: out.outcome = judged(tls.hostName(), engine, now); return out;
            case Kind::unreadable: out.outcome = nameless(engine, now); return out;
            case Kind::needMore: return out;
            case Kind::none: break;
        }
    }
    auto http = FlowSniffer::readHttpRequest(head);
    out.requestLine = http.isRequest;
    switch (http.name.kind()) {
        case Kind::needMore: return out;
        case Kind::unreadable: out.outcome = nameless(engine, now); return out;
        case Kind::host:
            if (judged(http.name.hostName(), engine, now) == Outcome::block) {
                out.outcome = Outcome::block;
                return out;
            }
            break;
        case Kind::none:
            lastHost_.clear();
            if (http.isRequest) break;
            // Not a request: an opening with no name to be had, allowed; but in a watched stream, where only a
            // request may come next, bytes that no server reads as one.
            out.outcome = phase == Flow::Phase::opening ? Outcome::allow : nameless(engine, now);
            return out;
    }
    // Let through, and watched: the next request on the connection is judged in its turn.
    out.length = http.headLength;
    out.switches = http.switches;
    out.bodyLength = http.bodyLength;
    switch (http.body) {
        case FlowSniffer::HttpRequest::Body::none:
            out.next = http.switches ? Flow::Phase::opening : Flow::Phase::request;
            break;
        case FlowSniffer::HttpRequest::Body::length: out.next = Flow::Phase::body; break;
        case FlowSniffer::HttpRequest::Body::chunked: out.next = Flow::Phase::chunked; break;
    }
    return out;
}

bool PacketJudge::readChunked(Flow& flow, ByteSpan& bytes, bool& done) {
    done = false;
    auto endSizeLine = [&flow] {
        flow.digits = 0;
        flow.lineBytes = 0;
        flow.chunk = flow.remaining == 0 ? ChunkStep::trailerStart : ChunkStep::data;
    };
    while (!bytes.empty()) {
        if (flow.chunk == ChunkStep::data) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(flow.remaining, bytes.size()));
            flow.remaining -= n;
            bytes = bytes.subspan(n);
            if (flow.remaining == 0) flow.chunk = ChunkStep::dataEnd;
            continue;
        }
        const std::uint8_t c = bytes.front();
        bytes = bytes.subspan(1);
        switch (flow.chunk) {
            case ChunkStep::size:
                if (int v = hexValue(c); v >= 0) {
                    if (++flow.digits > 15) return false;
                    flow.remaining = flow.remaining * 16 + static_cast<std::uint64_t>(v);
                } else if (flow.digits == 0) {
                    return false;
                } else if (c == ';' || c == ' ' || c == '\t') {
                    flow.chunk = ChunkStep::extension;
                } else if (c == '\r') {
                    flow.chunk = ChunkStep::sizeEnd;
                } else if (c == '\n') {
                    endSizeLine();
                } else {
                    return false;
                }
                break;
            case ChunkStep::extension:
                if (c == '\n') endSizeLine();
                else if (++flow.lineBytes > 4096) return false;
                break;
            case ChunkStep::sizeEnd:
                if (c != '\n') return false;
                endSizeLine();
                break;
            case ChunkStep::dataEnd:
                if (c == '\r') flow.chunk = ChunkStep::dataEndLf;
                else if (c == '\n') flow.chunk = ChunkStep::size;
                else return false;
                break;
            case ChunkStep::dataEndLf:
                if (c != '\n') return false;
                flow.chunk = ChunkStep::size;
                break;
            case ChunkStep::trailerStart:
                if (c == '\r') {
                    flow.chunk = ChunkStep::trailerEnd;
                } else if (c == '\n') {
                    flow.chunk = ChunkStep::size;
                    done = true;
                    return true;
                } else {
                    flow.chunk = ChunkStep::trailer;
                    flow.lineBytes = 1;
                }
                break;
            case ChunkStep::trailer:
                if (c == '\n') flow.chunk = ChunkStep::trailerStart;
                else if (++flow.lineBytes > 8192) return false;
                break;
            case ChunkStep::trailerEnd:
                if (c != '\n') return false;
                flow.chunk = ChunkStep::size;
                done = true;
                return true;
            case ChunkStep::data: break;
        }
    }
    return true;
}

void PacketJudge::setBuffer(Flow& flow, ByteSpan bytes) {
    if (flow.buffer.empty() && !bytes.empty()) ++buffering_;
    flow.buffer.assign(bytes.begin(), bytes.end());
}

void PacketJudge::clearBuffer(Flow& flow) {
    if (!flow.buffer.empty()) --buffering_;
    flow.buffer.clear();
    flow.buffer.shrink_to_fit();
}

PacketJudge::Outcome PacketJudge::follow(Flow& flow, ByteSpan bytes, const FilterEngine& engine, Date now) {
    flow.nextSeq += static_cast<std::uint32_t>(bytes.size());
    while (!bytes.empty()) {
        switch (flow.phase) {
            case Flow::Phase::opening:
            case Flow::Phase::request: {
                // The head so far: straight from the segment when it is the first, else joined to what came.
                const std::size_t kept = flow.buffer.size();
                ByteSpan head;
                if (kept == 0) {
                    head = bytes.first(std::min(bytes.size(), FlowSniffer::limit));
                } else {
                    const std::size_t taken = std::min(bytes.size(), FlowSniffer::limit - std::min(kept, FlowSniffer::limit));
                    flow.buffer.insert(flow.buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
                    head = flow.buffer;
                }
                // A request head, once its request line has been read, can only end at a line feed: until one
                // comes, or the limit, there is nothing new to read.
                const ByteSpan added = head.subspan(kept);
                if (flow.requestLine && head.size() < FlowSniffer::limit &&
                    std::find(added.begin(), added.end(), '\n') == added.end())
                    return Outcome::undecided;
                const Head read = readHead(flow.phase, head, engine, now);
                if (read.outcome != Outcome::undecided) return read.outcome;
                if (read.length == 0) {
                    // The readers answer for good at their limit; below it, the rest is to come.
                    if (head.size() >= FlowSniffer::limit) return nameless(engine, now);
                    if (kept == 0) setBuffer(flow, head);
                    flow.requestLine = read.requestLine;
                    return Outcome::undecided;
                }
                flow.requestLine = false;
                // A request let through: the stream goes on after its head (which ends in what came now).
                bytes = bytes.subspan(read.length - kept);
                clearBuffer(flow);
                flow.phase = read.next;
                flow.switchAfterBody = read.switches;
                flow.remaining = read.next == Flow::Phase::body ? read.bodyLength : 0;
                flow.chunk = ChunkStep::size;
                flow.digits = 0;
                flow.lineBytes = 0;
                break;
            }
            case Flow::Phase::body: {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(flow.remaining, bytes.size()));
                flow.remaining -= n;
                bytes = bytes.subspan(n);
                if (flow.remaining == 0) flow.phase = flow.switchAfterBody ? Flow::Phase::opening : Flow::Phase::request;
                break;
            }
            case Flow::Phase::chunked: {
                bool done = false;
                if (!readChunked(flow, bytes, done)) return nameless(engine, now);
                if (done) flow.phase = flow.switchAfterBody ? Flow::Phase::opening : Flow::Phase::request;
                break;
            }
        }
    }
    return Outcome::undecided;
}

void PacketJudge::erase(std::unordered_map<FlowKey, Flow, FlowKeyHash>::iterator it) {
    if (!it->second.buffer.empty()) --buffering_;
    flows_.erase(it);
}

void PacketJudge::makeRoom(double monotonic, const FlowKey& keep) {
    const bool sweep = monotonic - lastSweep_ >= 1;
    if (!sweep && flows_.size() <= maxFlows_ && buffering_ <= maxBuffering_) return;
    if (sweep) {
        lastSweep_ = monotonic;
        for (auto it = flows_.begin(); it != flows_.end();) {
            const double timeout = it->second.buffer.empty() ? idleTimeout : flowTimeout;
            auto next = std::next(it);
            if (monotonic - it->second.lastSeen >= timeout && !(it->first == keep)) erase(it);
            it = next;
        }
    }
    // Too many still: the least recently seen go, an eighth of the bound at a time.
    auto evict = [&](bool buffered, std::size_t count) {
        std::vector<std::pair<double, FlowKey>> aged;
        aged.reserve(buffered ? buffering_ : flows_.size());
        for (const auto& [key, flow] : flows_)
            if (!(key == keep) && (!buffered || !flow.buffer.empty())) aged.emplace_back(flow.lastSeen, key);
        count = std::min(count, aged.size());
        std::nth_element(aged.begin(), aged.begin() + static_cast<std::ptrdiff_t>(count), aged.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < count; ++i)
            if (auto it = flows_.find(aged[i].second); it != flows_.end()) erase(it);
    };
    if (flows_.size() > maxFlows_) evict(false, flows_.size() - maxFlows_ + maxFlows_ / 8);
    if (buffering_ > maxBuffering_) evict(true, buffering_ - maxBuffering_ + maxBuffering_ / 8);
}

PacketAction PacketJudge::judge(ByteSpan packet, const FilterEngine& engine, Date now, double monotonic, bool pending) {
    TcpSegment tcp;
    if (!locateTcp(packet, tcp) || tcp.segment.size() < 20) return PacketAction::pass;
    std::size_t dataOffset = std::size_t(tcp.segment[12] >> 4) * 4;
    if (dataOffset < 20 || dataOffset > tcp.segment.size()) return PacketAction::pass;
    const auto payload = tcp.segment.subspan(dataOffset);
    const std::uint8_t flags = tcp.segment[13];
    const bool syn = (flags & kTcpSyn) && !(flags & kTcpAck);
    const bool urgent = flags & kTcpUrgent;
    if (payload.empty() && !syn) return PacketAction::pass;  // a bare acknowledgement, a keepalive
    const std::uint32_t seq = judgeRead32(&tcp.segment[4]);

    FlowKey key;
    key.bytes[0] = tcp.family;
    std::memcpy(&key.bytes[1], tcp.source.data(), tcp.source.size());
    std::memcpy(&key.bytes[17], tcp.destination.data(), tcp.destination.size());
    std::memcpy(&key.bytes[33], tcp.segment.data(), 4);  // both ports

    auto it = flows_.empty() ? flows_.end() : flows_.find(key);
    Flow fresh;
    fresh.lastSeen = monotonic;
    if (syn) {
        // A new connection: its stream begins after the SYN's sequence number (and data sent with the SYN
        // is its first byte on).
        if (it != flows_.end()) {
            erase(it);
            it = flows_.end();
        }
        fresh.nextSeq = seq + 1;
    } else if (it == flows_.end()) {
        // A connection whose beginning this program does not have (forgotten, or never seen: it opened before
        // the rules, or was let through by an earlier run or under earlier rules): what it carries now is
        // read from no opening, so its name cannot be known.
        return actionOf(nameless(engine, now), pending);
    }
    if (it == flows_.end()) {
        if (urgent && !payload.empty()) return actionOf(nameless(engine, now), pending);
        if (!payload.empty()) {
            Outcome outcome = follow(fresh, payload, engine, now);
            if (outcome != Outcome::undecided) return actionOf(outcome, pending);
        }
        flows_.emplace(key, std::move(fresh));
        makeRoom(monotonic, key);
        return actionOf(Outcome::undecided, pending);
    }

    Flow& flow = it->second;
    flow.lastSeen = monotonic;
    // Only bytes that continue the stream are read: a segment sent again passes, and so does its part that
    // was read already when it carries more (the sender joined segments). A segment that starts past the
    // bytes read is dropped: what it continues was lost on the way, and the sender sends both again.
    const auto ahead = static_cast<std::int32_t>(seq - flow.nextSeq);
    if (ahead > 0) return PacketAction::drop;
    const auto seen = static_cast<std::size_t>(-static_cast<std::int64_t>(ahead));
    if (seen >= payload.size()) return PacketAction::pass;
    if (urgent) {
        erase(it);
        return actionOf(nameless(engine, now), pending);
    }
    Outcome outcome = follow(flow, payload.subspan(seen), engine, now);
    if (outcome != Outcome::undecided) {
        erase(it);
        return actionOf(outcome, pending);
    }
    makeRoom(monotonic, key);
    return actionOf(Outcome::undecided, pending);
}

}  // namespace morvane
