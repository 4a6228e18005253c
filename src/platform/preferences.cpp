#include "platform/preferences.h"

#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/shared_instances.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace morvane {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gMemoryStorage{false};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

const Logger& preferencesLog() {
    static Logger l("com.morvane.app", "Preferences");
    return l;
}

std::string readPreferencesFile(const fs::path& file) {
    return readWholeFile(file, Preferences::maximumFileSize).text;
}

// The file we could not read may still matter to its owner: it is moved aside rather than overwritten, to
// "<file>.unreadable", or "<file>.unreadable-2", "-3" ... when that is taken, so that every damaged file is
// kept. One already kept with the same bytes is not kept twice.
void keepUnreadablePreferencesFile(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return;
    std::optional<std::string> text;
    for (int n = 1;; ++n) {
        fs::path aside = file;
        aside += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
        if (!fs::exists(fs::symlink_status(aside, ec))) {
            fs::rename(file, aside, ec);
            if (ec) preferencesLog().error("could not keep the unreadable preferences file aside: " + ec.message());
            else preferencesLog().notice("kept the unreadable preferences file aside as " + aside.filename().string());
            return;
        }
        if (fs::file_size(aside, ec) != size || ec) continue;
        if (!text) text = readPreferencesFile(file);
        if (readPreferencesFile(aside) == *text) return;
    }
}

}  // namespace

// One writer thread per file: it always writes the newest snapshot, so bursts of changes coalesce.
struct Preferences::Writer {
    fs::path file;
    bool keepUnreadable = false;
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::map<std::string, std::shared_ptr<const PreferenceValue>>> pending;
    std::uint64_t requested = 0, written = 0;
    bool stopping = false;
    std::thread thread;

    void submit(std::map<std::string, std::shared_ptr<const PreferenceValue>> snapshot) {
        {
            std::scoped_lock lock(mutex);
            pending = std::move(snapshot);
            ++requested;
            if (!thread.joinable()) thread = std::thread([this] { run(); });
        }
        cv.notify_all();
    }

    void waitWritten() {
        std::unique_lock lock(mutex);
        auto target = requested;
        cv.wait(lock, [&] { return written >= target || !thread.joinable(); });
    }

    void stop() {
        {
            std::scoped_lock lock(mutex);
            stopping = true;
        }
        cv.notify_all();
        if (thread.joinable()) thread.join();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return pending.has_value() || stopping; });
            if (!pending) return;
            auto snapshot = std::move(*pending);
            pending.reset();
            auto target = requested;
            bool keepAside = std::exchange(keepUnreadable, false);
            lock.unlock();
            if (keepAside) keepUnreadablePreferencesFile(file);
            std::map<std::string, PreferenceValue> plain;
            for (auto& [k, v] : snapshot) plain.emplace(k, *v);
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            std::string failure;
            if (!writeFileAtomically(file, encodeFile(plain), 0600, &failure))
                preferencesLog().error("could not write the preferences file " + file.string() + ": " + failure);
            lock.lock();
            written = std::max(written, target);
            cv.notify_all();
        }
    }
};

namespace {
struct PreferenceDomains {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Preferences>> domains;

    Preferences& get(const std::string& name) {
        std::scoped_lock lock(mutex);
        auto& p = domains[name];
        if (!p) {
            p = gMemoryStorage ? Preferences::inMemory(name)
                               : Preferences::atFile(name, Paths::preferences() / (name + ".json"));
        }
        return *p;
    }
};
}  // namespace

namespace {
// The files of the domains opened so far that could not be read, for the application to say so once.
struct UnreadablePreferenceFiles {
    std::mutex mutex;
    std::vector<std::string> problems;
    std::vector<std::string> damaged;
};
}  // namespace

Preferences& Preferences::standard() { return SharedInstances::get<PreferenceDomains>().get("com.morvane.app"); }

Preferences& Preferences::suite(const std::string& name) { return SharedInstances::get<PreferenceDomains>().get(name); }

void Preferences::useMemoryStorage(bool inMemory) { gMemoryStorage = inMemory; }

std::unique_ptr<Preferences> Preferences::inMemory(std::string domain) {
    return std::unique_ptr<Preferences>(new Preferences(std::move(domain), {}));
}

std::unique_ptr<Preferences> Preferences::atFile(std::string domain, fs::path file) {
    auto p = std::unique_ptr<Preferences>(new Preferences(std::move(domain), std::move(file)));
    p->load();
    return p;
}

Preferences::Preferences(std::string domain, fs::path file) : domain_(std::move(domain)), file_(std::move(file)) {
    if (!file_.empty()) {
        writer_ = std::make_shared<Writer>();
        writer_->file = file_;
    }
}

Preferences::~Preferences() {
    if (writer_) writer_->stop();
}

void Preferences::load() {
    auto read = readWholeFile(file_, maximumFileSize);
    if (read.status == FileRead::Status::missing) return;
    if (read.status == FileRead::Status::unreadable) {
        readProblem_ = file_.string() + ": " + read.problem;
        {
            auto& found = SharedInstances::get<UnreadablePreferenceFiles>();
            std::scoped_lock lock(found.mutex);
            found.problems.push_back(*readProblem_);
        }
        preferencesLog().error("the preferences file " + *readProblem_ +
                               "; running on the defaults, and nothing is written over the file");
        return;
    }
    std::vector<std::string> setAside;
    auto decoded = decodeFile(read.text, &setAside);
    if (!decoded) {
        // Damaged: what can be read is kept, and the file itself is kept aside at the first write.
        unreadable_ = true;
        writer_->keepUnreadable = true;
        auto salvaged = salvageFile(read.text);
        damage_ = file_.string() + ": " +
                  (salvaged ? "could not read " + salvaged->describeLoss() : std::string("it is not a preferences file"));
        {
            auto& found = SharedInstances::get<UnreadablePreferenceFiles>();
            std::scoped_lock lock(found.mutex);
            found.damaged.push_back(*damage_);
        }
        if (!salvaged) {
            preferencesLog().error("the preferences file could not be read; starting empty");
            return;
        }
        preferencesLog().error("the preferences file " + *damage_ + "; kept the " + std::to_string(salvaged->values.size()) +
                               " values that could be read, and the file is kept aside at the next write");
        decoded = std::move(salvaged->values);
        setAside = std::move(salvaged->setAside);
        for (auto& aside : setAside) preferencesLog().error("a damaged value of the preferences file is kept aside under " + aside);
    } else {
        for (auto& aside : setAside)
            preferencesLog().error("a value of the preferences file is nested too deeply to be read; kept aside under " + aside);
    }
    for (auto& [k, v] : *decoded) values_.emplace(k, std::make_shared<const PreferenceValue>(std::move(v)));
    keptAside_ = std::move(setAside);
}

std::vector<std::string> Preferences::unreadableFiles() {
    auto& found = SharedInstances::get<UnreadablePreferenceFiles>();
    std::scoped_lock lock(found.mutex);
    return found.problems;
}

std::vector<std::string> Preferences::damagedFiles() {
    auto& found = SharedInstances::get<UnreadablePreferenceFiles>();
    std::scoped_lock lock(found.mutex);
    return found.damaged;
}

int Preferences::removeLeftoverWriteFiles(const fs::path& folder, double age) {
    std::error_code ec;
    const auto before = fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(age));
    int removed = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // ".<name>.json.XXXXXX", the pattern of writeFileAtomically() for "<name>.json".
        const std::string name = it->path().filename().string();
        if (name.size() < 13 || name[0] != '.' || name.compare(name.size() - 12, 6, ".json.") != 0) continue;
        const std::string_view suffix = std::string_view(name).substr(name.size() - 6);
        if (!std::ranges::all_of(suffix, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) continue;
        std::error_code fileError;
        if (!it->is_regular_file(fileError) || it->last_write_time(fileError) > before || fileError) continue;
        if (fs::remove(it->path(), fileError)) ++removed;
    }
    if (removed > 0)
        preferencesLog().notice("removed " + std::to_string(removed) + " temporary file" + (removed == 1 ? "" : "s") +
                                " left by a write that was cut off");
    return removed;
}

bool Preferences::contains(const std::string& key) const { return values_.count(key) > 0; }

std::optional<PreferenceValue> Preferences::object(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it->second;
}

namespace {
template <class T>
std::optional<T> typed(const std::map<std::string, std::shared_ptr<const PreferenceValue>>& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    if (auto p = std::get_if<T>(it->second.get())) return *p;
    return std::nullopt;
}
}  // namespace

std::optional<bool> Preferences::boolean(const std::string& key) const { return typed<bool>(values_, key); }
std::optional<std::string> Preferences::string(const std::string& key) const { return typed<std::string>(values_, key); }
std::optional<Bytes> Preferences::data(const std::string& key) const { return typed<Bytes>(values_, key); }
std::optional<StringList> Preferences::stringList(const std::string& key) const { return typed<StringList>(values_, key); }
std::optional<Date> Preferences::date(const std::string& key) const { return typed<Date>(values_, key); }

std::optional<std::int64_t> Preferences::integer(const std::string& key) const {
    if (auto i = typed<std::int64_t>(values_, key)) return i;
    if (auto d = typed<double>(values_, key)) {
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> Preferences::number(const std::string& key) const {
    if (auto d = typed<double>(values_, key)) return d;
    if (auto i = typed<std::int64_t>(values_, key)) return static_cast<double>(*i);
    return std::nullopt;
}

std::vector<std::string> Preferences::keys() const {
    std::vector<std::string> out;
    for (auto& [k, v] : values_) out.push_back(k);
    return out;
}

void Preferences::set(const std::string& key, PreferenceValue value) {
    values_[key] = std::make_shared<const PreferenceValue>(std::move(value));
    changed(key);
}

void Preferences::remove(const std::string& key) {
    if (values_.erase(key) == 0) return;
    changed(key);
}

void Preferences::changed(const std::string& key) {
    scheduleWrite();
    didChange_.emit(key);
}

void Preferences::scheduleWrite() {
    if (writer_ && !readProblem_) writer_->submit(values_);
}

void Preferences::synchronize() {
    if (writer_) writer_->waitWritten();
}

// The file is one JSON object. Booleans, integers, doubles, texts and text lists are plain JSON values;
// data is {"data": base64} and a date {"date": seconds since 1970}. Raw values are written as they were read.
std::string Preferences::encodeFile(const std::map<std::string, PreferenceValue>& values) {
    std::string out = "{";
    for (auto& [key, value] : values) {
        Json j;
        std::visit(
            [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Bytes>) j = Json{{"data", base64Encode(v)}};
                else if constexpr (std::is_same_v<T, Date>) j = Json{{"date", v.toUnix()}};
                else if constexpr (std::is_same_v<T, double>) j = std::isfinite(v) ? Json(v) : Json(0.0);
                else if constexpr (std::is_same_v<T, RawPreference>) j = parseJson(v.json).value_or(Json());
                else j = v;
            },
            value);
        out += out.size() == 1 ? "\n\t" : ",\n\t";
        out += dumpJson(Json(key));
        out += ": ";
        out += dumpJson(j);
    }
    out += values.empty() ? "}\n" : "\n}\n";
    return out;
}

namespace {
// The typed form of one value of the file; nothing when it has none.
std::optional<PreferenceValue> typedValue(const Json& j) {
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number_integer()) {
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return j.get<std::int64_t>();
    }
    if (j.is_number_float()) return j.get<double>();
    if (j.is_string()) return j.get<std::string>();
    if (j.is_array()) {
        StringList list;
        for (auto& e : j) {
            if (!e.is_string()) return std::nullopt;
            list.push_back(e.get<std::string>());
        }
        return list;
    }
    if (j.is_object() && j.size() == 1 && j.contains("data") && j["data"].is_string()) {
        if (auto b = base64Decode(j["data"].get<std::string>())) return std::move(*b);
        return std::nullopt;
    }
    if (j.is_object() && j.size() == 1 && j.contains("date") && j["date"].is_number())
        return Date::fromUnix(j["date"].get<double>());
    return std::nullopt;
}
}  // namespace

namespace {

// The end of the JSON text token (string, number, literal, array or object) that starts at `at`, in a
// text the parser accepted: brackets are counted outside strings, so no recursion is needed however
// deep the value.
std::size_t endOfJsonValue(std::string_view text, std::size_t at) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') {
                inString = false;
                if (depth == 0) return i + 1;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{': ++depth; break;
        case ']':
        case '}':
            if (depth == 0) return i;  // the end of the enclosing object
            if (--depth == 0) return i + 1;
            break;
        case ',':
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            if (depth == 0) return i;
            break;
        default: break;
        }
    }
    return text.size();
}

std::size_t skipJsonSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

// The members of the top-level object of a text the parser accepted, as key and value text, in order.
std::optional<std::vector<std::pair<std::string, std::string_view>>> topLevelMembers(std::string_view text) {
    std::vector<std::pair<std::string, std::string_view>> members;
    std::size_t at = skipJsonSpace(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    at = skipJsonSpace(text, at + 1);
    while (at < text.size() && text[at] != '}') {
        std::size_t keyEnd = endOfJsonValue(text, at);
        auto key = parseJson(text.substr(at, keyEnd - at));
        if (!key || !key->is_string()) return std::nullopt;
        at = skipJsonSpace(text, keyEnd);
        if (at >= text.size() || text[at] != ':') return std::nullopt;
        at = skipJsonSpace(text, at + 1);
        std::size_t valueEnd = endOfJsonValue(text, at);
        members.emplace_back(key->get<std::string>(), text.substr(at, valueEnd - at));
        at = skipJsonSpace(text, valueEnd);
        if (at < text.size() && text[at] == ',') at = skipJsonSpace(text, at + 1);
    }
    return members;
}

}  // namespace

// Every value of a readable file is kept: values without a typed form stay as raw JSON, since another
// version of the program (or the user) may have written them and would lose them at the next write.
std::optional<std::map<std::string, PreferenceValue>> Preferences::decodeFile(const std::string& whole,
                                                                              std::vector<std::string>* setAside) {
    // A byte-order mark, put before the text by an editor, says nothing: the text after it is read.
    const std::string_view text = std::string_view(whole).starts_with(kByteOrderMark)
                                      ? std::string_view(whole).substr(kByteOrderMark.size())
                                      : std::string_view(whole);
    std::map<std::string, PreferenceValue> out;
    auto keep = [&out](const std::string& key, const Json& j) {
        if (auto v = typedValue(j)) out.insert_or_assign(key, std::move(*v));
        else out.insert_or_assign(key, RawPreference{dumpJson(j)});
    };
    if (auto root = parseJson(text)) {
        if (!root->is_object()) return std::nullopt;
        for (auto& [key, j] : root->items()) keep(key, j);
        return out;
    }
    // Refused for its depth alone (the parser, which does not recurse, accepts it): read value by value,
    // and keep the text of each value that nests too deeply aside as data, which reads without recursion.
    if (jsonNestingWithin(text) || !Json::accept(text)) return std::nullopt;
    auto members = topLevelMembers(text);
    if (!members) return std::nullopt;
    std::vector<std::pair<std::string, std::string_view>> deep;
    for (auto& [key, valueText] : *members) {
        if (auto j = parseJson(valueText)) {
            keep(key, *j);
        } else {
            out.erase(key);
            deep.emplace_back(key, valueText);
        }
    }
    for (auto& [key, valueText] : deep) {
        std::string aside = key + "_unreadable";
        for (int n = 2; out.count(aside); ++n) aside = key + "_unreadable_" + std::to_string(n);
        out.emplace(aside, bytesOf(valueText));
        if (setAside) setAside->push_back(aside);
    }
    return out;
}

namespace {

// Where the next member of the file's layout begins after `from`: a line that starts, after its indent,
// with a quote, or the object's closing brace at the start of a line. Nothing inside a string that is whole
// can look so (a string holds no raw line break).
std::size_t nextMemberLine(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find('\n', from); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '}') return at + 1;
        std::size_t start = at + 1;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
        if (start < text.size() && text[start] == '"') return start;
    }
    return text.size();
}

std::string joinedKeys(const std::vector<std::string>& keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i)
        out += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + keys[i];
    return out;
}

}  // namespace

std::string Preferences::Salvaged::describeLoss() const {
    std::vector<std::string> parts;
    if (!lostKeys.empty()) parts.push_back((lostKeys.size() == 1 ? "the value of " : "the values of ") + joinedKeys(lostKeys));
    if (unnamedDamage > 0)
        parts.push_back(unnamedDamage == 1 ? std::string("one damaged line") : std::to_string(unnamedDamage) + " damaged lines");
    if (cutShort) parts.push_back("the end of the file");
    return parts.empty() ? std::string("nothing") : joinedKeys(parts);
}

std::optional<Preferences::Salvaged> Preferences::salvageFile(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::size_t at = skipJsonSpace(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    Salvaged out;
    std::vector<std::pair<std::string, std::string_view>> damaged;
    at = skipJsonSpace(text, at + 1);
    bool closed = false;
    while (at < text.size()) {
        if (text[at] == ',') {
            at = skipJsonSpace(text, at + 1);
            continue;
        }
        if (text[at] == '}') {
            closed = true;
            break;
        }
        const std::size_t memberStart = at;
        std::optional<std::string> key;
        if (text[at] == '"') {
            std::size_t keyEnd = endOfJsonValue(text, at);
            if (auto k = parseJson(text.substr(at, keyEnd - at)); k && k->is_string()) key = k->get<std::string>();
            at = skipJsonSpace(text, keyEnd);
        }
        if (!key || at >= text.size() || text[at] != ':') {
            if (key && at >= text.size()) out.lostKeys.push_back(*key);
            else ++out.unnamedDamage;
            at = nextMemberLine(text, memberStart);
            continue;
        }
        const std::size_t valueStart = skipJsonSpace(text, at + 1);
        const std::size_t valueEnd = endOfJsonValue(text, valueStart);
        const std::string_view valueText = text.substr(valueStart, valueEnd - valueStart);
        const std::size_t next = skipJsonSpace(text, valueEnd);
        // The value is whole when a comma or the closing brace follows it; at the very end of the text only
        // a value that cannot have lost a part unseen (not a number) is.
        const bool delimited = next < text.size() && (text[next] == ',' || text[next] == '}');
        auto value = valueText.empty() ? std::nullopt : parseJson(valueText);
        if (value && (delimited || (next >= text.size() && !value->is_number()))) {
            if (auto v = typedValue(*value)) out.values.insert_or_assign(*key, std::move(*v));
            else out.values.insert_or_assign(*key, RawPreference{dumpJson(*value)});
            at = next;
            continue;
        }
        out.values.erase(*key);
        out.lostKeys.push_back(*key);
        damaged.emplace_back(*key, valueText.empty() ? text.substr(valueStart, nextMemberLine(text, valueStart) - valueStart) : valueText);
        at = nextMemberLine(text, valueStart);
    }
    out.cutShort = !closed;
    if (closed && skipJsonSpace(text, at + 1) < text.size()) ++out.unnamedDamage;  // something after the end
    for (auto& [key, valueText] : damaged) {
        if (out.values.count(key)) continue;  // read whole further down
        std::string aside = key + "_unreadable";
        for (int n = 2; out.values.count(aside); ++n) aside = key + "_unreadable_" + std::to_string(n);
        out.values.emplace(aside, bytesOf(valueText));
        out.setAside.push_back(aside);
    }
    std::erase_if(out.lostKeys, [&out](const std::string& k) { return out.values.count(k) > 0; });
    return out;
}

}  // namespace morvane
