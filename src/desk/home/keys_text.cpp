/*
 * Turns the frame's two key lists into rows for the Keys page, and works out the lists and words
 * that the page and the composer show or send. No state is kept between calls. A row's id leads
 * back to its folder through keyFolder, and capsOn feeds levelMatch, whose result picks the marked
 * level and the wording in createLabel.
 */
#include "desk/home/keys_text.hpp"

#include <algorithm>
#include <cstdio>

#include "base/strings.hpp"
#include "uitext/uitext.hpp"

namespace viewerapp {

namespace {

keyRow rowOf(const vyrAccessKey& k, bool device) {
  keyRow r;
  r.id = k.ID;
  r.name = std::string(base::trimSpace(k.Name));
  // A blank name falls back to the id for a device and to a fixed label for a number, so the row
  // still has a heading.
  if (r.name.empty()) r.name = device ? k.ID : "Unattended PIN";
  r.summary = k.Summary;
  r.sentence = k.Sentence;
  r.expiry = k.Expiry;
  r.lastUsed = k.LastUsed;
  r.caps = k.Caps;
  r.wide = k.Wide;
  r.device = device;
  r.endpoint = device ? "/api/permissions" : "/api/pins";
  return r;
}

}  // namespace

// Numbers come before devices, which matters once the page stops at 40 rows: with 38 numbers and 5
// devices, 2 devices are drawn.
std::vector<keyRow> keyRows(const vyrFrameSnap& fs) {
  std::vector<keyRow> out;
  out.reserve(fs.pins.size() + fs.grants.size());
  for (const auto& p : fs.pins) out.push_back(rowOf(p, false));
  for (const auto& g : fs.grants) out.push_back(rowOf(g, true));
  return out;
}

std::string keyFolder(const vyrFrameSnap& fs, std::string_view id) {
  for (const auto& g : fs.grants)
    if (g.ID == id) return g.Folder;
  for (const auto& p : fs.pins)
    if (p.ID == id) return p.Folder;
  return {};
}

// Goes by the wording of the expiry, and the first fitting option wins. Text that begins "until "
// goes to the first option counted in days, as it does not say how many were chosen. With one use,
// 7 days and a date as the options it gives 1, or 2 while the picker is open.
int keyLifeIndex(std::string_view expiry, const std::vector<vyrLife>& lives, bool pickerOpen) {
  if (pickerOpen)
    for (std::size_t j = 0; j < lives.size(); ++j)
      if (lives[j].Date) return int(j);
  for (std::size_t j = 0; j < lives.size(); ++j) {
    const vyrLife& l = lives[j];
    if (l.Once) {
      if (expiry.starts_with("one use")) return int(j);
    } else if (l.Date) {
      continue;
    } else if (l.Days <= 0) {
      if (expiry == "never expires") return int(j);
    } else if (expiry.starts_with("until ")) {
      return int(j);
    }
  }
  return -1;
}

std::vector<std::string> capsOn(const std::vector<vyrCap>& caps) {
  std::vector<std::string> on;
  for (const auto& c : caps)
    if (c.On) on.push_back(c.Key);
  return on;
}

std::vector<std::string> capsFlipped(const std::vector<vyrCap>& caps, std::string_view flip) {
  std::vector<std::string> on;
  // For the named key the test turns On round; for the others it compares with false and keeps On.
  // With a and c on out of a, b and c, flipping b gives a, b, c.
  for (const auto& c : caps)
    if (c.On != (c.Key == flip)) on.push_back(c.Key);
  return on;
}

// Order does not matter: equal sizes plus every wanted key being on make a match, provided no key
// is repeated in a list. A level without capabilities matches when nothing is on.
int levelMatch(const std::vector<vyrCap>& caps, const std::vector<vyrLevel>& levels) {
  const auto on = capsOn(caps);
  for (std::size_t j = 0; j < levels.size(); ++j) {
    const auto& want = levels[j].Caps;
    if (want.size() != on.size()) continue;
    if (std::all_of(want.begin(), want.end(),
                    [&](const std::string& k) { return std::find(on.begin(), on.end(), k) != on.end(); }))
      return int(j);
  }
  return -1;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string createLabel(const vyrComposer& c, int chosenLevel) {
  if (c.Busy) return std::string(uitext::T("Working…"));
  if (chosenLevel >= 0 && std::size_t(chosenLevel) < c.Levels.size())
    return std::string(uitext::T("Create key · ")) + base::displaySafe(lowerASCII(c.Levels[std::size_t(chosenLevel)].Name));
  if (!c.PresetName.empty() && c.PresetName != c.Custom)
    return std::string(uitext::T("Create key · ")) + base::displaySafe(lowerASCII(c.PresetName));
  return std::string(uitext::T("Create key"));
}

// Local time to the minute, without seconds or zone, so the receiver has to read it as local. 9:05
// on day 3 of month 5 ends in "05-03T09:05".
std::string untilWire(const uikit::ZonedTime& t) {
  const uikit::Civil c = uikit::civil({t.t, uikit::Zone::Local});
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
  return buf;
}

std::string untilSpoken(const uikit::ZonedTime& t) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  const uikit::Civil c = uikit::civil({t.t, uikit::Zone::Local});
  char buf[64];
  // Months 1 to 12 map to 0 to 11; the remainder keeps a larger number inside the table.
  std::snprintf(buf, sizeof buf, "%d %s %04d %02d:%02d", c.day, kMonths[(c.month - 1) % 12], c.year, c.hour, c.minute);
  return buf;
}

}  // namespace viewerapp
