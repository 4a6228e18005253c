#pragma once

// The content-filter program's main loop: it answers the packets of the netfilter queue, keeps the packet
// rules installed while a rule is active and removed while none is, and has the user's rules read again
// (by a RuleLoader, on a thread of its own) when their files change, when a commitment it holds reaches its
// unlock date, on SIGHUP and every half minute. It ends on SIGTERM or SIGINT, removing the packet rules.
// Killed outright, it leaves the packet rules behind, and the queue's bypass lets traffic through until it
// runs again.

#include "platform/process_runner.h"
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
    FilterService(FilterLayout layout, std::filesystem::path stateFolder, std::filesystem::path noticeFolder,
                  std::uint16_t queue, ProcessRunner& runner);
    ~FilterService();

    // Runs until asked to stop; the process's exit status.
    int run();

private:
    // Takes what the loader read: the new engine, the commitment's end, the folders to watch.
    void adoptRules(int inotifyFd);
    void applyPacketRules();
    void answerPackets(PacketQueue& queue, bool& ok);
    // Says, now and then, how many packets the queue dropped because this program could not keep up.
    void reportDrops(PacketQueue& queue, double monotonic);

    uid_t uid_;
    std::filesystem::path stateFolder_, noticeFolder_;
    FilterLayout layout_;
    std::unique_ptr<RuleLoader> loader_;
    std::shared_ptr<const FilterEngine> engine_;
    NetfilterRules rules_;
    PacketJudge judge_;
    std::uint16_t queue_;
    bool installed_ = false;
    bool installFailed_ = false;
    int deadlineFd_ = -1;
    std::uint64_t overrunsReported_ = 0;
    double lastDropReport_ = -1e9;
};

}  // namespace morvane
