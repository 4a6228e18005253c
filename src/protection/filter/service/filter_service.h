#pragma once

// The content-filter program's main loop: it answers the packets of the netfilter queue, keeps the packet
// rules installed while a rule is active and removed while none is, and has the user's rules read again
// (by a RuleLoader, on a thread of its own) when their files change, when a commitment it holds reaches its
// unlock date, on SIGHUP and every half minute.
//
// At its start it waits for the queue while a run that is stopping still holds it. Where a commitment may be
// held (its record is there) or rules are in place already, the rules go in (replacing those there) before
// anything is read, and every site is closed until the kept record is read; the commitment is then enforced
// by the record's own lists, and by the user's rules once their files are read. Whenever a commitment's rules
// go in, the rules take a new generation, so that connections the program did not see open are reset once.
// The user's subordinate ids (/etc/subuid) are read at the start and with every reading of the rules; the
// sockets of each range are the user's.
//
// It ends on SIGTERM or SIGINT: it takes the packet rules away, unless it holds a commitment (or has not read
// its record yet), when they stay and the user's connections wait for the next run. Killed outright, it
// leaves the packet rules behind, and the same happens.

#include "platform/process_runner.h"
#include "protection/filter/service/connection_marks.h"
#include "protection/filter/service/netfilter_rules.h"
#include "protection/filter/service/packet_judge.h"
#include "protection/filter/service/rule_loader.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

class PacketQueue;

class FilterService {
public:
    // `stateFolder` keeps the commitments the filter was handed (root's alone); `noticeFolder` gets the
    // notice that one is held, for the application to read.
    // `installedCatalogue`: the catalogue installed with the program, for a commitment whose own cannot be had.
    FilterService(FilterLayout layout, std::filesystem::path stateFolder, std::filesystem::path noticeFolder,
                  std::uint16_t queue, ProcessRunner& runner, std::filesystem::path installedCatalogue = {});
    ~FilterService();

    // Runs until asked to stop; the process's exit status.
    int run();

private:
    // Takes what the loader read: the new engine, the commitment's end, the folders to watch.
    void adoptRules(int inotifyFd);
    void applyPacketRules();
    void sayClosing();
    // Reads the user's subordinate ids again; true when they changed (the packet rules' jumps are then to be
    // put in place again).
    bool readSubordinateIds();
    // Binds the queue, waiting while another program (a run still stopping) holds it; none when asked to stop
    // meanwhile, or when it stays held too long.
    std::unique_ptr<PacketQueue> bindQueue(int signalFd);
    void answerPackets(PacketQueue& queue, bool& ok);
    // Says, now and then, how many packets the queue dropped because this program could not keep up.
    void reportDrops(PacketQueue& queue, double monotonic);

    uid_t uid_;
    std::filesystem::path stateFolder_, noticeFolder_, installedCatalogue_;
    FilterLayout layout_;
    std::unique_ptr<RuleLoader> loader_;
    std::shared_ptr<const FilterEngine> engine_;
    ConntrackMarks connectionMarks_;
    NetfilterRules rules_;
    PacketJudge judge_;
    std::uint16_t queue_;
    bool installed_ = false;
    bool installFailed_ = false;
    // The user's subordinate ids changed since the rules in place went in.
    bool jumpsChanged_ = false;
    // The rules in place were installed for a commitment (or with everything closed).
    bool committedRules_ = false;
    // Every site is closed: a commitment is held without a catalogue, or its record is not read yet.
    bool closed_ = false;
    // What the journal last said of it, and whether that is said for the present state; the record not
    // read yet is the reason at a start.
    bool closedBefore_ = false;
    bool closingSaid_ = true;
    bool keptUnread_ = false;
    std::optional<Date> heldUntil_;
    int deadlineFd_ = -1;
    std::uint64_t overrunsReported_ = 0;
    double lastDropReport_ = -1e9;
};

}  // namespace morvane
