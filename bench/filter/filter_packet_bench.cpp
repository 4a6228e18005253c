// morvane-filter's work for one queued packet, from the packet as the netfilter queue hands it over to its
// verdict: the IP and TCP headers read, the opening sniffed, the engine asked. Real first flights
// (tests/protection/filter/fixtures) in IPv4 and IPv6 packets, each flow new (its own source port, opened by
// its SYN outside the figures unless the case counts it), against
// the adult rule with the shared list of about 61,000 catalogue domains (a small catalogue without it; the
// environment's MORVANE_SHARED_DATA_DIR, when set, names the shared data folder instead of the build's).
// Goal: at most 5 µs per flow. A flow whose ClientHello spans two segments counts both packets; the counter
// "packets_per_flow" gives the cost per packet. Only packets that carry data reach the program on a kernel
// with the u32 match; the keepalive case shows what the packets without data cost where it has none.
// Every SYN of the user's connections and every later packet with data of a plain-text HTTP connection reach
// the program too: the cases "with_syn" and BM_FollowedConnection give what they cost.
// Run on one core, e.g.  taskset -c 2 build-release/bin/filter_packet_bench

#include "protection/filter/filter_engine.h"
#include "protection/filter/service/packet_judge.h"
#include "protection/filter/service/tcp_packets.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace morvane;

namespace {

std::vector<std::uint8_t> packetBenchFixture(const std::string& name) {
    std::ifstream in(std::string(MORVANE_SOURCE_DIR "/tests/protection/filter/fixtures/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const FilterEngine& packetBenchEngine() {
    static const FilterEngine engine = [] {
        FilterRules rules;
        rules.adultUntil = Date::distantFuture();
        rules.adultExtra = {"personal.example", "another.example"};
        const char* data = std::getenv("MORVANE_SHARED_DATA_DIR");
        auto catalogue = DomainSet::loading(std::string(data && *data ? data : MORVANE_SHARED_DATA_DIR) +
                                            "/adult-hosts/pornography-hosts");
        return FilterEngine(rules, catalogue.value_or(DomainSet{"adult.example", "example.test"}));
    }();
    return engine;
}

test::TcpPacketShape packetBenchShape(bool ipv6, std::size_t flow, std::uint32_t seq, std::uint8_t flags = 0x18) {
    return {.ipv6 = ipv6, .client = static_cast<std::uint8_t>(1 + flow / 20000),
            .sourcePort = static_cast<std::uint16_t>(1024 + flow % 20000), .seq = seq, .flags = flags};
}

// Each flow's packets, in order: its SYN when `syn`, `empty` packets without data (keepalives), then the
// opening cut into segments of at most `segment` bytes.
std::vector<std::vector<std::vector<std::uint8_t>>> packetBenchFlows(const std::string& fixture, bool ipv6,
                                                                    std::size_t segment, std::size_t count,
                                                                    std::size_t empty = 0, bool syn = false) {
    const auto opening = packetBenchFixture(fixture);
    std::vector<std::vector<std::vector<std::uint8_t>>> flows(count);
    for (std::size_t f = 0; f < count; ++f) {
        std::uint32_t seq = 1000 + static_cast<std::uint32_t>(f);
        if (syn) flows[f].push_back(test::tcpPacket(packetBenchShape(ipv6, f, seq - 1, 0x02), {}));
        for (std::size_t k = 0; k < empty; ++k) flows[f].push_back(test::tcpPacket(packetBenchShape(ipv6, f, seq - 1, 0x10), {}));
        for (std::size_t at = 0; at < opening.size(); at += segment) {
            std::size_t n = std::min(segment, opening.size() - at);
            flows[f].push_back(test::tcpPacket(packetBenchShape(ipv6, f, seq + static_cast<std::uint32_t>(at)),
                                               std::span<const std::uint8_t>(opening).subspan(at, n)));
        }
    }
    return flows;
}

void BM_QueuedFlowToVerdict(benchmark::State& state, const char* fixture, bool ipv6, std::size_t segment,
                            std::size_t empty = 0, bool syn = false) {
    const auto flows = packetBenchFlows(fixture, ipv6, segment, 4096, empty, syn);
    if (flows.front().empty()) {
        state.SkipWithError("missing fixture");
        return;
    }
    const FilterEngine& engine = packetBenchEngine();
    PacketJudge judge;
    const Date now(800000000);
    std::size_t i = 0, blocked = 0, judged = 0, decided = 0;
    // Without their SYN in the figures, the flows are opened by it beforehand: a connection is read from its
    // SYN on, and one whose SYN was not seen is reset unread. A plain-text connection let through stays
    // followed: each round starts the flows afresh (their SYN does so itself where it is counted).
    auto open = [&] {
        judge.clear();
        for (std::size_t f = 0; f < flows.size(); ++f)
            judge.judge(test::tcpPacket(packetBenchShape(ipv6, f, 999 + static_cast<std::uint32_t>(f), 0x02), {}), engine, now, 0);
    };
    if (!syn) open();
    for (auto _ : state) {
        if ((i & 4095) == 0 && i > 0 && !syn) {
            state.PauseTiming();
            open();
            state.ResumeTiming();
        }
        // Once the flow is decided its later packets no longer reach the program; once it is pending they
        // come marked so.
        bool pending = false;
        for (const auto& packet : flows[i++ & 4095]) {
            ++judged;
            auto action = judge.judge(packet, engine, now, 0, pending);
            pending = pending || action == PacketAction::pend;
            if (action == PacketAction::block || action == PacketAction::allow) {
                blocked += action == PacketAction::block;
                break;
            }
        }
        ++decided;
    }
    benchmark::DoNotOptimize(blocked);
    state.counters["packets_per_flow"] = decided ? static_cast<double>(judged) / static_cast<double>(decided) : 0;
    state.counters["pending"] = static_cast<double>(judge.pendingFlows());
    state.counters["catalogue_domains"] = static_cast<double>(engine.adult().count());
}
BENCHMARK_CAPTURE(BM_QueuedFlowToVerdict, curl_ipv4, "tls-curl-sni.bin", false, 1460);
BENCHMARK_CAPTURE(BM_QueuedFlowToVerdict, openssl_ipv6, "tls-openssl-sni.bin", true, 1440);
BENCHMARK_CAPTURE(BM_QueuedFlowToVerdict, curl_no_sni_ipv4, "tls-curl-no-sni.bin", false, 1460);
BENCHMARK_CAPTURE(BM_QueuedFlowToVerdict, http_get_ipv4, "http-curl-get.bin", false, 1460);
// A ClientHello of about 5 kB in 1460-byte segments: four packets, three of them kept undecided.
BENCHMARK_CAPTURE(BM_QueuedFlowToVerdict, openssl_large_four_segments, "tls-openssl-large-split.bin", false, 1460);
// An HTTP request in segments of 3 bytes: every packet of its opening judged, until its Host line.
BENCHMARK_CAPTURE(BM_QueuedFlowToVerdict, http_get_3_byte_segments, "http-curl-get.bin", false, 3);
// Twelve empty keepalives before the ClientHello, all queued: what a connection costs where the kernel has
// no u32 match to keep packets without data out of the queue.
BENCHMARK_CAPTURE(BM_QueuedFlowToVerdict, curl_ipv4_after_12_keepalives, "tls-curl-sni.bin", false, 1460, 12);
// The SYN of each connection too, as it reaches the program: where its stream begins.
BENCHMARK_CAPTURE(BM_QueuedFlowToVerdict, curl_ipv4_with_syn, "tls-curl-sni.bin", false, 1460, 0, true);
BENCHMARK_CAPTURE(BM_QueuedFlowToVerdict, http_get_ipv4_with_syn, "http-curl-get.bin", false, 1460, 0, true);

// A plain-text connection stays followed after its first request: what each later packet with data costs,
// a request (the real one, again and again) or a segment of a long body.
void BM_FollowedConnection(benchmark::State& state, bool body) {
    const auto request = packetBenchFixture("http-curl-get.bin");
    if (request.empty()) {
        state.SkipWithError("missing fixture");
        return;
    }
    const FilterEngine& engine = packetBenchEngine();
    PacketJudge judge;
    const Date now(800000000);
    constexpr std::size_t kConnections = 4096;
    std::vector<std::uint32_t> next(kConnections);
    std::string post = "POST /upload HTTP/1.1\r\nHost: upload.example\r\nContent-Length: 100000000000\r\n\r\n";
    const std::vector<std::uint8_t> first(post.begin(), post.end()), segment(1460, 'x');
    for (std::size_t c = 0; c < kConnections; ++c) {
        next[c] = 1000;
        const auto& opening = body ? first : request;
        judge.judge(test::tcpPacket(packetBenchShape(false, c, next[c] - 1, 0x02), {}), engine, now, 0);
        judge.judge(test::tcpPacket(packetBenchShape(false, c, next[c]), opening), engine, now, 0, true);
        next[c] += static_cast<std::uint32_t>(opening.size());
    }
    const auto& payload = body ? segment : request;
    std::vector<std::vector<std::uint8_t>> packets(kConnections);
    for (std::size_t c = 0; c < kConnections; ++c) packets[c] = test::tcpPacket(packetBenchShape(false, c, next[c]), payload);
    std::size_t i = 0, blocked = 0;
    for (auto _ : state) {
        const std::size_t c = i++ % kConnections;
        // The packet's sequence number (IPv4 header, then the TCP header's bytes 4 to 7) moves on.
        for (int b = 0; b < 4; ++b) packets[c][24 + b] = static_cast<std::uint8_t>(next[c] >> (24 - 8 * b));
        blocked += judge.judge(packets[c], engine, now, 0, true) == PacketAction::block;
        next[c] += static_cast<std::uint32_t>(payload.size());
    }
    benchmark::DoNotOptimize(blocked);
    state.counters["followed"] = static_cast<double>(judge.pendingFlows());
}
BENCHMARK_CAPTURE(BM_FollowedConnection, http_next_request, false);
BENCHMARK_CAPTURE(BM_FollowedConnection, http_body_segment, true);

}  // namespace

BENCHMARK_MAIN();
