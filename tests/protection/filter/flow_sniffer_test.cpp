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
    EXPECT_EQ(tls({22, 3, 5, 0, 0}), Result::none());
    EXPECT_EQ(tls({22, 2, 0, 0, 0}), Result::none());
    EXPECT_EQ(tls({22, 3, 1, 0, 0}), Result::needMore());  // an empty record: no handshake bytes yet
    EXPECT_EQ(tls(records(handshake({serverNames({{0, "example.com"}})}), 16384, 4)), Result::host("example.com"));
}

TEST(FlowSnifferTls, ReadsTheServerNameLowerCased) {
    EXPECT_EQ(tls(records(handshake({padding(7), serverNames({{0, "Media.Example.COM"}}), padding(3)}))),
              Result::host("media.example.com"));
    // Entries of other name types are passed over.
    EXPECT_EQ(tls(records(handshake({serverNames({{1, "ignored"}, {0, "b.example"}})}))), Result::host("b.example"));
    // No port or full stop is removed here.
    EXPECT_EQ(tls(records(handshake({serverNames({{0, "example.com."}})}))), Result::host("example.com."));
}

TEST(FlowSnifferTls, RefusesWhatIsNotAUsableClientHello) {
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
        {"no server-name extension", records(handshake({padding(10)}))},
        {"a server hello", records(handshake({serverNames({{0, "a.example"}})}, 2))},
    };
    for (const auto& c : cases) EXPECT_EQ(tls(c.flight), Result::none()) << c.why;

    // A name entry whose length runs past its extension.
    Bytes broken = extension(0, {0, 5, 0, 0, 9, 'a', '.', 'b'});
    EXPECT_EQ(tls(records(handshake({broken}))), Result::none());
}

TEST(FlowSnifferTls, AnIncompleteClientHelloWaitsUpToTheLimit) {
    Bytes flight = records(handshake({padding(40), padding(20000), serverNames({{0, "late.example"}})}), 30000);
    ASSERT_GT(flight.size(), FlowSniffer::limit + 1000);
    EXPECT_EQ(tls(flight), Result::host("late.example"));
    EXPECT_EQ(tls(prefix(flight, 16000)), Result::needMore());
    EXPECT_EQ(tls(prefix(flight, FlowSniffer::limit - 1)), Result::needMore());
    EXPECT_EQ(tls(prefix(flight, FlowSniffer::limit)), Result::none());
    EXPECT_EQ(tls(prefix(flight, 17000)), Result::none());

    Bytes noName = records(handshake({padding(40), padding(100)}));
    EXPECT_EQ(tls(prefix(noName, noName.size() - 60)), Result::needMore());  // cut inside the extensions
    EXPECT_EQ(tls(noName), Result::none());
}

TEST(FlowSnifferTls, ManyTinyRecordsWithoutHandshakeBytesFollowTheRecordBoundaryAtTheLimit) {
    Bytes empties;
    while (empties.size() < FlowSniffer::limit) append(empties, {22, 3, 1, 0, 0});
    EXPECT_EQ(tls(empties), Result::none());  // ends at a record boundary
    Bytes cut = empties;
    append(cut, {22, 3});
    EXPECT_EQ(tls(cut), Result::needMore());  // ends inside a header
    Bytes other = empties;
    append(other, {23, 3, 3, 0, 1, 0});
    EXPECT_EQ(tls(other), Result::none());  // the next record is not a handshake record
}

TEST(FlowSnifferTls, AClientHelloSplitOverRecordsIsReadAsOne) {
    Bytes hs = handshake({padding(100), serverNames({{0, "split.example.org"}})});
    for (std::size_t size : {1, 7, 64, 150, 170}) {
        Bytes flight = records(hs, size);
        EXPECT_EQ(tls(flight), Result::host("split.example.org")) << size;
    }
    // A record of another type ends the handshake: what follows it is not read.
    Bytes first = records(prefix(hs, 100));
    append(first, {23, 3, 3, 0, 2, 0, 0});
    append(first, records(Bytes(hs.begin() + 100, hs.end())));
    EXPECT_EQ(tls(first), Result::needMore());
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

TEST(FlowSnifferHttp, RequestLinesAreRecognisedByTheirMethod) {
    struct Case {
        const char* text;
        Result expected;
    } cases[] = {
        {"", Result::needMore()},
        {"G", Result::needMore()},
        {"GE", Result::needMore()},
        {"GET", Result::needMore()},
        {"OPTIO", Result::needMore()},
        {"get / HTTP/1.1\r\nHost: a.example\r\n\r\n", Result::none()},
        {"BREW / HTTP/1.1\r\nHost: a.example\r\n\r\n", Result::none()},
        {"GETX / HTTP/1.1\r\n", Result::none()},
        {"\x16\x03\x01", Result::none()},
        {"DELETE /x HTTP/1.1\r\nHost: a.example\r\n", Result::host("a.example")},
    };
    for (const auto& c : cases) EXPECT_EQ(http(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FlowSnifferHttp, HostHeaderValuesFollowTheNameRule) {
    struct Case {
        const char* text;
        Result expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\nhOsT:   Mixed.Example.COM:8080 \t\r\n\r\n", Result::host("mixed.example.com")},
        {"GET / HTTP/1.1\r\nAccept: */*\r\nHost: www.example.com\r\n\r\n", Result::host("www.example.com")},
        {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", Result::host("localhost")},
        {"GET / HTTP/1.1\r\nHost: .example.com.:\r\n\r\n", Result::host("example.com")},
        {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", Result::none()},
        {"GET / HTTP/1.1\r\nHost: exa mple.com\r\n\r\n", Result::none()},
        {"GET / HTTP/1.1\r\nHost: example.com:http\r\n\r\n", Result::none()},
        {"GET / HTTP/1.1\r\nHost:  \r\n\r\n", Result::none()},
        {"GET / HTTP/1.1\r\nX-Host: a.example\r\n\r\n", Result::none()},
        {"GET / HTTP/1.1\r\nUser-Agent: x\r\n\r\nHost: body.example\r\n", Result::none()},  // after the head
        {"GET / HTTP/1.1\r\nUser-Agent: x\r\n", Result::needMore()},
        {"GET / HTTP/1.1\r\nHost: cut.exam", Result::needMore()},
        {"GET / HTTP/1.1\r\nHost: cut.example\r", Result::needMore()},
        {"GET / HTTP/1.1\r\nHost: cut.example\r\n", Result::host("cut.example")},  // before the empty line
    };
    for (const auto& c : cases) EXPECT_EQ(http(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FlowSnifferHttp, ConnectNamesItsAuthorityOnceItIsWhole) {
    EXPECT_EQ(http("CONNECT Tunnel.Example:443 HTTP/1.1\r\nHost: other.example\r\n\r\n"),
              Result::host("tunnel.example"));
    EXPECT_EQ(http("CONNECT  \r\nHost: fallback.example:443\r\n\r\n"), Result::host("fallback.example"));
    EXPECT_EQ(http("CONNECT bad_name!:443 HTTP/1.1\r\nHost: other.example\r\n\r\n"), Result::none());
    // The request line is still arriving: its authority may be cut short, so it is not a name yet.
    EXPECT_EQ(http("CONNECT tunnel.exa"), Result::needMore());
    EXPECT_EQ(http("CONNECT tunnel.example:443 "), Result::host("tunnel.example"));
}

TEST(FlowSnifferHttp, GivesUpWithoutAHostAfterItsLimit) {
    std::string head = "GET / HTTP/1.1\r\n";
    while (head.size() < FlowSniffer::httpLimit) head += "X-Filler: 0123456789abcdef\r\n";
    EXPECT_EQ(http(head.substr(0, 8191)), Result::needMore());
    EXPECT_EQ(http(head), Result::none());
    EXPECT_EQ(http(head + "Host: late.example\r\n\r\n"), Result::none());  // beyond the bytes looked at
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
