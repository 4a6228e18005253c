#pragma once

// The one value every device of a user converges on: the running session and the rules, each stamped with
// when and on which device it was last set. The two parts are independent: a newer rules part never
// overwrites a newer session, and the reverse.

#include "platform/date.h"
#include "platform/json.h"
#include "syncdoc/shared_rules.h"
#include "syncdoc/shared_session.h"

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct SyncDocument {
    // When and where a part was last set. Ordered by date, then by device.
    struct Stamp {
        Date date;
        std::string device;

        Stamp() = default;
        Stamp(Date date_, std::string device_) : date(date_), device(std::move(device_)) {}

        // A part never set: the distant past and no device; older than any real stamp.
        static const Stamp& never();

        bool operator==(const Stamp& other) const;
        std::strong_ordering operator<=>(const Stamp& other) const;

        Json toJson() const;
        static std::optional<Stamp> fromJson(const Json& j);
    };

    std::optional<SharedSession> session;
    Stamp sessionStamp = Stamp::never();
    SharedRules rules;
    Stamp rulesStamp = Stamp::never();

    SyncDocument() = default;
    SyncDocument(std::optional<SharedSession> session_, Stamp sessionStamp_, SharedRules rules_, Stamp rulesStamp_)
        : session(std::move(session_)),
          sessionStamp(std::move(sessionStamp_)),
          rules(std::move(rules_)),
          rulesStamp(std::move(rulesStamp_)) {}

    // Set a part and its stamp as given, whatever the old stamp.
    void setSession(std::optional<SharedSession> session, Date at, std::string device);
    void setRules(SharedRules rules, Date at, std::string device);

    // Last writer wins per part: a strictly newer stamp of `other` brings its part. True when anything came.
    bool merge(const SyncDocument& other);
    // The first meeting with another device's document: the session as in merge; rules that both sides set
    // and that differ become their union, stamped with `at` and `device`. True when the document changed.
    bool join(const SyncDocument& other, Date at, const std::string& device);

    bool operator==(const SyncDocument& other) const;

    // What the decoder accepts: dates within the platform's span, valid durations and minutes of the day.
    bool isValid() const;
    // Always writes; a number that is not finite is written as null.
    Json toJson() const;
    // Nothing when the document would not decode again (a number not finite or out of range), so that a
    // document is never stored or sent in a form that no device can read.
    std::optional<Json> encoded() const;
    std::optional<std::string> encodedText() const;
    // Strict: a missing required key or a value of the wrong type anywhere fails the whole document.
    static std::optional<SyncDocument> fromJson(const Json& j);
    static std::optional<SyncDocument> decode(std::string_view text);
};

}  // namespace morvane
