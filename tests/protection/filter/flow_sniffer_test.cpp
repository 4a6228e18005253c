#include "protection/filter/flow_sniffer.h"

#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace morvane;
using Result = FlowSniffer::Result;

namespace {

// ---- Building TLS openings by hand.

void put16(Bytes& b, std::size_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes extension(std::uint16_t type, const Bytes& data) {
    Bytes e;
    put16(e, type);
    put16(e, data.size());
    append(e, data);
    return e;
}

// A server-name extension holding the given (type, name) entries.
Bytes serverNames(const std::vector<std::pair<std::uint8_t, std::string>>& names) {
    Bytes list;
    for (const auto& [type, name] : names) {
        list.push_back(type);
        put16(list, name.size());
        append(list, bytesOf(name));
    }
    Bytes data;
    put16(data, list.size());
    append(data, list);
    return extension(0, data);
}

Bytes padding(std::size_t size) { return extension(21, Bytes(size, 0)); }

// The handshake message: a ClientHello (type 1) with the given extensions.
Bytes handshake(const std::vector<Bytes>& extensions, std::uint8_t type = 1) {
    Bytes body{3, 3};
    body.insert(body.end(), 32, 0xAB);  // random
    body.push_back(32);                 // session id
    body.insert(body.end(), 32, 0xCD);
    put16(body, 4);  // two cipher suites
    append(body, {0x13, 0x01, 0x13, 0x02});
    append(body, {1, 0});  // one compression method
    Bytes exts;
    for (const auto& e : extensions) append(exts, e);
    put16(body, exts.size());
    append(body, exts);
    Bytes hs{type, static_cast<std::uint8_t>(body.size() >> 16), static_cast<std::uint8_t>(body.size() >> 8),
             static_cast<std::uint8_t>(body.size())};
    append(hs, body);
    return hs;
}

// Handshake bytes cut into records whose bodies hold at most `size` bytes each.
Bytes records(const Bytes& hs, std::size_t size = 16384, std::uint8_t minor = 1) {
    Bytes out;
    for (std::size_t p = 0; p < hs.size(); p += size) {
        std::size_t n = std::min(size, hs.size() - p);
        append(out, {22, 3, minor});
        put16(out, n);
        out.insert(out.end(), hs.begin() + static_cast<std::ptrdiff_t>(p), hs.begin() + static_cast<std::ptrdiff_t>(p + n));
    }
    return out;
}

// The handshake bytes of a real capture (record bodies joined), to cut it into records of another size.
Bytes joinedHandshake(const Bytes& flight) {
    Bytes hs;
    for (std::size_t p = 0; p + 5 <= flight.size();) {
        std::size_t n = (std::size_t(flight[p + 3]) << 8) | flight[p + 4];
        hs.insert(hs.end(), flight.begin() + static_cast<std::ptrdiff_t>(p + 5),
                  flight.begin() + static_cast<std::ptrdiff_t>(p + 5 + n));
        p += 5 + n;
    }
    return hs;
}

Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

Result tls(const Bytes& b) { return FlowSniffer::tlsServerName(b); }
Result http(std::string_view text) { return FlowSniffer::httpHost(bytesOf(text)); }

// Feeds every prefix of an opening, as a filter sees a flow grow: the answer must be "more" until the final
// answer, and then stay that answer.
void expectGrowsTo(const Bytes& flight, const Result& final, Result (*read)(std::span<const std::uint8_t>)) {
    bool settled = false;
    for (std::size_t n = 0; n <= flight.size(); ++n) {
        Result r = read(prefix(flight, n));
        if (settled) {
            ASSERT_EQ(r, final) << "after " << n << " of " << flight.size() << " bytes";
        } else if (r != Result::needMore()) {
            ASSERT_EQ(r, final) << "after " << n << " of " << flight.size() << " bytes";
            settled = true;
        }
    }
    EXPECT_TRUE(settled);
}

// ---- TLS

TEST(FlowSnifferTls, OpeningBytesAskForMoreOrRefuse) {
    EXPECT_EQ(tls({}), Result::needMore());
    EXPECT_EQ(tls({22}), Result::needMore());
    EXPECT_EQ(tls({23}), Result::none());
    EXPECT_EQ(tls({22, 3, 1, 0}), Result::needMore());
    EXPECT_EQ(tls({22, 3, 1, 0, 0}), Result::needMore());  // an empty record: no handshake bytes yet
    EXPECT_EQ(tls({22, 0x10, 0, 0, 0}), Result::none());   // not TLS to any server
    EXPECT_EQ(tls({22, 0x16, 3}), Result::none());
}

// Servers check nothing of a ClientHello's record version but its first byte (OpenSSL wants 3, Go anything
// below 16), so the name is read whatever the version says.
TEST(FlowSnifferTls, ReadsTheNameWhateverTheRecordVersion) {
    const Bytes hs = handshake({serverNames({{0, "example.com"}})});
    for (auto [major, minor] : std::initializer_list<std::pair<std::uint8_t, std::uint8_t>>{
             {3, 1}, {3, 4}, {3, 5}, {3, 0xff}, {2, 0}, {0, 0}, {0x0f, 0xff}}) {
        Bytes flight = records(hs, 16384, minor);
        flight[1] = major;
        EXPECT_EQ(tls(flight), Result::host("example.com")) << int(major) << "." << int(minor);
        expectGrowsTo(flight, Result::host("example.com"), &FlowSniffer::tlsServerName);
    }
    // The versions of the records after the first are not read either.
    Bytes split = records(prefix(hs, 20), 16384, 3);
    append(split, records(Bytes(hs.begin() + 20, hs.end()), 16384, 0xff));
    EXPECT_EQ(tls(split), Result::host("example.com"));
}

TEST(FlowSnifferTls, ReadsTheServerNameLowerCased) {
    EXPECT_EQ(tls(records(handshake({padding(7), serverNames({{0, "Media.Example.COM"}}), padding(3)}))),
              Result::host("media.example.com"));
    // Entries of other name types are passed over.
    EXPECT_EQ(tls(records(handshake({serverNames({{1, "ignored"}, {0, "b.example"}})}))), Result::host("b.example"));
    // No port or full stop is removed here.
    EXPECT_EQ(tls(records(handshake({serverNames({{0, "example.com."}})}))), Result::host("example.com."));
}

// What no client sends cannot be vouched for: a ClientHello whose server name is malformed or no host name,
// a handshake that is not a ClientHello. A ClientHello without a server name is what clients send to an
// address: no name, nothing more.
TEST(FlowSnifferTls, TellsANamelessClientHelloFromAnUnreadableOne) {
    struct Case {
        const char* why;
        Bytes flight;
    } cases[] = {
        {"a space in the name", records(handshake({serverNames({{0, "exa mple.com"}})}))},
        {"a non-ASCII letter", records(handshake({serverNames({{0, "b\xC3\xBC" "cher.de"}})}))},
        {"malformed UTF-8", records(handshake({serverNames({{0, "a\xFF.example"}})}))},
        {"an empty name", records(handshake({serverNames({{0, ""}})}))},
        {"a name of 254 bytes", records(handshake({serverNames({{0, std::string(254, 'a')}})}))},
        {"no host-name entry", records(handshake({serverNames({{1, "a.example"}})}))},
        {"a name entry past its extension", records(handshake({extension(0, {0, 5, 0, 0, 9, 'a', '.', 'b'})}))},
        {"a server-name extension without a list", records(handshake({extension(0, {0})}))},
        {"an extension past the message", records(handshake({padding(10), {0, 30, 0, 50, 1}}))},
        {"a server hello", records(handshake({serverNames({{0, "a.example"}})}, 2))},
    };
    for (const auto& c : cases) EXPECT_EQ(tls(c.flight), Result::unreadable()) << c.why;
    EXPECT_EQ(tls(records(handshake({padding(10)}))), Result::none()) << "no server-name extension";
    // An older client's ClientHello, without any extensions.
    Bytes bare = handshake({});
    bare.resize(bare.size() - 2);
    bare[3] = static_cast<std::uint8_t>(bare[3] - 2);
    EXPECT_EQ(tls(records(bare)), Result::none());
}

TEST(FlowSnifferTls, AnIncompleteClientHelloWaitsUpToTheLimit) {
    Bytes flight = records(handshake({padding(40), padding(20000), serverNames({{0, "late.example"}})}), 30000);
    ASSERT_GT(flight.size(), FlowSniffer::limit + 1000);
    EXPECT_EQ(tls(flight), Result::host("late.example"));
    EXPECT_EQ(tls(prefix(flight, 16000)), Result::needMore());
    EXPECT_EQ(tls(prefix(flight, FlowSniffer::limit - 1)), Result::needMore());
    // No client's opening is still incomplete at the limit: it hides its name.
    EXPECT_EQ(tls(prefix(flight, FlowSniffer::limit)), Result::unreadable());
    EXPECT_EQ(tls(prefix(flight, 17000)), Result::unreadable());

    Bytes noName = records(handshake({padding(40), padding(100)}));
    EXPECT_EQ(tls(prefix(noName, noName.size() - 60)), Result::needMore());  // cut inside the extensions
    EXPECT_EQ(tls(noName), Result::none());
}

TEST(FlowSnifferTls, RecordsWithoutAClientHelloUpToTheLimitAreUnreadable) {
    Bytes empties;
    while (empties.size() < FlowSniffer::limit) append(empties, {22, 3, 1, 0, 0});
    EXPECT_EQ(tls(prefix(empties, 100)), Result::needMore());
    EXPECT_EQ(tls(empties), Result::unreadable());
    Bytes cut = empties;
    append(cut, {22, 3});
    EXPECT_EQ(tls(cut), Result::unreadable());
    Bytes other = prefix(empties, 100);
    append(other, {23, 3, 3, 0, 1, 0});
    EXPECT_EQ(tls(other), Result::unreadable()) << "a record no server takes before the ClientHello";
}

TEST(FlowSnifferTls, AClientHelloSplitOverRecordsIsReadAsOne) {
    Bytes hs = handshake({padding(100), serverNames({{0, "split.example.org"}})});
    for (std::size_t size : {1, 7, 64, 150, 170}) {
        Bytes flight = records(hs, size);
        EXPECT_EQ(tls(flight), Result::host("split.example.org")) << size;
    }
    // Alert records before and between the handshake records are read past, as servers that drop warnings do.
    const Bytes alert{21, 3, 1, 0, 2, 1, 112};
    Bytes alerts = alert;
    append(alerts, records(prefix(hs, 100)));
    append(alerts, alert);
    append(alerts, records(Bytes(hs.begin() + 100, hs.end())));
    EXPECT_EQ(tls(alerts), Result::host("split.example.org"));
    expectGrowsTo(alerts, Result::host("split.example.org"), &FlowSniffer::tlsServerName);
    // A record of another type before the ClientHello is whole stops every server.
    Bytes first = records(prefix(hs, 100));
    append(first, {23, 3, 3, 0, 2, 0, 0});
    append(first, records(Bytes(hs.begin() + 100, hs.end())));
    EXPECT_EQ(tls(first), Result::unreadable());
    // Early data after a whole ClientHello is no concern of the reader.
    Bytes early = records(hs);
    append(early, {23, 3, 3, 0, 2, 0, 0});
    EXPECT_EQ(tls(early), Result::host("split.example.org"));
}

// Real first flights captured on loopback (see fixtures/capture-openings).
TEST(FlowSnifferTls, RealClientHellosGiveTheirServerNameAsTheyGrow) {
    struct Case {
        const char* file;
        Result expected;
    } cases[] = {
        {"tls-openssl-sni.bin", Result::host("media.example.test")},
        {"tls-curl-sni.bin", Result::host("www.example.test")},
        {"tls-openssl-large-split.bin", Result::host("large.example.test")},
        {"tls-openssl-no-sni.bin", Result::none()},
        {"tls-curl-no-sni.bin", Result::none()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto flight = test::filterFixture(c.file);
        ASSERT_TRUE(flight) << "missing fixture";
        EXPECT_EQ(tls(*flight), c.expected);
        expectGrowsTo(*flight, c.expected, &FlowSniffer::tlsServerName);
    }
}

TEST(FlowSnifferTls, TheLargeCaptureReallySpansRecordsAndSurvivesOtherSplits) {
    auto large = test::filterFixture("tls-openssl-large-split.bin");
    ASSERT_TRUE(large);
    ASSERT_GT(large->size(), 4000u);
    EXPECT_EQ((std::size_t((*large)[3]) << 8 | (*large)[4]), 512u);  // the first record holds only 512 bytes
    auto curl = test::filterFixture("tls-curl-sni.bin");
    ASSERT_TRUE(curl);
    for (std::size_t size : {3, 50, 200}) {
        EXPECT_EQ(tls(records(joinedHandshake(*large), size)), Result::host("large.example.test")) << size;
        EXPECT_EQ(tls(records(joinedHandshake(*curl), size)), Result::host("www.example.test")) << size;
    }
}

// ---- HTTP

// A request is known by its shape as servers know it: any method token, blanks, a target and a version
// "HTTP/..."; empty lines before it are passed over and its lines may end with a bare line feed.
TEST(FlowSnifferHttp, RequestLinesAreRecognisedByTheirShape) {
    struct Case {
        const char* text;
        Result expected;
    } cases[] = {
        {"", Result::needMore()},
        {"G", Result::needMore()},
        {"GET", Result::needMore()},
        {"GET / HTT", Result::needMore()},
        {"\r\n", Result::needMore()},
        {"get / HTTP/1.1\r\nHost: a.example\r\n\r\n", Result::host("a.example")},
        {"BREW / HTTP/1.1\r\nHost: a.example\r\n\r\n", Result::host("a.example")},
        {"PROPFIND /x http/1.1\r\nHost: a.example\r\n\r\n", Result::host("a.example")},
        {"\r\n\r\nGET / HTTP/1.1\r\nHost: a.example\r\n\r\n", Result::host("a.example")},
        {"\nGET / HTTP/1.1\nHost: a.example\n\n", Result::host("a.example")},
        {"GET\t/a b  HTTP/1.1\r\nHost: a.example\r\n\r\n", Result::host("a.example")},
        {"GETX / HTTP/1.1\r\n", Result::needMore()},
        {"DELETE /x HTTP/1.1\r\nHost: a.example\r\n", Result::needMore()},
        // Not a request: another protocol, or HTTP/0.9, which names nothing.
        {"\x16\x03\x01", Result::none()},
        {"SSH-2.0-OpenSSH_9.2 Debian\r\n", Result::none()},
        {"a1 LOGIN user secret\r\n", Result::none()},
        {"GET /\r\n", Result::none()},
        {"GET@ / HTTP/1.1\r\n", Result::none()},
    };
    for (const auto& c : cases) EXPECT_EQ(http(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_FALSE(FlowSniffer::readHttpRequest(bytesOf("SSH-2.0-x y\r\n")).isRequest);
    EXPECT_TRUE(FlowSniffer::readHttpRequest(bytesOf("GET / HTTP/1.1\r\n")).isRequest);
}

// The head is judged once it has ended: every name in it (each Host header, the authority of the request
// line) must be the same host, as a server may take any of them.
TEST(FlowSnifferHttp, TheNamesOfAHeadMustAgree) {
    struct Case {
        const char* text;
        Result expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\nhOsT:   Mixed.Example.COM:8080 \t\r\n\r\n", Result::host("mixed.example.com")},
        {"GET / HTTP/1.1\r\nAccept: */*\r\nHost: www.example.com\r\n\r\n", Result::host("www.example.com")},
        {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", Result::host("localhost")},
        {"GET / HTTP/1.1\r\nHost: .example.com.:\r\n\r\n", Result::host("example.com")},
        {"GET / HTTP/1.1\r\nHost : spaced.example\r\n\r\n", Result::host("spaced.example")},
        {"GET / HTTP/1.1\r\nHost:\r\n  folded.example\r\n\r\n", Result::host("folded.example")},
        {"GET http://User@Abs.Example:80/x?y HTTP/1.1\r\nHost: abs.example\r\n\r\n", Result::host("abs.example")},
        {"GET http://abs.example/ HTTP/1.1\r\n\r\n", Result::host("abs.example")},
        {"GET / HTTP/1.1\r\nHost: a.example\r\nHost: A.example.\r\n\r\n", Result::host("a.example")},
        // No name: an address, an empty value, no Host at all.
        {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", Result::none()},
        {"GET / HTTP/1.1\r\nHost:  \r\n\r\n", Result::none()},
        {"GET / HTTP/1.0\r\n\r\n", Result::none()},
        {"GET / HTTP/1.1\r\nX-Host: a.example\r\n\r\n", Result::none()},
        {"GET / HTTP/1.1\r\nUser-Agent: x\r\n\r\nHost: body.example\r\n", Result::none()},  // after the head
        // Names a server may read otherwise than the filter.
        {"GET http://listed.example/ HTTP/1.1\r\nHost: free.example\r\n\r\n", Result::unreadable()},
        {"GET / HTTP/1.1\r\nHost: free.example\r\nHost: listed.example\r\n\r\n", Result::unreadable()},
        {"GET / HTTP/1.1\r\nHost: free.example\r\n listed.example\r\n\r\n", Result::unreadable()},
        {"GET / HTTP/1.1\r\nHost: exa mple.com\r\n\r\n", Result::unreadable()},
        {"GET / HTTP/1.1\r\nHost: example.com:http\r\n\r\n", Result::unreadable()},
        {"GET / HTTP/1.1\r\nHost: u@listed.example\r\n\r\n", Result::unreadable()},
        // Until the head ends, a later header may still name another host.
        {"GET / HTTP/1.1\r\nUser-Agent: x\r\n", Result::needMore()},
        {"GET / HTTP/1.1\r\nHost: cut.exam", Result::needMore()},
        {"GET / HTTP/1.1\r\nHost: cut.example\r\n", Result::needMore()},
        {"GET / HTTP/1.1\r\nHost: cut.example\r\n\r", Result::needMore()},
    };
    for (const auto& c : cases) EXPECT_EQ(http(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FlowSnifferHttp, ConnectNamesItsAuthority) {
    EXPECT_EQ(http("CONNECT Tunnel.Example:443 HTTP/1.1\r\nHost: tunnel.example:443\r\n\r\n"), Result::host("tunnel.example"));
    EXPECT_EQ(http("CONNECT tunnel.example:443 HTTP/1.1\r\nHost: other.example\r\n\r\n"), Result::unreadable());
    EXPECT_EQ(http("CONNECT bad_name!:443 HTTP/1.1\r\n\r\n"), Result::unreadable());
    EXPECT_EQ(http("CONNECT  \r\nHost: fallback.example:443\r\n\r\n"), Result::none()) << "no request line";
    EXPECT_EQ(http("CONNECT tunnel.exa"), Result::needMore());
}

// Where the head ends and what follows it, so that the next request on the connection is found.
TEST(FlowSnifferHttp, TellsTheHeadsLengthAndItsBody) {
    using Body = FlowSniffer::HttpRequest::Body;
    struct Case {
        const char* text;
        Body body;
        std::uint64_t length;
        bool switches;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a.example\r\n\r\nGET", Body::none, 0, false},
        {"POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", Body::length, 12, false},
        {"POST / HTTP/1.1\r\nContent-Length: 5, 5\r\ncontent-length: 5\r\n\r\n", Body::length, 5, false},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Body::none, 0, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", Body::chunked, 0, false},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", Body::none, 0, true},
        {"CONNECT a.example:443 HTTP/1.1\r\n\r\n", Body::none, 0, true},
    };
    for (const auto& c : cases) {
        auto r = FlowSniffer::readHttpRequest(bytesOf(c.text));
        EXPECT_TRUE(r.isRequest) << c.text;
        EXPECT_NE(r.name.kind(), Result::Kind::unreadable) << c.text;
        EXPECT_EQ(std::string_view(c.text).substr(r.headLength), std::string_view(c.text).ends_with("GET") ? "GET" : "") << c.text;
        EXPECT_EQ(r.body, c.body) << c.text;
        EXPECT_EQ(r.bodyLength, c.length) << c.text;
        EXPECT_EQ(r.switches, c.switches) << c.text;
    }
    // A body servers could measure differently cannot be followed.
    for (const char* text : {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
                             "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
                             "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
                             "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                             "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
                             "POST / HTTP/1.1\r\nContent-Length: 1234567890123456789\r\n\r\n"})
        EXPECT_EQ(FlowSniffer::readHttpRequest(bytesOf(text)).name, Result::unreadable()) << text;
}

TEST(FlowSnifferHttp, AHeadThatDoesNotEndWithinTheLimitIsUnreadable) {
    std::string head = "GET / HTTP/1.1\r\nHost: early.example\r\n";
    while (head.size() < FlowSniffer::httpLimit) head += "X-Filler: 0123456789abcdef\r\n";
    EXPECT_EQ(http(head.substr(0, FlowSniffer::httpLimit - 1)), Result::needMore());
    EXPECT_EQ(http(head), Result::unreadable());
    EXPECT_EQ(http(head + "Host: late.example\r\n\r\n"), Result::unreadable());
    EXPECT_EQ(http(std::string(FlowSniffer::httpLimit, '\n')), Result::unreadable()) << "nothing but empty lines";
}

TEST(FlowSnifferHttp, RealRequestsGiveTheirHostAsTheyGrow) {
    struct Case {
        const char* file;
        Result expected;
        const char* hostLine;
    } cases[] = {
        {"http-curl-get.bin", Result::host("shop.example.test"), "Host: Shop.Example.Test:"},
        {"http-curl-connect.bin", Result::host("tunnel.example.test"), "CONNECT tunnel.example.test:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto request = test::filterFixture(c.file);
        ASSERT_TRUE(request) << "missing fixture";
        EXPECT_EQ(FlowSniffer::httpHost(*request), c.expected);
        expectGrowsTo(*request, c.expected, &FlowSniffer::httpHost);
        // Split in the middle of the line that names the host: not a name yet.
        std::string text = textOf(*request);
        std::size_t middle = text.find(c.hostLine) + std::string_view(c.hostLine).size() - 6;
        EXPECT_EQ(http(text.substr(0, middle)), Result::needMore());
    }
}

// ---- Addresses

TEST(FlowSniffer, AddressesAreDottedQuadsOrHaveAColon) {
    for (const char* yes : {"192.168.0.1", "1.2.3.4", "999.1.1.1", "0001.2.3.4", "::1", "example.com:443",
                            "\xD9\xA1.2.3.4"})
        EXPECT_TRUE(FlowSniffer::isAddress(yes)) << yes;
    for (const char* no : {"example.com", "1.2.3", "1..2.3", "1.2.3.4.5", "1.2.3.a", "", "1.2.3.4."})
        EXPECT_FALSE(FlowSniffer::isAddress(no)) << no;
}

}  // namespace
