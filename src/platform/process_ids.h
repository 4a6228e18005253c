#pragma once

// The ids a process runs with, as the kernel lists them in /proc/PID/status.

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace morvane {

struct ProcessIds {
    // Real, effective, saved and file-system ids, in the kernel's order.
    std::array<unsigned long, 4> user {}, group {};
};

// None when the file cannot be read or its "Uid:" or "Gid:" line is not whole.
inline std::optional<ProcessIds> processIds(const std::filesystem::path& status) {
    std::ifstream in(status);
    ProcessIds ids;
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
        const bool user = line.starts_with("Uid:");
        if (!user && !line.starts_with("Gid:")) continue;
        std::istringstream numbers(line.substr(4));
        auto& into = user ? ids.user : ids.group;
        for (auto& id : into)
            if (!(numbers >> id)) return std::nullopt;
        ++seen;
    }
    if (seen != 2) return std::nullopt;
    return ids;
}

}  // namespace morvane
