// Text fields, secure fields and the multi-line editor as a page uses them: through the harness's
// clicks, keys and input method, on the virtual clock.

#include "platform/shared_instances.h"
#include "platform/signal.h"
#include "platform/ui/harness.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/number_field.h"
#include "platform/ui/pasteboard.h"
#include "platform/ui/text_editing.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace morvane::ui {
namespace {

using test::WorldTest;

// What a page keeps the field's text in: a published value the page's body reads.
struct Form : ObservableObject {
    Published<std::string> text{this};
    Published<std::string> note{this};
    Published<std::string> password{this};
    Published<int> minutes{this, 7};
    std::vector<std::string> events;
    Binding<std::string> bind(Published<std::string>& p) {
        return {[&p] { return p.get(); }, [&p](std::string s) { p = std::move(s); }};
    }
};

struct FormPage {
    Form* form;
    bool disabled = false;
    View body(Environment& env) const {
        Form& f = env.get<Form>();
        return VStack(12, HAlign::leading,
                      {
                          TextField("Search apps", f.bind(f.text), [&f](bool on) { f.events.push_back(on ? "begin" : "end"); })
                              .disabled(disabled)
                              .frame(240, {})
                              .id("field"),
                          SecureField("Password", f.bind(f.password)).frame(240, {}).id("secure"),
                          TextEditor(f.bind(f.note), "Conclusion").frame(240, 80).id("editor"),
                          TextField("", std::make_shared<NumberFieldFormatter>(
                                            Binding<int>{[&f] { return f.minutes.get(); }, [&f](int v) { f.minutes = v; }}, 59))
                              .frame(60, {})
                              .id("minutes"),
                      })
            .padding(10);
    }
};

class TextFieldTest : public WorldTest {
protected:
    Form form;
    Pasteboard& board = SharedInstances::install<Pasteboard>(std::make_unique<MemoryPasteboard>());
    std::unique_ptr<Harness> h;

    Harness& page(bool disabled = false) {
        h = std::make_unique<Harness>(FormPage{&form, disabled}, Size{400, 320});
        h->environment().provide(form);
        h->settle();
        return *h;
    }
    // The field inside the view of that id.
    const Node& field(std::string_view id) {
        const Node& outer = h->byId(id);
        for (const char* type : {"TextField", "SecureField", "TextEditor"})
            if (const Node* n = outer.find(type)) return *n;
        throw std::runtime_error("no field in " + std::string(id));
    }
    std::string shown(std::string_view id) {
        h->settle();
        return std::get<std::string>(field(id).property("displayText"));
    }
    double number(std::string_view id, std::string_view name) { return *field(id).number(name); }
    bool flag(std::string_view id, std::string_view name) { return std::get<bool>(field(id).property(name)); }
    void focus(std::string_view id) {
        h->click(h->byId(id));
        h->settle();
    }
};

// ---- drawing and layout ----

TEST_F(TextFieldTest, FieldsShowTheirValueOrPlaceholderAndLineUpWithText) {
    form.text = std::string("example.com");
    page();
    EXPECT_EQ(shown("field"), "example.com");
    EXPECT_FALSE(flag("field", "placeholderShown"));
    EXPECT_TRUE(flag("secure", "placeholderShown"));
    EXPECT_EQ(std::get<std::string>(field("secure").property("placeholder")), "Password");
    EXPECT_FALSE(flag("field", "focused"));
    EXPECT_FALSE(flag("field", "caretVisible"));
    // A field takes the width it is offered and a line's height; a plain one no more than the line.
    const Node& field = h->get("TextField");
    EXPECT_EQ(field.frame().width, 240);
    // A plain field of a Text's font is as high as the Text and, on a shared baseline, level with it.
    Harness row(HStack(8, VAlign::firstTextBaseline,
                       {Text("Site").id("label"),
                        TextField("e.g. news.example", Binding<std::string>::constant("")).textFieldStyle(TextFieldStyle::plain).id("plain"),
                        TextField("Search", Binding<std::string>::constant("")).font(Font::system(20)).id("big")}),
                {500, 100});
    const Rect label = row.byId("label").frame(), plain = row.byId("plain").frame(), big = row.byId("big").frame();
    EXPECT_EQ(plain.height, label.height);
    EXPECT_EQ(plain.y, label.y);
    EXPECT_GT(plain.width, 80);  // the placeholder's width when no width is offered
    EXPECT_GT(big.height, label.height + 8);
    EXPECT_LT(big.y, label.y - 4);
}

// ---- secure field ----

TEST_F(TextFieldTest, SecureWipeOverwritesTheWholeBuffer) {
    std::string secret(100, 'x');
    secret.resize(10);  // what a longer text left behind lies past the end
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    secureWipe(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), buffer);
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

// ---- text styles and fonts ----

TEST_F(TextFieldTest, StrikethroughDrawsALineThroughText) {
    auto row = [](bool struck) {
        return Text("Done").font(Font::system(20)).foreground(Color::white()).strikethrough(struck, Color::hex(0xFF0000)).padding(10);
    };
    Harness plain(row(false), {120, 60}), struck(row(true), {120, 60});
    EXPECT_EQ(struck.get("Text").property("strikethrough"), Property(true));
    auto a = plain.image(), b = struck.image();
    const Rect t = struck.get("Text").frame();
    int red = 0;
    for (int y = int(t.y); y < int(t.maxY()); ++y)
        for (int x = int(t.x); x < int(t.maxX()); ++x) {
            const auto* p = b->pixels() + (std::size_t(y) * std::size_t(b->width()) + std::size_t(x)) * 4;
            if (p[0] > p[1] + 80) ++red;
        }
    EXPECT_GT(red, int(t.width) / 2);
    EXPECT_EQ(plain.get("Text").property("strikethrough"), Property(false));
}

TEST_F(TextFieldTest, FontsRegisteredFromAFileDrawByTheirName) {
    const std::filesystem::path file = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no font file to register";
    EXPECT_FALSE(Font::hasCustom("JetBrainsMono-Bold"));
    EXPECT_TRUE(registerFontFile(file));
    EXPECT_TRUE(registerFontFile(file));  // already registered counts as success
    EXPECT_TRUE(Font::hasCustom("JetBrainsMono-Bold"));
    EXPECT_FALSE(registerFontFile(world.home() / "missing.ttf"));
    const Font custom = Font::custom("JetBrainsMono-Bold", 20);
    EXPECT_NE(custom.face, 0);
    EXPECT_EQ(Font::custom("NoSuchFace-Medium", 20), Font::system(20));
    // A monospaced face gives narrow and wide letters one width; the system face does not.
    Harness h(VStack({Text("iiii").font(custom).id("i"), Text("mmmm").font(custom).id("m"),
                      Text("iiii").font(Font::system(20)).id("si"), Text("mmmm").font(Font::system(20)).id("sm")}));
    EXPECT_NEAR(h.byId("i").frame().width, h.byId("m").frame().width, 0.5);
    EXPECT_LT(h.byId("si").frame().width, h.byId("sm").frame().width - 10);
}

}  // namespace
}  // namespace morvane::ui
