/*
 * Builds, merges and compares named lists. Merging starts from a copy of the left list and appends
 * entries whose canonical text is not there yet, so the left order survives. Comparing goes
 * through the shared text helpers instead of plain string equality.
 */
#include "syncdoc/shared_blocklist.h"

#include "syncdoc/syncdoc_support.h"

#include <unordered_set>

namespace morvane {

bool SharedBlocklist::MacApp::operator==(const MacApp& o) const {
    return syncdoc::sameText(name, o.name) && syncdoc::sameText(bundleID, o.bundleID);
}

SharedBlocklist::SharedBlocklist() : id(Uuid::random()) {}

const Uuid& SharedBlocklist::mainID() {
    static const Uuid id = *Uuid::parse("7A3B0000-0000-4000-8000-000000000001");
    return id;
}

SharedBlocklist SharedBlocklist::main() {
    // NoId skips the random id that the default constructor would draw, since the fixed one
    // replaces it.
    SharedBlocklist list{NoId{}};
    list.id = mainID();
    list.name = "Distracting";
    list.symbol = "flame";
    return list;
}

namespace {

void appendNew(std::vector<std::string>& into, const std::vector<std::string>& from) {
    std::unordered_set<std::string> seen;
    seen.reserve(into.size() + from.size());
    for (const auto& s : into)
        seen.insert(syncdoc::canonicalText(s));
    // insert() reports whether the text was new, so repeats inside `from` go too: [a] with [b, b,
    // a] gives [a, b].
    for (const auto& s : from)
        if (seen.insert(syncdoc::canonicalText(s)).second) into.push_back(s);
}

}  // namespace

SharedBlocklist SharedBlocklist::joined(const SharedBlocklist& other) const {
    SharedBlocklist out = *this;
    appendNew(out.sites, other.sites);
    appendNew(out.services, other.services);
    std::unordered_set<std::string> seen;
    for (const auto& app : out.macApps)
        seen.insert(syncdoc::canonicalText(app.bundleID));
    // Only the bundle id decides; a known application under another name keeps this list's name.
    for (const auto& app : other.macApps)
        if (seen.insert(syncdoc::canonicalText(app.bundleID)).second) out.macApps.push_back(app);
    return out;
}

bool SharedBlocklist::operator==(const SharedBlocklist& o) const {
    return id == o.id && syncdoc::sameText(name, o.name) && syncdoc::sameText(symbol, o.symbol) &&
           syncdoc::sameTexts(sites, o.sites) && syncdoc::sameTexts(services, o.services) && macApps == o.macApps;
}

}  // namespace morvane
