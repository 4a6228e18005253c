// What the engine keeps in the preferences and how a launch reads it back, also from a damaged file: the
// five stored settings, the emergency pass and the record of the running block, with its copy.

#include "schedule/engine/schedule_service.h"

#include "model/pomodoro_settings.h"
#include "model/stored_value.h"
#include "platform/atomic_file.h"
#include "platform/kept_record.h"
#include "platform/json.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/preferences.h"

#include <algorithm>
#include <tuple>

namespace morvane {

namespace {

using Keys = ScheduleService::Keys;

// The texts the preferences reader kept aside for a damaged value of `key` ("<key>_unreadable",
// "<key>_unreadable_2" ...), newest name last.
std::vector<Bytes> keptAside(const Preferences& prefs, const std::string& key) {
    std::vector<Bytes> out;
    const std::string prefix = unreadableKey(key);
    for (const auto& k : prefs.keys())
        if (k == prefix || (k.starts_with(prefix + "_") && k.size() > prefix.size() + 1))
            if (auto data = prefs.data(k)) out.push_back(std::move(*data));
    return out;
}

// A value kept aside as text that still reads whole as JSON ("true" cut from a mangled line, say).
std::optional<Json> wholeAside(const Preferences& prefs, const std::string& key) {
    for (const auto& text : keptAside(prefs, key))
        if (auto j = parseJson(text)) return j;
    return std::nullopt;
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A stored mission list, mission by mission: from the value, or from the text the reader kept aside when
// the file was damaged inside it (the missions before the damage).
std::vector<ScheduleEntry> readList(const Preferences& prefs, const std::string& key, bool lostWithOthers, const char* what,
                                    ScheduleService::Stored& out) {
    if (prefs.contains(key)) {
        auto stored = readStoredList<ScheduleEntry>(prefs, key);
        if (!stored.complete) {
            out.keepAside.push_back(key);
            if (!stored.isArray) out.losses.push_back(std::string("its ") + what);
            else out.losses.push_back(std::to_string(stored.unreadable) + " of its " + what + " (" +
                                      counted(stored.items.size(), "was", "were") + " read back)");
        }
        return std::move(stored.items);
    }
    for (const auto& text : keptAside(prefs, key)) {
        auto data = dataFromDamagedText(text);
        if (!data) continue;
        auto stored = decodeStoredList<ScheduleEntry>(*data);
        if (!stored.isArray) continue;
        out.losses.push_back(std::string("its ") + what + " after the damage (" +
                             counted(stored.items.size(), "before it was", "before it were") + " read back)");
        return std::move(stored.items);
    }
    if (lostWithOthers) out.losses.push_back(std::string("its ") + what);
    return {};
}

// What a record cut short still says: its mission's id and its end at least (the members are stored in
// the order end, hard, id, mission, start, zone); the rest is filled in as for an older record, and a lost
// zone is the one in force (it matters only to a block the hard routine does not hold).
std::optional<ScheduleService::StartedBlock> partialRecord(const Bytes& data) {
    const auto members = readObjectMembers(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    ScheduleService::StartedBlock block;
    auto id = members.find("id");
    auto end = members.find("end");
    if (id == members.end() || end == members.end() || !decodeValue(id->second, block.id) || !decodeValue(end->second, block.end) ||
        !block.end.isFinite())
        return std::nullopt;
    // A start lost, unreadable or after the end is taken as the end.
    if (auto start = members.find("start");
        start == members.end() || !decodeValue(start->second, block.start) || !block.start.isFinite() || block.end < block.start)
        block.start = block.end;
    if (auto hard = members.find("hard"); hard != members.end() && hard->second.is_boolean()) block.hard = hard->second.get<bool>();
    else block.olderRecord = true;
    if (auto mission = members.find("mission"); mission != members.end())
        if (auto m = ScheduleEntry::fromJson(mission->second); m && m->id == block.id) block.mission = std::move(*m);
    auto zone = members.find("zone");
    block.zone = zone != members.end() && zone->second.is_string() ? zone->second.get<std::string>() : Calendar::defaultTimeZoneId();
    if (block.zone.empty()) block.zone = Calendar::defaultTimeZoneId();
    return block;
}

}  // namespace

std::optional<ScheduleService::StartedBlock> ScheduleService::StartedBlock::decode(const Bytes& data) {
    auto json = parseJson(data);
    if (!json || !json->is_object()) return std::nullopt;
    StartedBlock block;
    JsonReader r(*json, DecodeRule::strict);
    r("id", block.id)("end", block.end)("zone", block.zone);
    if (!r.ok() || !block.end.isFinite() || block.zone.empty()) return std::nullopt;
    // What an older record does not hold is left for Stored::read to fill in (a start equal to the end).
    block.start = block.end;
    if (auto start = json->find("start"); start != json->end() && !decodeValue(*start, block.start)) return std::nullopt;
    if (!block.start.isFinite() || block.end < block.start) return std::nullopt;
    if (auto hard = json->find("hard"); hard != json->end() && hard->is_boolean()) block.hard = hard->get<bool>();
    else block.olderRecord = true;
    if (auto mission = json->find("mission"); mission != json->end()) {
        block.mission = ScheduleEntry::fromJson(*mission);
        if (!block.mission || block.mission->id != block.id) return std::nullopt;
    }
    if (auto lane = json->find("lane"); lane != json->end()) block.lane = FocusTaskContext::fromJson(*lane);
    return block;
}

std::optional<ScheduleService::StartedBlock> ScheduleService::StartedBlock::load(const Preferences& prefs) {
    auto data = prefs.data(Keys::startedBlock);
    return data ? decode(*data) : std::nullopt;
}

Bytes ScheduleService::StartedBlock::encode() const {
    JsonWriter w;
    w("id", id)("start", start)("end", end)("zone", zone)("hard", hard);
    Json j = w.done();
    if (mission) j["mission"] = mission->toJson();
    if (lane) j["lane"] = lane->toJson();
    return dumpJsonBytes(j);
}

void ScheduleService::StartedBlock::store(Preferences& prefs) const { prefs.set(Keys::startedBlock, encode()); }

namespace {
// The places of the record, for reading: the engine keeps its own (with what is still to be written).
KeptRecord blockRecord() { return KeptRecord(Keys::startedBlock, ScheduleService::StartedBlock::fileName); }

// How strictly a mission as it started protects: a lane keeps everything else out, soft lists only what
// they name.
std::pair<int, std::size_t> strictness(const ScheduleEntry& mission) {
    return {mission.protectionMode == ScheduleProtectionMode::vesk ? 1 : 0,
            mission.softBlockedApps.size() + mission.softBlockedSites.size()};
}
}  // namespace

std::filesystem::path ScheduleService::StartedBlock::copyFile() { return blockRecord().copyFile(); }

std::optional<ScheduleService::StartedBlock> ScheduleService::StartedBlock::loadCopy() {
    auto file = readWholeFile(copyFile(), KeptRecord::largestFile);
    return file.ok() ? decode(bytesOf(file.text)) : std::nullopt;
}

std::vector<ScheduleService::StartedBlock> ScheduleService::StartedBlock::loadFiles() {
    std::vector<StartedBlock> out;
    for (const auto& data : blockRecord().readFiles())
        if (auto block = decode(data)) out.push_back(std::move(*block));
    return out;
}

void ScheduleService::StartedBlock::removeCopies() {
    std::error_code ec;
    auto record = blockRecord();
    std::filesystem::remove(record.copyFile(), ec);
    std::filesystem::remove(record.stateFile(), ec);
}

std::optional<ScheduleService::StartedBlock> ScheduleService::StartedBlock::stricter(const std::optional<StartedBlock>& a,
                                                                                     const std::optional<StartedBlock>& b,
                                                                                     Date now) {
    if (!a || !b) return a ? a : b;
    if (a->id == b->id) {
        StartedBlock out = a->end >= b->end ? *a : *b;
        const StartedBlock& other = a->end >= b->end ? *b : *a;
        out.hard = a->hard || b->hard;
        out.olderRecord = a->olderRecord && b->olderRecord;
        out.start = std::min(a->start, b->start);
        out.end = std::max(a->end, b->end);
        if (!out.mission || (other.mission && strictness(*other.mission) > strictness(*out.mission)))
            out.mission = other.mission;
        if (!out.lane) out.lane = other.lane;
        return out;
    }
    auto rank = [now](const StartedBlock& block) { return std::tuple(now < block.end, block.hard, block.end); };
    return rank(*b) > rank(*a) ? b : a;
}

ScheduleService::Stored ScheduleService::Stored::read(const Preferences& prefs, Date now) {
    Stored out;
    // The five are written together: in a file the reader could not read whole, one missing beside the
    // others was lost (after a cut, say), not never written.
    const char* five[] = {Keys::entries, Keys::simpleEntries, Keys::enabled, Keys::plannerMode, Keys::hardRoutine};
    const bool lostWithOthers = prefs.damagedFileProblem().has_value() &&
                                std::any_of(std::begin(five), std::end(five), [&](const char* k) { return prefs.contains(k); });
    // Asked of a setting that did not read as its type: there but unreadable, kept aside by the reader, or
    // missing beside the others in a damaged file.
    auto lost = [&](const char* key) { return prefs.contains(key) || !keptAside(prefs, key).empty() || lostWithOthers; };
    auto boolean = [&](const char* key) -> std::optional<bool> {
        if (auto b = prefs.boolean(key)) return b;
        if (prefs.contains(key)) {
            out.keepAside.push_back(key);
            return std::nullopt;
        }
        if (auto j = wholeAside(prefs, key); j && j->is_boolean()) return j->get<bool>();
        return std::nullopt;
    };

    out.entries = readList(prefs, Keys::entries, lostWithOthers, "calendar missions", out);
    out.simpleEntries = readList(prefs, Keys::simpleEntries, lostWithOthers, "simple planner's focus blocks", out);

    // The running block's record: the strictest of the settings' (when it reads whole there) and its copies;
    // without either, what the settings' damaged text still says of it.
    bool recordDamaged = false;
    std::optional<StartedBlock> inSettings, partial;
    if (auto data = prefs.data(Keys::startedBlock)) {
        inSettings = StartedBlock::decode(*data);
        recordDamaged = !inSettings;
    } else {
        for (const auto& text : keptAside(prefs, Keys::startedBlock)) {
            auto inText = dataFromDamagedText(text);
            if (inText && (inSettings = StartedBlock::decode(*inText))) break;
            recordDamaged = true;
            if (inText && !partial) partial = partialRecord(*inText);
        }
    }
    std::optional<StartedBlock> inFiles;
    for (const auto& copy : StartedBlock::loadFiles()) inFiles = StartedBlock::stricter(inFiles, copy, now);
    out.startedBlock = StartedBlock::stricter(inSettings, inFiles, now);
    if (!inSettings) {
        if (inFiles) {
            if (recordDamaged || lostWithOthers) out.losses.push_back("the record of its running mission (read back from its copy)");
        } else if (partial) {
            out.startedBlock = std::move(partial);
            out.losses.push_back("part of the record of its running mission (the rest was read back)");
        } else if (recordDamaged) {
            out.losses.push_back("the record of its running mission");
        }
    }
    // The engine stores true here when it starts a block and false whenever none runs: true left behind
    // means the application ended during a block.
    const bool endedInBlock = prefs.boolean(Keys::autoStarted).value_or(false);

    if (auto mode = prefs.string(Keys::plannerMode); mode && fromRaw<ScheduleOperatingMode>(std::string_view(*mode))) {
        out.operatingMode = *fromRaw<ScheduleOperatingMode>(std::string_view(*mode));
    } else if (!prefs.contains(Keys::plannerMode) && lost(Keys::plannerMode)) {
        // The running block's mission tells which planner was in force.
        auto has = [&](const std::vector<ScheduleEntry>& l) {
            return out.startedBlock && std::any_of(l.begin(), l.end(), [&](auto& e) { return e.id == out.startedBlock->id; });
        };
        if (has(out.simpleEntries) && !has(out.entries)) out.operatingMode = ScheduleOperatingMode::simple;
        out.losses.push_back(std::string("its planner mode (taken as ") + (out.operatingMode == ScheduleOperatingMode::simple ? "Simple" : "Calendar") + ")");
    }

    if (auto enabled = boolean(Keys::enabled)) {
        out.isEnabled = *enabled;
    } else if (lost(Keys::enabled)) {
        out.isEnabled = out.startedBlock.has_value() || endedInBlock;
        out.losses.push_back(out.isEnabled ? "its on/off switch (taken as on: a mission was running)"
                                           : "its on/off switch (taken as off)");
    }

    if (auto hard = boolean(Keys::hardRoutine)) {
        out.hardRoutineEnabled = *hard;
    } else if (lost(Keys::hardRoutine)) {
        // Lost while a block ran: the block keeps the promise it was started under, and when that is not
        // known, the stricter one.
        if (out.startedBlock) out.hardRoutineEnabled = out.startedBlock->hard;
        else out.hardRoutineEnabled = endedInBlock || PomodoroSettings::load().isHardcore;
        out.losses.push_back(out.hardRoutineEnabled ? std::string("the Hard calendar switch (taken as on") +
                                                          (out.startedBlock || endedInBlock ? ": a mission was running)" : ")")
                                                    : std::string("the Hard calendar switch (taken as off)"));
    } else {
        // The switch that came before this key was the Pomodoro settings' hardcore flag; the value found is
        // written under the key by the first save only.
        out.hardRoutineEnabled = PomodoroSettings::load().isHardcore;
    }

    if (prefs.contains(Keys::passUntil)) {
        if (auto seconds = prefs.number(Keys::passUntil)) {
            if (*seconds > 0) out.passUntil = Date::fromUnix(*seconds);
        } else {
            out.losses.push_back("its emergency pass (no pass holds)");
        }
    } else if (!keptAside(prefs, Keys::passUntil).empty()) {
        out.losses.push_back("its emergency pass (no pass holds)");
    }

    // A record of an older version: its mission from the plan, its hardness from the switch, its start from
    // the mission's length.
    if (auto& b = out.startedBlock) {
        if (!b->mission)
            for (const auto* list : {&out.entries, &out.simpleEntries})
                for (const auto& e : *list)
                    if (e.id == b->id && !b->mission) b->mission = e;
        if (b->start == b->end && b->mission) b->start = b->end - 60.0 * (b->mission->endMinutes - b->mission->startMinutes);
        if (b->olderRecord) b->hard = out.hardRoutineEnabled;
    }
    return out;
}

}  // namespace morvane
