// Text entry for a person to look at: fields in each state (placeholder, caret, selection, composition,
// disabled, secure), the multi-line editor, struck-through text and the number field.

#include "platform/ui/harness.h"
#include "platform/ui/number_field.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"
#include "page_style.h"

namespace morvane::tools {

using namespace ui;

namespace {

// A field with text of its own, so that what is typed into it stays.
struct Sample {
    // The members are filled by position, so their order matters to the page below.
    // Sample{Sample::number} leaves both strings empty.
    enum Kind { field, plainField, secure, editor, number } kind = field;
    std::string initial;
    std::string placeholder;
    View body(Environment& env) const {
        // The initial text is passed as the state's starting value; from then on the control reads
        // and writes through the binding. The number kind creates this state too but shows its own
        // value instead.
        auto text = env.state<std::string>("text", initial);
        switch (kind) {
        case field: return TextField(placeholder, text.binding());
        case plainField:
            // The plain style leaves the plate to the modifiers here. The height of 34 is set
            // before the background and the outline, so both take the full height and not just
            // that of the text.
            return TextField(placeholder, text.binding())
                .textFieldStyle(TextFieldStyle::plain)
                .padding(Edges::horizontal, 12)
                .frame({}, 34)
                .background(RoundedRectangle(9).fill(Color::white(0.03)))
                .overlay(RoundedRectangle(9).stroke(Color::white(0.09), 1));
        case secure: return SecureField(placeholder, text.binding());
        case editor: return TextEditor(text.binding(), placeholder);
        case number: {
            auto value = env.state<int>("value", 25);
            // What the field displays comes from the formatter, which is bound to the integer
            // state, so the string argument stays empty.
            return TextField("", std::make_shared<NumberFieldFormatter>(value.binding(), 59))
                .textFieldStyle(TextFieldStyle::plain)
                .multilineTextAlignment(TextAlignment::center)
                .font(Font::system(34, Weight::thin).monospacedDigit());
        }
        }
        // Each kind returns from the switch, so this is reached only with a value outside the
        // enum.
        return EmptyView();
    }
};

// Fixes the width and leaves the height to the content. With the default, three cells and two gaps
// of 20 take 700 points, and the sheet's margins bring that to 748 of the page's 760.
View cell(std::string name, View content, double width = 220) {
    return VStack(6, HAlign::leading, {label(std::move(name)), content.frame(width, {})});
}

// The page's background, ink and margins.
View fieldSheet(View content) {
    // Ink and font are set on the whole content as defaults, which single texts can replace, as
    // the struck-through ones do with size 14. The frame grows to the page before the background
    // is applied, so the colour covers all of it.
    return content.foreground(kInk)
        .font(Font::system(13))
        .padding(24)
        .frame({.maxWidth = INFINITY, .maxHeight = INFINITY, .alignment = Alignment::topLeading})
        .background(Color::hex(0x0B0A10));
}

SnapshotPage fields(
    "ui.text-fields", {760, 420},
    [](Environment&) {
        // The script below finds its targets by the ids "unfocused", "editor" and "selected", so
        // renaming one here means renaming it there too.
        return fieldSheet(VStack(18, HAlign::leading,
                      {
                          HStack(20, VAlign::top,
                                 {cell("EMPTY", Sample{Sample::field, "", "Search apps"}),
                                  cell("WITH TEXT", Sample{Sample::field, "focus.example", ""}),
                                  cell("FOCUSED, SELECTION", View(Sample{Sample::field, "select these words", ""}).id("selected"))}),
                          HStack(20, VAlign::top,
                                 {cell("SELECTION, NOT FOCUSED", View(Sample{Sample::field, "kept selection", ""}).id("unfocused")),
                                  cell("DISABLED", View(Sample{Sample::field, "read only", ""}).disabled()),
                                  cell("SECURE", View(Sample{Sample::secure, "hunter2", "Password"}).id("secure"))}),
                          HStack(20, VAlign::top,
                                 {cell("PLAIN IN A PLATE", View(Sample{Sample::plainField, "", "e.g. news.example"})),
                                  cell("LONG TEXT",
                                       View(Sample{Sample::field, "a very long address that runs past the edge of the field", ""}).id("long")),
                                  cell("NUMBER", View(Sample{Sample::number}).frame(70, {}), 70)}),
                          HStack(20, VAlign::top,
                                 {cell("EDITOR",
                                       View(Sample{Sample::editor,
                                                   "What worked? The morning block went well.\nWhat needs to change tomorrow? Start earlier "
                                                   "and keep the phone in another room.",
                                                   ""})
                                           .frame({}, 80)
                                           .id("editor"),
                                       330),
                                  cell("EDITOR PLACEHOLDER", View(Sample{Sample::editor, "", "Conclusion"}).frame({}, 80), 180),
                                  VStack(8, HAlign::leading,
                                         {label("STRIKETHROUGH"), Text("Read ten pages").font(Font::system(14)).strikethrough(),
                                          Text("Walk").font(Font::system(14)).strikethrough(true, Color::hex(0xB55DF0))})}),
                      }));
    },
    [](Harness& h) {
        // The states come from a person's input: the last field clicked keeps the focus.
        h.click(h.byId("unfocused"));
        // Selects the whole text while this field still has the focus. The next click takes the
        // focus away, which gives the state its caption names.
        h.key("a", Modifier::control);
        h.click(h.byId("editor"));
        // Must stay the last click, or another field would show the focus.
        h.click(h.byId("selected"));
        // Where the click puts the caret depends on the layout, so End first brings it to a known
        // place. Extending one word to the left from there covers "words".
        h.key(Key::end);
        h.key(Key::left, Modifier::control | Modifier::shift);
    });

// A field with the focus: the caret, and the input method's text underlined at it.
SnapshotPage composing(
    "ui.text-field-composition", {300, 110},
    [](Environment&) {
        return fieldSheet(cell("FOCUSED, COMPOSING", View(Sample{Sample::field, "kanji ", ""}).id("composing")));
    },
    [](Harness& h) {
        h.click(h.byId("composing"));
        // Puts the caret behind "kanji " and its trailing space, so the composed text follows the
        // existing text wherever the click landed.
        h.key(Key::end);
        // No input comes after this, so the page is left with "nihon" still being composed.
        h.textInput({"", "nihon", 3});
    });

}  // namespace
}  // namespace morvane::tools
