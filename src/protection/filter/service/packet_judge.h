#pragma once

// Decides the opening packets of outbound TCP flows that the netfilter queue hands over. The packet is an
// IPv4 or IPv6 datagram as it leaves the host; its TCP payload is the client's opening (a TLS ClientHello or
// an HTTP request). A flow is judged by its opening bytes, not by a count of packets: while the name is not
// known yet the packet passes and its bytes are kept for the next one (the first such packet marks the
// connection pending, so that the rest of its opening comes here however thinly it is spread), until the
// sniffer names the host, and the engine's verdict decides the flow, or the opening reaches the sniffer's
// limit. An opening that runs to the limit without a name it can read is closed while a rule is active,
// and so is the rest of a pending opening whose beginning was lost (the flow forgotten, the program started
// again). A flow with no name to be had (another protocol, a ClientHello without a server name) is allowed.
//
// The common case, an opening in one segment, allocates nothing. At most `maxFlows` undecided flows are kept;
// the oldest go first, and a flow that stays undecided for `flowTimeout` seconds is forgotten.

#include "platform/date.h"
#include "protection/filter/filter_engine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvane {

enum class PacketAction {
    pass,   // let this packet through; the flow is not decided yet (or there is nothing to decide)
    pend,   // let this packet through and mark the connection pending: its opening has begun without a name
    allow,  // the flow is allowed: let it through and mark it so that its later packets skip the queue
    block,  // the flow is closed: it gets a TCP reset
};

class PacketJudge {
public:
    static constexpr std::size_t defaultMaxFlows = 4096;
    static constexpr double flowTimeout = 30;

    explicit PacketJudge(std::size_t maxFlows = defaultMaxFlows) : maxFlows_(maxFlows) {}

    // `now` is the wall-clock moment the engine judges at; `monotonic` the seconds of a steady clock, for
    // forgetting flows; `pending`: the packet comes marked as part of a pending connection.
    PacketAction judge(std::span<const std::uint8_t> packet, const FilterEngine& engine, Date now, double monotonic,
                       bool pending = false);

    // The host that decided the last `allow` or `block` (empty when none was named).
    const std::string& lastHost() const { return lastHost_; }
    std::size_t pendingFlows() const { return flows_.size(); }
    // Forgets every undecided flow (the rules changed).
    void clear() { flows_.clear(); }

private:
    // Family, addresses and ports of a flow, as bytes.
    struct FlowKey {
        std::array<std::uint8_t, 37> bytes{};
        bool operator==(const FlowKey&) const = default;
    };
    struct FlowKeyHash {
        std::size_t operator()(const FlowKey& k) const;
    };
    struct Flow {
        std::uint32_t nextSeq = 0;
        std::vector<std::uint8_t> opening;
        double lastSeen = 0;
    };

    PacketAction decide(std::span<const std::uint8_t> opening, const FilterEngine& engine, Date now, bool& undecided);
    // A flow that gives no name: closed while a rule is active, else allowed.
    PacketAction nameless(const FilterEngine& engine, Date now);
    void forgetStale(double monotonic);

    std::size_t maxFlows_;
    std::unordered_map<FlowKey, Flow, FlowKeyHash> flows_;
    std::string lastHost_;
    double lastSweep_ = 0;
};

}  // namespace morvane
