#include "platform/preferences.h"

#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <set>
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

// "a, b and c"; past `named` names the rest is counted ("a, b and 12 others"): a crafted file can have
// hundreds of thousands.
std::string joinedKeys(const std::vector<std::string>& keys, std::size_t named = 10) {
    std::vector<std::string> shown(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), named)));
    if (keys.size() > named) shown.push_back(std::to_string(keys.size() - named) + " others");
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i)
        out += (i == 0 ? "" : i + 1 == shown.size() ? " and " : ", ") + shown[i];
    return out;
}

// One log line for the values kept aside, however many: "a <one> is", "<n> <many> are" kept aside under ...
void logKeptAside(const std::vector<std::string>& setAside, std::string_view one, std::string_view many) {
    if (setAside.empty()) return;
    preferencesLog().error(setAside.size() == 1 ? "a " + std::string(one) + " is kept aside under " + setAside.front()
                                                : std::to_string(setAside.size()) + " " + std::string(many) +
                                                      " are kept aside under " + joinedKeys(setAside));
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

namespace {

// What the window says of a file whose last write failed, told on the main thread.
void reportWrite(const fs::path& file, std::optional<std::string> problem) {
    RunLoop::main().post([file = file.string(), problem = std::move(problem)] {
        auto& shown = PreferencesWriteProblems::shared();
        auto failures = shown.failures.get();
        std::erase_if(failures, [&](const std::string& f) { return f.starts_with(file + ": "); });
        if (problem) failures.push_back(file + ": " + *problem);
        if (failures != shown.failures.get()) shown.failures = std::move(failures);
    });
}

}  // namespace

PreferencesWriteProblems& PreferencesWriteProblems::shared() { return SharedInstances::get<PreferencesWriteProblems>(); }

// One writer thread per file: it always writes the newest snapshot, so bursts of changes coalesce. A write
// that failed (a folder made read-only, a full disk) is said in the window and tried again every
// `retryInterval` until it goes through or a newer change takes its place.
struct Preferences::Writer {
    using Snapshot = std::map<std::string, std::shared_ptr<const PreferenceValue>>;
    static constexpr auto retryInterval = std::chrono::seconds(10);

    fs::path file;
    bool keepUnreadable = false;
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Snapshot> pending;
    std::optional<Snapshot> failed;  // the newest snapshot, whose write failed
    std::optional<std::string> reported;  // what the window was last told of this file
    std::uint64_t requested = 0, written = 0;
    bool stopping = false;
    std::thread thread;

    void submit(Snapshot snapshot) {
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

    struct Outcome {
        std::optional<std::string> problem;  // why it was not written
        bool retry = false;                  // the same snapshot may go through later
    };

    Outcome write(const Snapshot& snapshot, bool keepAside) {
        std::map<std::string, PreferenceValue> plain;
        for (auto& [k, v] : snapshot) plain.emplace(k, *v);
        const std::string encoded = encodeFile(plain);
        if (encoded.size() > maximumFileSize) {
            // A file the reader would refuse is not written: the one in place stays as it is.
            std::string why = "it would be " + std::to_string(encoded.size()) + " bytes, more than the " +
                              std::to_string(maximumFileSize) + " that can be read back";
            preferencesLog().error("did not write the preferences file " + file.string() + ": " + why);
            if (keepAside) {
                std::scoped_lock lock(mutex);
                keepUnreadable = true;
            }
            return {why, false};  // only a change can make it smaller
        }
        if (keepAside) keepUnreadablePreferencesFile(file);
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        std::string failure;
        if (writeFileAtomically(file, encoded, 0600, &failure)) return {};
        preferencesLog().error("could not write the preferences file " + file.string() + ": " + failure);
        return {failure.empty() ? std::string("it could not be written") : failure, true};
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            auto due = [&] { return pending.has_value() || stopping; };
            if (failed) {
                if (!cv.wait_for(lock, retryInterval, due)) pending = std::move(failed);
            } else {
                cv.wait(lock, due);
            }
            failed.reset();
            if (!pending) return;
            auto snapshot = std::move(*pending);
            pending.reset();
            auto target = requested;
            bool keepAside = std::exchange(keepUnreadable, false);
            lock.unlock();
            auto outcome = write(snapshot, keepAside);
            lock.lock();
            if (outcome.retry && !pending) failed = std::move(snapshot);
            if (outcome.problem != reported) {
                reported = outcome.problem;
                reportWrite(file, std::move(outcome.problem));
            }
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

namespace {
// What of a damaged file was lost and what was read, for the log and the user's notice: "could not read the
// value of vx_b; the 41 values that could be read are kept".
std::string describeDamage(std::string_view text, const Preferences::Salvaged* salvaged) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "the file is empty; no setting could be read from it";
    if (!salvaged) return "it is not a preferences file; no setting could be read from it";
    const std::size_t read = salvaged->values.size() - salvaged->setAside.size();
    const bool lostNothing = salvaged->lostKeys.empty() && salvaged->unnamedDamage == 0 && !salvaged->cutShort;
    return (lostNothing ? std::string("its layout is damaged, but no value was lost") : "could not read " + salvaged->describeLoss()) +
           "; " +
           (read == 0   ? std::string("no setting could be read from it")
            : read == 1 ? std::string("the one value that could be read is kept")
                        : "the " + std::to_string(read) + " values that could be read are kept");
}
}  // namespace

namespace {

// The file written back must read back: the texts of damaged values kept aside in it go out again, largest
// first, while they would take it past what can be read, with a mebibyte left for the changes of a run.
// The damaged file, kept whole beside the new one at the first write, still holds them.
// Answers whether any went out.
bool fitWithinWriteLimit(std::map<std::string, PreferenceValue>& values, std::vector<std::string>& setAside, const fs::path& file) {
    constexpr std::size_t target = Preferences::maximumFileSize - (std::size_t(1) << 20);
    if (setAside.empty()) return false;
    std::size_t size = Preferences::encodeFile(values).size();
    if (size <= target) return false;
    std::vector<std::pair<std::size_t, std::string>> bySize;
    for (const auto& key : setAside)
        if (const auto* text = std::get_if<Bytes>(&values.at(key))) bySize.emplace_back(text->size(), key);
    std::ranges::sort(bySize, std::greater{});
    std::set<std::string> dropped;
    for (const auto& [bytes, key] : bySize) {
        if (size <= target) break;
        // \t"<key>": {"data":"<base64>"},\n as encodeFile() writes it.
        size -= std::min(size, key.size() + 24 + (bytes + 2) / 3 * 4);
        values.erase(key);
        dropped.insert(key);
    }
    std::erase_if(setAside, [&](const std::string& key) { return dropped.count(key) > 0; });
    preferencesLog().error("the texts of " + std::to_string(dropped.size()) + " damaged value" + (dropped.size() == 1 ? "" : "s") +
                           " are not kept in the preferences file, which would grow past what can be read back; the "
                           "damaged file kept beside " + file.filename().string() + " holds them");
    return !dropped.empty();
}

}  // namespace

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
        damage_ = file_.string() + ": " + describeDamage(read.text, salvaged ? &*salvaged : nullptr);
        {
            auto& found = SharedInstances::get<UnreadablePreferenceFiles>();
            std::scoped_lock lock(found.mutex);
            found.damaged.push_back(*damage_);
        }
        preferencesLog().error("the preferences file " + *damage_ + "; the file is kept aside at the next write");
        if (!salvaged) return;
        decoded = std::move(salvaged->values);
        setAside = std::move(salvaged->setAside);
        logKeptAside(setAside, "damaged value of the preferences file", "damaged values of the preferences file");
    } else {
        logKeptAside(setAside, "value of the preferences file nested too deeply to be read",
                     "values of the preferences file nested too deeply to be read");
    }
    // What goes out of the file is kept in the file as it was, beside it.
    if (fitWithinWriteLimit(*decoded, setAside, file_)) writer_->keepUnreadable = true;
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

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }  // white space within a line
bool isJsonSpace(char c) { return isBlank(c) || c == '\n'; }

std::size_t skipJsonSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isJsonSpace(text[at])) ++at;
    return at;
}

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

std::size_t lineEnd(std::string_view text, std::size_t at) { return std::min(text.find('\n', at), text.size()); }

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

void keepValue(std::map<std::string, PreferenceValue>& values, const std::string& key, const Json& j) {
    if (auto v = typedValue(j)) values.insert_or_assign(key, std::move(*v));
    else values.insert_or_assign(key, RawPreference{dumpJson(j)});
}

// The members of a file whose values could not be read, by key, in the order first met. A key named again
// counts as JSON reads it, by its last member: read whole further down, it is no longer damaged; damaged
// again, the later text is the one kept. So each key leaves one text at most, whatever the file repeats.
// What the texts kept aside of a file's damaged members may take of the file written back: what the rest of
// the file took (`whole` bytes went to the members read whole), a third more for the base64 they are kept in,
// and 64 KiB. So a file is never written back more than a third larger than it was read, however many damaged
// members it was made of.
std::size_t asideBudget(std::size_t fileSize, std::size_t whole) {
    return (fileSize - std::min(fileSize, whole)) / 3 * 4 + (64 << 10);
}

class DamagedMembers {
public:
    void add(const std::string& key, std::string_view text) {
        auto [it, added] = texts_.insert_or_assign(key, text);
        if (added) order_.push_back(&*it);
    }
    void readWhole(const std::string& key) {
        if (auto it = texts_.find(key); it != texts_.end()) it->second.reset();
    }
    // Keeps each damaged text as data under "<key>_unreadable", or "<key>_unreadable_2", "_3" ... when the
    // file has a value of that name, and answers the keys so lost. Linear: each name tried is a value of the
    // file or one found free, and none is tried for two keys. The texts kept take at most `budget` bytes of
    // the file written back; those beyond it (only a file crafted so, of a great many damaged members) stay
    // in the damaged file alone, which is kept whole beside the new one.
    std::vector<std::string> keepAside(std::map<std::string, PreferenceValue>& values, std::vector<std::string>& setAside,
                                       std::size_t budget) const {
        std::vector<std::string> lost;
        for (const auto* member : order_) {
            const auto& [key, text] = *member;
            if (!text) continue;
            lost.push_back(key);
            // As encodeFile() writes it: \t"<key>_unreadable": {"data":"<base64>"},\n
            const std::size_t cost = key.size() + 40 + (text->size() + 2) / 3 * 4;
            if (cost > budget) continue;
            budget -= cost;
            std::string aside = key + "_unreadable";
            for (int n = 2; values.count(aside); ++n) aside = key + "_unreadable_" + std::to_string(n);
            setAside.push_back(aside);
            values.emplace(std::move(aside), bytesOf(*text));
        }
        return lost;
    }

private:
    std::map<std::string, std::optional<std::string_view>> texts_;
    std::vector<const std::pair<const std::string, std::optional<std::string_view>>*> order_;  // map nodes stay put
};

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
    if (auto root = parseJson(text)) {
        if (!root->is_object()) return std::nullopt;
        for (auto& [key, j] : root->items()) keepValue(out, key, j);
        return out;
    }
    // Refused for its depth alone (the parser, which does not recurse, accepts it): read value by value,
    // and keep the text of each value that nests too deeply aside as data, which reads without recursion.
    if (jsonNestingWithin(text) || !Json::accept(text)) return std::nullopt;
    auto members = topLevelMembers(text);
    if (!members) return std::nullopt;
    DamagedMembers deep;
    std::size_t wholeBytes = 0;
    for (auto& [key, valueText] : *members) {
        if (auto j = parseJson(valueText)) {
            keepValue(out, key, *j);
            deep.readWhole(key);
            wholeBytes += key.size() + valueText.size();
        } else {
            out.erase(key);
            deep.add(key, valueText);
        }
    }
    std::vector<std::string> aside;
    deep.keepAside(out, aside, asideBudget(text.size(), wholeBytes));
    if (setAside) setAside->insert(setAside->end(), aside.begin(), aside.end());
    return out;
}

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The end of the string that opens at `at` (just past its closing quote), or kNone when it does not close on
// its line: a string of JSON holds no raw line break.
std::size_t endOfString(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') return kNone;
        if (c == '"') return i + 1;
        if (c == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '\n') return kNone;
            ++i;
        }
    }
    return kNone;
}

// Where the next member may begin at or after `from`: a quote that starts a line (after its indent), or
// that follows a tab, the indent of a member whose line break was damaged. Nothing inside a string of the
// file looks so: a string holds neither a raw line break nor a raw tab.
std::size_t nextMemberStart(std::string_view text, std::size_t from) {
    bool lineStart = from == 0 || text[from - 1] == '\n';
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') lineStart = true;
        else if (c == '"' && (lineStart || text[i - 1] == '\t')) return i;
        else if (!isBlank(c)) lineStart = false;
    }
    return text.size();
}

// The text of a JSON string (quotes included); none when it is not one. Plain printable ASCII, as every key
// this application writes, is taken as it stands; anything else goes through the parser.
std::optional<std::string> jsonString(std::string_view quoted) {
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    if (std::ranges::all_of(inner, [](char c) { return c >= 0x20 && c < 0x7f && c != '\\' && c != '"'; })) return std::string(inner);
    auto j = parseJson(quoted);
    if (!j || !j->is_string()) return std::nullopt;
    return j->get<std::string>();
}

// Where the line of `at` begins, for positions asked in increasing order: each byte is looked at once.
class LineStarts {
public:
    explicit LineStarts(std::string_view text) : text_(text) {}
    std::size_t of(std::size_t at) {
        for (; scanned_ < at; ++scanned_)
            if (text_[scanned_] == '\n') start_ = scanned_ + 1;
        return start_;
    }

private:
    std::string_view text_;
    std::size_t scanned_ = 0, start_ = 0;
};

// How far the value at `at` reaches, and whether it closed. A string ends on its line, a number or literal at
// the next delimiter. An array or object may go on to the next lines only as a value laid out over several
// lines is: its inner lines indented deeper than its key (which stands `column` bytes into its line), its
// closing bracket as deep as the key. So a value that lost its closing bracket ends with its own line and
// swallows none of the members after it, which stand as deep as its key.
struct ValueReach {
    std::size_t end = 0;
    bool closed = false;
};

ValueReach reachOfValue(std::string_view text, std::size_t at, std::size_t column) {
    if (at >= text.size() || text[at] == '\n') return {at, false};
    if (text[at] == '"') {
        const std::size_t end = endOfString(text, at);
        return end == kNone ? ValueReach{lineEnd(text, at), false} : ValueReach{end, true};
    }
    if (text[at] != '[' && text[at] != '{') {
        std::size_t end = at;
        while (end < text.size() && !isJsonSpace(text[end]) && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
        return {end, true};
    }
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size();) {
        switch (text[i]) {
        case '"': {
            const std::size_t end = endOfString(text, i);
            if (end == kNone) return {lineEnd(text, i), false};
            i = end;
            continue;
        }
        case '[':
        case '{': ++depth; break;
        case ']':
        case '}':
            if (--depth == 0) return {i + 1, true};
            break;
        case '\n': {
            std::size_t next = i + 1, indent = 0;
            while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next, ++indent;
            const bool closing = next < text.size() && (text[next] == ']' || text[next] == '}');
            if (indent > column || (indent == column && closing)) {
                i = next;
                continue;
            }
            return {i, false};
        }
        default: break;
        }
        ++i;
    }
    return {text.size(), false};
}

// Whether a value read at its member's place ends as a whole one does, `after` being the first byte past it
// and the blanks that follow on its line: a comma, a line break or the object's closing brace. A number
// may have lost digits to the damage where its end is in doubt: at the very end of a file cut short; before
// a second comma; or when a line break stands between it and its comma, with members after.
bool endsWhole(std::string_view text, std::size_t after, bool isNumber) {
    if (after >= text.size()) return !isNumber;
    switch (text[after]) {
    case ',': {
        if (!isNumber) return true;
        const std::size_t next = skipBlanks(text, after + 1);
        return next >= text.size() || text[next] != ',';
    }
    case '}': return skipJsonSpace(text, after + 1) >= text.size();  // else a brace that closes nothing
    case '\n': {
        if (!isNumber) return true;
        const std::size_t next = skipJsonSpace(text, after);
        if (next >= text.size() || text[next] != ',') return true;
        const std::size_t then = skipJsonSpace(text, next + 1);
        return then >= text.size() || text[then] == '}';
    }
    default: return false;
    }
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

namespace {

// A key as the notice names it: the empty key as such, control characters as "?", and one longer than a line
// cut with an ellipsis (at a character's start).
std::string shownKey(std::string_view key) {
    if (key.empty()) return "the empty key";
    constexpr std::size_t longest = 60;
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (i >= longest && (c & 0xC0) != 0x80) return out + "…";
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::string Preferences::Salvaged::describeLoss() const {
    std::vector<std::string> parts;
    std::vector<std::string> shown;
    for (const auto& key : lostKeys) shown.push_back(shownKey(key));
    if (!lostKeys.empty()) parts.push_back((lostKeys.size() == 1 ? "the value of " : "the values of ") + joinedKeys(shown));
    if (unnamedDamage > 0)
        parts.push_back(unnamedDamage == 1 ? std::string("one damaged line") : std::to_string(unnamedDamage) + " damaged lines");
    if (cutShort) parts.push_back("the end of the file");
    return parts.empty() ? std::string("nothing") : joinedKeys(parts, parts.size());
}

// One pass over the text, each member read where it stands: a damaged member costs itself (and the lines
// its value truly spans), never the members after it, and each byte is looked at a bounded number of times.
std::optional<Preferences::Salvaged> Preferences::salvageFile(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    Salvaged out;
    DamagedMembers damaged;
    LineStarts lines(text);
    std::size_t at = skipJsonSpace(text, 0);
    const bool opened = at < text.size() && text[at] == '{';
    if (opened) {
        ++at;
    } else if (at < text.size()) {
        // The opening line is damaged: the members after it are read all the same.
        ++out.unnamedDamage;
        if (text[at] != '"') at = nextMemberStart(text, at + 1);
    }
    bool closed = false;
    std::size_t whole = 0;     // bytes of the members read whole
    std::size_t wholeEnd = 0;  // where the last of them ends
    for (;;) {
        while (at < text.size() && (isJsonSpace(text[at]) || text[at] == ',')) ++at;
        if (at >= text.size()) break;
        if (text[at] == '}') {
            if (skipJsonSpace(text, at + 1) >= text.size()) {
                closed = true;
                break;
            }
            ++out.unnamedDamage;  // a brace with members after it closes nothing: a damaged byte
            ++at;
            continue;
        }
        const std::size_t memberStart = at;
        const std::size_t keyEnd = text[at] == '"' ? endOfString(text, at) : kNone;
        std::optional<std::string> key = keyEnd == kNone ? std::nullopt : jsonString(text.substr(at, keyEnd - at));
        if (!key) {
            ++out.unnamedDamage;
            at = nextMemberStart(text, memberStart + 1);
            continue;
        }
        const std::string& name = *key;
        at = skipBlanks(text, keyEnd);
        if (at >= text.size() || text[at] != ':') {
            // A key without its colon: what stands after it on its line is its value's text.
            const std::size_t resume = nextMemberStart(text, keyEnd);
            out.values.erase(name);
            damaged.add(name, trimmed(text.substr(keyEnd, std::min(lineEnd(text, keyEnd), resume) - keyEnd)));
            at = resume;
            continue;
        }
        const std::size_t valueStart = skipBlanks(text, at + 1);
        const ValueReach reach = reachOfValue(text, valueStart, memberStart - lines.of(memberStart));
        const std::string_view valueText = text.substr(valueStart, reach.end - valueStart);
        const std::size_t after = skipBlanks(text, reach.end);
        // A value as a whole file holds it: a byte-order mark stands only before the file's first byte.
        const auto value = reach.closed && !valueText.starts_with(kByteOrderMark) ? parseJson(valueText) : std::nullopt;
        if (value && endsWhole(text, after, value->is_number())) {
            keepValue(out.values, name, *value);
            damaged.readWhole(name);
            whole += reach.end - memberStart;
            wholeEnd = reach.end;
            at = after;
            continue;
        }
        out.values.erase(name);
        const bool delimited = after >= text.size() || text[after] == ',' || text[after] == '\n';
        if (!reach.closed || (!value && delimited)) {
            // The value itself is damaged (unclosed, or no value a reader takes); what follows it is not.
            damaged.add(name, valueText);
            at = reach.end;
        } else {
            // Something stands where its comma or line break should: the rest of its line goes with it.
            const std::size_t resume = nextMemberStart(text, after);
            damaged.add(name, trimmed(text.substr(valueStart, std::min(lineEnd(text, after), resume) - valueStart)));
            at = resume;
        }
    }
    // The file ends where it should when its last byte is a closing brace that no value read whole ends
    // with, though the damage before it kept the reader from meeting it as the object's end.
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    out.cutShort = !closed && !(last != std::string_view::npos && text[last] == '}' && last >= wholeEnd);
    out.lostKeys = damaged.keepAside(out.values, out.setAside, asideBudget(text.size(), whole));
    if (!opened && out.values.empty() && out.lostKeys.empty()) return std::nullopt;  // nothing of a preferences file
    return out;
}

}  // namespace morvane
