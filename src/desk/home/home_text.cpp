/*
 * Turns the frame's snapshot into the words the Home shows, and English texts stored by the model
 * into the current language. summaries, vyrDuration and drawnText give translated text, while
 * portHeldTitle, variantTitle and the fixed texts of hostStatusCard stay English. portHeldTitle
 * feeds both summaries and hostStatusCard, so the rail entry and the status card name a held port
 * alike. Nothing is kept between calls; apart from the arguments, only the chosen language and
 * theme affect a result.
 */
#include "desk/home/home_text.hpp"

#include <charconv>

#include "base/strings.hpp"
#include "theme/mode.hpp"
#include "theme/store.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/hoststart.hpp"

namespace viewerapp {

namespace {

// Ordinary spaces around the dot let a line break here, unlike inside the ID that unbroken joins.
constexpr std::string_view kSep = "  \u00b7  ";

std::string tr(std::string_view s) { return std::string(uitext::T(s)); }

// The text with each plain space made a no-break space (U+00A0).
std::string unbroken(std::string_view text) {
  std::string out;
  // A no-break space takes two bytes in UTF-8 instead of one, so the 8 spare bytes cover eight
  // replaced spaces.
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == ' ')
      out += "\u00a0";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> groupedID(std::string_view id) {
  std::string d;
  for (char c : id)
    if (c != ' ') d += c;
  // The length check also keeps the cuts below in range: "1234567890" becomes "123 456 7890".
  if (d.size() != 10) return std::nullopt;
  return d.substr(0, 3) + " " + d.substr(3, 3) + " " + d.substr(6);
}

homeSummaries summaries(const vyrFrameSnap& fs, std::int64_t chatSeen) {
  homeSummaries s;
  const std::size_t n = fs.prefs.Recents.size();
  if (n == 0)
    s.connect = tr("No saved computers");
  else if (n == 1)
    s.connect = tr("1 saved computer");
  else
    s.connect = std::to_string(n) + tr(" saved computers");

  // The order decides: "off" wins even while online is set, and a held port is named before
  // "Starting…" is considered.
  if (fs.share.State == "off") {
    s.share = "\u2715 " + base::displaySafe(fs.share.Text);
  } else if (fs.online) {
    const std::int64_t v = fs.host.Viewers;
    if (v == 1)
      s.share = tr("\u25cf Sharing  \u00b7  1 viewer");
    else if (v > 1)
      s.share = tr("\u25cf Sharing  \u00b7  ") + std::to_string(v) + tr(" viewers");
    else
      s.share = tr("\u25cf Sharing");
  } else if (const std::string_view held = portHeldTitle(fs); !held.empty()) {
    s.share = tr(held);
  } else if (fs.starting || fs.share.State == "starting") {
    s.share = tr("Starting…");
  } else {
    s.share = tr("Not sharing");
  }
  // The ID is read as one thing: the line breaks around it, never inside.
  if (auto g = groupedID(fs.host.ID)) s.share += std::string(kSep) + unbroken(tr("ID ") + base::displaySafe(*g));
  const auto msgs = static_cast<std::int64_t>(fs.chat.Messages.size());
  // A negative chatSeen turns the count off. With 7 messages and 5 seen this adds "2 new"; with no
  // more messages than were seen it adds nothing.
  if (chatSeen >= 0 && msgs > chatSeen) s.share += std::string(kSep) + std::to_string(msgs - chatSeen) + tr(" new");

  s.settings = tr(fs.host.PinSet ? "Unattended PIN is set" : "Security, service, unattended access");

  // Both lists must be known, since a count from one alone would pass for the full total.
  if (!fs.grantsKnown || !fs.pinsKnown) {
    s.keys = tr("Could not read the record");
  } else {
    const std::size_t k = fs.grants.size() + fs.pins.size();
    std::size_t wide = 0;
    for (const auto& g : fs.grants) wide += g.Wide ? 1 : 0;
    for (const auto& p : fs.pins) wide += p.Wide ? 1 : 0;
    if (k == 0)
      s.keys = tr("Nothing has standing access");
    else if (k == 1)
      s.keys = tr("1 key");
    else
      s.keys = std::to_string(k) + tr(" keys");
    // wide counts a subset of k, so nothing follows "Nothing has standing access". Two grants and
    // one pin, two of the three wide, give "3 keys" and then "2 can drive".
    if (wide == 1)
      s.keys += tr("  \u00b7  1 can drive");
    else if (wide > 1)
      s.keys += std::string(kSep) + std::to_string(wide) + tr(" can drive");
  }
  return s;
}

std::string vyrDuration(std::int64_t sec) {
  using uitext::FillCounts, uitext::T;
  if (sec < 60) return FillCounts(T("%ds"), {sec});
  if (sec < 3600) return FillCounts(T("%dm"), {sec / 60});
  // Whole units only, worked left to right: 7384 gives 2 hours, then 7384 % 3600 = 184 and 184 /
  // 60 = 3, so "2h 3m". Exactly 3600 gives "1h 0m".
  return FillCounts(T("%dh %dm"), {sec / 3600, sec % 3600 / 60});
}

std::string_view portHeldTitle(const vyrFrameSnap& fs) {
  // Being online overrules whatever portHeld says.
  if (fs.online) return {};
  switch (fs.portHeld) {
    case portHolder::unknown: return "VYR cannot check the Host's port";
    case portHolder::anotherUser:
    case portHolder::closesAtOnce: return "The Host's port is taken";
    case portHolder::silent: return "The Host's port does not answer";
    case portHolder::none:
    case portHolder::nothing: break;
  }
  return {};
}

hostStatus hostStatusCard(const vyrFrameSnap& fs) {
  // Same precedence as the Share summary: off, online, held port, starting.
  if (fs.share.State == "off") return {statusDot::danger, base::displaySafe(fs.share.Text), true};
  if (fs.online && fs.host.Viewers >= 1) return {statusDot::ok, "Session active"};
  if (fs.online) return {statusDot::ok, "Ready for support"};
  if (const std::string_view held = portHeldTitle(fs); !held.empty()) return {statusDot::danger, std::string(held)};
  if (fs.starting) return {statusDot::gold, "Starting secure Host…"};
  return {statusDot::gold, "Host component offline"};
}

std::string_view variantTitle(bool viewerOn, bool embedded) {
  if (!embedded) return "VYR Viewer";
  return viewerOn ? "VYR Combo" : "VYR Host";
}

bool scaleChipSelected(int i, double current, bool scaleAuto) {
  static constexpr double presets[] = {1.0, 1.15, 1.3, 1.45, 1.6};
  if (scaleAuto || i < 0 || i > 4) return false;
  // The comparison is exact: 1.15 matches because the same literal gives the same double, while
  // 1.2 selects no chip.
  return current == presets[i];
}

uiicon::Kind themeIconFor(int mode) {
  switch (mode) {
    case theme::Nightshine: return uiicon::iconMoon;
    case theme::Sunrise: return uiicon::iconSunrise;
    case theme::FollowSystem: return uiicon::iconMonitor;
    default: return uiicon::iconSun;
  }
}

uiicon::Kind vyrCurrentThemeIcon() { return themeIconFor(theme::Current()); }

std::string themeToast(int mode) {
  return std::string(theme::Announcement(theme::Mode(mode)));
}

namespace {

// The stored texts composed of a table's format and one number: the format
// is found by its two ends around the number, and the number goes into the
// format of the language chosen.
std::optional<std::string> withNumber(std::string_view stored) {
  for (std::string_view format : {kHostStoppedExit, kHostStoppedSignal, kHostStoppedStatus}) {
    // Each format listed must contain "%d"; without it at would be npos, and at + 2 would wrap
    // round to 1 and cut in the wrong place.
    const std::size_t at = format.find("%d");
    const std::string_view before = format.substr(0, at), after = format.substr(at + 2);
    // The size test demands at least one character between the two ends, so they cannot overlap
    // and the length taken below cannot underflow.
    if (stored.size() <= before.size() + after.size() || !stored.starts_with(before) || !stored.ends_with(after))
      continue;
    const std::string_view digits = stored.substr(before.size(), stored.size() - before.size() - after.size());
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars stops at the first character that is no digit, so "12a" is refused by the end
    // check and an overflowing number by ec; the next format is then tried.
    if (ec != std::errc() || end != digits.data() + digits.size()) continue;
    return uitext::FillCounts(uitext::T(format), {n});
  }
  return std::nullopt;
}

// The same for the stored texts composed of a format and one text (a
// path, an errno's name): the text goes into the format of the language
// chosen as it stands.
std::optional<std::string> withText(std::string_view stored) {
  for (std::string_view format : kHostSpawnFormats) {
    const std::size_t at = format.find("%s");
    const std::string_view before = format.substr(0, at), after = format.substr(at + 2);
    if (stored.size() <= before.size() + after.size() || !stored.starts_with(before) || !stored.ends_with(after))
      continue;
    const std::string_view text = stored.substr(before.size(), stored.size() - before.size() - after.size());
    // The first format whose ends match wins, so the order of kHostSpawnFormats matters if two
    // could fit the same text.
    return uitext::FillTexts(uitext::T(format), {text});
  }
  return std::nullopt;
}

}  // namespace

std::string drawnText(std::string_view stored) {
  const std::string_view whole = uitext::T(stored);
  // An unchanged data pointer is taken to mean that the table has no entry, so T must be given the
  // very view it is compared with.
  if (whole.data() != stored.data()) return std::string(whole);
  if (auto filled = withNumber(stored)) return *filled;
  if (auto filled = withText(stored)) return *filled;
  // A change named before what is said of it ("Unattended PIN — VYR
  // closed …"): each side in the language chosen, where the table has both.
  if (const std::size_t dash = stored.find(" \u2014 "); dash != std::string_view::npos) {
    // The separator is 5 bytes in UTF-8: a space, three for the dash, a space. If either side is
    // not in the table the split is dropped, which avoids a line in two languages.
    const std::string_view head = stored.substr(0, dash), tail = stored.substr(dash + 5);
    const std::string_view h = uitext::T(head), t = uitext::T(tail);
    if (h.data() != head.data() && t.data() != tail.data()) return std::string(h) + " \u2014 " + std::string(t);
  }
  for (std::string_view start : {std::string_view("the host refused: "), std::string_view("host returned ")})
    if (stored.starts_with(start)) return std::string(uitext::T(start)) + std::string(stored.substr(start.size()));
  return std::string(stored);
}

}  // namespace viewerapp
