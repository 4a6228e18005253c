#pragma once

#include "platform/date.h"

#include <memory>
#include <string>
#include <string_view>

namespace morvane {

// A date told relative to another in the user's language: "in 2 hr.", "in 3 days", "1 wk. ago". The unit
// is the largest calendar unit in which the two dates differ by at least one (years, months, weeks, days,
// hours, minutes, then seconds), counted whole and towards zero; equal dates read "in 0 sec.". Built on
// ICU; keep one and reuse it, since making one loads the locale's data.
class RelativeDateTimeFormat {
public:
    enum class Style { full, abbreviated };

    // Empty locale or zone: the current default, taken now.
    explicit RelativeDateTimeFormat(Style style = Style::abbreviated, std::string_view locale = "",
                                    std::string_view zoneId = "");
    RelativeDateTimeFormat(const RelativeDateTimeFormat&) = delete;
    RelativeDateTimeFormat& operator=(const RelativeDateTimeFormat&) = delete;
    ~RelativeDateTimeFormat();

    std::string format(Date date, Date relativeTo) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvane
