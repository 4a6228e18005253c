/*
 * Reduces typed website text to a bare domain and converts two site records to and from JSON. The
 * records keep the text they are given, so cleaning happens on reading and the stored form is
 * untouched. Decoding fills a fresh record and asks the reader once, at the end, whether it
 * succeeded; a failure yields nothing rather than a half-filled record.
 */
#include "model/blocked_site.h"

#include "model/text.h"

namespace morvane {

namespace {

void dropPrefix(std::string& text, std::string_view prefix) {
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
}

// Keeps the first non-empty run before `separator`; a text of nothing but separators stays unchanged.
void cutAt(std::string& text, char separator) {
    // Leading separators are skipped: "//example.com/a" begins at 2, ends at 13 and leaves
    // "example.com".
    auto begin = text.find_first_not_of(separator);
    if (begin == std::string::npos) return;
    auto end = text.find(separator, begin);
    text = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

std::string cleanSiteDomain(std::string_view typed) {
    std::string text = lowercased(trimmingWhitespaceAndNewlines(typed));
    dropPrefix(text, "https://");
    dropPrefix(text, "http://");
    dropPrefix(text, "www.");
    for (char separator : {'/', '?', '#', ':'}) cutAt(text, separator);
    return text;
}

Json BlockedSite::toJson() const { return JsonWriter()("id", id)("domain", domain)("isBlocked", isBlocked).done(); }

std::optional<BlockedSite> BlockedSite::fromJson(const Json& j) {
    BlockedSite site;
    JsonReader r(j, DecodeRule::strict);
    r("id", site.id)("domain", site.domain)("isBlocked", site.isBlocked);
    if (!r.ok()) return std::nullopt;
    return site;
}

Json BudgetedSite::toJson() const {
    return JsonWriter()("id", id)("domain", domain)("minutesPerHour", minutesPerHour).done();
}

std::optional<BudgetedSite> BudgetedSite::fromJson(const Json& j) {
    BudgetedSite site;
    JsonReader r(j, DecodeRule::strict);
    r("id", site.id)("domain", site.domain).within("minutesPerHour", site.minutesPerHour, fewestMinutes, mostMinutes);
    if (!r.ok()) return std::nullopt;
    return site;
}

}  // namespace morvane
