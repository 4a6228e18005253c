// Emoji in text: a flag, a skin-toned hand and a joined sequence each draw as one coloured glyph.

#include "platform/ui/harness.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <QGlyphRun>
#include <QRawFont>

#include <gtest/gtest.h>

#include <cstdlib>

namespace morvane::ui {
namespace {

TEST(EmojiTest, SequencesDrawAsOneColouredGlyph) {
    test::TestWorld world;
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"flag", "\U0001F1EB\U0001F1F7"},                         // regional indicators F and R
        {"skin tone", "\U0001F44D\U0001F3FD"},                    // thumbs up, medium skin tone
        {"joined", "\U0001F469\u200D\U0001F4BB"},                 // woman, zero-width joiner, laptop
        {"text symbol", "\u26A1"},  // the lightning of the status menu, which text fonts also draw in one colour
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = detail::layoutText({.text = c.text, .font = Font::system(28)}, detail::kUnspecified);
        ASSERT_EQ(layout->lines.size(), 1u);
        int glyphs = 0;
        QString family;
        for (auto& run : layout->lines[0].runs) {
            glyphs += int(run.glyphIndexes().size());
            family = run.rawFont().familyName();
        }
        EXPECT_EQ(layout->lines[0].runs.size(), 1u);
        EXPECT_EQ(glyphs, 1) << family.toStdString();
        EXPECT_GT(layout->size.width, 20);

        Harness h(Text(c.text).font(Font::system(28)).foreground(Color::white()), {60, 50});
        auto img = h.image(1);
        int coloured = 0;
        for (int y = 0; y < img->height(); ++y)
            for (int x = 0; x < img->width(); ++x) {
                auto p = img->pixel(x, y);
                int spread = std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b});
                if (spread > 60) ++coloured;  // white text on black has no colour at all
            }
        EXPECT_GT(coloured, 50) << family.toStdString();
    }
}

}  // namespace
}  // namespace morvane::ui
