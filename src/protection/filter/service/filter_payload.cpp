/*
 * Turns the application's JSON text into a checked payload, and the payload into filter rules.
 * Decoding refuses the whole text when a required member is missing or mistyped, yet drops single
 * domains that do not normalize. The list it leaves is sorted and free of duplicates, which
 * comparing two payloads relies on. A catalogue name is checked for its form only when asked for,
 * not while decoding.
 */
#include "protection/filter/service/filter_payload.h"

#include "platform/bounded.h"
#include "platform/json.h"
#include "protection/filter/filter_domain.h"
#include "protection/filter/notice_marks.h"

#include <algorithm>
#include <cmath>

namespace morvane {

std::optional<FilterPayload> FilterPayload::decode(std::string_view json) {
    auto j = parseJson(json);
    if (!j || !j->is_object()) return std::nullopt;
    auto domains = j->find("blockedDomains");
    auto type = j->find("sessionType");
    auto updated = j->find("updatedAt");
    if (domains == j->end() || !domains->is_array() || type == j->end() || !type->is_string() ||
        updated == j->end() || !updated->is_number())
        return std::nullopt;

    FilterPayload out;
    out.sessionType = type->get<std::string>();
    // Dates beyond the calendar's reach are the nearest it has: a commitment handed over until 1e308 is held
    // until the year 4001, and none is read as ending sooner than it says.
    out.updatedAt = bounded::date(Date(updated->get<double>())).value_or(Date());
    for (const auto& d : *domains) {
        if (!d.is_string()) return std::nullopt;
        if (auto clean = FilterDomain::normalized(d.get_ref<const std::string&>())) out.blockedDomains.push_back(*clean);
    }
    // Equal names must be neighbours for unique to drop them: b, a, b sorts to a, b, b and ends as
    // a, b.
    std::sort(out.blockedDomains.begin(), out.blockedDomains.end());
    out.blockedDomains.erase(std::unique(out.blockedDomains.begin(), out.blockedDomains.end()), out.blockedDomains.end());
    if (auto name = j->find("catalogFileName"); name != j->end() && !name->is_null()) {
        if (!name->is_string()) return std::nullopt;
        out.catalogFileName = name->get<std::string>();
    }
    if (auto unlock = j->find("unlockDate"); unlock != j->end() && !unlock->is_null()) {
        if (!unlock->is_number() || !std::isfinite(unlock->get<double>())) return std::nullopt;
        out.unlockDate = bounded::date(Date(unlock->get<double>()));
    }
    // Unlike a mistyped catalogue name or unlock date, a bad key does not refuse the payload; the
    // field stays empty.
    if (auto key = j->find("noticeKey"); key != j->end() && key->is_string() && NoticeMarks::isKey(key->get_ref<const std::string&>()))
        out.noticeKey = key->get<std::string>();
    return out;
}

FilterRules FilterPayload::rules() const {
    FilterRules rules;
    if (sessionType == idle) return rules;
    if (sessionType == adultSession) {
        rules.adultUntil = Date::distantFuture();
        rules.adultExtra = blockedDomains;
    } else {
        rules.focus = FilterRules::Focus{blockedDomains, Date::distantFuture()};
    }
    return rules;
}

bool FilterPayload::hasRulesOf(const FilterPayload& other) const {
    // The kinds mirror the branches of rules() and must change with them. Two differently named
    // focus types are both 2, so equal domains make them match; idle ignores its domains, as
    // rules() does.
    auto kind = [](const FilterPayload& p) { return p.sessionType == idle ? 0 : p.sessionType == adultSession ? 1 : 2; };
    return kind(*this) == kind(other) && (kind(*this) == 0 || blockedDomains == other.blockedDomains);
}

std::optional<std::string> FilterPayload::catalogue() const {
    if (sessionType != adultSession || !catalogFileName || !isPlainName(*catalogFileName)) return std::nullopt;
    return catalogFileName;
}

bool FilterPayload::isPlainName(std::string_view name) {
    // Linux file systems commonly limit one folder entry to 255 bytes, and a NUL would cut the
    // name short as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.size() <= 255;
}

}  // namespace morvane
