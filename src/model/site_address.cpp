#include "model/site_address.h"

#include "model/blocked_site.h"
#include "platform/text_rules.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <memory>
#include <vector>

namespace morvane {

namespace {

bool isLdh(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> labelsOf(std::string_view name) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = name.find('.', start);
        labels.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return labels;
        start = dot + 1;
    }
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

bool isIPv4(const std::vector<std::string_view>& labels) {
    if (labels.size() != 4) return false;
    for (auto label : labels) {
        if (!allDigits(label) || label.size() > 3) return false;
        if (std::stoi(std::string(label)) > 255) return false;
    }
    return true;
}

bool isAsciiHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    auto labels = labelsOf(name);
    if (isIPv4(labels)) return true;
    if (labels.size() < 2) return false;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto label = labels[i];
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        // Browsers open names with an underscore below the ending ("my_app.example.com"), as the web filter does.
        bool last = i + 1 == labels.size();
        for (char c : label)
            if (!isLdh(c) && (last || c != '_')) return false;
    }
    return !allDigits(labels.back());
}

// The ASCII form of an internationalised name (UTS #46 with the host-name character rules), or nothing
// when the name breaks them.
std::optional<std::string> asciiForm(std::string_view name) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> idna(
        icu::IDNA::createUTS46Instance(UIDNA_USE_STD3_RULES | UIDNA_NONTRANSITIONAL_TO_ASCII, err));
    if (U_FAILURE(err) || !idna) return std::nullopt;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    icu::IDNAInfo info;
    idna->nameToASCII_UTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())), sink, info, err);
    // "ab--cd" is an ordinary label for a browser; only the other faults make a name unusable.
    if (U_FAILURE(err) || (info.getErrors() & ~std::uint32_t(UIDNA_ERROR_HYPHEN_3_4)) != 0) return std::nullopt;
    return out;
}

}  // namespace

bool isHostName(std::string_view domain) {
    if (textrules::isAscii(domain)) return isAsciiHostName(domain);
    if (!textrules::isValidUtf8(domain)) return false;
    auto ascii = asciiForm(domain);
    return ascii && isAsciiHostName(*ascii);
}

std::optional<std::string> siteEntryError(std::string_view typed) {
    std::string domain = cleanSiteDomain(typed);
    if (domain.empty()) return "Type a website, such as github.com.";
    if (isHostName(domain)) return std::nullopt;
    // A single word that would be a host with an ending ("github") gets the hint it needs.
    if (domain.find('.') == std::string::npos && isHostName(domain + ".com"))
        return "Add the site's ending too, such as " + domain + ".com.";
    return "This is not a website address. Type a host name such as github.com.";
}

}  // namespace morvane
