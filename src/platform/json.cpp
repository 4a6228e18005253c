#include "platform/json.h"

namespace morvane {

std::optional<Json> parseJson(std::string_view text) {
    // JSON holds no raw NUL (a string escapes it), and the parser would take one for the end of the text,
    // accepting whatever follows it.
    if (text.find('\0') != std::string_view::npos || !jsonNestingWithin(text)) return std::nullopt;
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::optional<Json> parseJson(const Bytes& data) {
    return parseJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Bytes dumpJsonBytes(const Json& j) { return bytesOf(dumpJson(j)); }

namespace {
thread_local OutOfRangeCount* innermostCount = nullptr;
}  // namespace

OutOfRangeCount::OutOfRangeCount() : outer_(innermostCount) { innermostCount = this; }

OutOfRangeCount::~OutOfRangeCount() { innermostCount = outer_; }

void OutOfRangeCount::note() {
    for (OutOfRangeCount* c = innermostCount; c; c = c->outer_) ++c->count_;
}

}  // namespace morvane
