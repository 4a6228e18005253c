#pragma once

// The content-filter program's main loop: it reads the user's rules (and reads them again when their files
// change, and when a commitment it holds reaches its unlock date), keeps the packet rules installed while a
// rule is active and removed while none is, and answers the packets of the netfilter queue. It ends on SIGTERM or SIGINT, removing the packet rules; SIGHUP reads
// the rules again. Killed outright, it leaves the packet rules behind, and the queue's bypass lets traffic
// through until it runs again.

#include "platform/process_runner.h"
#include "protection/filter/service/netfilter_rules.h"
#include "protection/filter/service/packet_judge.h"
#include "protection/filter/service/user_filter_source.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvane {

class FilterService {
public:
    // `stateFolder` keeps the commitments the filter was handed (root's alone); `noticeFolder` gets the
    // notice that one is held, for the application to read.
    FilterService(FilterLayout layout, std::filesystem::path stateFolder, std::filesystem::path noticeFolder,
                  std::uint16_t queue, ProcessRunner& runner);

    // Runs until asked to stop; the process's exit status.
    int run();

private:
    void reload();
    void applyPacketRules();
    void watchFolders(int inotifyFd);

    CommitmentVault vault_;
    UserFilterSource source_;
    NetfilterRules rules_;
    PacketJudge judge_;
    std::uint16_t queue_;
    bool installed_ = false;
    bool installFailed_ = false;
    std::string lastHeld_;
    int deadlineFd_ = -1;
};

}  // namespace morvane
