#pragma once

// The Creator Gate page (CreatorGateView): the gate's switch in the header, a status card (off, open or
// closed, with OBS's recording and streaming), the OBS connection (host, port, password, the connection's
// line, and a note while the gate is on and its last redirect run failed), the unlock rule with the grace
// period, and the gated sites with an entry row. It keeps only the entry row's state: everything else is
// the creator gate store, the OBS client and the gate service, read from the environment.

#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "rules/creator/creator_gate_store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

namespace CreatorGatePage {

inline constexpr std::string_view title = "Creator Gate";
inline constexpr std::string_view subtitle = "Open X only while OBS is recording or streaming";
inline constexpr std::int64_t maxGrace = CreatorGateStore::longestGraceSeconds;
inline constexpr std::string_view passwordInFileNote =
    "No keyring answered: the password is kept in a file only you can read.";

// The card's three states.
enum class CardState { off, open, closed };
struct Card {
    std::string_view symbol, title, subtitle;
};
CardState cardState(bool isEnabled, bool isGateUnlocked);
Card card(CardState state);

// "Connected on 127.0.0.1:4455." while identified, else the default port's hint.
std::string connectionCaption(bool isIdentified, const std::string& host, std::int64_t port);
// The line beside the connection status and whether it is a failure.
struct StatusLine {
    std::string text;
    bool isFailure = false;
};
StatusLine statusLine(const std::optional<std::string>& lastError, bool isIdentified, const std::string& host, std::int64_t port);
// "Browser control failed: …" while the gate is on and the last run failed; none otherwise.
std::optional<std::string> failureNote(bool isEnabled, const std::optional<std::string>& lastRedirectError);
// The note under a gated site: X's family for X, the wall otherwise.
std::string siteNote(const CreatorGateSite& site);

}  // namespace CreatorGatePage

struct CreatorGateView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const CreatorGateView&, const CreatorGateView&) = default;
};

// One gated site: its icon, domain and note, and under the pointer its remove button.
struct CreatorSiteRow {
    CreatorGateSite site;
    std::function<void()> onRemove;

    ui::View body(ui::Environment& env) const;
    friend bool operator==(const CreatorSiteRow& a, const CreatorSiteRow& b) { return a.site == b.site; }
};

}  // namespace morvane
