/*
 * Reads, edits and merges the rules that devices share. Access to sites and services goes through
 * the main list: a getter copies it out, and a setter changes a copy and hands it back to setMain.
 * Merging works by id, with this side winning wherever both hold the same schedule.
 */
#include "syncdoc/shared_rules.h"

#include "platform/calendar.h"
#include "syncdoc/syncdoc_support.h"

#include <unordered_set>

namespace morvane {

const SharedBlocklist* SharedRules::findMain() const {
    for (const auto& list : blocklists)
        if (list.isMain()) return &list;
    return nullptr;
}

SharedBlocklist SharedRules::main() const {
    if (auto* list = findMain()) return *list;
    return SharedBlocklist::main();
}

void SharedRules::setMain(SharedBlocklist list) {
    // findMain also takes the first match, so reading and replacing touch the same entry even if
    // the main id is repeated.
    for (auto& existing : blocklists) {
        if (existing.isMain()) {
            existing = std::move(list);
            return;
        }
    }
    blocklists.insert(blocklists.begin(), std::move(list));
}

std::vector<std::string> SharedRules::sites() const { return main().sites; }

void SharedRules::setSites(std::vector<std::string> sites_) {
    // main() returns a copy, so the edit counts only once setMain stores it.
    SharedBlocklist list = main();
    list.sites = std::move(sites_);
    setMain(std::move(list));
}

std::vector<std::string> SharedRules::services() const { return main().services; }

void SharedRules::setServices(std::vector<std::string> services_) {
    SharedBlocklist list = main();
    list.services = std::move(services_);
    setMain(std::move(list));
}

SharedBlocklist SharedRules::blocklist(const std::optional<Uuid>& id) const {
    if (id)
        for (const auto& list : blocklists)
            if (list.id == *id) return list;
    return main();
}

bool SharedRules::emergencyPassAvailable(Date at) const {
    if (!emergencyPassUsedAt) return true;
    // Weeks are compared, not elapsed days: a pass used on Sunday is available again on Monday.
    return !Calendar::current().isSameIsoWeek(*emergencyPassUsedAt, at);
}

SharedRules SharedRules::joined(const SharedRules& other) const {
    SharedRules out = *this;
    for (const auto& list : other.blocklists) {
        bool merged = false;
        // The search covers lists appended in earlier passes, so two lists in `other` with the
        // same new id end up as one.
        for (auto& mine : out.blocklists) {
            if (mine.id == list.id) {
                mine = mine.joined(list);
                merged = true;
                break;
            }
        }
        if (!merged) out.blocklists.push_back(list);
    }
    std::unordered_set<Uuid> known;
    for (const auto& s : schedules)
        known.insert(s.id);
    for (const auto& s : other.schedules)
        if (!known.contains(s.id)) out.schedules.push_back(s);
    // A missing date here gives way to any date there, so joining never hands back a pass that
    // either side has used.
    if (other.emergencyPassUsedAt &&
        (!out.emergencyPassUsedAt || *other.emergencyPassUsedAt > *out.emergencyPassUsedAt))
        out.emergencyPassUsedAt = other.emergencyPassUsedAt;
    return out;
}

bool SharedRules::operator==(const SharedRules& o) const {
    return blocklists == o.blocklists && schedules == o.schedules && pomodoro == o.pomodoro &&
           emergencyPassUsedAt == o.emergencyPassUsedAt;
}

bool SharedRules::isValid() const {
    if (!pomodoro.isValid()) return false;
    if (emergencyPassUsedAt && !syncdoc::validDate(*emergencyPassUsedAt)) return false;
    for (const auto& s : schedules)
        if (!s.isValid()) return false;
    return true;
}

}  // namespace morvane
