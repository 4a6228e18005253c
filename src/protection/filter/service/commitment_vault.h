#pragma once

// The content filter's own record of an adult-content commitment: the unlock date and the personal domains
// the application handed over in its payload, and a copy of the catalogue, kept in a folder of root's (mode
// 0700, the files 0600) where the user cannot write. Until the system clock passes the unlock date the filter
// enforces what it holds, whatever the user's files say afterwards: a payload that goes missing, turns
// "idle", is pointed at another group or is damaged lifts nothing. A commitment handed over again while one
// is held only adds to it (the later date, every domain of both), and no date is held for longer than the
// longest commitment from the moment it was taken. What it adds is bounded: the record never grows past its
// limit (8 MiB), the most it reads back, and domains beyond that are refused (and said so). A record over the
// limit (left by an earlier version) is still held until its date, with the domains that fit.
//
// A record or catalogue copy that cannot be written (the state folder full or read-only) is held in memory
// all the same, for the life of the process, and written as soon as it can be: what is enforced never
// depends on the disk taking it. The record is written first, whether the catalogue copy finds room or not:
// found alone at the next start, it is held with the catalogue installed with the filter.
//
// While it holds a commitment the filter says so in a notice anyone may read, so that the application does
// not switch the filter off before its date even when the application's own clock was moved forward. The
// notice also says when the commitment is held without a catalogue, and when its record is in memory only;
// beside it, the personal domains held stand as marks made with the key the application handed over (see
// NoticeMarks), so that the application shows a domain protected only once the filter holds it.

#include "platform/date.h"
#include "protection/filter/domain_set.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct HeldCommitment {
    Date unlockDate;
    std::vector<std::string> domains;  // sorted, without duplicates
    std::string noticeKey;             // the key of the notice's marks; empty when none was handed over

    bool operator==(const HeldCommitment&) const = default;

    // {"unlockDate": seconds since 2001, "domains": [...], "noticeKey": "..."} (the key only when there is one).
    std::string encode() const;
    static std::optional<HeldCommitment> decode(std::string_view json);
};

class CommitmentVault {
public:
    // The longest commitment is 365 calendar days; a day more covers a change of summer time.
    static constexpr double longestHold = 366 * 86400.0;
    static constexpr std::string_view recordName = "commitment.json";
    static constexpr std::string_view catalogueName = "catalogue.txt";
    static constexpr std::string_view noticeName = "commitment.json";
    // The largest record written, and the domains read back from a larger one, unless another is given.
    static constexpr std::size_t defaultRecordLimit = std::size_t(8) << 20;

    // `folder`: where the record and the catalogue copy are kept (made with mode 0700 when missing).
    // `noticeFolder`: where the notice goes (made with mode 0755 when missing).
    CommitmentVault(std::filesystem::path folder, std::filesystem::path noticeFolder,
                    std::size_t recordLimit = defaultRecordLimit);

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& noticeFolder() const { return noticeFolder_; }
    std::size_t recordLimit() const { return recordLimit_; }

    // Reads what an earlier run kept, and puts the notice up when it still holds at `now`. Empty when all
    // was well; otherwise what could not be read (a damaged record counts as none; one too large to read
    // whole is held with the domains that fit, and says how many did not).
    std::string load(Date now);

    bool holds(Date now) const { return held_ && now < held_->unlockDate; }
    const std::optional<HeldCommitment>& held() const { return held_; }
    // The catalogue kept with the commitment; empty when none is.
    const DomainSet& catalogue() const { return catalogue_; }
    // Whether what is held is on disk too (the record, and the catalogue copy when there is one).
    bool isWritten() const { return !recordUnwritten_ && !catalogueUnwritten_; }
    // Whether a record is there to be loaded, read or not: a commitment may be held.
    static bool recordPresent(const std::filesystem::path& folder);

    // A commitment the payload hands over until `unlock`, with its personal domains (sorted, without
    // duplicates), when one was read the catalogue it names, and the key of the notice's marks (empty: the
    // one held stays). True when what is held changed; `problem` says what could not be written, and how
    // many domains were refused for want of room (once for each new count).
    bool take(Date unlock, const std::vector<std::string>& domains, const DomainSet* catalogue, Date now,
              std::string& problem, std::string_view noticeKey = {});
    // Writes what could not be written before; true when something was written now. `problem` says, once,
    // when a write keeps failing.
    bool writeKept(std::string& problem);
    // Forgets the commitment: its record, catalogue copy and notice are removed.
    void release(std::string& problem);

private:
    bool write(std::string_view name, std::string_view text, std::string& problem);
    bool writeRecord(std::string& problem);
    bool writeCatalogue(std::string& problem);
    void postNotice();
    // The marks of the domains held, beside the notice; written when what is held changed.
    void postMarks();

    std::filesystem::path folder_;
    std::filesystem::path noticeFolder_;
    std::size_t recordLimit_;
    std::optional<HeldCommitment> held_;
    DomainSet catalogue_;
    std::size_t refusedLast_ = 0;
    // What is held but not on disk yet, and the last write failure said (so that it is said once).
    bool recordUnwritten_ = false, catalogueUnwritten_ = false;
    std::string failureSaid_;
    bool marksPosted_ = false;  // the marks beside the notice are those of what is held
};

}  // namespace morvane
