/*
 * Reduces addresses and typed text to bare hosts, and tests a host against a domain set by walking
 * up through its parent domains. Parsing, trimming and escaping are left to shared helpers.
 */
#include "enforcement/site_hosts/site_hosts.h"

#include "platform/text_rules.h"
#include "protection/filter/catalogue_format.h"

namespace morvane {

std::optional<SiteHosts::Address> SiteHosts::parseAddress(std::string_view text) { return WebAddress::parse(text); }

std::optional<std::string> SiteHosts::webHost(std::string_view address) {
    auto canonical = WebAddress::httpHost(address);
    if (!canonical) return std::nullopt;
    std::string_view host = *canonical;
    if (host.starts_with("www.")) host.remove_prefix(4);
    host = textrules::trimmedChar(host, '.');
    if (host.empty() || host == "127.0.0.1" || host == "localhost") return std::nullopt;
    static const HostSet home = {std::string(homeDomain)};
    // A suffix match, so subdomains of the home domain are passed over too.
    if (matches(host, home)) return std::nullopt;
    return std::string(host);
}

bool SiteHosts::matches(std::string_view host, const HostSet& domains) {
    for (;;) {
        if (domains.find(host) != domains.end()) return true;
        auto dot = host.find('.');
        if (dot == std::string_view::npos) return false;
        // Cutting at whole labels keeps "notexample.com" from matching "example.com". The view
        // shrinks each round, so the loop ends at the last label.
        host.remove_prefix(dot + 1);
    }
}

std::optional<std::string> SiteHosts::normalizedDomain(std::string_view text) {
    return CatalogueFormat::normalizedDomain(text);
}

std::string SiteHosts::encodeQueryValue(std::string_view value) { return textrules::percentEncoded(value); }

}  // namespace morvane
