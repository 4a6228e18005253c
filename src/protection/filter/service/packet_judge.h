#pragma once

// Decides the packets of outbound TCP connections that the netfilter queue hands over. The packet is an IPv4
// or IPv6 datagram as it leaves the host. A connection is judged by its stream, read as the server reads it:
//
//  - Its SYN tells where the stream begins; the connection is marked pending, so that every later packet of
//    it that carries data comes here, however thinly its opening is spread. A segment that starts past the
//    bytes seen so far (an earlier one was dropped on the way here) is dropped in turn, and its sender sends
//    both again: nothing is decided by bytes whose beginning was not read, and nothing that was not read
//    reaches the server first.
//  - The opening (a TLS ClientHello or an HTTP request) is read until the sniffer names the host, and the
//    engine's verdict decides. An opening the sniffer finds unreadable, an opening that carries urgent data
//    (a server's stack would drop or keep that byte, unseen by the sniffer), and the data of a connection
//    whose beginning this program does not have (forgotten, opened before the rules were in place, let
//    through by an earlier run or under earlier rules), are closed while a rule is active: such a connection
//    is reset once, and the client opens a new one, which is read from its SYN. An opening with no name to be had (another protocol, a ClientHello
//    without a server name) is allowed, and the connection leaves the queue.
//  - A plain-text HTTP connection stays watched: every request on it is judged like the first, its bodies
//    (of a given length, or chunked) passed over as the server does. After a request that may switch
//    protocols (CONNECT, an upgrade), what follows is read as a new opening: a tunnelled ClientHello is judged
//    by its name, anything that is neither TLS nor HTTP leaves the connection allowed.
//
// While a commitment is held without a catalogue to judge by (see closeEverything), every opening that names a
// host is closed. The common case, an opening in one segment, allocates nothing but the connection's entry.
// At most `maxFlows` connections are followed, and at most `maxBuffering` of them with bytes kept; the least
// recently seen go first. An opening that stays undecided for `flowTimeout` seconds, and a connection idle
// for `idleTimeout` seconds, are forgotten.

#include "platform/date.h"
#include "protection/filter/filter_engine.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvane {

enum class PacketAction {
    pass,   // let this packet through; the connection stays as it is marked
    pend,   // let this packet through and mark the connection pending: its later data comes here too
    allow,  // the connection is allowed: let it through and mark it so that its later packets skip the queue
    block,  // the connection is closed: it gets a TCP reset
    drop,   // drop this packet: it starts past bytes not seen yet, and its sender sends it again
};

class PacketJudge {
public:
    static constexpr std::size_t defaultMaxFlows = 65536;
    static constexpr std::size_t defaultMaxBuffering = 4096;
    static constexpr double flowTimeout = 30;
    static constexpr double idleTimeout = 600;

    explicit PacketJudge(std::size_t maxFlows = defaultMaxFlows, std::size_t maxBuffering = defaultMaxBuffering)
        : maxFlows_(std::max<std::size_t>(1, maxFlows)), maxBuffering_(std::max<std::size_t>(1, std::min(maxFlows, maxBuffering))) {}

    // `now` is the wall-clock moment the engine judges at; `monotonic` the seconds of a steady clock, for
    // forgetting connections; `pending`: the packet comes marked as part of a pending connection.
    PacketAction judge(std::span<const std::uint8_t> packet, const FilterEngine& engine, Date now, double monotonic,
                       bool pending = false);

    // While set, every opening that names a host is closed, whatever the engine says, and every opening
    // that cannot be read: a commitment is held whose catalogue cannot be had yet.
    void closeEverything(bool closed) { closed_ = closed; }
    bool closesEverything() const { return closed_; }

    // The host that decided the last `allow` or `block` (empty when none was named).
    const std::string& lastHost() const { return lastHost_; }
    // The connections followed.
    std::size_t pendingFlows() const { return flows_.size(); }
    // Forgets every connection (the packet rules were put in place again: what passed meanwhile was not seen).
    void clear() {
        flows_.clear();
        buffering_ = 0;
    }

private:
    // Family, addresses and ports of a connection, as bytes.
    struct FlowKey {
        std::array<std::uint8_t, 37> bytes{};
        bool operator==(const FlowKey&) const = default;
    };
    struct FlowKeyHash {
        std::size_t operator()(const FlowKey& k) const;
    };
    // Where a chunked body stands.
    enum class ChunkStep : std::uint8_t { size, extension, sizeEnd, data, dataEnd, dataEndLf, trailerStart, trailer, trailerEnd };
    struct Flow {
        enum class Phase : std::uint8_t {
            opening,  // the stream's first bytes (or what follows a switch): TLS or HTTP
            request,  // the next request of a watched HTTP stream
            body,     // a body of a given length
            chunked,  // a chunked body
        };
        std::uint32_t nextSeq = 0;
        Phase phase = Phase::opening;
        bool switchAfterBody = false;  // the request before this body may have switched protocols
        bool requestLine = false;      // the head kept holds a whole request line
        ChunkStep chunk = ChunkStep::size;
        std::uint16_t lineBytes = 0;   // of the chunk-size or trailer line being read
        std::uint64_t remaining = 0;   // bytes of the body or chunk
        std::uint8_t digits = 0;       // of the chunk size
        std::vector<std::uint8_t> buffer;  // the opening or request head read so far
        double lastSeen = 0;
    };
    enum class Outcome { undecided, allow, block };
    // What reading an opening or a request head gave.
    struct Head {
        Outcome outcome = Outcome::undecided;
        // An HTTP request head judged and let through: its bytes, what follows it, and whether it may switch
        // protocols. 0 while the head is still coming.
        std::size_t length = 0;
        Flow::Phase next = Flow::Phase::request;
        std::uint64_t bodyLength = 0;
        bool switches = false;
        bool requestLine = false;  // still coming: a request head whose request line was read
    };

    // Reads the bytes that continue the flow's stream.
    Outcome follow(Flow& flow, std::span<const std::uint8_t> bytes, const FilterEngine& engine, Date now);
    Head readHead(Flow::Phase phase, std::span<const std::uint8_t> head, const FilterEngine& engine, Date now);
    // Passes over chunked body bytes; false when they are not a chunked body.
    static bool readChunked(Flow& flow, std::span<const std::uint8_t>& bytes, bool& done);
    Outcome judged(std::string_view host, const FilterEngine& engine, Date now);
    // A connection that gives no name a server would take: closed while a rule is active, else allowed.
    Outcome nameless(const FilterEngine& engine, Date now);
    static PacketAction actionOf(Outcome outcome, bool pending);
    void setBuffer(Flow& flow, std::span<const std::uint8_t> bytes);
    void clearBuffer(Flow& flow);
    void erase(std::unordered_map<FlowKey, Flow, FlowKeyHash>::iterator it);
    // Forgets stale connections, and the least recently seen when there are too many.
    void makeRoom(double monotonic, const FlowKey& keep);

    std::size_t maxFlows_;
    std::size_t maxBuffering_;
    std::unordered_map<FlowKey, Flow, FlowKeyHash> flows_;
    std::size_t buffering_ = 0;
    std::string lastHost_;
    double lastSweep_ = -1e18;
    bool closed_ = false;
};

}  // namespace morvane
