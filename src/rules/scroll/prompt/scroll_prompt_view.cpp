/*
 * Builds the question card from the model in the environment, sized to the panel it is laid out
 * in. The body takes the question and the panel's width, the card derives its inner width from
 * that, and the answers measure their own text to choose a row or a stack. The button actions hold
 * a reference to the model, so the model must outlive the views built here.
 */
#include "rules/scroll/prompt/scroll_prompt_view.h"

#include "design/neon_hover.h"
#include "design/neon_mini_ring.h"
#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "platform/ui/text_geometry.h"

#include <algorithm>

namespace morvane {

using namespace ui;

std::string ScrollPromptText::headline(std::int64_t minutes) {
    return "You've been here " + std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes.");
}

// "min." reads the same for 1 and for 30, so this text needs no singular form, unlike the
// headline.
std::string ScrollPromptText::footnote(const std::string& domain, std::int64_t breakMinutes) {
    return "Quitting closes " + domain + " for " + std::to_string(breakMinutes) + " min.";
}

namespace {

constexpr Font answerFont = Font::system(14, Weight::medium);
// answerMargin and answerFont are used twice, to draw a button and to predict its width in
// answers(). Changing the look of a button without these constants would make the row or stack
// choice wrong.
constexpr double answerMargin = 22, answerHeight = 40, answerGap = 12, stackedGap = 10;

// One answer: a capsule, the main one lit in violet. Its hover flag is its only state.
struct ScrollPromptButton {
    std::string title;
    bool isMain = false;
    std::function<void()> action;

    View body(Environment& env) const {
        const NeonPalette& violet = NeonPalette::violet;
        return neonHoverButton(env, NeonHoverAnimations::standard, action, [this, &violet](bool hovered) {
            // Hovering brightens an answer without changing its size, so the layout stays still.
            // The main answer is white throughout and gains only opacity, its fill going from 0.22
            // to 0.34, while the other also turns its text from the rest colour to white.
            Color ink = isMain || hovered ? Color::white() : neonHex(NeonPillLabel::restTextColor);
            Color fill = isMain ? violet.glow.opacity(hovered ? 0.34 : 0.22) : Color::white(hovered ? 0.08 : 0.03);
            Color border = isMain ? violet.core.opacity(hovered ? 0.95 : 0.7) : Color::white(hovered ? 0.3 : 0.16);
            Color glow = isMain ? violet.glow.opacity(hovered ? 0.5 : 0.3) : Color::clear();
            return Text(title)
                .font(answerFont)
                .lineLimit(1)
                .foreground(ink)
                .padding(Edges::horizontal, answerMargin)
                .frame({}, answerHeight)
                .background(Shape(NeonPill{}).fill(fill))
                .overlay(Shape(NeonPill{}).strokeBorder(border, 1))
                .shadow(glow, 10)
                .contentShape(Shape(NeonPill{}))
                .fixedSize();
        });
    }
};

// Both answers side by side, when they fit in `width`; else one above the other.
View answers(const ScrollPromptModel& model, double width) {
    // Each press reads the model's answer of the moment, so that the latest show's answers apply.
    auto keep = [&model] { model.keep(); };
    // The model starts with answers that do nothing, so a press before they are set is harmless.
    // An empty std::function assigned there would throw std::bad_function_call on the press.
    auto quit = [&model] { model.quit(); };
    View keepButton = ScrollPromptButton{ScrollPromptText::keep, false, keep};
    View quitButton = ScrollPromptButton{ScrollPromptText::quit, true, quit};
    auto widthOf = [](const char* title) {
        // Measured without a width limit, so the text counts as one line, as the button draws it.
        // The margin is added for both sides, 44 points in all.
        return TextGeometry::make(title, {.font = answerFont}, infinity)->size().width + 2 * answerMargin;
    };
    // With texts of 100 and 120 points the row needs 144 + 12 + 164 = 320: it fits the 504 points
    // of a full-width card but not the 244 of a 300-point panel, where the answers stack. An exact
    // fit stays a row.
    const double sideBySide = widthOf(ScrollPromptText::keep) + answerGap + widthOf(ScrollPromptText::quit);
    if (sideBySide <= width) return HStack(answerGap, VAlign::center, {keepButton, quitButton});
    return VStack(stackedGap, HAlign::center, {keepButton, quitButton});
}

View card(const ScrollPromptModel& model, const ScrollGuard::Prompt& question, double panelWidth) {
    const NeonPalette& violet = NeonPalette::violet;
    // The margin comes off both sides: a 1200-point panel gives 560 - 56 = 504, a 300-point one
    // 244. A panel narrower than 56 points makes this negative, which is why it is raised to 0
    // before it reaches answers().
    const double width = std::min(ScrollPromptView::cardMaxWidth, panelWidth) - 2 * ScrollPromptView::cardMargin;
    return VStack(0, HAlign::center,
                  {
                      NeonMiniRing{0.25, violet, 56, std::nullopt},
                      neonCaps(ScrollPromptText::caps, 10.5, 2.4, violet.label).padding(Edges::top, 22),
                      Text(ScrollPromptText::headline(question.minutes))
                          .font(Font::system(32, Weight::semibold))
                          .tracking(-0.8)
                          .foreground(NeonInk::bright)
                          .multilineTextAlignment(TextAlignment::center)
                          .minimumScaleFactor(0.6)
                          .padding(Edges::top, 12),
                      Text(ScrollPromptText::nudge)
                          .font(Font::system(16))
                          .foreground(neonHex(0xD9D4E2))
                          .multilineTextAlignment(TextAlignment::center)
                          .padding(Edges::top, 8),
                      answers(model, std::max(0.0, width)).padding(Edges::top, 30),
                      Text(ScrollPromptText::footnote(question.domain, model.breakMinutes.get()))
                          .font(Font::system(12))
                          .foreground(NeonInk::secondary)
                          .multilineTextAlignment(TextAlignment::center)
                          .padding(Edges::top, 20),
                  })
        .padding(Edges::horizontal, ScrollPromptView::cardMargin)
        .frame(FlexFrame{.maxWidth = ScrollPromptView::cardMaxWidth})
        .transition(Transition::opacity());
}

}  // namespace

// The question is copied once, so the card and the animation below judge the same value, while the
// model goes by reference because the buttons need its current answers. The card is built inside a
// lambda since it dereferences the question, which is only valid when there is one. The animation
// is tied to the question's presence, not its content: going from 7 to 8 minutes leaves that value
// unchanged, and only the card coming or going alters it.
View ScrollPromptView::body(Environment& env) const {
    auto& model = env.get<ScrollPromptModel>();
    const auto question = model.question.get();
    return GeometryReader([&model, question](Size size) {
               return ZStack({
                   View(Color::black().opacity(0.6)),
                   If(question.has_value(), [&] { return card(model, *question, size.width); }),
               });
           })
        .clip(RoundedRectangle(cornerRadius))
        .animation(Animation::standard(), question.has_value());
}

}  // namespace morvane
