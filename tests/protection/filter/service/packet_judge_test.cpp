// The queued packets of outbound flows and their verdicts: real ClientHellos and HTTP requests in IPv4 and
// IPv6 packets, openings spread over several segments, and the bounds of the undecided flows.

#include "protection/filter/service/packet_judge.h"
#include "protection/filter/filter_test_support.h"
#include "protection/filter/flow_sniffer.h"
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
    PacketAction judge(const TcpPacketShape& shape, std::span<const std::uint8_t> payload, double at = 0, bool pending = false) {
        return judge_.judge(tcpPacket(shape, payload), engine_, now_, at, pending);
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
        EXPECT_EQ(judge(first, all.subspan(0, 100)), PacketAction::pend) << "the connection is marked pending";
        EXPECT_EQ(judge(first, all.subspan(0, 100)), PacketAction::pass) << "a retransmission";
        EXPECT_EQ(judge(third, all.subspan(200, 100)), PacketAction::pass) << "out of order";
        EXPECT_EQ(judge_.pendingFlows(), 1u);
        EXPECT_EQ(judge(second, all.subspan(100, 100)), PacketAction::block);
        EXPECT_EQ(judge_.lastHost(), "large.example.test");
        EXPECT_EQ(judge_.pendingFlows(), 0u);
    }

    // A retransmission that carries more than was seen (the sender joined segments) adds what is new.
    const Bytes request = fixture("http-curl-get.bin");
    EXPECT_EQ(judge({.seq = 50}, std::span(request).subspan(0, 10)), PacketAction::pend);
    EXPECT_EQ(judge({.seq = 50}, request), PacketAction::block);
    EXPECT_EQ(judge_.lastHost(), "shop.example.test");
}

// An opening is judged by its bytes however thinly it is spread: a request sent one to three bytes per
// segment is read to its Host line and closed, or allowed for a free host.
TEST_F(PacketJudgeTest, ReadsAnOpeningOfTinySegments) {
    for (const char* host : {"adult.example.test", "free.elsewhere.test"}) {
        SCOPED_TRACE(host);
        std::string text = "GET / HTTP/1.1\r\nUser-Agent: tiny\r\nHost: " + std::string(host) + "\r\nAccept: */*\r\n\r\n";
        const Bytes opening = bytesOf(text);
        const std::size_t hostEnd = text.find("\r\n", text.find("Host:")) + 2;
        std::vector<PacketAction> actions;
        std::uint32_t seq = 7;
        for (std::size_t at = 0, size = 1; at < opening.size() && (actions.empty() || actions.back() == PacketAction::pend ||
                                                                   actions.back() == PacketAction::pass);
             at += size, size = size % 3 + 1) {
            size = std::min(size, opening.size() - at);
            actions.push_back(judge({.sourcePort = 4000, .seq = seq}, std::span(opening).subspan(at, size)));
            seq += static_cast<std::uint32_t>(size);
            if (at + size < hostEnd) {
                EXPECT_EQ(actions.back(), at == 0 ? PacketAction::pend : PacketAction::pass) << at;
            }
        }
        EXPECT_GT(actions.size(), 12u) << "more segments than the first packets a connection is queued for";
        EXPECT_EQ(actions.back(), std::string_view(host) == "adult.example.test" ? PacketAction::block : PacketAction::allow);
        EXPECT_EQ(judge_.pendingFlows(), 0u);
    }
}

// An opening that runs to the limit without a name it can read is closed while a rule is active: a request
// head padded past what the reader looks at, a ClientHello swollen past the limit. So is the rest of a pending
// opening whose beginning the program no longer has. With no rule active they are allowed.
TEST_F(PacketJudgeTest, AnOpeningThatHidesItsNameIsClosedWhileARuleIsActive) {
    const FilterEngine inactive;
    std::string head = "GET / HTTP/1.1\r\nX-Padding: ";
    head.resize(9000, 'a');
    head += "\r\nHost: adult.example.test\r\n\r\n";
    // A ClientHello whose first extension pads it past the limit, the server name after it.
    Bytes hello = {22, 3, 1, 0x40, 0x00, 1, 0x00, 0x4e, 0x20, 3, 3};
    hello.resize(hello.size() + 32, 0);
    hello.insert(hello.end(), {0, 0, 2, 0x13, 0x01, 1, 0, 0x4e, 0x00, 0x00, 0x15, 0x40, 0x00});
    hello.resize(FlowSniffer::limit + 100, 0);
    struct Case {
        const char* what;
        Bytes opening;
    } cases[] = {{"a padded request head", bytesOf(head)}, {"a ClientHello past the limit", hello}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const FilterEngine* engine : std::initializer_list<const FilterEngine*>{&engine_, &inactive}) {
            PacketAction last = PacketAction::pend;
            std::uint32_t seq = 1;
            for (std::size_t at = 0; at < c.opening.size() && (last == PacketAction::pend || last == PacketAction::pass); at += 1400) {
                std::size_t n = std::min<std::size_t>(1400, c.opening.size() - at);
                last = judge_.judge(tcpPacket({.seq = seq}, std::span(c.opening).subspan(at, n)), *engine, now_, 0);
                seq += static_cast<std::uint32_t>(n);
            }
            EXPECT_EQ(last, engine == &engine_ ? PacketAction::block : PacketAction::allow);
            EXPECT_EQ(judge_.lastHost(), "");
        }
    }
    const Bytes rest = bytesOf("st: adult.example.test\r\n\r\n");
    EXPECT_EQ(judge({.sourcePort = 5000}, rest, 0, true), PacketAction::block) << "the rest of a pending opening";
    EXPECT_EQ(judge_.judge(tcpPacket({.sourcePort = 5000}, rest), inactive, now_, 0, true), PacketAction::allow);
    EXPECT_EQ(judge({.sourcePort = 5001}, rest), PacketAction::allow) << "not pending: mid-stream bytes of another protocol";
    EXPECT_EQ(judge({.sourcePort = 5002, .flags = 0x10}, Bytes{}, 0, true), PacketAction::pass) << "a bare acknowledgement";
}

TEST_F(PacketJudgeTest, BoundsTheUndecidedFlows) {
    PacketJudge small(3);
    const Bytes hello = fixture("tls-openssl-large-split.bin");
    const auto start = std::span<const std::uint8_t>(hello).subspan(0, 100);
    for (std::uint16_t port = 1; port <= 5; ++port)
        EXPECT_EQ(small.judge(tcpPacket({.sourcePort = port}, start), engine_, now_, port), PacketAction::pend);
    EXPECT_LE(small.pendingFlows(), 3u);
    // The oldest went first: the newest flow still completes its opening.
    auto rest = std::span<const std::uint8_t>(hello).subspan(100);
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 5, .seq = 1100}, rest), engine_, now_, 6), PacketAction::block);
    // A flow forgotten for its age: what it sends next comes marked pending, and its name can no longer be
    // read, so it is closed.
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 9}, start), engine_, now_, 10), PacketAction::pend);
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 8}, start), engine_, now_, 10 + PacketJudge::flowTimeout),
              PacketAction::pend);
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 9, .seq = 1100}, rest), engine_, now_, 10 + PacketJudge::flowTimeout, true),
              PacketAction::block);
}

}  // namespace
}  // namespace morvane
