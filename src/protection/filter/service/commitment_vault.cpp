#include "protection/filter/service/commitment_vault.h"

#include "platform/atomic_file.h"
#include "platform/json.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvane {

namespace fs = std::filesystem;

namespace {

// The record is a few domains long; anything much larger was not written by this program.
constexpr std::uintmax_t kRecordLimit = std::uintmax_t(8) << 20;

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
    return dumpJson(Json{{"unlockDate", unlockDate.sinceReference()}, {"domains", domains}});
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
    for (const auto& d : *domains) {
        if (!d.is_string()) return std::nullopt;
        out.domains.push_back(d.get<std::string>());
    }
    return out;
}

CommitmentVault::CommitmentVault(fs::path folder, fs::path noticeFolder)
    : folder_(std::move(folder)), noticeFolder_(std::move(noticeFolder)) {}

std::string CommitmentVault::load(Date now) {
    held_.reset();
    catalogue_ = {};
    const fs::path record = folder_ / recordName;
    std::error_code ec;
    // A notice left by a run that ended without letting go (killed, say) is taken down unless it still holds.
    auto done = [this, now] {
        std::error_code removed;
        if (!holds(now)) fs::remove(noticeFolder_ / noticeName, removed);
        else postNotice();
    };
    if (!fs::exists(record, ec)) {
        done();
        return "";
    }
    auto size = fs::file_size(record, ec);
    std::optional<HeldCommitment> decoded;
    if (!ec && size <= kRecordLimit) {
        std::ifstream in(record, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (in) decoded = HeldCommitment::decode(text.str());
    }
    if (!decoded) {
        done();
        return "the kept commitment " + record.string() + " is damaged; it is ignored";
    }
    held_ = std::move(decoded);
    if (auto set = DomainSet::loading((folder_ / catalogueName).string())) catalogue_ = std::move(*set);
    done();
    return "";
}

bool CommitmentVault::take(Date unlock, const std::vector<std::string>& domains, const DomainSet* catalogue, Date now,
                           std::string& problem) {
    if (!(unlock > now)) return false;
    unlock = std::min(unlock, now + longestHold);
    HeldCommitment next;
    if (holds(now)) {
        next = *held_;
        next.unlockDate = std::max(next.unlockDate, unlock);
        next.domains.insert(next.domains.end(), domains.begin(), domains.end());
    } else {
        next.unlockDate = unlock;
        next.domains = domains;
        catalogue_ = {};
    }
    std::sort(next.domains.begin(), next.domains.end());
    next.domains.erase(std::unique(next.domains.begin(), next.domains.end()), next.domains.end());

    bool changed = next != held_;
    if (!makeFolder(folder_, 0700, problem)) return false;
    // The catalogue first: a record without its catalogue would still hold the personal domains.
    if (catalogue && catalogue_.isEmpty() && !catalogue->isEmpty()) {
        std::string text;
        catalogue->forEach([&text](std::string_view d) {
            text.append(d);
            text.push_back('\n');
        });
        if (write(catalogueName, text, problem)) {
            catalogue_ = *catalogue;
            changed = true;
        }
    }
    if (next != held_ && write(recordName, next.encode(), problem)) held_ = std::move(next);
    if (changed) postNotice();
    return changed;
}

void CommitmentVault::release(std::string& problem) {
    std::error_code ec;
    for (const fs::path& file : {folder_ / recordName, folder_ / catalogueName, noticeFolder_ / noticeName}) {
        fs::remove(file, ec);
        if (ec) problem = "cannot remove " + file.string() + ": " + ec.message();
    }
    held_.reset();
    catalogue_ = {};
}

bool CommitmentVault::write(std::string_view name, std::string_view text, std::string& problem) {
    if (writeFileAtomically(folder_ / name, text, 0600)) return true;
    problem = "cannot write " + (folder_ / name).string();
    return false;
}

// The notice holds the date only; anyone may read it, nobody but root write it.
void CommitmentVault::postNotice() {
    if (!held_) return;
    std::string problem;
    if (!makeFolder(noticeFolder_, 0755, problem)) return;
    writeFileAtomically(noticeFolder_ / noticeName, dumpJson(Json{{"unlockDate", held_->unlockDate.sinceReference()}}), 0644);
}

}  // namespace morvane
