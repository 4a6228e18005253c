#pragma once

#include "platform/run_loop.h"
#include "platform/ui/open_panel.h"

#include <filesystem>
#include <vector>

namespace morvane::test {

// An open panel that records what it was asked and answers `answer` on the next turn of the run loop, as
// if the user had chosen those paths (an empty answer is a cancel).
class FakeOpenPanel : public ui::OpenPanel {
public:
    std::vector<ui::OpenPanelOptions> requests;
    std::vector<std::filesystem::path> answer;

    void run(const ui::OpenPanelOptions& options, ui::Window*, Completion done) override {
        requests.push_back(options);
        open_ = true;
        RunLoop::main().post([this, done, paths = answer] {
            open_ = false;
            if (done) done(paths);
        });
    }
    bool isOpen() const override { return open_; }

private:
    bool open_ = false;
};

}  // namespace morvane::test
