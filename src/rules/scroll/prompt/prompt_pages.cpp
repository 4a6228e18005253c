// The scroll guard's question card for the snapshot tool, over a stand-in for a light browser page: at 1
// and at 7 minutes on a large window, and on a narrow one where the answers stack.

#include "platform/ui/snapshot.h"
#include "rules/scroll/prompt/scroll_prompt_view.h"

namespace morvane {
namespace {

using namespace ui;

View promptOverPage(Environment& env, ScrollGuard::Prompt question) {
    static ScrollPromptModel& model = *new ScrollPromptModel();  // kept for the life of the tool
    model.question = std::move(question);
    model.breakMinutes = 30;
    env.provide(model);
    std::vector<View> lines;
    for (int i = 0; i < 14; ++i)
        lines.push_back(RoundedRectangle(4).fill(Color::hex(i % 3 == 0 ? 0x9AA4B2 : 0xC9D1DC)).frame({}, 14));
    View page = VStack(18, HAlign::leading, lines).padding(40).frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity,
                                                                                .alignment = Alignment::top})
                    .background(Color::hex(0xF4F6F9));
    return ZStack({page, ScrollPromptView{}});
}

const SnapshotPage oneMinute("scroll-prompt.one-minute", {1200, 800},
                             [](Environment& env) { return promptOverPage(env, {"x.com", 1}); });
const SnapshotPage sevenMinutes("scroll-prompt.seven-minutes", {1200, 800},
                                [](Environment& env) { return promptOverPage(env, {"reddit.com", 7}); });
const SnapshotPage narrow("scroll-prompt.narrow", {300, 560},
                          [](Environment& env) { return promptOverPage(env, {"instagram.com", 12}); });
// After a quit: the card gone, the dimmed layer left while the tab goes to the wall.
const SnapshotPage settling("scroll-prompt.settling", {800, 500},
                            [](Environment& env) {
                                View v = promptOverPage(env, {"x.com", 5});
                                env.get<ScrollPromptModel>().question = std::nullopt;
                                return v;
                            });

}  // namespace
}  // namespace morvane
