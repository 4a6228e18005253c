/*
 * Builds the Creator Gate page from the store, the OBS client and the gate service, which the page
 * body takes from the environment and hands to its section builders by reference. The functions in
 * CreatorGatePage turn plain values into states and texts, and the builders read the current
 * values, pass them through these functions and lay out the results. Edits run the other way:
 * bindings and button closures call the store's setters, or the client's reconnect. Those closures
 * hold the objects by reference, so the store and the client must outlive the views built here.
 */
#include "shell/creator_gate_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_hover.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/neon_switch.h"
#include "design/view_header.h"
#include "model/known_hosts.h"
#include "model/text.h"
#include "rules/creator/creator_gate_service.h"
#include "rules/creator/obs_web_socket_service.h"
#include "shell/blocklist_widgets.h"
#include "platform/ui/text_editing.h"
#include "shell/soft_blocklist_model.h"

#include <algorithm>
#include <charconv>

namespace morvane {

using namespace ui;

// ---- What the page shows ----------------------------------------------------------------------------------

namespace CreatorGatePage {

// The switch is asked first, so a gate left unlocked does not show as open once it is off: (false,
// true) gives off, (true, true) open, (true, false) closed.
CardState cardState(bool isEnabled, bool isGateUnlocked) {
    if (!isEnabled) return CardState::off;
    return isGateUnlocked ? CardState::open : CardState::closed;
}

// The returned views point at string literals, which last for the whole run, so a Card can be kept
// or copied without owning its text. Text built at run time would not fit here without changing
// the field types.
Card card(CardState state) {
    switch (state) {
    case CardState::off:
        return {"video.slash", "Creator Gate is off",
                "Turn it on when you want X to be a content tool instead of a daily scroll habit."};
    case CardState::open:
        return {"lock.open", "X is open", "OBS matches your rule. Reload a blocked tab if it was already sent to the wall."};
    case CardState::closed:
        return {"lock", "X is closed", "Start recording or streaming in OBS to open your gated sites."};
    }
    // Reached when the value is none of the three enumerators; the card then has three empty
    // texts.
    return {};
}

// Host and port count only once OBS has identified the connection. Until then the caption is a
// fixed hint, whatever address is stored, and statusLine names the stored address instead.
std::string connectionCaption(bool isIdentified, const std::string& host, std::int64_t port) {
    if (isIdentified) return "Connected on " + host + ":" + std::to_string(port) + ".";
    return "OBS uses port 4455 unless you changed it.";
}

StatusLine statusLine(const std::optional<std::string>& lastError, bool isIdentified, const std::string& host,
                      std::int64_t port) {
    // An error outranks the identified state: with lastError set and isIdentified true, the error
    // text is still shown, marked as a failure. The other two lines are ordinary progress and
    // carry false, which the page uses to pick the text colour.
    if (lastError) return {*lastError, true};
    if (isIdentified) return {"Status updates every 2 seconds.", false};
    return {"Waiting for OBS on " + host + ":" + std::to_string(port) + ".", false};
}

// A stored error stays hidden while the gate is off: "Google Chrome: timed out." gives no note
// then, and "Browser control failed: Google Chrome: timed out." once the gate is on.
std::optional<std::string> failureNote(bool isEnabled, const std::optional<std::string>& lastRedirectError) {
    if (!isEnabled || !lastRedirectError) return std::nullopt;
    return "Browser control failed: " + *lastRedirectError;
}

std::string siteNote(const CreatorGateSite& site) {
    // Compares the cleaned domain rather than the site's raw text, as CreatorSiteRow does when it
    // picks the icon, so the note and the icon agree on which site is X.
    if (site.cleanDomain() == KnownHosts::x)
        return "Also catches " + std::string(KnownHosts::xFormer) + ", its mobile hosts and " +
               std::string(KnownHosts::xShortener) + " links";
    return "Sent to the wall while the gate is closed";
}

}  // namespace CreatorGatePage

namespace {

// The port as typed: shown without digit grouping, taken when editing ends and the text is a number.
class CreatorPortFormatter : public TextFieldFormatter {
public:
    // Keeps a reference, not a copy, so the store has to live as long as the formatter, which the
    // page's state and the text field share.
    explicit CreatorPortFormatter(CreatorGateStore& store) : store_(store) {}
    // Reads the store at each call, so after a refused entry this still gives the last port that
    // was stored.
    std::string text() const override { return std::to_string(store_.obsPort.get()); }
    void didEndEditing(std::string_view text) override {
        auto digits = trimmingWhitespaceAndNewlines(std::string(text));
        std::int64_t port = 0;
        // from_chars stops at the first character that is not part of the number and reports
        // where. For "44a5" it reads 44 and stops at the "a", so the end position has to be
        // checked as well as the error code.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // Stores the port when the whole trimmed text was one number: " 4455 " is taken as 4455.
        // Empty text, "44a5" and a number too large for 64 bits leave the stored port as it was.
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) store_.setObsPort(port);
    }

private:
    CreatorGateStore& store_;
};

View creatorLabelledField(std::string_view name, View field) {
    std::string caps(name);
    // Capitals are made byte by byte, which suits plain ASCII labels such as "Host", shown as
    // "HOST". The lambda takes unsigned char because toupper is undefined for negative char
    // values.
    std::transform(caps.begin(), caps.end(), caps.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return VStack(7, HAlign::leading, {neonCaps(caps, 9.5, 1.4), neonField(field)});
}

// Colours come from two questions. Whether the gate is unlocked picks teal or violet, and the off
// state then replaces the ring and symbol colours with neutral ones. The recording and streaming
// marks are read from OBS directly, so they show its state even while the gate is off.
View creatorStatusCard(const CreatorGateStore& store, const OBSWebSocketService& obs, const CreatorGateService& gate) {
    using namespace CreatorGatePage;
    const bool on = store.isEnabled.get();
    const bool open = gate.isGateUnlocked.get();
    const CardState state = cardState(on, open);
    const Card c = card(state);
    const NeonPalette& palette = open ? NeonPalette::teal : NeonPalette::violet;
    const Color ring = state == CardState::off ? Color::white(0.12) : palette.core.opacity(0.8);
    const Color symbol = state == CardState::off ? NeonInk::faint : palette.core;
    // The layers go from back to front: the dark disc, the ring on its edge, then the symbol. A
    // different order would let the disc cover the other two.
    View badge = ZStack({
                            Circle().fill(neonHex(0x07040D)),
                            Circle().stroke(ring, 1.2),
                            Image::system(std::string(c.symbol)).font(Font::system(22, Weight::light)).foreground(symbol),
                        })
                     .frame(64, 64);
    // The glow follows the switch, not the lock: a closed gate still glows, in violet, and a gate
    // that is off has none.
    if (on) badge = badge.shadow(palette.glow.opacity(0.45), 12);
    return neonPlate(HStack(22, VAlign::center,
                            {
                                badge,
                                VStack(10, HAlign::leading,
                                       {
                                           VStack(7, HAlign::leading,
                                                  {
                                                      Text(std::string(c.title))
                                                          .font(Font::system(19, Weight::semibold))
                                                          .tracking(-0.2)
                                                          .foreground(NeonInk::bright),
                                                      Text(std::string(c.subtitle)).font(Font::system(12.5)).foreground(NeonInk::secondary),
                                                  }),
                                           HStack(16, VAlign::center,
                                                  {
                                                      NeonStatus{obs.isRecording.get() ? "Recording" : "Not recording",
                                                                 obs.isRecording.get(), NeonPalette::amber},
                                                      NeonStatus{obs.isStreaming.get() ? "Live" : "Not live", obs.isStreaming.get(),
                                                                 NeonPalette::teal},
                                                  }),
                                       }),
                                Spacer(),
                            })
                         .padding(22),
                     18, on, palette);
}

View creatorConnectionSection(Environment& env, CreatorGateStore& store, OBSWebSocketService& obs, const CreatorGateService& gate) {
    using namespace CreatorGatePage;
    // The formatter sits in the page's state under a fixed key, as a shared pointer, because the
    // port field calls it when editing ends, after this function has returned.
    const auto port = env.state<std::shared_ptr<CreatorPortFormatter>>("portFormatter", std::make_shared<CreatorPortFormatter>(store));
    const std::string& host = store.obsHost.get();
    const auto line = statusLine(obs.lastError.get(), obs.isIdentified.get(), host, store.obsPort.get());
    const auto note = failureNote(store.isEnabled.get(), gate.lastRedirectError.get());
    // Host and password are written through to the store whenever the field sets its binding. The
    // port differs: its text is parsed first, at the end of editing, since half-typed digits are
    // not yet the wanted port.
    Binding<std::string> hostBinding{[&store] { return store.obsHost.get(); }, [&store](std::string h) { store.setObsHost(std::move(h)); }};
    Binding<std::string> passwordBinding{[&store] { return store.obsPassword.get(); },
                                         [&store](std::string p) { store.setObsPassword(std::move(p)); }};
    // The notes for a password problem and a failed redirect dereference an optional inside their
    // closures, so each must stay behind the has_value() condition next to it.
    View content = VStack(
        14, HAlign::leading,
        {
            HStack(12, VAlign::bottom,
                   {
                       creatorLabelledField("Host", TextField("127.0.0.1", hostBinding).textFieldStyle(TextFieldStyle::plain)),
                       creatorLabelledField("Port", TextField("4455", *port).textFieldStyle(TextFieldStyle::plain)).frame(110, {}),
                       creatorLabelledField("Password", SecureField("Optional", passwordBinding).textFieldStyle(TextFieldStyle::plain)),
                   }),
            If(store.passwordInFile.get(), [] { return View(NeonNote{std::string(passwordInFileNote), "lock"}); }),
            If(store.passwordProblem.get().has_value(),
               [&store] { return View(NeonNote{*store.passwordProblem.get(), "exclamationmark.triangle"}); }),
            HStack(12, VAlign::center,
                   {
                       NeonStatus{obs.isIdentified.get() ? "Connected" : "Not connected", obs.isIdentified.get(), NeonPalette::teal},
                       Text(line.text).font(Font::system(12)).foreground(line.isFailure ? neonHex(0xF29AA6) : NeonInk::tertiary),
                   }),
            If(note.has_value(), [&] { return View(NeonNote{*note, "exclamationmark.triangle"}); }),
        });
    return NeonSection{"OBS WebSocket", connectionCaption(obs.isIdentified.get(), host, store.obsPort.get()),
                       View(NeonGhostButton{"arrow.clockwise", 28, "Reconnect to OBS", [&obs] { obs.reconnect(); }})
                           .help("Reconnect to OBS"),
                       neonPlate(content.padding(18).frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}))};
}

View creatorRuleSection(CreatorGateStore& store) {
    std::vector<View> choices;
    // Each choice carries its condition's raw value as its id, so its identity does not hang on
    // its place in the list. The closure copies c, because the loop variable is gone by the time
    // the choice is clicked.
    for (auto c : allCreatorGateConditions())
        choices.push_back(View(NeonChoice{std::string(title(c)), std::string(subtitle(c)), std::nullopt, store.condition.get() == c,
                                          NeonPalette::violet,
                                          [&store, c] { withAnimation(Animation::easeOut(0.14), [&] { store.setCondition(c); }); }})
                              .id(std::string(toRaw(c))));
    // The stepper's closures copy this number, so a step counts from the value the row was drawn
    // with: drawn at 5, the buttons write 4 or 6. The same number sets which buttons are enabled
    // and the range given to accessibility.
    const std::int64_t grace = store.gracePeriodSeconds.get();
    choices.push_back(NeonRow{.icon = "clock.arrow.circlepath",
                              .title = "Grace period",
                              .detail = "How long sites stay open after OBS stops.",
                              .trailing = NeonStepper{std::to_string(grace), "s", grace > 0, grace < CreatorGatePage::maxGrace,
                                                      [&store, grace] { store.setGracePeriodSeconds(std::max<std::int64_t>(0, grace - 1)); },
                                                      [&store, grace] {
                                                          // Both ends are clamped as well as disabled: at 0
                                                          // the lower step gives max(0, -1) = 0, and at
                                                          // maxGrace the upper one gives maxGrace again.
                                                          store.setGracePeriodSeconds(std::min(CreatorGatePage::maxGrace, grace + 1));
                                                      },
                                                      AccessibleRange{double(grace), 0, double(CreatorGatePage::maxGrace)}}});
    return NeonSection{"Unlock rule", std::string("What counts as creating."), EmptyView(), VStack(10, HAlign::leading, std::move(choices))};
}

}  // namespace

// ---- The rows -------------------------------------------------------------------------------------------

View CreatorSiteRow::body(Environment& env) const {
    // Each row has its own hover state, which decides whether the remove button is built at all,
    // so it fades in and out instead of being hidden in place.
    const auto hovered = env.state<bool>("hovered", false);
    const std::string domain = site.cleanDomain();
    // The rectangular content shape comes before the hover handler so that the blank stretch made
    // by the Spacer counts as part of the row; otherwise the button could vanish as the pointer
    // crosses towards it.
    return HStack(13, VAlign::center,
                  {
                      NeonIcon{domain == KnownHosts::x ? "xmark" : "globe"},
                      VStack(2, HAlign::leading,
                             {
                                 Text(domain).font(Font::system(13.5, Weight::medium)).foreground(NeonInk::primary).lineLimit(1),
                                 Text(CreatorGatePage::siteNote(site)).font(Font::system(11.5)).foreground(NeonInk::faint),
                             }),
                      Spacer(),
                      If(*hovered, [&] { return View(NeonRemoveButton{"Remove " + domain, onRemove}).transition(Transition::opacity()); }),
                  })
        .padding(Edges::horizontal, 16)
        .frame(FlexFrame{.minHeight = 54})
        .contentShape(Rectangle())
        .onHover(neonHoverHandler(hovered, NeonHoverAnimations::quick));
}

// ---- The page -------------------------------------------------------------------------------------------

View CreatorGateView::body(Environment& env) const {
    auto& store = env.get<CreatorGateStore>();
    auto& obs = env.get<OBSWebSocketService>();
    auto& gate = env.get<CreatorGateService>();
    const auto isAddingSite = env.state<bool>("isAddingSite", false);
    const auto newDomain = env.state<std::string>("newDomain", "");

    // Submits the entry row. Blank text such as "  " returns early and leaves the row open for
    // another try. Otherwise the store gets the trimmed domain first, and then the field is
    // cleared and the row closed in one animation.
    auto addSite = [&store, isAddingSite, newDomain] {
        std::string typed = trimmingWhitespaceAndNewlines(newDomain.get());
        if (typed.empty()) return;
        store.addSite(typed);
        withAnimation([&] {
            newDomain.set("");
            isAddingSite.set(false);
        });
    };
    // Clears the text as well as closing the row, so that "Add site" opens an empty field next
    // time instead of the abandoned text.
    auto cancel = animatedEdit([isAddingSite, newDomain] {
        isAddingSite.set(false);
        newDomain.set("");
    });
    // A reference into the store, used while the list is being built; anything that runs later
    // must copy what it needs from it.
    const auto& sites = store.gatedSites.get();
    View list = sites.empty()
                    ? neonPlate(View(NeonNote{"No sites gated yet."})
                                    .padding(16)
                                    .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}))
                    : neonPlateList(sites, 48, [&store](const CreatorGateSite& site) {
                          // The site is copied into the closure because removing it takes away the
                          // very element the reference points to. Rows compare equal by site
                          // alone, so the closure should depend on nothing else that can change
                          // between two builds.
                          return View(CreatorSiteRow{site, animatedEdit([&store, site] { store.removeSite(site); })});
                      });
    // The switch holds no state of its own: it shows what the store says and sends each change
    // through setEnabled.
    Binding<bool> enabled{[&store] { return store.isEnabled.get(); }, [&store](bool on) { store.setEnabled(on); }};

    // The header stands outside the scroll view, so the gate's switch stays in reach while the
    // sections scroll beneath it.
    return VStack(0,
                  {
                      ViewHeader(std::string(CreatorGatePage::title), std::string(CreatorGatePage::subtitle),
                                 [enabled] { return NeonToggle(enabled).accessibilityLabel(std::string(CreatorGatePage::title)); }),
                      ScrollView(neonPage(VStack(
                          30, HAlign::leading,
                          {
                              creatorStatusCard(store, obs, gate),
                              creatorConnectionSection(env, store, obs, gate),
                              creatorRuleSection(store),
                              NeonSection{"Gated sites", std::string("Closed until OBS matches your rule."),
                                          NeonPrimaryButton{"Add site", "plus", NeonPalette::violet,
                                                            animatedEdit([isAddingSite] { isAddingSite.set(true); })},
                                          VStack(12, HAlign::leading,
                                                 {
                                                     If(*isAddingSite,
                                                        [&] {
                                                            // The button above just opens this row. Typed text
                                                            // lives in newDomain and reaches the store through
                                                            // addSite alone, so cancelling leaves the gated
                                                            // sites untouched.
                                                            return View(AddDomainField{newDomain.binding(), std::string(DomainEntry::placeholder),
                                                                                       addSite, cancel})
                                                                .transition(Transition::move(Edge::top).combined(Transition::opacity()));
                                                        }),
                                                     list,
                                                 })},
                          }))),
                  });
}

}  // namespace morvane
