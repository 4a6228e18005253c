#include "protection/filter/service/commitment_vault.h"

#include "platform/atomic_file.h"
#include "platform/bounded.h"
#include "platform/json.h"
#include "platform/whole_file.h"
#include "protection/filter/filter_domain.h"
#include "protection/filter/notice_marks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>

namespace morvane {

namespace fs = std::filesystem;

namespace {

// The bytes a domain takes in the record: the name, its quotes and a comma (domains are host names, which
// JSON writes as they are). What is left of the record (its braces, the key names and the date) stays well
// within the rest.
constexpr std::size_t kRecordFrame = 64;
std::size_t domainBudget(std::size_t recordLimit) { return recordLimit > kRecordFrame ? recordLimit - kRecordFrame : 0; }
std::size_t recordBytes(std::string_view domain) { return domain.size() + 3; }
// The bytes the key of the notice's marks takes in the record, beside its frame: ,"noticeKey":"...".
std::size_t keyBytes(std::string_view key) { return key.empty() ? 0 : key.size() + 15; }

// Reads a record as it streams by, so that one of any size costs only the domains it keeps: those that fit
// the record's bound, in the order written. The record is {"unlockDate": number, "domains": [string, ...]};
// other members are passed over, and a value of the wrong type makes it unreadable.
class RecordReader : public nlohmann::json_sax<Json> {
public:
    explicit RecordReader(std::size_t budget) : budget_(budget) {}

    std::optional<double> unlock;
    std::vector<std::string> domains;
    std::string noticeKey;
    bool sawDomains = false;
    bool wrong = false;
    std::size_t left = 0;  // domains that did not fit

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& v) override {
        if (depth_ == 1 && key_ == "noticeKey") {
            // A key that is not one marks nothing; the record holds all the same.
            if (NoticeMarks::isKey(v)) noticeKey = std::move(v);
            return true;
        }
        if (!inDomains_ || depth_ != 2) return scalar();
        // Only host names can match a host; anything else was never worth keeping.
        if (!FilterDomain::isHostname(v)) return true;
        if (used_ + recordBytes(v) > budget_) {
            ++left;
            return true;
        }
        used_ += recordBytes(v);
        domains.push_back(std::move(v));
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ >= 1 && atMember()) return fail();
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0 || (depth_ == 1 && key_ == "unlockDate") || inDomains_) return fail();
        if (depth_ == 1 && key_ == "domains") {
            inDomains_ = true;
            sawDomains = true;
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        if (--depth_ == 1) inDomains_ = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value that stands for one of the record's members, or an entry of its domains.
    bool atMember() const { return (depth_ == 1 && (key_ == "unlockDate" || key_ == "domains")) || inDomains_; }
    bool fail() {
        wrong = true;
        return false;
    }
    bool scalar() { return depth_ == 0 || atMember() ? fail() : true; }
    bool number(double v) {
        if (depth_ == 1 && key_ == "unlockDate") {
            if (!std::isfinite(v)) return fail();
            unlock = bounded::date(Date(v))->sinceReference();
            return true;
        }
        return scalar();
    }

    int depth_ = 0;
    std::string key_;
    bool inDomains_ = false;
    std::size_t budget_;
    std::size_t used_ = 0;
};

bool makeFolder(const fs::path& folder, mode_t mode, std::string& problem) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder, ec);
    if (ec || ::chmod(folder.c_str(), mode) != 0) {
        problem = "cannot make " + folder.string() + ": " + (ec ? ec.message() : std::string(std::strerror(errno)));
        return false;
    }
    return true;
}

}  // namespace

std::string HeldCommitment::encode() const {
    // Host names stand in JSON as they are: a record of a few hundred thousand of them is written straight,
    // not built as a document first. Anything else goes through the JSON writer.
    const bool plain = std::all_of(domains.begin(), domains.end(), [](const std::string& d) { return FilterDomain::isHostname(d); });
    if (!plain) {
        Json j{{"unlockDate", unlockDate.sinceReference()}, {"domains", domains}};
        if (!noticeKey.empty()) j["noticeKey"] = noticeKey;
        return dumpJson(j);
    }
    std::string text = "{\"domains\":[";
    std::size_t size = text.size() + 64;
    for (const auto& d : domains) size += recordBytes(d);
    text.reserve(size);
    for (std::size_t i = 0; i < domains.size(); ++i) {
        if (i > 0) text.push_back(',');
        text.push_back('"');
        text.append(domains[i]);
        text.push_back('"');
    }
    text += "],\"unlockDate\":";
    text += dumpJson(Json(unlockDate.sinceReference()));
    if (!noticeKey.empty()) text += ",\"noticeKey\":" + dumpJson(Json(noticeKey));
    text.push_back('}');
    return text;
}

std::optional<HeldCommitment> HeldCommitment::decode(std::string_view json) {
    auto j = parseJson(json);
    if (!j || !j->is_object()) return std::nullopt;
    auto unlock = j->find("unlockDate");
    auto domains = j->find("domains");
    if (unlock == j->end() || !unlock->is_number() || domains == j->end() || !domains->is_array()) return std::nullopt;
    HeldCommitment out;
    out.unlockDate = Date(unlock->get<double>());
    if (!std::isfinite(out.unlockDate.sinceReference())) return std::nullopt;
    out.unlockDate = *bounded::date(out.unlockDate);  // the calendar's reach, as the payload it came from
    for (const auto& d : *domains) {
        if (!d.is_string()) return std::nullopt;
        out.domains.push_back(d.get<std::string>());
    }
    if (auto key = j->find("noticeKey"); key != j->end() && key->is_string() && NoticeMarks::isKey(key->get_ref<const std::string&>()))
        out.noticeKey = key->get<std::string>();
    return out;
}

CommitmentVault::CommitmentVault(fs::path folder, fs::path noticeFolder, std::size_t recordLimit)
    : folder_(std::move(folder)), noticeFolder_(std::move(noticeFolder)), recordLimit_(recordLimit) {}

std::string CommitmentVault::load(Date now) {
    held_.reset();
    catalogue_ = {};
    recordUnwritten_ = catalogueUnwritten_ = false;
    failureSaid_.clear();
    marksPosted_ = false;
    const fs::path record = folder_ / recordName;
    // A notice left by a run that ended without letting go (killed, say) is taken down unless it still holds.
    auto done = [this, now] {
        std::error_code removed;
        if (!holds(now)) {
            fs::remove(noticeFolder_ / noticeName, removed);
            fs::remove(noticeFolder_ / NoticeMarks::fileName, removed);
        } else {
            postNotice();
        }
    };
    // The vault's own record, only ever renamed into place: read as such (never through a link, only a regular
    // file of this service's own user, never waited on). It streams by, so its size costs nothing.
    OpenedFile opened = OpenedFile::open(record, {.followLinks = false, .ownedByUser = true});
    if (!opened.ok() && opened.failure().status == FileRead::Status::missing) {
        done();
        return "";
    }
    if (!opened.ok()) {
        done();
        return "the kept commitment " + record.string() + " cannot be read (" + opened.failure().problem + "); it is ignored";
    }
    std::FILE* in = ::fdopen(opened.descriptor(), "rb");
    if (in) opened.release();
    RecordReader reader(domainBudget(recordLimit_));
    const bool parsed = in && Json::sax_parse(in, &reader);
    if (in) std::fclose(in);
    if (!parsed || reader.wrong || !reader.unlock || !reader.sawDomains) {
        done();
        return "the kept commitment " + record.string() + " is damaged; it is ignored";
    }
    std::sort(reader.domains.begin(), reader.domains.end());
    reader.domains.erase(std::unique(reader.domains.begin(), reader.domains.end()), reader.domains.end());
    std::optional<HeldCommitment> decoded = HeldCommitment{Date(*reader.unlock), std::move(reader.domains), std::move(reader.noticeKey)};
    std::string problem;
    if (reader.left > 0)
        problem = "the kept commitment " + record.string() + " holds more personal domains than it reads back: " +
                  std::to_string(reader.left) + " of them are left out, the rest is held until its date";
    held_ = std::move(decoded);
    // Written again within the bound, so that it reads back whole from now on.
    if (reader.left > 0) write(recordName, held_->encode(), problem);
    if (auto set = DomainSet::loading((folder_ / catalogueName).string())) catalogue_ = std::move(*set);
    done();
    return problem;
}

bool CommitmentVault::take(Date unlock, const std::vector<std::string>& domains, const DomainSet* catalogue, Date now,
                           std::string& problem, std::string_view noticeKey) {
    if (!(unlock > now)) return false;
    unlock = std::min(unlock, now + longestHold);
    std::vector<std::string> sorted;
    const std::vector<std::string>* handed = &domains;
    if (!std::is_sorted(domains.begin(), domains.end()) ||
        std::adjacent_find(domains.begin(), domains.end()) != domains.end()) {
        sorted = domains;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        handed = &sorted;
    }
    const bool holding = holds(now);
    // Handed again what it holds (the payload is read again every half minute): nothing to build.
    const bool addsCatalogue = catalogue && !catalogue->isEmpty() && (!holding || catalogue_.isEmpty());
    const bool newKey = !noticeKey.empty() && (!holding || noticeKey != held_->noticeKey);
    if (holding && unlock <= held_->unlockDate && !addsCatalogue && !newKey &&
        std::includes(held_->domains.begin(), held_->domains.end(), handed->begin(), handed->end())) {
        refusedLast_ = 0;
        return false;
    }
    if (!holding) catalogue_ = {};
    static const std::vector<std::string> kNone;
    const std::vector<std::string>& kept = holding ? held_->domains : kNone;

    // Every domain held stays; of those handed over, the new ones are added while the record has room.
    HeldCommitment next;
    next.unlockDate = holding ? std::max(held_->unlockDate, unlock) : unlock;
    next.noticeKey = !noticeKey.empty() ? std::string(noticeKey) : holding ? held_->noticeKey : std::string();
    next.domains.reserve(kept.size() + handed->size());
    std::size_t used = 0, refused = 0;
    for (const auto& d : kept) used += recordBytes(d);
    for (std::size_t i = 0, j = 0; i < kept.size() || j < handed->size();) {
        if (j == handed->size() || (i < kept.size() && kept[i] < (*handed)[j])) {
            next.domains.push_back(kept[i++]);
        } else if (i < kept.size() && kept[i] == (*handed)[j]) {
            next.domains.push_back(kept[i++]);
            ++j;
        } else if (const std::string& d = (*handed)[j++]; used + recordBytes(d) + keyBytes(next.noticeKey) <= domainBudget(recordLimit_)) {
            used += recordBytes(d);
            next.domains.push_back(d);
        } else {
            ++refused;
        }
    }
    if (refused != refusedLast_) {
        if (refused > 0)
            problem = std::to_string(refused) + " of the personal domains handed over are not kept: its record holds at most " +
                      std::to_string(recordLimit_) + " bytes";
        refusedLast_ = refused;
    }

    // Held from now on, whether the disk takes it or not; written as soon as it can be.
    bool changed = false;
    if (next != held_) {
        held_ = std::move(next);
        recordUnwritten_ = changed = true;
        marksPosted_ = false;
    }
    if (catalogue && catalogue_.isEmpty() && !catalogue->isEmpty()) {
        catalogue_ = *catalogue;
        catalogueUnwritten_ = changed = true;
    }
    if (!changed) return false;
    failureSaid_.clear();
    std::string failure;
    writeKept(failure);
    if (!failure.empty()) problem += (problem.empty() ? "" : "; ") + failure;
    postNotice();
    return true;
}

bool CommitmentVault::writeKept(std::string& problem) {
    if (!held_ || isWritten()) return false;
    std::string failure;
    // The record first, and on its own: it is what holds the commitment at the next start, where a record
    // found without its catalogue is held with the one installed with the filter (or with every site closed);
    // the catalogue, a hundred thousand times its size, may find no room where the record does.
    if (makeFolder(folder_, 0700, failure)) {
        if (recordUnwritten_ && writeRecord(failure)) postNotice();
        if (catalogueUnwritten_) writeCatalogue(failure);
    }
    if (!isWritten()) {
        if (failure != failureSaid_)
            problem = failure + (recordUnwritten_ ? ": the commitment is held in memory until this program stops, and written as soon as it can be"
                                                  : ": its record is written, but the catalogue kept with the commitment is held in memory until "
                                                    "this program stops (started again, the installed one stands in), and written as soon as it can be");
        failureSaid_ = std::move(failure);
        return false;
    }
    failureSaid_.clear();
    postNotice();
    return true;
}

bool CommitmentVault::writeRecord(std::string& problem) {
    if (!write(recordName, held_->encode(), problem)) return false;
    recordUnwritten_ = false;
    return true;
}

bool CommitmentVault::writeCatalogue(std::string& problem) {
    std::string text;
    catalogue_.forEach([&text](std::string_view d) {
        text.append(d);
        text.push_back('\n');
    });
    if (!write(catalogueName, text, problem)) return false;
    catalogueUnwritten_ = false;
    return true;
}

bool CommitmentVault::recordPresent(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / recordName, ec) || ec;
}

void CommitmentVault::release(std::string& problem) {
    std::error_code ec;
    for (const fs::path& file : {folder_ / recordName, folder_ / catalogueName, noticeFolder_ / noticeName,
                                 noticeFolder_ / NoticeMarks::fileName}) {
        fs::remove(file, ec);
        if (ec) problem = "cannot remove " + file.string() + ": " + ec.message();
    }
    held_.reset();
    catalogue_ = {};
    recordUnwritten_ = catalogueUnwritten_ = false;
    failureSaid_.clear();
    marksPosted_ = false;
}

bool CommitmentVault::write(std::string_view name, std::string_view text, std::string& problem) {
    std::string failure;
    if (writeFileAtomically(folder_ / name, text, 0600, &failure)) return true;
    problem += (problem.empty() ? "" : "; ") + std::string("cannot write ") + (folder_ / name).string() + " (" + failure + ")";
    return false;
}

// The notice holds the date, and says when the commitment is held without a catalogue (every site is closed
// then) or its record in memory only; anyone may read it, nobody but root write it.
void CommitmentVault::postNotice() {
    if (!held_) return;
    std::string problem;
    if (!makeFolder(noticeFolder_, 0755, problem)) return;
    Json notice{{"unlockDate", held_->unlockDate.sinceReference()}};
    if (catalogue_.isEmpty()) notice["catalogue"] = false;
    if (recordUnwritten_) notice["written"] = false;
    // The marks first: a notice that stands names no domain it does not hold.
    postMarks();
    writeFileAtomically(noticeFolder_ / noticeName, dumpJson(notice), 0644);
}

// Without a key the marks are taken away: the application then knows the filter names none of the domains.
void CommitmentVault::postMarks() {
    if (marksPosted_) return;
    const fs::path file = noticeFolder_ / NoticeMarks::fileName;
    if (held_->noticeKey.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        marksPosted_ = !ec;
        return;
    }
    std::vector<std::string> marks;
    marks.reserve(held_->domains.size());
    for (const auto& d : held_->domains) marks.push_back(NoticeMarks::mark(held_->noticeKey, d));
    std::sort(marks.begin(), marks.end());
    std::string text;
    text.reserve(marks.size() * 17);
    for (const auto& m : marks) {
        text += m;
        text.push_back('\n');
    }
    marksPosted_ = writeFileAtomically(file, text, 0644);
}

}  // namespace morvane
