#pragma once

// Shared helpers of the filter tests: fixture bytes and readable printing of results.

#include "fakes/test_world.h"
#include "platform/bytes.h"
#include "protection/filter/filter_engine.h"
#include "protection/filter/flow_sniffer.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace morvane {

inline void PrintTo(const FlowSniffer::Result& r, std::ostream* os) {
    switch (r.kind()) {
        case FlowSniffer::Result::Kind::host: *os << "host(\"" << r.hostName() << "\")"; break;
        case FlowSniffer::Result::Kind::needMore: *os << "needMore"; break;
        case FlowSniffer::Result::Kind::none: *os << "none"; break;
        case FlowSniffer::Result::Kind::unreadable: *os << "unreadable"; break;
    }
}

inline void PrintTo(const FilterVerdict& v, std::ostream* os) {
    switch (v.kind) {
        case FilterVerdict::Kind::allow: *os << "allow"; break;
        case FilterVerdict::Kind::watch: *os << "watch(\"" << v.domain << "\")"; break;
        case FilterVerdict::Kind::block: *os << "block(" << toRaw(v.reason) << ", \"" << v.domain << "\")"; break;
    }
}

}  // namespace morvane

namespace morvane::test {

// The bytes of a file under tests/protection/filter/fixtures/, or nothing when it cannot be read.
inline std::optional<Bytes> filterFixture(const std::string& name) {
    std::ifstream in(fixturePath("protection/filter/fixtures/" + name), std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace morvane::test
