#pragma once

// Reads the name of a site from the first bytes a client sends on a new flow: the server name of a TLS
// ClientHello, or the target of a plain-text HTTP/1.x request (the Host header, or the authority of a CONNECT
// request). Each reader takes every byte seen so far, from the flow's first byte, and keeps nothing between
// calls; it answers with the host, with a request for more bytes, or with a refusal. No length is used before
// it is checked against the bytes given, and nothing is allocated unless a ClientHello spans several records.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace morvane {

struct FlowSniffer {
    FlowSniffer() = delete;

    // Opening bytes below which an incomplete ClientHello asks for more.
    static constexpr std::size_t limit = 16384;
    // Opening bytes the HTTP reader looks at.
    static constexpr std::size_t httpLimit = 8192;

    class Result {
    public:
        enum class Kind : std::uint8_t { host, needMore, none };

        // A host name holds at most 253 bytes (the host-name rule); a longer text makes a `none` result.
        static Result host(std::string_view name);
        static Result needMore() { return Result(Kind::needMore); }
        static Result none() { return Result(Kind::none); }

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

    // The server name of a TLS ClientHello, reassembled across handshake records.
    static Result tlsServerName(std::span<const std::uint8_t> data);
    // The host of a plain-text HTTP/1.x request.
    static Result httpHost(std::span<const std::uint8_t> data);
    // An HTTP/1.x request whose head does not end within the `httpLimit` bytes the reader looks at.
    static bool httpHeadOverruns(std::span<const std::uint8_t> data);
    // A numeric address rather than a name: any text with a colon (IPv6, or a host with a port), or four
    // groups of digits separated by full stops (their values are not checked).
    static bool isAddress(std::string_view text);
};

}  // namespace morvane
