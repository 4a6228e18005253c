#include "sync/google_sign_in.h"

#include <vector>

namespace morvane {

std::optional<std::string> GoogleSignIn::scheme(std::string_view client) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= client.size();) {
        auto dot = client.find('.', start);
        if (dot == std::string_view::npos) dot = client.size();
        if (dot > start) pieces.push_back(client.substr(start, dot - start));
        start = dot + 1;
    }
    if (pieces.size() < 3 || !client.ends_with(installedClientSuffix)) return std::nullopt;
    std::string out;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += *it;
    }
    return out;
}

}  // namespace morvane
