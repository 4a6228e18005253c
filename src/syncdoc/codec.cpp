// The JSON form of every record of the shared document, written once for two representations: the
// platform's JSON values (toJson / fromJson) and JSON text (SyncDocument::decode / encodedText), which is how
// the document is stored and travels.
//
// Reading is strict: a value of the wrong type under any known key fails the record and with it the whole
// document; unknown keys are ignored; numbers are range-checked (see syncdoc_support.h).

#include "syncdoc/json_text.h"
#include "syncdoc/sync_document.h"
#include "syncdoc/syncdoc_support.h"

namespace morvane {

namespace syncdoc {

namespace {

// ---- Reading single values; each answers false for a value of the wrong type.

template <class N>
bool read(N n, bool& out) {
    // The type of `out` picks the overload, so the C++ type of a record's field decides which JSON
    // type is accepted. On a mismatch `out` keeps what it held.
    if (!n.isBool()) return false;
    out = n.boolean();
    return true;
}

// No range check happens here: the record that owns the number makes it once its fields are in,
// through `isValid`.
template <class N>
bool read(N n, double& out) {
    if (!n.isNumber()) return false;
    out = n.number();
    return true;
}

template <class N>
bool read(N n, std::int64_t& out) {
    // The node tests and converts the number itself, so no double is cast to an integer here.
    return n.integer(out);
}

template <class N>
bool read(N n, std::string& out) {
    if (!n.isString()) return false;
    // `scratch` is a local buffer lent to the node, so the text is copied into an owned string
    // before the buffer goes out of scope.
    std::string scratch;
    out = std::string(n.string(scratch));
    return true;
}

template <class N>
bool read(N n, Uuid& out) {
    if (!n.isString()) return false;
    std::string scratch;
    // Text that is no UUID fails just as a number would: a `blocklistID` that is present but
    // malformed costs the record and does not read as absent.
    auto id = Uuid::parse(n.string(scratch));
    if (!id) return false;
    out = *id;
    return true;
}

template <class N>
bool read(N n, Date& out) {
    // A date travels as a bare number of seconds. Its range is not tested here; `stamp` and
    // `rules` run `validDate` on theirs afterwards.
    double seconds = 0;
    if (!read(n, seconds)) return false;
    out = Date(seconds);
    return true;
}

template <class N, RawEnum E>
bool read(N n, E& out) {
    if (!n.isString()) return false;
    std::string scratch;
    // An unknown raw text answers false and leaves `out` alone. `schedule` relies on that answer
    // to fall back to a default.
    auto e = fromRaw<E>(n.string(scratch));
    if (!e) return false;
    out = *e;
    return true;
}

template <class N, class T>
bool read(N n, std::vector<T>& out) {
    if (!n.isArray()) return false;
    // Items gather in a local vector and replace `out` only when every one was read. With
    // integers, [1, 2, "x"] answers false and `out` still holds its earlier items, not 1 and 2.
    std::vector<T> items;
    items.reserve(n.size());
    bool ok = n.forEach([&](N e) {
        T v{};
        if (!read(e, v)) return false;
        items.push_back(std::move(v));
        return true;
    });
    if (ok) out = std::move(items);
    return ok;
}

template <class N, class T>
bool read(N n, std::set<T>& out) {
    // Reads by way of a vector, so an array with duplicates is accepted and they collapse: [3, 1,
    // 3] becomes {1, 3}, and is written back as [1, 3].
    std::vector<T> items;
    if (!read(n, items)) return false;
    out = std::set<T>(items.begin(), items.end());
    return true;
}

// The fields of one object. A key that is absent or null counts as missing.
template <class N>
struct Fields {
    N object;
    // Once false it stays false, and the calls below then do nothing. A reader can therefore chain
    // its fields and test `ok` once at the end, before it uses any of them.
    bool ok;

    explicit Fields(N n) : object(n), ok(n.isObject()) {}

    // Does not look at `ok`, so readers that call it directly test `ok` first. Null is turned into
    // a node that does not exist, which makes {"title": null} read the same as {}.
    N present(std::string_view key) const {
        N v = object.find(key);
        return v.exists() && !v.isNull() ? v : N();
    }
    // Missing: the field keeps its default.
    template <class T>
    Fields& defaulted(std::string_view key, T& field) {
        if (!ok) return *this;
        // A present value of the wrong type is a failure, not a reason to use the default. The
        // default is whatever the caller's field held before the call.
        if (N v = present(key); v.exists()) ok = read(v, field);
        return *this;
    }
    // Missing: the record fails.
    template <class T>
    Fields& required(std::string_view key, T& field) {
        if (!ok) return *this;
        N v = present(key);
        // Null fails here too, since `present` has already turned it into a missing value.
        ok = v.exists() && read(v, field);
        return *this;
    }
    // Missing: no value.
    template <class T>
    Fields& optional(std::string_view key, std::optional<T>& field) {
        if (!ok) return *this;
        // Cleared first, so a missing key or a failed read leaves no value, whatever the field
        // held before. The value is read into a temporary and moved in only on success.
        field.reset();
        if (N v = present(key); v.exists()) {
            T value{};
            ok = read(v, value);
            if (ok) field = std::move(value);
        }
        return *this;
    }
};

// ---- Writing single values.

template <class W>
void put(W& w, bool v) {
    w.value(v);
}
template <class W>
void put(W& w, double v) {
    w.value(v);
}
template <class W>
void put(W& w, std::int64_t v) {
    w.value(v);
}
template <class W>
void put(W& w, const std::string& v) {
    w.value(std::string_view(v));
}
template <class W>
void put(W& w, const Uuid& v) {
    w.value(v);
}
template <class W>
void put(W& w, Date v) {
    w.value(v);
}
template <class W, RawEnum E>
void put(W& w, E v) {
    // Enums go out as their raw text, the form that `fromRaw` turns back into the case when
    // reading.
    w.value(std::string_view(toRaw(v)));
}
template <class W, class T>
void put(W& w, const std::vector<T>& items) {
    w.beginArray();
    for (const auto& v : items)
        put(w, v);
    w.endArray();
}
template <class W, class T>
void put(W& w, const std::set<T>& items) {
    // Goes out in the set's own order, so equal sets give the same array however they were filled.
    w.beginArray();
    for (const auto& v : items)
        put(w, v);
    w.endArray();
}

template <class W, class T>
void field(W& w, std::string_view key, const T& v) {
    w.key(key);
    put(w, v);
}
// Chosen over the general `field` for optionals, being the more specialized template. An empty one
// writes no key at all, not a null; `Fields::optional` reads either as no value.
template <class W, class T>
void field(W& w, std::string_view key, const std::optional<T>& v) {
    if (!v) return;
    w.key(key);
    put(w, *v);
}

}  // namespace

// One reader and one `write` per record, templates over the node and the writer, so that JSON
// values and JSON text obey the same rules. Readers return nothing on any failure and `write` is
// chosen by the record's type. As members of one class they may call each other in any order:
// `blocklist` uses `records`, which stands further down.
struct Codec {
    // ---- Plan

    template <class N>
    static std::optional<SharedSession::Plan> plan(N n, std::string* error) {
        using Plan = SharedSession::Plan;
        // `error` may be null, as when `session` reads its plan. It is written only on failure, so
        // a caller cannot take its text as a sign of the outcome.
        auto fail = [error](std::string_view why) -> std::optional<Plan> {
            if (error) *error = std::string(why);
            return std::nullopt;
        };
        if (!n.isObject()) return fail("The plan is not an object.");
        // Exactly one of the three keys must be there. They are looked up with `find`, not
        // `present`, so a null counts as a key: {"single": null, "stopwatch": {}} counts two and
        // fails, while {"single": null} counts one and fails below because null is not an object.
        N single = n.find("single"), pomodoro = n.find("pomodoro"), stopwatch = n.find("stopwatch");
        if (static_cast<int>(single.exists()) + static_cast<int>(pomodoro.exists()) +
                static_cast<int>(stopwatch.exists()) !=
            1)
            return fail(Plan::keyCountError);
        std::optional<Plan> out;
        if (single.exists()) {
            Plan::Single s;
            Fields<N> f(single);
            f.required("seconds", s.seconds);
            if (!f.ok) return fail("The single plan lacks its seconds or holds a value of the wrong type.");
            out = Plan(s);
        } else if (pomodoro.exists()) {
            Plan::Pomodoro p;
            Fields<N> f(pomodoro);
            // The three lengths and `longEvery` must all be given; a missing `rounds` is accepted
            // and stays empty.
            f.required("focus", p.focus).required("shortBreak", p.shortBreak).required("longBreak", p.longBreak);
            f.required("longEvery", p.longEvery).optional("rounds", p.rounds);
            if (!f.ok) return fail("The pomodoro plan lacks a length or holds a value of the wrong type.");
            out = Plan(std::move(p));
        } else {
            // There are no fields to read, but the value must still be an object: {"stopwatch":
            // {}} passes and {"stopwatch": true} does not.
            if (!stopwatch.isObject()) return fail("The stopwatch plan is not an object.");
            out = Plan::stopwatch();
        }
        // The branches above check presence and type alone; the lengths are judged here, once for
        // whichever kind was built.
        if (!out->isValid()) return fail("The plan holds a length that is negative, not finite or too long.");
        return out;
    }

    template <class W>
    static void write(W& w, const SharedSession::Plan& plan) {
        // Gives an object with a single key, the shape `plan` insists on. The stopwatch is the
        // remaining case after the two pointer tests, so a new kind of plan needs its own branch
        // ahead of it.
        w.beginObject();
        if (auto* s = plan.asSingle()) {
            w.key("single");
            w.beginObject();
            field(w, "seconds", s->seconds);
            w.endObject();
        } else if (auto* p = plan.asPomodoro()) {
            w.key("pomodoro");
            w.beginObject();
            field(w, "focus", p->focus);
            field(w, "shortBreak", p->shortBreak);
            field(w, "longBreak", p->longBreak);
            field(w, "longEvery", p->longEvery);
            field(w, "rounds", p->rounds);
            w.endObject();
        } else {
            w.key("stopwatch");
            w.beginObject();
            w.endObject();
        }
        w.endObject();
    }

    // ---- Session

    template <class N>
    static std::optional<SharedSession> session(N n) {
        Fields<N> f(n);
        if (!f.ok) return std::nullopt;
        SharedSession s;
        // Kept apart from the record so that a missing id can be told from a given one. The choice
        // is made at the end, when the rest has passed.
        std::optional<Uuid> id;
        f.optional("id", id);
        N planNode = f.present("plan");
        // Tests `ok` as well, because a malformed id has to fail the session even when the plan is
        // fine. A null plan counts as missing.
        if (!f.ok || !planNode.exists()) return std::nullopt;
        auto decoded = plan(planNode, nullptr);
        if (!decoded) return std::nullopt;
        s.plan = std::move(*decoded);
        // The plan and the anchor are the two things a session cannot do without; the fields after
        // them may be absent.
        f.required("anchor", s.anchor);
        f.optional("pausedAt", s.pausedAt).optional("stoppedAt", s.stoppedAt).optional("limit", s.limit);
        f.defaulted("blocksDuringBreaks", s.blocksDuringBreaks).defaulted("isStrict", s.isStrict);
        f.optional("scheduleID", s.scheduleID).optional("title", s.title).optional("blocklistID", s.blocklistID);
        if (!f.ok || !s.isValid()) return std::nullopt;
        // A session without an id gets a fresh random one at each decoding, so reading the same
        // text twice yields two sessions with different ids. Code that compares documents has to
        // reckon with that.
        s.id = id ? *id : Uuid::random();
        return s;
    }

    template <class W>
    static void write(W& w, const SharedSession& s) {
        w.beginObject();
        field(w, "id", s.id);
        // The plan is a nested record with its own `write`, so its key is written by hand; `field`
        // goes through `put`, which handles single values and lists of them.
        w.key("plan");
        write(w, s.plan);
        field(w, "anchor", s.anchor);
        field(w, "pausedAt", s.pausedAt);
        field(w, "stoppedAt", s.stoppedAt);
        field(w, "limit", s.limit);
        field(w, "blocksDuringBreaks", s.blocksDuringBreaks);
        field(w, "isStrict", s.isStrict);
        field(w, "scheduleID", s.scheduleID);
        field(w, "title", s.title);
        field(w, "blocklistID", s.blocklistID);
        w.endObject();
    }

    // ---- Schedule

    template <class N>
    static std::optional<SharedSchedule> schedule(N n) {
        Fields<N> f(n);
        if (!f.ok) return std::nullopt;
        // Built with the tag constructor because the id is set last, from the text or at random.
        SharedSchedule s{SharedSchedule::NoId{}};
        std::optional<Uuid> id;
        f.optional("id", id);
        f.defaulted("label", s.label).defaulted("days", s.days);
        f.defaulted("startMinutes", s.startMinutes).defaulted("endMinutes", s.endMinutes);
        f.defaulted("isEnabled", s.isEnabled);
        f.optional("scheduledDate", s.scheduledDate)
            .optional("recurrenceStartDate", s.recurrenceStartDate)
            .optional("recurrenceEndDate", s.recurrenceEndDate);
        f.defaulted("excludedDates", s.excludedDates).defaulted("isStrict", s.isStrict);
        f.optional("sites", s.sites).optional("blocklistID", s.blocklistID);
        // Runs before `recurrence`, `rhythm` and the id are filled in, so `isValid` judges the
        // record with their initial values. Those two enums are read apart because a failure in
        // them must not touch `ok`.
        if (!f.ok || !s.isValid()) return std::nullopt;
        // A recurrence or rhythm this device does not know falls back to the default instead of failing, so
        // that a newer device's cases do not cost the whole document.
        if (N v = f.present("recurrence"); v.exists() && !read(v, s.recurrence))
            s.recurrence = SharedSchedule::Recurrence::weekly;
        // `read` gives the same false for a wrong type as for an unknown text, so a number here
        // also ends as `continuous`. The fallback is then an ordinary value: if this record is
        // written again, it goes out in place of the case that was not known.
        if (N v = f.present("rhythm"); v.exists() && !read(v, s.rhythm)) s.rhythm = SharedSchedule::Rhythm::continuous;
        s.id = id ? *id : Uuid::random();
        return s;
    }

    template <class W>
    static void write(W& w, const SharedSchedule& s) {
        w.beginObject();
        field(w, "id", s.id);
        field(w, "label", s.label);
        field(w, "days", s.days);
        field(w, "startMinutes", s.startMinutes);
        field(w, "endMinutes", s.endMinutes);
        field(w, "isEnabled", s.isEnabled);
        field(w, "recurrence", s.recurrence);
        // The three dates and, further down, `sites` and `blocklistID` are optionals: the key is
        // left out when there is no value, while an empty `sites` list is still written as [].
        field(w, "scheduledDate", s.scheduledDate);
        field(w, "recurrenceStartDate", s.recurrenceStartDate);
        field(w, "recurrenceEndDate", s.recurrenceEndDate);
        field(w, "excludedDates", s.excludedDates);
        field(w, "rhythm", s.rhythm);
        field(w, "isStrict", s.isStrict);
        field(w, "sites", s.sites);
        field(w, "blocklistID", s.blocklistID);
        w.endObject();
    }

    // ---- Blocklist

    template <class N>
    static std::optional<SharedBlocklist::MacApp> macApp(N n) {
        SharedBlocklist::MacApp app;
        Fields<N> f(n);
        f.required("name", app.name).required("bundleID", app.bundleID);
        // One test covers both a value that is not an object and a missing or mistyped field,
        // since `Fields` starts with `ok` false for a non-object.
        if (!f.ok) return std::nullopt;
        return app;
    }

    template <class W>
    static void write(W& w, const SharedBlocklist::MacApp& app) {
        w.beginObject();
        field(w, "name", app.name);
        field(w, "bundleID", app.bundleID);
        w.endObject();
    }

    template <class N>
    static std::optional<SharedBlocklist> blocklist(N n) {
        Fields<N> f(n);
        if (!f.ok) return std::nullopt;
        SharedBlocklist list{SharedBlocklist::NoId{}};
        std::optional<Uuid> id;
        f.optional("id", id);
        f.defaulted("name", list.name).defaulted("symbol", list.symbol);
        f.defaulted("sites", list.sites).defaulted("services", list.services);
        if (!f.ok) return std::nullopt;
        // Apps are records, so they go through `records` with their own reader. One app without a
        // `bundleID` fails the list, and through `rules` the whole document. An absent key leaves
        // the apps as the constructor made them.
        if (N apps = f.present("macApps"); apps.exists() && !records(apps, list.macApps, macApp<N>))
            return std::nullopt;
        list.id = id ? *id : Uuid::random();
        return list;
    }

    template <class W>
    static void write(W& w, const SharedBlocklist& list) {
        w.beginObject();
        field(w, "id", list.id);
        field(w, "name", list.name);
        field(w, "symbol", list.symbol);
        field(w, "sites", list.sites);
        field(w, "services", list.services);
        // The key is written even for a list without apps, as [].
        w.key("macApps");
        w.beginArray();
        for (const auto& app : list.macApps)
            write(w, app);
        w.endArray();
        w.endObject();
    }

    // ---- Rules

    template <class N>
    static std::optional<SharedRulesPomodoro> pomodoro(N n) {
        SharedRulesPomodoro p;
        Fields<N> f(n);
        // Each absent length keeps its default, so {"longEvery": 4} is a full record. `isValid`
        // then judges given and default values together.
        f.defaulted("focusSeconds", p.focusSeconds)
            .defaulted("shortBreakSeconds", p.shortBreakSeconds)
            .defaulted("longBreakSeconds", p.longBreakSeconds)
            .defaulted("longEvery", p.longEvery)
            .optional("rounds", p.rounds);
        if (!f.ok || !p.isValid()) return std::nullopt;
        return p;
    }

    template <class W>
    static void write(W& w, const SharedRulesPomodoro& p) {
        w.beginObject();
        field(w, "focusSeconds", p.focusSeconds);
        field(w, "shortBreakSeconds", p.shortBreakSeconds);
        field(w, "longBreakSeconds", p.longBreakSeconds);
        field(w, "longEvery", p.longEvery);
        field(w, "rounds", p.rounds);
        w.endObject();
    }

    template <class N>
    static std::optional<SharedRules> rules(N n) {
        Fields<N> f(n);
        if (!f.ok) return std::nullopt;
        SharedRules r;
        // Emptied so that a list a fresh `SharedRules` may start with is not mistaken for one that
        // was read: the search for the main list below must see the document's lists alone.
        r.blocklists.clear();
        if (N v = f.present("schedules"); v.exists() && !records(v, r.schedules, schedule<N>)) return std::nullopt;
        if (N v = f.present("pomodoro"); v.exists()) {
            // Without the key the default pomodoro stays. With it, a bad record fails the rules
            // and is not replaced by the default.
            auto p = pomodoro(v);
            if (!p) return std::nullopt;
            r.pomodoro = *p;
        }
        f.optional("emergencyPassUsedAt", r.emergencyPassUsedAt);
        // The optional is tested before it is dereferenced: no pass used is valid, but a date out
        // of range is not.
        if (!f.ok || (r.emergencyPassUsedAt && !validDate(*r.emergencyPassUsedAt))) return std::nullopt;
        if (N v = f.present("blocklists"); v.exists() && !records(v, r.blocklists, blocklist<N>)) return std::nullopt;
        // Looks for the main list by `isMain`, not by position. An empty `blocklists` array, or
        // one holding other lists only, goes on to the part below just as an absent key does.
        for (const auto& list : r.blocklists)
            if (list.isMain()) return r;  // the legacy lists are then not read at all

        // Rules written before blocklists existed: their top-level lists become the main list.
        SharedBlocklist legacy = SharedBlocklist::main();
        // Starting from `main()`, an absent `sites` or `services` keeps what that list comes with.
        // Rules given as {} therefore decode to a single main list.
        f.defaulted("sites", legacy.sites).defaulted("services", legacy.services);
        if (!f.ok) return std::nullopt;
        // Put at the front, with the lists that were read following in their order.
        r.blocklists.insert(r.blocklists.begin(), std::move(legacy));
        return r;
    }

    template <class W>
    static void write(W& w, const SharedRules& r) {
        // Top-level `sites` and `services` are not written: they live in the main list, so rules
        // read in the older form go out in the newer one.
        w.beginObject();
        w.key("blocklists");
        w.beginArray();
        for (const auto& list : r.blocklists)
            write(w, list);
        w.endArray();
        w.key("schedules");
        w.beginArray();
        for (const auto& s : r.schedules)
            write(w, s);
        w.endArray();
        w.key("pomodoro");
        write(w, r.pomodoro);
        field(w, "emergencyPassUsedAt", r.emergencyPassUsedAt);
        w.endObject();
    }

    // ---- Document

    template <class N>
    static std::optional<SyncDocument::Stamp> stamp(N n) {
        SyncDocument::Stamp s;
        Fields<N> f(n);
        f.required("date", s.date).required("device", s.device);
        // `validDate` runs after `ok` is known, since the date is still the initial one when its
        // field failed.
        if (!f.ok || !validDate(s.date)) return std::nullopt;
        return s;
    }

    template <class W>
    static void write(W& w, const SyncDocument::Stamp& s) {
        w.beginObject();
        field(w, "date", s.date);
        field(w, "device", s.device);
        w.endObject();
    }

    template <class N>
    static std::optional<SyncDocument> document(N n) {
        Fields<N> f(n);
        if (!f.ok) return std::nullopt;
        SyncDocument doc;
        if (N v = f.present("session"); v.exists()) {
            doc.session = session(v);
            // An empty `doc.session` normally means that no session is shared. Without this test a
            // session that could not be read would pass for that, and the document would be
            // accepted as one with no session.
            if (!doc.session) return std::nullopt;
        }
        N sessionStamp = f.present("sessionStamp"), rulesNode = f.present("rules"),
          rulesStamp = f.present("rulesStamp");
        // Both stamps and the rules must be there even when there is no session: {"sessionStamp":
        // ..., "rules": ..., "rulesStamp": ...} is a complete document.
        if (!sessionStamp.exists() || !rulesNode.exists() || !rulesStamp.exists()) return std::nullopt;
        auto s1 = stamp(sessionStamp);
        auto r = rules(rulesNode);
        auto s2 = stamp(rulesStamp);
        if (!s1 || !r || !s2) return std::nullopt;
        // Moved in only after all three were decoded, so no partly filled document is returned.
        doc.sessionStamp = std::move(*s1);
        doc.rules = std::move(*r);
        doc.rulesStamp = std::move(*s2);
        return doc;
    }

    template <class W>
    static void write(W& w, const SyncDocument& doc) {
        w.beginObject();
        // No session means no key, which `document` reads back as no session. The stamp beside it
        // is written either way.
        if (doc.session) {
            w.key("session");
            write(w, *doc.session);
        }
        w.key("sessionStamp");
        write(w, doc.sessionStamp);
        w.key("rules");
        write(w, doc.rules);
        w.key("rulesStamp");
        write(w, doc.rulesStamp);
        w.endObject();
    }

    // ---- Helpers

    template <class N, class T, class Decode>
    static bool records(N n, std::vector<T>& out, Decode decode) {
        if (!n.isArray()) return false;
        // All or nothing, like the vector `read` above, but with a record's reader passed in as
        // `decode`. If the second of three items fails, `out` keeps its earlier content and the
        // first item is dropped.
        std::vector<T> items;
        items.reserve(n.size());
        bool ok = n.forEach([&](N e) {
            auto v = decode(e);
            if (!v) return false;
            items.push_back(std::move(*v));
            return true;
        });
        if (ok) out = std::move(items);
        return ok;
    }

    template <class T>
    static Json dom(const T& value) {
        // Runs the same `write` as the text form with a writer that builds a `Json` value, so a
        // field added to a `write` shows up in both forms.
        DomWriter w;
        write(w, value);
        return w.take();
    }
};

}  // namespace syncdoc

using syncdoc::Codec;
using syncdoc::DomNode;

// ---- The public faces

Json SharedSession::Plan::toJson() const { return Codec::dom(*this); }
// The one reader that can tell why it failed; the others answer with nothing. The node merely
// points at `j`, which has to stay unchanged while the plan is read.
std::optional<SharedSession::Plan> SharedSession::Plan::fromJson(const Json& j, std::string* error) {
    return Codec::plan(DomNode(&j), error);
}

Json SharedSession::toJson() const { return Codec::dom(*this); }
std::optional<SharedSession> SharedSession::fromJson(const Json& j) { return Codec::session(DomNode(&j)); }

Json SharedSchedule::toJson() const { return Codec::dom(*this); }
std::optional<SharedSchedule> SharedSchedule::fromJson(const Json& j) { return Codec::schedule(DomNode(&j)); }

Json SharedBlocklist::MacApp::toJson() const { return Codec::dom(*this); }
std::optional<SharedBlocklist::MacApp> SharedBlocklist::MacApp::fromJson(const Json& j) {
    return Codec::macApp(DomNode(&j));
}

Json SharedBlocklist::toJson() const { return Codec::dom(*this); }
std::optional<SharedBlocklist> SharedBlocklist::fromJson(const Json& j) { return Codec::blocklist(DomNode(&j)); }

Json SharedRulesPomodoro::toJson() const { return Codec::dom(*this); }
std::optional<SharedRulesPomodoro> SharedRulesPomodoro::fromJson(const Json& j) { return Codec::pomodoro(DomNode(&j)); }

Json SharedRules::toJson() const { return Codec::dom(*this); }
std::optional<SharedRules> SharedRules::fromJson(const Json& j) { return Codec::rules(DomNode(&j)); }

Json SyncDocument::Stamp::toJson() const { return Codec::dom(*this); }
std::optional<SyncDocument::Stamp> SyncDocument::Stamp::fromJson(const Json& j) { return Codec::stamp(DomNode(&j)); }

Json SyncDocument::toJson() const { return Codec::dom(*this); }
std::optional<SyncDocument> SyncDocument::fromJson(const Json& j) { return Codec::document(DomNode(&j)); }

// Unlike `toJson`, which writes whatever it holds, this refuses a document that is not valid, so a
// caller must be ready for no value.
std::optional<Json> SyncDocument::encoded() const {
    if (!isValid()) return std::nullopt;
    return toJson();
}

// Makes the same check as `encoded`, then writes the text directly without building a `Json` tree
// first.
std::optional<std::string> SyncDocument::encodedText() const {
    if (!isValid()) return std::nullopt;
    syncdoc::TextWriter w;
    Codec::write(w, *this);
    return w.take();
}

// Malformed text and well-formed text with a bad record both give nothing, so a caller cannot tell
// them apart.
std::optional<SyncDocument> SyncDocument::decode(std::string_view text) {
    auto tree = syncdoc::TextTree::parse(text);
    if (!tree) return std::nullopt;
    // Reading starts at node 0 of the parsed tree. The nodes point into `tree`, a local, so it has
    // to outlive the call; the document returned owns its strings and needs neither the tree nor a
    // `Json` value.
    return Codec::document(syncdoc::TextNode(&*tree, 0));
}

}  // namespace morvane
