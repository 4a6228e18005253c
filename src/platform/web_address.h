#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// A web address read by the generic syntax of addresses, and the one spelling in which hosts are compared.
//
// A site can be reached under many spellings of one host: "Example.COM", "example.com." (the final dot of
// a fully qualified name), "example.com:8080", "user@example.com", and an international name in Unicode
// ("bücher.de") or in its ASCII form ("xn--bcher-kva.de"). Every place that matches a tab's host against a
// rule brings both sides to `canonicalHost` first, so that no spelling walks past a rule. Pure functions;
// any thread.
struct WebAddress {
    std::optional<std::string> scheme;
    std::optional<std::string> host;  // escapes decoded; none when the address has no authority
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;

    // The parts of an absolute or relative address. The scheme and the host must hold only the characters
    // the syntax allows there ("%" starting an escape); the host follows the last "@" and ends at a slash or
    // a backslash (as browsers read it); the rest is taken as it comes. Nothing is decoded but the host.
    static std::optional<WebAddress> parse(std::string_view text);

    // A host name in the form browsers resolve it: letters in lower case, an international name in its
    // ASCII form by the rules of UTS #46 as browsers apply them (nontransitional, bidi and joiner checks),
    // no full stop at either end. Empty when nothing is left or the name cannot be converted (malformed
    // UTF-8, a disallowed character).
    static std::string canonicalHost(std::string_view host);

    // The canonical host of the http or https site an address shows, user information and port aside;
    // characters beyond ASCII are read as a browser reads them. An address that wraps another (a page's
    // source, a reader view, a blob of the page's origin: see `wrappedAddress`) shows the site of the one it
    // wraps. None for another scheme, an address that does not parse, or an empty host.
    static std::optional<std::string> httpHost(std::string_view address);

    // The address another one wraps: "view-source:X", "blob:X" and "filesystem:X" show X (its source, or
    // what its origin made); a reader view ("about:reader?url=X", "chrome-distiller://…?url=X") shows X's
    // text, X escaped in its query. None for an address that wraps nothing.
    static std::optional<std::string> wrappedAddress(std::string_view address);
    // How many wrappers httpHost looks through.
    static constexpr int kWrapDepth = 4;

    // The text with every byte beyond ASCII written as a "%" escape, as a browser writes an address
    // before it reads it: an international host then parses, and decodes back to its UTF-8.
    static std::string escapingBeyondAscii(std::string_view text);

    // Whether a canonical host is the domain or lies under it; the domain is brought to its canonical
    // spelling here, so that a rule is matched however it was typed.
    static bool isUnder(std::string_view host, std::string_view domain);
};

}  // namespace morvane
