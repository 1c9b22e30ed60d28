#pragma once
// The texts and choices of the Home's rail that follow from the frame's
// copy of the model alone: the four summaries under the nav entries, the
// host status card, the variant title, the short duration, and which chip
// of a footer popover is selected. Plain functions, so they are tested by
// table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "uiicon/uiicon.hpp"
#include "viewerapp/home/vyr_home_state.hpp"

namespace viewerapp {

struct homeSummaries {
  std::string connect, share, settings, keys;
};
// The summaries under the Connect, Share, Settings and Keys entries
// (already in the current language: counts are composed around looked-up
// pieces). The ID in the Share summary is joined by no-break spaces, so a
// line never ends inside it.
homeSummaries summaries(const vyrFrameSnap& fs, std::int64_t chatSeen);

// "59s", "1m", "2h 3m"; negative values as seconds.
std::string vyrDuration(std::int64_t seconds);

// Ten digits (spaces not counted) in groups of 3, 3 and 4; nothing for an
// ID of any other length.
std::optional<std::string> groupedID(std::string_view id);

// What the Home says while a program holds the Host's port and the Host
// does not answer, in English: the Share page's card title, the rail's
// Share entry and the footer's status card say the same. Empty where no
// program holds it.
std::string_view portHeldTitle(const vyrFrameSnap& fs);

// The host status card: its dot and its English text.
enum class statusDot { danger, ok, gold };
struct hostStatus {
  statusDot dot;
  std::string text;
  bool verbatim = false;  // the host component's own words, shown as they come
};
hostStatus hostStatusCard(const vyrFrameSnap& fs);

// "VYR Viewer", "VYR Host" or "VYR Combo".
std::string_view variantTitle(bool viewerOn, bool embedded);

// Whether preset chip i (0 to 4) is selected for a stored scale.
bool scaleChipSelected(int i, double currentScale, bool scaleAuto);

// The icon of an appearance mode on the footer's anchor.
uiicon::Kind themeIconFor(int mode);
// The icon of the chosen mode.
uiicon::Kind vyrCurrentThemeIcon();

// The toast of a chosen mode: "Now following the system", or "Now serving "
// and the mode's label.
std::string themeToast(int mode);

// A note or error that the model stores in English, in the current
// language as it is drawn: the whole text when the table has it, else a
// known format with its number filled in ("Host component stopped before
// it answered (exit status %d)"), or with its text ("Host component could
// not be started: %s is not …"), else a known English start ("the host
// refused: ", "host returned ") translated before the rest.
std::string drawnText(std::string_view stored);

}  // namespace viewerapp
