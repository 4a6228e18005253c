// The queued packets of outbound flows and their verdicts: real ClientHellos and HTTP requests in IPv4 and
// IPv6 packets, openings spread over several segments, connections not seen open, and the bounds of the
// undecided flows.

#include "protection/filter/service/packet_judge.h"
#include "protection/filter/filter_test_support.h"
#include "protection/filter/flow_sniffer.h"
#include "protection/filter/service/tcp_packets.h"

#include <cstdio>

namespace morvane {
namespace {

using test::TcpPacketShape;
using test::tcpPacket;

// A connection's SYN, then its first data: the judge reads a stream from its SYN on.
PacketAction opened(PacketJudge& judge, const TcpPacketShape& shape, std::span<const std::uint8_t> payload,
                    const FilterEngine& engine, Date now, double at) {
    TcpPacketShape syn = shape;
    syn.seq = shape.seq - 1;
    syn.flags = 0x02;
    EXPECT_EQ(judge.judge(tcpPacket(syn, {}), engine, now, at), PacketAction::pend) << "the SYN";
    return judge.judge(tcpPacket(shape, payload), engine, now, at);
}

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
    // The first data of a connection (not pending, not a SYN) comes after the connection's SYN.
    PacketAction judge(const TcpPacketShape& shape, std::span<const std::uint8_t> payload, double at = 0, bool pending = false) {
        if (!pending && !(shape.flags & 0x02) && !payload.empty()) return opened(judge_, shape, payload, engine_, now_, at);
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
        // A plain-text request let through leaves its connection pending: the next request is judged too.
        {"http-curl-get.bin", false, PacketAction::block, PacketAction::pend, "shop.example.test"},
        {"http-curl-connect.bin", true, PacketAction::block, PacketAction::pend, "tunnel.example.test"},
        // No name to judge: the flow is allowed.
        {"tls-curl-no-sni.bin", false, PacketAction::allow, PacketAction::allow, ""},
        {"tls-openssl-no-sni.bin", true, PacketAction::allow, PacketAction::allow, ""},
    };
    std::uint16_t port = 1000;
    for (const auto& c : cases) {
        Bytes opening = fixture(c.fixture);
        EXPECT_EQ(opened(judge_, {.ipv6 = c.ipv6, .sourcePort = ++port}, opening, engine_, now_, 0), c.closing) << c.fixture;
        EXPECT_EQ(judge_.lastHost(), c.host) << c.fixture;
        EXPECT_EQ(opened(judge_, {.ipv6 = c.ipv6, .sourcePort = ++port}, opening, free, now_, 0), c.other) << c.fixture;
    }
    EXPECT_EQ(judge_.pendingFlows(), 2u) << "the two plain-text connections let through";
}

TEST_F(PacketJudgeTest, PassesWhatCarriesNoOpening) {
    const Bytes none;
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

// A ClientHello whose record header carries another version is read like any: servers do not check it.
TEST_F(PacketJudgeTest, ReadsAClientHelloWhateverItsRecordVersion) {
    const Bytes hello = fixture("tls-curl-sni.bin");
    std::uint16_t port = 2000;
    for (auto [major, minor] : std::initializer_list<std::pair<std::uint8_t, std::uint8_t>>{{3, 5}, {3, 0xff}, {0, 0}}) {
        Bytes changed = hello;
        changed[1] = major, changed[2] = minor;
        EXPECT_EQ(judge({.sourcePort = ++port}, changed), PacketAction::block) << int(major) << "." << int(minor);
        EXPECT_EQ(judge_.lastHost(), "www.example.test");
    }
}

// The SYN tells where the stream begins: a segment that starts past what was read is dropped, so that the
// one before it (lost on the way, or dropped by a full queue) is read first when it comes again. A segment
// of a pending connection whose beginning was never read decides nothing but a reset.
TEST_F(PacketJudgeTest, ReadsTheStreamFromItsBeginningAndDropsWhatComesAhead) {
    const std::string request = "GET / HTTP/1.1\r\nHost: adult.example.test\r\n\r\n";
    const Bytes bytes = bytesOf(request);
    const auto head = std::span(bytes).first(20), rest = std::span(bytes).subspan(20);
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6);
        TcpPacketShape syn{.ipv6 = ipv6, .seq = 0xfffffff0, .flags = 0x02};
        TcpPacketShape first{.ipv6 = ipv6, .seq = 0xfffffff1}, second{.ipv6 = ipv6, .seq = 0xfffffff1 + 20};
        EXPECT_EQ(judge(syn, Bytes{}), PacketAction::pend) << "the SYN marks the connection pending";
        EXPECT_EQ(judge(second, rest, 0, true), PacketAction::drop) << "the first segment has not come yet";
        EXPECT_EQ(judge(first, head, 0, true), PacketAction::pass);
        EXPECT_EQ(judge(first, head, 0, true), PacketAction::pass) << "a retransmission";
        EXPECT_EQ(judge(second, rest, 0, true), PacketAction::block);
        EXPECT_EQ(judge_.lastHost(), "adult.example.test");
    }
    // Its opening sent with the SYN (TCP Fast Open) is read from there.
    EXPECT_EQ(judge({.sourcePort = 7, .flags = 0x02}, bytes), PacketAction::block);
    // Pending, but never seen from its SYN on: its beginning is lost, whatever the segment says.
    const Bytes whole = bytesOf("GET / HTTP/1.1\r\nHost: free.elsewhere.test\r\n\r\n");
    EXPECT_EQ(judge({.sourcePort = 8}, whole, 0, true), PacketAction::block);
    EXPECT_EQ(judge_.judge(tcpPacket({.sourcePort = 8}, whole), FilterEngine(), now_, 0, true), PacketAction::allow)
        << "no rule active";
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
        EXPECT_EQ(judge(first, all.subspan(0, 100), 0, true), PacketAction::pass) << "a retransmission";
        EXPECT_EQ(judge(third, all.subspan(200, 100), 0, true), PacketAction::drop) << "out of order";
        EXPECT_EQ(judge_.pendingFlows(), 1u);
        EXPECT_EQ(judge(second, all.subspan(100, 100), 0, true), PacketAction::block);
        EXPECT_EQ(judge_.lastHost(), "large.example.test");
        EXPECT_EQ(judge_.pendingFlows(), 0u);
    }

    // A retransmission that carries more than was seen (the sender joined segments) adds what is new.
    const Bytes request = fixture("http-curl-get.bin");
    EXPECT_EQ(judge({.seq = 50}, std::span(request).subspan(0, 10)), PacketAction::pend);
    EXPECT_EQ(judge({.seq = 50}, request, 0, true), PacketAction::block);
    EXPECT_EQ(judge_.lastHost(), "shop.example.test");
}

// An opening is judged by its bytes however thinly it is spread: a request sent one to three bytes per
// segment is read to the end of its head and closed, or let through (and watched) for a free host.
TEST_F(PacketJudgeTest, ReadsAnOpeningOfTinySegments) {
    std::uint16_t port = 4000;
    for (const char* host : {"adult.example.test", "free.elsewhere.test"}) {
        SCOPED_TRACE(host);
        std::string text = "GET / HTTP/1.1\r\nUser-Agent: tiny\r\nHost: " + std::string(host) + "\r\nAccept: */*\r\n\r\n";
        const Bytes opening = bytesOf(text);
        std::vector<PacketAction> actions;
        std::uint32_t seq = 7;
        ++port;
        for (std::size_t at = 0, size = 1; at < opening.size() && (actions.empty() || actions.back() == PacketAction::pend ||
                                                                   actions.back() == PacketAction::pass);
             at += size, size = size % 3 + 1) {
            size = std::min(size, opening.size() - at);
            actions.push_back(judge({.sourcePort = port, .seq = seq}, std::span(opening).subspan(at, size), 0, at > 0));
            seq += static_cast<std::uint32_t>(size);
            if (at + size < opening.size()) {
                EXPECT_EQ(actions.back(), at == 0 ? PacketAction::pend : PacketAction::pass) << at;
            }
        }
        EXPECT_GT(actions.size(), 12u) << "more segments than the first packets a connection is queued for";
        EXPECT_EQ(actions.back(), std::string_view(host) == "adult.example.test" ? PacketAction::block : PacketAction::pass);
    }
    EXPECT_EQ(judge_.pendingFlows(), 1u) << "the free connection stays watched";
}

// Urgent data is dropped from the stream by one server's stack and kept by another's; the filter cannot know
// which byte the server reads, so an opening that carries it is closed while a rule is active.
TEST_F(PacketJudgeTest, AnOpeningWithUrgentDataIsClosedWhileARuleIsActive) {
    const Bytes free = bytesOf("GET / HTTP/1.1\r\nHost: free.elsewhere.test\r\n\r\n");
    const Bytes oob = bytesOf("X");
    const FilterEngine inactive;
    EXPECT_EQ(opened(judge_, {.sourcePort = 1, .flags = 0x38}, oob, engine_, now_, 0), PacketAction::block) << "an urgent byte first";
    EXPECT_EQ(opened(judge_, {.sourcePort = 1, .flags = 0x38}, oob, inactive, now_, 0), PacketAction::allow);
    // Inside the opening, after its first segment.
    EXPECT_EQ(judge({.sourcePort = 2, .seq = 1, .flags = 0x02}, Bytes{}), PacketAction::pend);
    EXPECT_EQ(judge({.sourcePort = 2, .seq = 2}, std::span(free).first(10), 0, true), PacketAction::pass);
    EXPECT_EQ(judge({.sourcePort = 2, .seq = 12, .flags = 0x38}, std::span(free).subspan(10), 0, true), PacketAction::block);
    // In a later request of a watched connection.
    EXPECT_EQ(judge({.sourcePort = 3, .seq = 1}, free), PacketAction::pend);
    EXPECT_EQ(judge({.sourcePort = 3, .seq = 1 + static_cast<std::uint32_t>(free.size()), .flags = 0x38}, oob, 0, true),
              PacketAction::block);
    EXPECT_EQ(judge_.pendingFlows(), 0u);
}

// An opening that runs to the limit without a name it can read is closed while a rule is active: a request
// head padded past what the reader looks at, a ClientHello swollen past the limit. So is the rest of a pending
// opening whose beginning the program no longer has. With no rule active they are allowed.
TEST_F(PacketJudgeTest, AnOpeningThatHidesItsNameIsClosedWhileARuleIsActive) {
    const FilterEngine inactive;
    std::string head = "GET / HTTP/1.1\r\nHost: free.elsewhere.test\r\nX-Padding: ";
    head.resize(FlowSniffer::httpLimit + 100, 'a');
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
    std::uint16_t port = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const FilterEngine* engine : std::initializer_list<const FilterEngine*>{&engine_, &inactive}) {
            PacketAction last = PacketAction::pend;
            std::uint32_t seq = 1;
            ++port;
            for (std::size_t at = 0; at < c.opening.size() && (last == PacketAction::pend || last == PacketAction::pass); at += 1400) {
                std::size_t n = std::min<std::size_t>(1400, c.opening.size() - at);
                const auto segment = std::span(c.opening).subspan(at, n);
                last = at == 0 ? opened(judge_, {.sourcePort = port, .seq = seq}, segment, *engine, now_, 0)
                               : judge_.judge(tcpPacket({.sourcePort = port, .seq = seq}, segment), *engine, now_, 0, true);
                seq += static_cast<std::uint32_t>(n);
            }
            EXPECT_EQ(last, engine == &engine_ ? PacketAction::block : PacketAction::allow);
            EXPECT_EQ(judge_.lastHost(), "");
        }
    }
    const Bytes rest = bytesOf("st: adult.example.test\r\n\r\n");
    EXPECT_EQ(judge({.sourcePort = 5000}, rest, 0, true), PacketAction::block) << "the rest of a pending opening";
    EXPECT_EQ(judge_.judge(tcpPacket({.sourcePort = 5000}, rest), inactive, now_, 0, true), PacketAction::allow);
    EXPECT_EQ(judge({.sourcePort = 5001}, rest), PacketAction::allow) << "an opening of another protocol";
    EXPECT_EQ(judge({.sourcePort = 5002, .flags = 0x10}, Bytes{}, 0, true), PacketAction::pass) << "a bare acknowledgement";
}

// Every request on a plain-text connection is judged, not only the first: bodies of a given length or
// chunked are passed over as the server passes over them, so that text inside a body is not taken for a
// request and a request after a body is not missed.
TEST_F(PacketJudgeTest, JudgesEveryRequestOnAKeptAliveConnection) {
    const std::string free = "GET / HTTP/1.1\r\nHost: free.elsewhere.test\r\n\r\n";
    const std::string listed = "GET / HTTP/1.1\r\nHost: adult.example.test\r\n\r\n";
    const std::string chunked = "POST /u HTTP/1.1\r\nHost: free.elsewhere.test\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto hex = [](std::size_t n) {
        char text[20];
        std::snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    struct Case {
        const char* what;
        std::vector<std::string> segments;  // the client's segments after the SYN, in order
        PacketAction last;
    } cases[] = {
        {"a second request, later", {free, listed}, PacketAction::block},
        {"two free requests", {free, free}, PacketAction::pass},
        {"pipelined in one segment", {free + listed}, PacketAction::block},
        {"the second split across segments", {free + "GET / HTTP/1.1\r\nHo", "st: adult.example.test\r\n\r\n"}, PacketAction::block},
        {"empty lines between requests", {free + "\r\n", "\r\n" + listed}, PacketAction::block},
        {"a body that reads like a request",
         {"POST / HTTP/1.1\r\nHost: free.elsewhere.test\r\nContent-Length: " + std::to_string(listed.size()) + "\r\n\r\n", listed},
         PacketAction::pass},
        {"a request after a body", {"POST / HTTP/1.1\r\nHost: free.elsewhere.test\r\nContent-Length: 3\r\n\r\nabc" + listed}, PacketAction::block},
        {"a chunked body, then a request",
         {chunked + "5;x=y\r\nHost:\r\n1A\r\n" + std::string(26, 'z') + "\n", "0\r\nTrailer: 1\r\n\r\n" + listed}, PacketAction::block},
        {"a chunked body that reads like a request", {chunked + hex(listed.size()) + "\r\n" + listed + "\r\n0\r\n\r\n"}, PacketAction::pass},
        {"a malformed chunk", {chunked + "zz\r\n"}, PacketAction::block},
        {"bytes that are no request", {free, "\x01\x02garbage"}, PacketAction::block},
        // After a protocol switch, what follows is read as a new opening.
        {"a WebSocket frame after an upgrade", {"GET /ws HTTP/1.1\r\nHost: free.elsewhere.test\r\nUpgrade: websocket\r\n\r\n", "\x81\x85" "abcdefghi"},
         PacketAction::allow},
        {"a request after an upgrade refused", {"GET /ws HTTP/1.1\r\nHost: free.elsewhere.test\r\nUpgrade: websocket\r\n\r\n", listed},
         PacketAction::block},
        {"a tunnelled ClientHello", {"CONNECT free.elsewhere.test:443 HTTP/1.1\r\nHost: free.elsewhere.test:443\r\n\r\n",
                                     textOf(fixture("tls-curl-sni.bin"))}, PacketAction::block},
        // Cleartext HTTP/2 names its hosts in compressed headers.
        {"HTTP/2 with prior knowledge", {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"}, PacketAction::block},
    };
    std::uint16_t port = 6000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++port;
        std::uint32_t seq = 100;
        ASSERT_EQ(judge({.sourcePort = port, .seq = seq++, .flags = 0x02}, Bytes{}), PacketAction::pend);
        PacketAction last = PacketAction::pass;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            const Bytes segment = bytesOf(c.segments[i]);
            last = judge({.sourcePort = port, .seq = seq}, segment, 0, true);
            seq += static_cast<std::uint32_t>(segment.size());
            if (i + 1 < c.segments.size()) {
                ASSERT_EQ(last, PacketAction::pass) << i;
            }
        }
        EXPECT_EQ(last, c.last);
    }
}

// A connection the judge did not see open (it opened before the rules went in, or was let through under
// earlier rules or by an earlier run) carries data that is no opening: TLS records mid-stream, a request on a
// connection kept alive. Its name cannot be read, so it is reset once while a rule is active; the client's
// next connection is judged from its SYN. New rules forget every connection followed, with the same effect.
TEST_F(PacketJudgeTest, AConnectionNotSeenOpenIsResetWhileARuleIsActive) {
    const FilterEngine inactive;
    const Bytes record = {23, 3, 3, 0, 5, 1, 2, 3, 4, 5};  // TLS application data
    const Bytes request = bytesOf("GET / HTTP/1.1\r\nHost: free.elsewhere.test\r\n\r\n");
    std::uint16_t port = 9000;
    for (const Bytes* data : {&record, &request}) {
        EXPECT_EQ(judge_.judge(tcpPacket({.sourcePort = ++port}, *data), engine_, now_, 0), PacketAction::block);
        EXPECT_EQ(judge_.judge(tcpPacket({.sourcePort = ++port}, *data), inactive, now_, 0), PacketAction::allow) << "no rule active";
    }
    // A plain-text connection followed under the rules before: forgotten with them, reset at its next request.
    EXPECT_EQ(judge({.sourcePort = ++port, .seq = 1}, request), PacketAction::pend);
    judge_.clear();
    EXPECT_EQ(judge({.sourcePort = port, .seq = 1 + static_cast<std::uint32_t>(request.size())}, request, 0, true), PacketAction::block);
    // The connection opened next is judged from its SYN.
    EXPECT_EQ(judge({.sourcePort = ++port, .seq = 1}, request), PacketAction::pend);
    EXPECT_EQ(judge_.pendingFlows(), 1u);
}

// A commitment held without a catalogue to judge it by: every opening that names a host is closed, and so is
// every one that cannot be read, even under rules that are otherwise inactive; another protocol still passes.
TEST_F(PacketJudgeTest, ClosingEverythingClosesEveryNamedSite) {
    const FilterEngine inactive;
    const Bytes request = bytesOf("GET / HTTP/1.1\r\nHost: free.elsewhere.test\r\n\r\n");
    const Bytes hello = fixture("tls-curl-sni.bin");
    judge_.closeEverything(true);
    std::uint16_t port = 7000;
    for (const FilterEngine* engine : std::initializer_list<const FilterEngine*>{&engine_, &inactive}) {
        EXPECT_EQ(opened(judge_, {.sourcePort = ++port}, request, *engine, now_, 0), PacketAction::block);
        EXPECT_EQ(judge_.lastHost(), "free.elsewhere.test");
        EXPECT_EQ(opened(judge_, {.sourcePort = ++port}, hello, *engine, now_, 0), PacketAction::block);
        EXPECT_EQ(judge_.judge(tcpPacket({.sourcePort = ++port}, request), *engine, now_, 0), PacketAction::block) << "not seen open";
        EXPECT_EQ(opened(judge_, {.sourcePort = ++port}, bytesOf("SSH-2.0-OpenSSH_9.2\r\n"), *engine, now_, 0), PacketAction::allow);
    }
    judge_.closeEverything(false);
    EXPECT_EQ(opened(judge_, {.sourcePort = ++port}, request, engine_, now_, 0), PacketAction::pend);
}

TEST_F(PacketJudgeTest, BoundsTheFollowedConnections) {
    PacketJudge small(3);
    const Bytes hello = fixture("tls-openssl-large-split.bin");
    const auto start = std::span<const std::uint8_t>(hello).subspan(0, 100);
    for (std::uint16_t port = 1; port <= 5; ++port)
        EXPECT_EQ(opened(small, {.sourcePort = port}, start, engine_, now_, port), PacketAction::pend);
    EXPECT_LE(small.pendingFlows(), 3u);
    // The oldest went first: the newest flow still completes its opening.
    auto rest = std::span<const std::uint8_t>(hello).subspan(100);
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 5, .seq = 1100}, rest), engine_, now_, 6, true), PacketAction::block);
    // A flow forgotten for its age: what it sends next comes marked pending, and its name can no longer be
    // read, so it is closed.
    EXPECT_EQ(opened(small, {.sourcePort = 9}, start, engine_, now_, 10), PacketAction::pend);
    EXPECT_EQ(opened(small, {.sourcePort = 8}, start, engine_, now_, 10 + PacketJudge::flowTimeout), PacketAction::pend);
    EXPECT_EQ(small.judge(tcpPacket({.sourcePort = 9, .seq = 1100}, rest), engine_, now_, 10 + PacketJudge::flowTimeout, true),
              PacketAction::block);

    // A connection without bytes kept (awaiting its first data, between two requests) is kept for longer,
    // and forgotten once idle for `idleTimeout`.
    PacketJudge judge;
    const Bytes free = bytesOf("GET / HTTP/1.1\r\nHost: free.elsewhere.test\r\n\r\n");
    EXPECT_EQ(opened(judge, {.sourcePort = 1, .seq = 1}, free, engine_, now_, 0), PacketAction::pend);
    EXPECT_EQ(judge.judge(tcpPacket({.sourcePort = 2, .seq = 1, .flags = 0x02}, Bytes{}), engine_, now_, 0), PacketAction::pend);
    const std::uint32_t next = 1 + static_cast<std::uint32_t>(free.size());
    EXPECT_EQ(judge.judge(tcpPacket({.sourcePort = 1, .seq = next}, free), engine_, now_, PacketJudge::idleTimeout - 1, true),
              PacketAction::pass);
    EXPECT_EQ(opened(judge, {.sourcePort = 3, .seq = 1}, free, engine_, now_, PacketJudge::idleTimeout + 1), PacketAction::pend);
    EXPECT_EQ(judge.pendingFlows(), 2u) << "the connection idle since its SYN is forgotten";
    EXPECT_EQ(judge.judge(tcpPacket({.sourcePort = 2, .seq = 2}, free), engine_, now_, PacketJudge::idleTimeout + 2, true),
              PacketAction::block);
}

}  // namespace
}  // namespace morvane
