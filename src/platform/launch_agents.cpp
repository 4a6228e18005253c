/*
 * Names a launch agent's file, writes its text and hands it to launchctl; writing does not load
 * the agent, so a caller writes first and loads afterwards.
 */
#include "platform/launch_agents.h"

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "platform/text_rules.h"

namespace morvane::LaunchAgents {

std::string xmlEscaped(std::string_view text) { return textrules::markupEscaped(text, "&apos;"); }

std::filesystem::path agentPath(std::string_view label) {
    return Paths::launchAgents() / (std::string(label) + ".plist");
}

bool writePropertyList(const std::filesystem::path& file, std::string_view text) {
    std::error_code ec;
    // The error is not looked at here: without the folder the write below fails, and its result is
    // the answer.
    std::filesystem::create_directories(file.parent_path(), ec);
    return writeFileAtomically(file, text, 0644);
}

bool launchctl(std::string_view verb, const std::filesystem::path& file) {
    ProcessRequest request;
    request.program = launchctlPath;
    request.arguments = {std::string(verb), file.string()};
    request.deadline = 15;
    return ProcessRunner::shared().run(request).succeeded();
}

}  // namespace morvane::LaunchAgents
