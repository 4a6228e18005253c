/*
 * Fetches the version file and publishes a newer build when there is one. The answer passes
 * through two filters: fromJson() rejects a malformed file, then news() rejects a build that is
 * not newer or an address elsewhere. Only a notice that passes both ends up in `available`.
 */
#include "shell/update_checker.h"

#include "enforcement/site_hosts/site_hosts.h"
#include "platform/bundle.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace morvane {

std::optional<ReleaseNotice> ReleaseNotice::fromJson(std::string_view text) {
    auto j = parseJson(text);
    if (!j || !j->is_object()) return std::nullopt;
    auto version = j->find("version"), build = j->find("build"), url = j->find("url");
    if (version == j->end() || build == j->end() || url == j->end()) return std::nullopt;
    if (!version->is_string() || !url->is_string()) return std::nullopt;
    ReleaseNotice n;
    if (build->is_number_integer()) {
        // Unsigned numbers count as integers too, and one above the signed maximum would change
        // its value in the conversion below.
        if (build->is_number_unsigned() &&
            build->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        n.build = build->get<std::int64_t>();
    } else if (build->is_number_float()) {
        double d = build->get<double>();
        // A whole number written as 120.0 is accepted, 120.5 is not. The bound lies below the
        // largest 64-bit integer, about 9.22e18, so the cast cannot overflow.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        n.build = static_cast<std::int64_t>(d);
    } else {
        return std::nullopt;
    }
    n.version = version->get<std::string>();
    n.url = url->get<std::string>();
    if (n.url.empty() || !SiteHosts::parseAddress(n.url)) return std::nullopt;
    return n;
}

std::optional<ReleaseNotice> UpdateRules::news(const ReleaseNotice& notice, std::int64_t currentBuild) {
    // An equal build is no news. A running build that could not be read counts as the largest
    // integer, so it stops here as well.
    if (notice.build <= currentBuild) return std::nullopt;
    auto address = SiteHosts::parseAddress(notice.url);
    if (!address || address->scheme != "https" || address->host != productHost) return std::nullopt;
    return notice;
}

UpdateChecker& UpdateChecker::shared() { return SharedInstances::get<UpdateChecker>(); }

std::string UpdateChecker::currentVersion() {
    auto& v = Bundle::main().version();
    return v.empty() ? "dev" : v;
}

std::int64_t UpdateChecker::currentBuild() {
    std::string_view text = Bundle::main().build();
    // from_chars accepts a minus sign but no plus, so one leading plus is dropped: "+120" gives
    // 120. "+-5" keeps its plus and fails, and "120b" fails because the whole text must be
    // consumed.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::numeric_limits<std::int64_t>::max();
    return value;
}

void UpdateChecker::check() {
    if (Bundle::main().identifier() != bundleIdentifier) return;
    Date now = RunLoop::main().now();
    if (lastCheck_ && now >= *lastCheck_ && now - *lastCheck_ < UpdateRules::recheckEvery) return;
    lastCheck_ = now;  // before the request: a failed one counts as the day's check

    HttpRequest request;
    request.url = std::string(UpdateRules::feed);
    request.headers["User-Agent"] = "Morvane/" + currentVersion() + " (Linux)";
    request.timeout = timeout;
    request.maximumBodySize = maximumFileSize;
    HttpClient::shared().get(request, lifetime_.guard([this](const HttpResponse& response) {
        // A failed request or an unreadable file leaves an earlier offer standing; a readable file
        // without news clears it.
        if (!response.received || response.status != 200) return;
        auto notice = ReleaseNotice::fromJson(response.body);
        if (!notice) return;
        available = UpdateRules::news(*notice, currentBuild());
    }));
}

}  // namespace morvane
