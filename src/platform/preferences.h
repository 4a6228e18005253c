#pragma once

#include "platform/bytes.h"
#include "platform/date.h"
#include "platform/signal.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace morvane {

using StringList = std::vector<std::string>;

// A value found in a preferences file that none of the typed forms can hold (a list with a number in it,
// a nested object, a null ...), kept as its compact JSON text so that rewriting the file leaves it as it
// was. No typed getter returns it.
struct RawPreference {
    std::string json;
    bool operator==(const RawPreference&) const = default;
};

using PreferenceValue = std::variant<bool, std::int64_t, double, std::string, Bytes, StringList, Date, RawPreference>;

// The preferences files whose last write failed (a folder made read-only, a full disk, a file that would
// be too large to read back), "<file>: <why>" each, for the window to say; a file leaves the list when it
// is written again. Main thread.
class PreferencesWriteProblems : public ObservableObject {
public:
    static PreferencesWriteProblems& shared();
    Published<std::vector<std::string>> failures{this};
};

// One preferences domain: typed values by key. Each value keeps its type: a text stored under a key read
// as a Boolean reads as no Boolean, not as false. File-backed domains are written on every change, off the
// main thread, atomically (temporary file, fsync, rename), so that a crash leaves the old or the new file.
// Values of the file that have no typed form are kept raw: `contains` and `object` see them, the typed
// getters read them as nothing, and `set` or `remove` replace them like any other value.
class Preferences {
public:
    // The application's own domain, and named suites (the application-group suite).
    static Preferences& standard();
    static Preferences& suite(const std::string& name);
    // Unit tests keep every domain in memory; set before the first use of a domain.
    static void useMemoryStorage(bool inMemory);

    static std::unique_ptr<Preferences> inMemory(std::string domain);
    static std::unique_ptr<Preferences> atFile(std::string domain, std::filesystem::path file);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    const std::string& domain() const { return domain_; }

    bool contains(const std::string& key) const;
    std::optional<PreferenceValue> object(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    // Numbers read as either kind; a double is truncated toward zero, a non-finite one reads as nothing.
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<Bytes> data(const std::string& key) const;
    std::optional<StringList> stringList(const std::string& key) const;
    std::optional<Date> date(const std::string& key) const;
    std::vector<std::string> keys() const;

    void set(const std::string& key, PreferenceValue value);
    void set(const std::string& key, const char* text) { set(key, PreferenceValue(std::string(text))); }
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    void set(const std::string& key, I value) {
        set(key, PreferenceValue(static_cast<std::int64_t>(value)));
    }
    void remove(const std::string& key);

    // Told, after the change, of every key set or removed.
    Signal<const std::string&>& didChange() { return didChange_; }

    // Blocks until every change made so far is on disk.
    void synchronize();
    // True when the file existed but did not hold a whole preferences file (damaged: cut short, a value no
    // reader takes, anything but JSON); it is kept aside on the first write.
    bool loadedUnreadableFile() const { return unreadable_; }
    // For a damaged file: what of it could not be read and what was ("<file>: could not read the value of
    // vx_b; the 41 values that could be read are kept", "<file>: the file is empty; ..."); the keys before and
    // after the damage were read (see salvageFile). None for a file read whole, or not read at all.
    const std::optional<std::string>& damagedFileProblem() const { return damage_; }
    // The keys under which the reader kept a damaged value's text aside when the file was loaded.
    const std::vector<std::string>& keptAsideAtLoad() const { return keptAside_; }
    // Why the file is there but could not be read at all (no permission, not a regular file, too large):
    // "<file>: <why>", with the errno where there is one. The domain then runs on its defaults and keeps
    // every change in memory alone: the file is never written over, since its owner may still need it.
    const std::optional<std::string>& unreadableFileProblem() const { return readProblem_; }
    // The problems of every file-backed domain opened so far, as unreadableFileProblem() gives them.
    static std::vector<std::string> unreadableFiles();
    // The same for the damaged files read in part, as damagedFileProblem() gives them.
    static std::vector<std::string> damagedFiles();
    // Removes the temporary files a write left beside the domain files in `folder` when the process was
    // killed in the middle of it (".<name>.json.XXXXXX"), those not written to for `age` seconds (a write of
    // another process may be under way); answers how many went.
    static int removeLeftoverWriteFiles(const std::filesystem::path& folder, double age = 2);
    const std::filesystem::path& file() const { return file_; }

    // The most a preferences file may weigh; a larger one is not read.
    static constexpr std::size_t maximumFileSize = std::size_t(64) << 20;

    // The file form, public for tests and tools. The file is written with one key a line and each value
    // compact, so that its size follows the values' (an indented form grows with the square of the depth).
    static std::string encodeFile(const std::map<std::string, PreferenceValue>& values);
    // A value nested deeper than maximumJsonDepth is damaged: it is not read, and its text is kept as data
    // under "<key>_unreadable" ("_unreadable_2" ... when the file has a value of that name); `setAside`, when
    // given, gets those keys. A key the file names twice counts by its last member, as JSON reads it, and
    // leaves one text aside at most. Linear in the text, whatever it repeats.
    static std::optional<std::map<std::string, PreferenceValue>> decodeFile(const std::string& text,
                                                                            std::vector<std::string>* setAside = nullptr);

    // What can be read of a file decodeFile() refused, in one linear pass. The file is written one member a
    // line, so a member is read where it stands: every whole member is kept, before and after a damaged one
    // (a value no reader takes, such as 1e400, a line cut or mangled, a stray brace, a damaged first line).
    // A damaged member costs itself and the lines its value truly spans (a value laid out over several lines
    // goes on only into lines indented deeper than its key), never the members after it. Its text is kept
    // aside as data under "<key>_unreadable" when its key can be read, one text a key. A number whose end is
    // in doubt is not taken: at the very end of a file cut short, before a doubled comma, or parted from its
    // comma by a line break. Nothing when no part of the text reads as a preferences file.
    struct Salvaged {
        std::map<std::string, PreferenceValue> values;
        std::vector<std::string> setAside;    // the keys the damaged values' texts went under
        std::vector<std::string> lostKeys;    // the keys whose values could not be read
        int unnamedDamage = 0;                // damaged stretches whose key could not be read either
        bool cutShort = false;                // the file ends before its closing brace
        // "the values of vx_a and vx_b, and the end of the file" and the like.
        std::string describeLoss() const;
    };
    static std::optional<Salvaged> salvageFile(std::string_view text);

private:
    Preferences(std::string domain, std::filesystem::path file);
    void load();
    void scheduleWrite();
    void changed(const std::string& key);

    struct Writer;
    std::string domain_;
    std::filesystem::path file_;
    std::map<std::string, std::shared_ptr<const PreferenceValue>> values_;
    bool unreadable_ = false;
    std::optional<std::string> readProblem_;
    std::optional<std::string> damage_;
    std::vector<std::string> keptAside_;
    std::shared_ptr<Writer> writer_;
    Signal<const std::string&> didChange_;
};

}  // namespace morvane
