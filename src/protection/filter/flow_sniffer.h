#pragma once

// Reads the name of a site from the first bytes a client sends on a new flow: the server name of a TLS
// ClientHello, or the target of a plain-text HTTP/1.x request (its Host header, and the authority its request
// line names). Each reader takes every byte seen so far, from the flow's first byte (for HTTP, from the
// request's first byte), and keeps nothing between calls; it answers with the host, with a request for more
// bytes, with "no name", or with "unreadable". No length is used before it is checked against the bytes given,
// and nothing is allocated unless a ClientHello spans several records or a Host header is folded.
//
// The readers read an opening as servers do, not as the protocols' texts would have it, so that what a server
// answers is what the filter judged: a TLS record's version is not checked beyond its first byte, alert
// records before the ClientHello are read past, a request may begin with empty lines, end its lines with a
// bare line feed, use any method, name its host in its request line and fold its header lines. An opening of
// the kind that no real client sends, whose name therefore cannot be vouched for (a ClientHello whose server
// name is malformed, a request naming two hosts, a request head that does not end within the limit), is
// "unreadable": a filter closes it while a rule is active. "No name" is kept for what real clients send
// without one: another protocol, a ClientHello without a server name, a request without a Host.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace morvane {

struct FlowSniffer {
    FlowSniffer() = delete;

    // Opening bytes below which an incomplete ClientHello asks for more.
    static constexpr std::size_t limit = 16384;
    // Bytes of a request head the HTTP reader looks at: a head that has not ended by then is unreadable.
    static constexpr std::size_t httpLimit = limit;

    class Result {
    public:
        enum class Kind : std::uint8_t { host, needMore, none, unreadable };

        // A host name holds at most 253 bytes (the host-name rule); a longer text makes an `unreadable` result.
        static Result host(std::string_view name);
        static Result needMore() { return Result(Kind::needMore); }
        static Result none() { return Result(Kind::none); }
        static Result unreadable() { return Result(Kind::unreadable); }

        Kind kind() const { return kind_; }
        bool isHost() const { return kind_ == Kind::host; }
        // The lower-case host name of a `host` result; empty otherwise.
        std::string_view hostName() const { return {name_, length_}; }

        friend bool operator==(const Result& a, const Result& b) {
            return a.kind_ == b.kind_ && a.hostName() == b.hostName();
        }

    private:
        explicit Result(Kind kind) : kind_(kind) {}
        Kind kind_;
        std::uint8_t length_ = 0;
        char name_[253];  // only the first length_ bytes are ever read
    };

    // One HTTP/1.x request head as a server reads it.
    struct HttpRequest {
        enum class Body : std::uint8_t { none, length, chunked };

        // The name the head gives: `host` when every name in it (the authority of its request line, each Host
        // header) is the same host; `none` when it gives none (or the bytes are no request at all, see
        // `isRequest`); `unreadable` when its names differ or one is not a host name, when its body's length
        // cannot be told, or when it does not end within `httpLimit` bytes; `needMore` until its head ends.
        Result name = Result::needMore();
        bool isRequest = false;       // the bytes begin with a request line
        std::size_t headLength = 0;   // the head's bytes, with the empty line that ends it; 0 until it ends
        Body body = Body::none;
        std::uint64_t bodyLength = 0;  // for `Body::length`
        // A CONNECT request, or one that asks to upgrade: once the server agrees, what follows its body is
        // another protocol's opening (a tunnelled ClientHello, say), or else the next request.
        bool switches = false;
    };

    // The server name of a TLS ClientHello, reassembled across handshake records.
    static Result tlsServerName(std::span<const std::uint8_t> data);
    // The host of a plain-text HTTP/1.x request: `readHttpRequest(data).name`.
    static Result httpHost(std::span<const std::uint8_t> data);
    // The request head at the start of `data`.
    static HttpRequest readHttpRequest(std::span<const std::uint8_t> data);
    // A numeric address rather than a name: any text with a colon (IPv6, or a host with a port), or four
    // groups of digits separated by full stops (their values are not checked).
    static bool isAddress(std::string_view text);
};

}  // namespace morvane
