#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The wall a gated tab is sent to while the creator gate is closed. The block page server on loopback
// serves it, as the block page's reason "creator": a browser navigates a tab to an http address there,
// where it refuses a top-level data: address. Any thread.
struct CreatorGateWall {
    CreatorGateWall() = delete;

    static constexpr std::string_view reason = "creator";
    // The block page server's port, where the wall is asked for.
    static constexpr std::uint16_t defaultPort = 52700;

    // The port the addresses name: defaultPort, or the port of a server a test started on a free one.
    static std::uint16_t port();
    static void setPortForTesting(std::optional<std::uint16_t> port);

    // The wall page of a gated domain: its text and look, the domain and the rule's title inserted
    // HTML-escaped, and the domain a JavaScript string in the "Try again" handler.
    static std::string page(std::string_view domain, std::string_view conditionTitle);

    // The wall's address: "http://127.0.0.1:<port>/?r=creator&d=<domain>&c=<the rule's raw value>". A title
    // that names no rule leaves "c" out.
    static std::string address(std::string_view domain, std::string_view conditionTitle);

    // The wall for a request's path ("/?r=creator&d=...&c=..."); none when it does not ask for the wall.
    // What the address says is read as a stranger's: the domain keeps only the characters of a host name
    // (and of international ones, but not the controls that turn the text's direction), at most 253 bytes,
    // and the rule is one of the four or the default one.
    static std::optional<std::string> pageFor(std::string_view path);
};

}  // namespace morvane
