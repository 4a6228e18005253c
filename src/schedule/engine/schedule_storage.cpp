// What the engine keeps in the preferences and how a launch reads it back, also from a damaged file: the
// five stored settings, the emergency pass's release and the records of the running block, joined.

#include "schedule/engine/schedule_service.h"

#include "model/pomodoro_settings.h"
#include "model/stored_value.h"
#include "platform/atomic_file.h"
#include "platform/kept_record.h"
#include "platform/json.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "session/emergency_pass.h"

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

namespace {
std::optional<ScheduleService::StartedBlock> decodeRecord(const Json& json) {
    using StartedBlock = ScheduleService::StartedBlock;
    if (!json.is_object()) return std::nullopt;
    StartedBlock block;
    JsonReader r(json, DecodeRule::strict);
    r("id", block.id)("end", block.end)("zone", block.zone);
    if (!r.ok() || !block.end.isFinite() || block.zone.empty()) return std::nullopt;
    // What an older record does not hold is left for Stored::read to fill in (a start equal to the end).
    block.start = block.end;
    if (auto start = json.find("start"); start != json.end() && !decodeValue(*start, block.start)) return std::nullopt;
    if (!block.start.isFinite() || block.end < block.start) return std::nullopt;
    if (auto hard = json.find("hard"); hard != json.end() && hard->is_boolean()) block.hard = hard->get<bool>();
    else block.olderRecord = true;
    if (auto mission = json.find("mission"); mission != json.end()) {
        block.mission = ScheduleEntry::fromJson(*mission);
        if (!block.mission || block.mission->id != block.id) return std::nullopt;
    }
    if (auto lane = json.find("lane"); lane != json.end()) block.lane = FocusTaskContext::fromJson(*lane);
    if (auto cut = json.find("cut"); cut != json.end()) {
        TimerService::RhythmCut c;
        JsonReader lengths(*cut, DecodeRule::strict);
        lengths("focus", c.focus)("shortBreak", c.shortBreak)("longBreak", c.longBreak)("longBreakEvery", c.longBreakEvery);
        // One that cannot be a cut is none: the other records', or the settings', stand for it.
        auto phase = [](std::int64_t seconds) { return seconds >= TimerService::kShortestPhaseSeconds && seconds <= TimerService::kLongestPhaseSeconds; };
        if (lengths.ok() && phase(c.focus) && phase(c.shortBreak) && phase(c.longBreak) && c.longBreakEvery >= 1 && c.longBreakEvery <= 1'000'000'000'000)
            block.cut = c;
    }
    return block;
}

Json recordJson(const ScheduleService::StartedBlock& block) {
    JsonWriter w;
    w("id", block.id)("start", block.start)("end", block.end)("zone", block.zone)("hard", block.hard);
    Json j = w.done();
    if (block.mission) j["mission"] = block.mission->toJson();
    if (block.lane) j["lane"] = block.lane->toJson();
    if (const auto& c = block.cut)
        j["cut"] = JsonWriter()("focus", c->focus)("shortBreak", c->shortBreak)("longBreak", c->longBreak)("longBreakEvery", c->longBreakEvery).done();
    return j;
}
}  // namespace

std::optional<std::vector<ScheduleService::StartedBlock>> ScheduleService::StartedBlock::decodeList(const Bytes& data) {
    auto json = parseJson(data);
    if (!json) return std::nullopt;
    std::vector<StartedBlock> out;
    if (json->is_array() && !json->empty()) {
        for (const auto& item : *json) {
            auto block = decodeRecord(item);
            if (!block) return std::nullopt;
            out.push_back(std::move(*block));
        }
        return out;
    }
    auto block = decodeRecord(*json);
    if (!block) return std::nullopt;
    out.push_back(std::move(*block));
    return out;
}

Bytes ScheduleService::StartedBlock::encodeList(const std::vector<StartedBlock>& blocks) {
    if (blocks.size() == 1) return blocks.front().encode();
    Json all = Json::array();
    for (const auto& block : blocks) all.push_back(recordJson(block));
    return dumpJsonBytes(all);
}

std::optional<ScheduleService::StartedBlock> ScheduleService::StartedBlock::decode(const Bytes& data) {
    auto all = decodeList(data);
    if (!all) return std::nullopt;
    return std::move(all->front());
}

std::optional<ScheduleService::StartedBlock> ScheduleService::StartedBlock::load(const Preferences& prefs) {
    auto data = prefs.data(Keys::startedBlock);
    return data ? decode(*data) : std::nullopt;
}

Bytes ScheduleService::StartedBlock::encode() const { return dumpJsonBytes(recordJson(*this)); }

void ScheduleService::StartedBlock::store(Preferences& prefs) const { prefs.set(Keys::startedBlock, encode()); }

namespace {
// The places of the record, for reading: the engine keeps its own (with what is still to be written).
KeptRecord blockRecord() { return KeptRecord(Keys::startedBlock, ScheduleService::StartedBlock::fileName); }

// A lane that allows nothing a soft list names.
void allowNothingListed(FocusTaskContext& lane, const ScheduleEntry& soft) {
    lane.allowNothingListed(soft.softBlockedApps, soft.softBlockedSites);
}

// Everything either list names, each entry blocked when either blocks it.
template <class Item, class KeyOf>
void listBoth(std::vector<Item>& into, const std::vector<Item>& other, KeyOf keyOf) {
    for (const auto& item : other) {
        auto same = std::ranges::find_if(into, [&](const Item& i) { return keyOf(i) == keyOf(item); });
        if (same == into.end()) into.push_back(item);
        else same->isBlocked = same->isBlocked || item.isBlocked;
    }
}
}  // namespace

void ScheduleService::StartedBlock::joinProtection(ScheduleEntry& mission, std::optional<FocusTaskContext>& lane,
                                                   const ScheduleEntry& other, const std::optional<FocusTaskContext>& otherLane) {
    const bool softHere = mission.protectionMode == ScheduleProtectionMode::soft;
    const bool softThere = other.protectionMode == ScheduleProtectionMode::soft;
    lane = FocusTaskContext::joined(lane, otherLane);
    if (lane && softHere) allowNothingListed(*lane, mission);
    if (lane && softThere) allowNothingListed(*lane, other);
    if (!softThere) mission.protectionMode = ScheduleProtectionMode::vesk;
    listBoth(mission.softBlockedApps, other.softBlockedApps, [](const BlockedApp& a) { return a.bundleID; });
    listBoth(mission.softBlockedSites, other.softBlockedSites, [](const BlockedSite& s) { return s.cleanDomain(); });
    if (other.rhythm == ScheduleRhythm::continuous) mission.rhythm = ScheduleRhythm::continuous;
    mission.startMinutes = std::min(mission.startMinutes, other.startMinutes);
    mission.endMinutes = std::max(mission.endMinutes, other.endMinutes);
    mission.showFloatingProgress = mission.showFloatingProgress || other.showFloatingProgress;
}

std::optional<TimerService::RhythmCut> ScheduleService::StartedBlock::joinCut(const std::optional<TimerService::RhythmCut>& a,
                                                                             const std::optional<TimerService::RhythmCut>& b) {
    if (!a || !b) return a ? a : b;
    return TimerService::RhythmCut{.focus = std::max(a->focus, b->focus), .shortBreak = std::min(a->shortBreak, b->shortBreak),
                                   .longBreak = std::min(a->longBreak, b->longBreak),
                                   .longBreakEvery = std::max(a->longBreakEvery, b->longBreakEvery)};
}

double ScheduleService::StartedBlock::longestLength() const {
    if (!mission) return 25 * 3600;
    const double length = 60.0 * (mission->endMinutes - mission->startMinutes);
    if (!(Date::distantPast() < start && start < Date::distantFuture())) return length;
    // Longer by what the clock is put back during it, in the zone it started in.
    const Calendar zoned = Calendar::inTimeZone(zone);
    return length + std::max(0, zoned.utcOffset(start) - zoned.utcOffset(start + length));
}

ScheduleService::StartedBlock ScheduleService::StartedBlock::sane(Date now) const {
    StartedBlock out = *this;
    if (now < out.start) out.start = now;
    if (out.end < out.start) out.end = out.start;
    if (out.end - out.start > out.longestLength()) out.end = out.start + out.longestLength();
    return out;
}

ScheduleService::StartedBlock ScheduleService::StartedBlock::joined(const StartedBlock& a, const StartedBlock& b) {
    const bool laterB = a.end < b.end;
    StartedBlock out = laterB ? b : a;
    const StartedBlock& other = laterB ? a : b;
    out.hard = a.hard || b.hard;
    out.olderRecord = a.olderRecord && b.olderRecord;
    if (out.mission && other.mission) joinProtection(*out.mission, out.lane, *other.mission, other.lane);
    else if (!out.mission) out.mission = other.mission;
    if (!(out.mission && other.mission)) out.lane = FocusTaskContext::joined(out.lane, other.lane);
    out.cut = joinCut(a.cut, b.cut);
    // The earlier start and the later end; records that disagree by more than the block can last keep the
    // later end (a start further back is damage of the kind sane() mends).
    out.start = std::min(a.start, b.start);
    out.end = std::max(a.end, b.end);
    if (out.end - out.start > out.longestLength()) out.start = out.end - out.longestLength();
    return out;
}

std::vector<ScheduleService::StartedBlock> ScheduleService::StartedBlock::joinAll(const std::vector<StartedBlock>& records, Date now) {
    std::vector<StartedBlock> out;
    for (const auto& record : records) {
        StartedBlock block = record.sane(now);
        auto same = std::ranges::find_if(out, [&](const StartedBlock& b) { return b.id == block.id; });
        if (same == out.end()) out.push_back(std::move(block));
        else *same = joined(*same, block);
    }
    std::ranges::sort(out, [](const StartedBlock& a, const StartedBlock& b) {
        return std::tuple(a.start, a.end, a.id.toString()) < std::tuple(b.start, b.end, b.id.toString());
    });
    return out;
}

std::filesystem::path ScheduleService::StartedBlock::copyFile() { return blockRecord().copyFile(); }

std::optional<ScheduleService::StartedBlock> ScheduleService::StartedBlock::loadCopy() {
    auto file = readWholeFile(copyFile(), KeptRecord::largestFile);
    return file.ok() ? decode(bytesOf(file.text)) : std::nullopt;
}

std::vector<ScheduleService::StartedBlock> ScheduleService::StartedBlock::loadFiles() {
    std::vector<StartedBlock> out;
    for (const auto& data : blockRecord().readFiles())
        if (auto blocks = decodeList(data)) out.insert(out.end(), blocks->begin(), blocks->end());
    return out;
}

void ScheduleService::StartedBlock::removeCopies() {
    std::error_code ec;
    auto record = blockRecord();
    std::filesystem::remove(record.copyFile(), ec);
    std::filesystem::remove(record.stateFile(), ec);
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

    // The running block's records: the settings' (when it reads whole there) and its copies, joined; without
    // any, what the settings' damaged text still says of it.
    bool recordDamaged = false;
    std::vector<StartedBlock> records;
    std::optional<StartedBlock> partial;
    if (auto data = prefs.data(Keys::startedBlock)) {
        auto all = StartedBlock::decodeList(*data);
        if (all) records = std::move(*all);
        recordDamaged = !all;
    } else {
        for (const auto& text : keptAside(prefs, Keys::startedBlock)) {
            auto inText = dataFromDamagedText(text);
            auto all = inText ? StartedBlock::decodeList(*inText) : std::nullopt;
            if (all) {
                records = std::move(*all);
                break;
            }
            recordDamaged = true;
            if (inText && !partial) partial = partialRecord(*inText);
        }
    }
    const bool inSettings = !records.empty();
    auto copies = StartedBlock::loadFiles();
    records.insert(records.end(), copies.begin(), copies.end());
    if (!inSettings) {
        if (!copies.empty()) {
            if (recordDamaged || lostWithOthers) out.losses.push_back("the record of its running mission (read back from its copy)");
        } else if (partial) {
            records.push_back(std::move(*partial));
            out.losses.push_back("part of the record of its running mission (the rest was read back)");
        } else if (recordDamaged) {
            out.losses.push_back("the record of its running mission");
        }
    }
    // A record of an older version: its mission from the plan, its start from the mission's length (its
    // hardness from the switch, below).
    for (auto& b : records) {
        if (!b.mission)
            for (const auto* list : {&out.entries, &out.simpleEntries})
                for (const auto& e : *list)
                    if (e.id == b.id && !b.mission) b.mission = e;
        if (b.start == b.end && b.mission) b.start = b.end - 60.0 * (b.mission->endMinutes - b.mission->startMinutes);
    }
    out.startedBlocks = StartedBlock::joinAll(records, now);
    const bool blockRecorded = !out.startedBlocks.empty();
    // The engine stores true here when it starts a block and false whenever none runs: true left behind
    // means the application ended during a block.
    const bool endedInBlock = prefs.boolean(Keys::autoStarted).value_or(false);

    if (auto mode = prefs.string(Keys::plannerMode); mode && fromRaw<ScheduleOperatingMode>(std::string_view(*mode))) {
        out.operatingMode = *fromRaw<ScheduleOperatingMode>(std::string_view(*mode));
    } else if (!prefs.contains(Keys::plannerMode) && lost(Keys::plannerMode)) {
        // The running block's mission tells which planner was in force.
        auto has = [&](const std::vector<ScheduleEntry>& l) {
            return std::ranges::any_of(out.startedBlocks, [&](const StartedBlock& b) {
                return std::ranges::any_of(l, [&](const ScheduleEntry& e) { return e.id == b.id; });
            });
        };
        if (has(out.simpleEntries) && !has(out.entries)) out.operatingMode = ScheduleOperatingMode::simple;
        out.losses.push_back(std::string("its planner mode (taken as ") + (out.operatingMode == ScheduleOperatingMode::simple ? "Simple" : "Calendar") + ")");
    }

    if (auto enabled = boolean(Keys::enabled)) {
        out.isEnabled = *enabled;
    } else if (lost(Keys::enabled)) {
        out.isEnabled = blockRecorded || endedInBlock;
        out.losses.push_back(out.isEnabled ? "its on/off switch (taken as on: a mission was running)"
                                           : "its on/off switch (taken as off)");
    }

    if (auto hard = boolean(Keys::hardRoutine)) {
        out.hardRoutineEnabled = *hard;
    } else if (lost(Keys::hardRoutine)) {
        // Lost while a block ran: the block keeps the promise it was started under, and when that is not
        // known, the stricter one.
        if (blockRecorded) out.hardRoutineEnabled = std::ranges::any_of(out.startedBlocks, &StartedBlock::hard);
        else out.hardRoutineEnabled = endedInBlock || PomodoroSettings::load().isHardcore;
        out.losses.push_back(out.hardRoutineEnabled ? std::string("the Hard calendar switch (taken as on") +
                                                          (blockRecorded || endedInBlock ? ": a mission was running)" : ")")
                                                    : std::string("the Hard calendar switch (taken as off)"));
    } else {
        // The switch that came before this key was the Pomodoro settings' hardcore flag; the value found is
        // written under the key by the first save only.
        out.hardRoutineEnabled = PomodoroSettings::load().isHardcore;
    }

    // A pass holds where its own record says it released a block, never from "vx_schedule_passUntil" alone.
    if (auto release = EmergencyPass::read(prefs, now).release) out.passUntil = release->until;

    for (auto& b : out.startedBlocks)
        if (b.olderRecord) b.hard = out.hardRoutineEnabled;
    return out;
}

}  // namespace morvane
