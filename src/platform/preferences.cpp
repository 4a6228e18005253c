#include "platform/preferences.h"

#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/shared_instances.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

namespace morvane {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gMemoryStorage{false};

const Logger& preferencesLog() {
    static Logger l("com.morvane.app", "Preferences");
    return l;
}

std::string readPreferencesFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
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
            if (!writeFileAtomically(file, encodeFile(plain), 0600)) preferencesLog().error("could not write the preferences file");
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
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    auto decoded = decodeFile(ss.str());
    if (!decoded) {
        unreadable_ = true;
        writer_->keepUnreadable = true;
        preferencesLog().error("the preferences file could not be read; starting empty");
        return;
    }
    for (auto& [k, v] : *decoded) values_.emplace(k, std::make_shared<const PreferenceValue>(std::move(v)));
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
    if (writer_) writer_->submit(values_);
}

void Preferences::synchronize() {
    if (writer_) writer_->waitWritten();
}

// The file is one JSON object. Booleans, integers, doubles, texts and text lists are plain JSON values;
// data is {"data": base64} and a date {"date": seconds since 1970}. Raw values are written as they were read.
std::string Preferences::encodeFile(const std::map<std::string, PreferenceValue>& values) {
    Json root = Json::object();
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
        root[key] = std::move(j);
    }
    return root.dump(1, '\t', false, Json::error_handler_t::replace) + "\n";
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

// Every value of a readable file is kept: values without a typed form stay as raw JSON, since another
// version of the program (or the user) may have written them and would lose them at the next write.
std::optional<std::map<std::string, PreferenceValue>> Preferences::decodeFile(const std::string& text) {
    auto root = parseJson(text);
    if (!root || !root->is_object()) return std::nullopt;
    std::map<std::string, PreferenceValue> out;
    for (auto& [key, j] : root->items()) {
        if (auto v = typedValue(j)) out.emplace(key, std::move(*v));
        else out.emplace(key, RawPreference{dumpJson(j)});
    }
    return out;
}

}  // namespace morvane
