// The queued packets of outbound flows and their verdicts: real ClientHellos and HTTP requests in IPv4 and
// IPv6 packets, openings spread over several segments, and the bounds of the undecided flows.

#include "protection/filter/service/packet_judge.h"
#include "protection/filter/filter_test_support.h"
#include "protection/filter/service/tcp_packets.h"

namespace morvane {
namespace {

using test::TcpPacketShape;
using test::tcpPacket;

class PacketJudgeTest : public ::testing::Test {
protected:
    static FilterEngine engineClosing(std::initializer_list<std::string_view> adult) {
        FilterRules rules;
        rules.adultUntil = Date::distantFuture();
        return FilterEngine(rules, DomainSet(adult));
    }
    static Bytes fixture(const char* name) {
        auto bytes = test::filterFixture(name);
        EXPECT_TRUE(bytes) << name;
        return bytes.value_or(Bytes{});
    }
    PacketAction judge(const TcpPacketShape& shape, std::span<const std::uint8_t> payload, double at = 0) {
        return judge_.judge(tcpPacket(shape, payload), engine_, now_, at);
    }

    // The fixtures name hosts under example.test.
    FilterEngine engine_ = engineClosing({"example.test"});
    Date now_{800000000};
    PacketJudge judge_;
};

TEST_F(PacketJudgeTest, JudgesTheOpeningOfEachFlow) {
    const FilterEngine free = engineClosing({"elsewhere.test"});
    struct Case {
        const char* fixture;
        bool ipv6;
        PacketAction closing, other;
        const char* host;
    } cases[] = {
        {"tls-curl-sni.bin", false, PacketAction::block, PacketAction::allow, "www.example.test"},
        {"tls-openssl-sni.bin", true, PacketAction::block, PacketAction::allow, "media.example.test"},
        {"http-curl-get.bin", false, PacketAction::block, PacketAction::allow, "shop.example.test"},
        {"http-curl-connect.bin", true, PacketAction::block, PacketAction::allow, "tunnel.example.test"},
        // No name to judge: the flow is allowed.
        {"tls-curl-no-sni.bin", false, PacketAction::allow, PacketAction::allow, ""},
        {"tls-openssl-no-sni.bin", true, PacketAction::allow, PacketAction::allow, ""},
    };
    for (const auto& c : cases) {
        Bytes opening = fixture(c.fixture);
        TcpPacketShape shape{.ipv6 = c.ipv6};
        EXPECT_EQ(judge_.judge(tcpPacket(shape, opening), engine_, now_, 0), c.closing) << c.fixture;
        EXPECT_EQ(judge_.lastHost(), c.host) << c.fixture;
        EXPECT_EQ(judge_.judge(tcpPacket(shape, opening), free, now_, 0), c.other) << c.fixture;
    }
    EXPECT_EQ(judge_.pendingFlows(), 0u);
}

TEST_F(PacketJudgeTest, PassesWhatCarriesNoOpening) {
    const Bytes none;
    EXPECT_EQ(judge({.flags = 0x02}, none), PacketAction::pass) << "SYN";
    EXPECT_EQ(judge({.ipv6 = true, .flags = 0x10}, none), PacketAction::pass) << "bare ACK";
    const Bytes ssh = bytesOf("SSH-2.0-OpenSSH_9.2\r\n");
    EXPECT_EQ(judge({}, ssh), PacketAction::allow) << "another protocol";

    // Not TCP, or cut short: passed untouched.
    auto udp = tcpPacket({}, ssh);
    udp[9] = 17;
    EXPECT_EQ(judge_.judge(udp, engine_, now_, 0), PacketAction::pass);
    auto cut = tcpPacket({}, fixture("tls-curl-sni.bin"));
    cut.resize(30);
    EXPECT_EQ(judge_.judge(cut, engine_, now_, 0), PacketAction::pass);
    EXPECT_EQ(judge_.judge(std::span<const std::uint8_t>(), engine_, now_, 0), PacketAction::pass);
    EXPECT_EQ(judge_.pendingFlows(), 0u);
}

TEST_F(PacketJudgeTest, ReadsAnOpeningSpreadOverSegments) {
    const Bytes hello = fixture("tls-openssl-large-split.bin");  // its server name lies at bytes 153 to 171
    ASSERT_GT(hello.size(), 300u);
    const std::span<const std::uint8_t> all(hello);
    for (bool ipv6 : {false, true}) {
        TcpPacketShape first{.ipv6 = ipv6, .seq = 0xffffffa0};  // the sequence numbers wrap within the opening
        TcpPacketShape second = first, third = first;
        second.seq = first.seq + 100;
        third.seq = first.seq + 200;
        EXPECT_EQ(judge(first, all.subspan(0, 100)), PacketAction::pass);
        EXPECT_EQ(judge(first, all.subspan(0, 100)), PacketAction::pass) << "a retransmission";
        EXPECT_EQ(judge(third, all.subspan(200, 100)), PacketAction::pass) << "out of order";
        EXPECT_EQ(judge_.pendingFlows(), 1u);
        EXPECT_EQ(judge(second, all.subspan(100, 100)), PacketAction::block);
        EXPECT_EQ(judge_.lastHost(), "large.example.test");
        EXPECT_EQ(judge_.pendingFlows(), 0u);
    }

    // A request whose header never ends gives no name: the flow is allowed once the sniffer gives up.
    std::string start = "GET / HTTP/1.1\r\nX-Padding: ";
    start.resize(1400, 'a');
    const Bytes padding(1400, 'a');
    EXPECT_EQ(judge({.seq = 1}, bytesOf(start)), PacketAction::pass);
    std::uint32_t seq = 1401;
    PacketAction last = PacketAction::pass;
    int segments = 1;
    for (; segments < 20 && last == PacketAction::pass; ++segments, seq += 1400) last = judge({.seq = seq}, padding);
    EXPECT_EQ(last, PacketAction::allow);
    EXPECT_EQ(segments, 6) << "8192 bytes are 6 segments of 1400";
    EXPECT_EQ(judge_.pendingFlows(), 0u);
}

TEST_F(PacketJudgeTest, BoundsTheUndecidedFlows) {
    PacketJudge small(3);
    const Bytes hello = fixture("tls-openssl-large-split.bin");
    const auto start = std::span<const std::uint8_t>(hello).subspan(0, 100);
    for (std::uint16_t port = 1; port <= 5; ++port)
        EXPECT_EQ(small.judge(tcpPacket({.sourcePort = port}, start), engine_, now_, port), PacketAction::pass);
    EXPECT_LE(small.pendingFlows(), 3u);
    // The oldest went first: the newest flow still completes its opening.
    auto rest = std::span<const std::uint8_t>(hello).subspan(100);
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 5, .seq = 1100}, rest), engine_, now_, 6), PacketAction::block);
    // A flow forgotten for its age starts again from what it sends next, which is no opening: allowed.
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 9}, start), engine_, now_, 10), PacketAction::pass);
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 8}, start), engine_, now_, 10 + PacketJudge::flowTimeout),
              PacketAction::pass);
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 9, .seq = 1100}, rest), engine_, now_, 10 + PacketJudge::flowTimeout),
              PacketAction::allow);
}

}  // namespace
}  // namespace morvane
