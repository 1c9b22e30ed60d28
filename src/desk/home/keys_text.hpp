#pragma once
// What the Keys page decides from the frame's copy alone: the rows of the
// key list, which lifespan option and which level a key shows as chosen,
// the composer's Create label, and the texts of the writes a row sends.
// Plain functions, so they are tested by table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/calendar.hpp"
#include "viewerapp/home/vyr_home_state.hpp"

namespace viewerapp {

// One row of the key list, built anew every frame.
struct keyRow {
  std::string id, name, summary, sentence, expiry, lastUsed;
  std::vector<vyrCap> caps;
  bool wide = false;
  bool device = false;   // a device key ("/api/permissions"), else a number key ("/api/pins")
  std::string endpoint;
};

// Number keys first, then device keys, each in the host's order; a blank
// name reads "Unattended PIN" (number key) or the id (device key).
std::vector<keyRow> keyRows(const vyrFrameSnap& fs);
// The folder of the key with the id: the device key's, else the number
// key's, else empty.
std::string keyFolder(const vyrFrameSnap& fs, std::string_view id);

// The lifespan option that a key's expiry matches; the first date option
// while the date picker is open on its row; -1 when none matches.
int keyLifeIndex(std::string_view expiry, const std::vector<vyrLife>& lives, bool pickerOpen);
// The first level whose capabilities, as a set, are exactly the keys of the
// capabilities that are on; -1 when none.
int levelMatch(const std::vector<vyrCap>& caps, const std::vector<vyrLevel>& levels);
// The keys of the capabilities that are on, in their order.
std::vector<std::string> capsOn(const std::vector<vyrCap>& caps);
// The keys on after switching every capability whose key is flip.
std::vector<std::string> capsFlipped(const std::vector<vyrCap>& caps, std::string_view flip);

// "Working…", "Create key · <level>", "Create key · <preset>" or "Create
// key" (already in the current language).
std::string createLabel(const vyrComposer& c, int chosenLevel);

// A picked moment as the host wants it: local "YYYY-MM-DDTHH:MM".
std::string untilWire(const uikit::ZonedTime& t);
// "7 March 2026 14:05" (local, English month name).
std::string untilSpoken(const uikit::ZonedTime& t);

// The text in lower case (ASCII letters).
std::string lowerASCII(std::string_view s);

}  // namespace viewerapp
