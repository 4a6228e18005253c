/*
 * Stamps each part of the document with a date and a device, and lets those stamps settle whose
 * copy survives when two documents meet. The setters replace a part and its stamp together; merge
 * and join compare stamps part by part, and only join can combine two sets of rules. Device names
 * are compared in canonical form, in equality and ordering alike.
 */
#include "syncdoc/sync_document.h"

#include "syncdoc/syncdoc_support.h"

namespace morvane {

using Stamp = SyncDocument::Stamp;

// ---- Stamp

const Stamp& Stamp::never() {
    static const Stamp stamp(Date::distantPast(), "");
    return stamp;
}

bool Stamp::operator==(const Stamp& o) const { return date == o.date && syncdoc::sameText(device, o.device); }

// Equal dates fall back to the device, so between (100, "a") and (100, "b") both sides settle on
// "b".
std::strong_ordering Stamp::operator<=>(const Stamp& o) const {
    if (date < o.date) return std::strong_ordering::less;
    if (o.date < date) return std::strong_ordering::greater;
    int c = syncdoc::compareText(device, o.device);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// ---- Document

void SyncDocument::setSession(std::optional<SharedSession> session_, Date at, std::string device) {
    session = std::move(session_);
    sessionStamp = Stamp(at, std::move(device));
}

void SyncDocument::setRules(SharedRules rules_, Date at, std::string device) {
    rules = std::move(rules_);
    rulesStamp = Stamp(at, std::move(device));
}

bool SyncDocument::merge(const SyncDocument& other) {
    bool adopted = false;
    // The strict comparison makes a repeated merge change nothing: once adopted, the stamps are
    // equal.
    if (sessionStamp < other.sessionStamp) {
        session = other.session;
        sessionStamp = other.sessionStamp;
        adopted = true;
    }
    if (rulesStamp < other.rulesStamp) {
        rules = other.rules;
        rulesStamp = other.rulesStamp;
        adopted = true;
    }
    return adopted;
}

bool SyncDocument::join(const SyncDocument& other, Date at, const std::string& device) {
    const SyncDocument before = *this;
    if (sessionStamp < other.sessionStamp) {
        session = other.session;
        sessionStamp = other.sessionStamp;
    }
    if (other.rulesStamp == Stamp::never()) {
        // The other side never set rules: ours stay.
    } else if (rulesStamp == Stamp::never()) {
        rules = other.rules;
        rulesStamp = other.rulesStamp;
    } else if (!(rules == other.rules)) {
        // The other side's lists, names, schedule versions and lengths come first; ours add what is new.
        rules = other.rules.joined(rules);
        // The union may match neither input, so it gets its own stamp; merge elsewhere takes it
        // only over an older one.
        rulesStamp = Stamp(at, device);
    } else if (!(other.rulesStamp < rulesStamp)) {
        // With equal rules the later stamp is kept, so both sides can end on the same one.
        rulesStamp = other.rulesStamp;
    }
    return !(*this == before);
}

bool SyncDocument::operator==(const SyncDocument& o) const {
    return session == o.session && sessionStamp == o.sessionStamp && rules == o.rules && rulesStamp == o.rulesStamp;
}

// ---- JSON

bool SyncDocument::isValid() const {
    return (!session || session->isValid()) && syncdoc::validDate(sessionStamp.date) && rules.isValid() &&
           syncdoc::validDate(rulesStamp.date);
}

}  // namespace morvane
