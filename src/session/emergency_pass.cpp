/*
 * Encodes and decodes the emergency pass's record, and settles at launch what the stored traces of
 * a pass still mean. The reading folds each trace into one result: a shared step moves the used
 * date forward and collects notices, while the record's places are also gathered for a second
 * check. That check runs last and grants a release only when the gathered copies agree. Doubt
 * therefore pulls two ways: it marks the week as used, and it drops the release.
 */
#include "session/emergency_pass.h"

#include "model/stored_value.h"
#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/kept_record.h"
#include "platform/preferences.h"
#include "session/timer_service.h"
#include "syncdoc/kept_sync_document.h"
#include "syncdoc/sync_document.h"

#include <algorithm>

namespace morvane {

Bytes EmergencyPass::encode() const {
    Json j = Json::object();
    if (usedAt) j["usedAt"] = encodeValue(*usedAt);
    if (release) {
        JsonWriter w;
        w("block", release->block)("start", release->start)("until", release->until)("spentAt", release->spentAt);
        j["release"] = w.done();
    }
    return dumpJsonBytes(j);
}

// Absent fields are allowed, so an empty object decodes to a pass with neither date nor release. A
// field that is present but malformed or not finite rejects the whole record, so no caller gets
// half of one.
std::optional<EmergencyPass> EmergencyPass::decode(const Bytes& data) {
    auto json = parseJson(data);
    if (!json || !json->is_object()) return std::nullopt;
    EmergencyPass pass;
    if (auto used = json->find("usedAt"); used != json->end()) {
        Date at;
        if (!decodeValue(*used, at) || !at.isFinite()) return std::nullopt;
        pass.usedAt = at;
    }
    if (auto release = json->find("release"); release != json->end()) {
        Release r;
        JsonReader reader(*release, DecodeRule::strict);
        reader("block", r.block)("start", r.start)("until", r.until)("spentAt", r.spentAt);
        if (!reader.ok() || !r.start.isFinite() || !r.until.isFinite() || !r.spentAt.isFinite()) return std::nullopt;
        pass.release = r;
    }
    return pass;
}

EmergencyPass::Reading EmergencyPass::read(const Preferences& prefs, Date now) {
    Reading out;
    auto used = [&](Date at, const char* why = nullptr) {
        if (!at.isFinite() || now < at) {
            at = now;  // the week it counts for is this one, whenever the next launch comes
            if (!why) why = "the emergency pass's date (ahead of the clock: counted as used this week)";
        }
        // The latest date wins whatever order the sources come in: Monday from one and Wednesday
        // from another give Wednesday. A notice is added once, however many sources raise it.
        if (!out.usedAt || *out.usedAt < at) out.usedAt = at;
        if (why && std::ranges::find(out.losses, why) == out.losses.end()) out.losses.push_back(why);
    };
    const char* unreadableDate = "the emergency pass's date (counted as used this week)";

    // The timer's saved date.
    const std::string timerKey = TimerService::Keys::emergencyPassUsedAt;
    if (prefs.contains(timerKey)) {
        auto seconds = prefs.number(timerKey);
        if (seconds && std::isfinite(*seconds)) used(Date::fromUnix(*seconds));
        else used(now, unreadableDate);
    } else if (prefs.contains(unreadableKey(timerKey))) {
        used(now, unreadableDate);
    }

    // The pass's own record, place by place. A release must be named by every place this process writes (the
    // settings' key, the copy, its state folder's copy): one missing or unreadable names none. The real home's
    // copy, read by a launch under another home, speaks only of the week.
    std::vector<EmergencyPass> places;
    bool everyPlace = true;
    auto place = [&](std::optional<Bytes> data, bool written) {
        auto pass = data ? decode(*data) : std::nullopt;
        if (!pass) {
            // Only a place this process writes can veto the release; a bad copy elsewhere still
            // marks the week as used through the call below.
            everyPlace = everyPlace && !written;
            if (data) used(now, "the emergency pass's record (counted as used this week)");
            return;
        }
        if (pass->usedAt) used(*pass->usedAt);
        // The release's own date counts too, so a record that names a release without a used date
        // still uses up the week.
        if (pass->release) used(pass->release->spentAt);
        if (written) places.push_back(std::move(*pass));
    };
    // A key that is there but gives no data goes in as empty bytes rather than as nothing, so it
    // is reported as a loss and not treated as absent.
    if (prefs.contains(key)) place(prefs.data(key).value_or(Bytes{}), true);
    else if (prefs.contains(unreadableKey(key))) place(Bytes{}, true);
    else everyPlace = false;
    const KeptRecord record(key, fileName);
    for (const auto& file : record.filesToRead()) {
        const bool written = file == record.copyFile() || file == record.stateFile();
        auto read = readWholeFile(file, KeptRecord::largestFile);
        // An unreadable file counts against the week; any other failed read only rules out the
        // release, when the file is one this process writes.
        if (read.ok()) place(bytesOf(read.text), written);
        else if (read.status == FileRead::Status::unreadable) place(Bytes{}, written);
        else everyPlace = everyPlace && !written;
    }

    // The shared document's rules: a pass spent on another device, or here before this record was kept.
    if (auto document = KeptSyncDocument::load(); document && document->rules.emergencyPassUsedAt)
        used(*document->rules.emergencyPassUsedAt);

    // From here on only the release is at stake: each early return still carries the date and
    // notices gathered above.
    if (!everyPlace || places.empty() || !places.front().release) return out;
    Release release = *places.front().release;
    for (const auto& p : places) {
        // The end is left out of the comparison because copies may differ there: ends of 11:00 and
        // 10:30 give 10:30.
        if (!p.release || p.release->block != release.block || p.release->start != release.start ||
            p.release->spentAt != release.spentAt)
            return out;
        release.until = std::min(release.until, p.release->until);
    }
    // The start is included and the end is not: for 9:00 to 10:00, a pass spent at 9:00 fits and
    // one at 10:00 does not. A clock now behind the spending date gives no release.
    const bool spentWithin = release.start <= release.spentAt && release.spentAt < release.until && !(now < release.spentAt);
    if (spentWithin && release.until - release.start <= longestRelease && now < release.until) out.release = release;
    return out;
}

}  // namespace morvane
