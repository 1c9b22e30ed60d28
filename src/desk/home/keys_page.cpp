// The Keys page: the frame with this computer's ID and the host's receipt,
// the key list (header with "+ New key", the composer, one card per number
// or device key, opened one at a time to change what the key opens and for
// how long, or to remove it), and the access ledger. The list reads its own
// clicks before it draws; every change is a write to the host component,
// and a row shows the host's answer once the lists are read again.
#include <algorithm>
#include <chrono>

#include "desk/home/home_parts.hpp"
#include "desk/home/keys_text.hpp"
#include "desk/home/page_kit.hpp"
#include "grantui/grantui.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/access_text.hpp"

namespace viewerapp {

using namespace homekit;

namespace {

// These limits bound the buttons a row has. rowCard and handleRow stop at the same ones, so the
// control drawn at index j is the one read at index j; a seventh lifespan, say, is neither shown
// nor clickable.
constexpr std::size_t kLevels = 3, kCaps = 6, kLives = 6;
// The stepper shares the lives array with the options, which use 0 to 5. Raising kLives without
// moving these two would make one button serve both an option and the minus sign.
constexpr std::size_t kMinus = 6, kPlus = 7;
// At most this many key rows are drawn; the heading counts them all.
constexpr std::size_t kShownKeys = 40;

bool clicked(gui::Clickable& c, gui::Context& ctx) { return !c.clicks(ctx).empty(); }

// The device flag is part of the reference, so a number and a device that happen to have the same
// id remain two different keys for the buttons and for the Remove question.
keyRef refOf(const keyRow& row) { return {row.device, row.id}; }

// The row's clicks, in the list's order (edit and done, remove, levels,
// capabilities, lifespan options, the stepper, the date picker), read from
// the controls drawn for this very key.
void handleRow(vyrHome& h, const keyRow& row, gui::Context& ctx) {
  vyrHomeState& st = *h.state;
  const vyrComposer& comp = h.fs.comp;
  keyRowBtns& b = h.keyBtns.of(refOf(row));
  bool open = h.openRow == row.id;
  // Both buttons are read before openRow is tested. Edit toggles the card, while Done can only
  // close it; opening one card closes another, or the composer, since openRow holds a single id.
  const bool edit = clicked(b.edit, ctx);
  const bool done = clicked(b.footDone, ctx);
  if ((edit || done) && open) {
    h.openRow.clear();
    h.rowDateFor.clear();
    open = false;
  } else if (edit) {
    h.openRow = row.id;
    h.rowDateFor.clear();
    open = true;
  }
  // Remove asks once more: the first press arms the key (its buttons read
  // "Remove?"), a later click of its own on either removes it; arming
  // another key moves the question there.
  bool armed = h.armedKey == refOf(row);
  gui::Time armedAt = armed ? h.armedKeyAt : gui::Time{};
  const confirmStep rm = confirmClicks(b.remove, armed, armedAt, ctx);
  // The head and foot buttons put one shared question, so armed and armedAt pass through both
  // calls. After the head has confirmed, the foot is not asked, so that the two cannot answer in
  // the same frame.
  const confirmStep foot = rm == confirmStep::confirm ? confirmStep::none : confirmClicks(b.footRemove, armed, armedAt, ctx);
  if (rm == confirmStep::confirm || foot == confirmStep::confirm) {
    // The question is withdrawn as the removal is sent, so if the Host refuses and the key stays,
    // removing it takes two presses again.
    h.armedKey = {};
    h.armedKeyAt = {};
    // A device key is removed by posting its id alone to the path that also takes its changes by
    // put; a number has a delete of its own.
    if (row.device)
      st.post("/api/permissions", {{"id", row.id}}, "Key removed.", row.id);
    else
      st.del("/api/pins", {{"id", row.id}}, "Key removed.", row.id);
  } else if (rm == confirmStep::arm || foot == confirmStep::arm) {
    h.armedKey = refOf(row);
    h.armedKeyAt = armedAt;
  }
  // Folder and capabilities travel in one body, so the present folder is looked up and sent back
  // with a level or a switch. The row itself does not carry it.
  const std::string folder = keyFolder(h.fs, row.id);
  for (std::size_t j = 0; j < comp.Levels.size() && j < kLevels; ++j)
    if (clicked(b.levels[j], ctx)) {
      const vyrLevel& l = comp.Levels[j];
      base::OrderedJson body;
      body["id"] = row.id;
      body["caps"] = l.Caps;
      body["folder"] = folder;
      st.put(row.endpoint, std::move(body), "This key now opens: " + lowerASCII(l.Name) + ".", row.id);
    }
  for (std::size_t j = 0; j < row.caps.size() && j < kCaps; ++j)
    if (clicked(b.caps[j], ctx)) {
      const auto on = capsFlipped(row.caps, row.caps[j].Key);
      std::string joined;
      for (const auto& k : on) joined += (joined.empty() ? "" : ", ") + k;
      base::OrderedJson body;
      body["id"] = row.id;
      body["caps"] = on;
      body["folder"] = folder;
      st.put(row.endpoint, std::move(body), "This key now opens: " + joined + ".", row.id);
    }
  for (std::size_t j = 0; j < comp.Lives.size() && j < kLives; ++j) {
    if (!clicked(b.lives[j], ctx)) continue;
    const vyrLife& l = comp.Lives[j];
    h.rowDateFor.clear();
    const std::string note = "This key now lasts: " + lowerASCII(l.Name) + ".";
    base::OrderedJson body;
    body["id"] = row.id;
    if (l.Date) {
      h.rowDateFor = row.id;
      h.rowCal = uikit::DatePicker{};
      const uikit::Civil c = uikit::civil({ctx.now, uikit::Zone::Local});
      // The picker starts at now plus the option's days. This happens before the comparison at the
      // end of this function, so the starting value counts as the old one and is not sent as a
      // choice.
      h.rowCal.SetTime(uikit::fromCivil(c.year, c.month, c.day + int(l.Days), c.hour, c.minute, 0, uikit::Zone::Local));
      continue;  // nothing is sent until a moment is picked
    }
    // Once is tested before Days, because a one-use option may have no days and would otherwise be
    // sent as forever. An option of 30 days sends life "days" with days 30.
    if (l.Once) {
      body["life"] = "once";
    } else if (l.Days <= 0) {
      body["life"] = "forever";
    } else {
      body["life"] = "days";
      body["days"] = l.Days;
      h.rowDaysFor = row.id;
      h.rowDays = l.Days;
    }
    st.put(row.endpoint, std::move(body), note, row.id);
  }
  const bool minus = clicked(b.lives[kMinus], ctx);
  const bool plus = clicked(b.lives[kPlus], ctx);
  // The stepper acts only for the key whose days were picked last. A step is written at once: at
  // 7, plus sends 8. Minus stops at 1 and plus at 365.
  if ((minus || plus) && h.rowDaysFor == row.id) {
    if (minus && h.rowDays > 1) --h.rowDays;
    if (plus && h.rowDays < 365) ++h.rowDays;
    base::OrderedJson body;
    body["id"] = row.id;
    body["life"] = "days";
    body["days"] = h.rowDays;
    st.put(row.endpoint, std::move(body), "This key now lasts " + std::to_string(h.rowDays) + " days.", row.id);
  }
  if (h.rowDateFor == row.id && open) {
    // Time() gives a moment and whether one is set. Comparing it around Update sends a write only
    // when a moment is set and differs from the previous one, not on each frame the picker stays
    // open.
    const auto before = h.rowCal.Time();
    h.rowCal.Update(ctx);
    const auto after = h.rowCal.Time();
    if (after.second && (!before.second || after.first != before.first)) {
      base::OrderedJson body;
      body["id"] = row.id;
      body["until"] = untilWire(after.first);
      st.put(row.endpoint, std::move(body), "This key now lasts until " + untilSpoken(after.first) + ".", row.id);
    }
  }
}

// Draws from what handleRow left behind and takes the same buttons through the same reference. It
// reads no row clicks itself, so it must come after handleRow for a card to open in the frame of
// its click.
gui::Dimensions rowCard(vyrHome& h, const keyRow& row, const grantui::Style& gs, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrComposer& comp = h.fs.comp;
  const bool open = h.openRow == row.id;
  const bool armed = h.armedKey == refOf(row);
  keyRowBtns& b = h.keyBtns.of(refOf(row));
  auto body = [&](gui::Context& k) {
    seq col;
    // Head: name and kind, the detail line; Edit and Remove.
    auto names = [&](gui::Context& c) {
      seq line;
      line.add(hostLabel(h.th, row.name, row.wide ? vp.danger : p.homeText, gui::weight::Bold, 14, 1));
      line.add(gapW(7));
      line.add(vyrkit::vyrLabelOne(h.th, row.device ? "DEVICE" : "NUMBER", p.homeMuted, gui::weight::Bold, 9));
      return line.row(c, 0);
    };
    // Joins the parts that have text: a summary "A", no expiry and a last use "B" give "A · B".
    std::string detail;
    for (const std::string* s : {&row.summary, &row.expiry, &row.lastUsed})
      if (!s->empty()) detail += (detail.empty() ? "" : " · ") + *s;
    const bool plain = row.expiry.empty() || row.expiry == "never expires";
    auto info = [&](gui::Context& c) {
      seq s;
      s.add(names);
      if (!detail.empty())
        s.add(hostLabel(h.th, detail, plain ? p.homeMuted : p.homeAccent, gui::weight::Medium, 10));
      return fullColumn(s, c);
    };
    auto head = [&](gui::Context& c) {
      seq r;
      r.add(info);
      r.add(gapW(8));
      r.add([&](gui::Context& s) {
        return gs.Small(s, h.th, {open ? "Done" : "Edit", grantui::ActionPlain, &b.edit});
      });
      r.add(gapW(6));
      r.add([&](gui::Context& s) {
        return gs.Small(s, h.th, {armed ? "Remove?" : "Remove", grantui::ActionDanger, &b.remove});
      });
      gui::Context fc = c.with(c.constraints);
      fc.constraints.min.w = fc.constraints.max.w;
      return r.row(fc, 0, 0);
    };
    col.add(head);
    if (open) {
      std::vector<grantui::Level> levels;
      std::vector<gui::Clickable*> levelBtns;
      for (std::size_t j = 0; j < comp.Levels.size() && j < kLevels; ++j) {
        levels.push_back({base::displaySafe(comp.Levels[j].Name), base::displaySafe(comp.Levels[j].Detail)});
        levelBtns.push_back(&b.levels[j]);
      }
      std::vector<grantui::Cap> caps;
      std::vector<gui::Clickable*> capBtns;
      for (std::size_t j = 0; j < row.caps.size() && j < kCaps; ++j) {
        const vyrCap& c = row.caps[j];
        caps.push_back({c.Key, base::displaySafe(c.Label), c.On, c.Heavy});
        capBtns.push_back(&b.caps[j]);
      }
      const int level = levelMatch(row.caps, comp.Levels);
      const std::string custom = level < 0 ? base::displaySafe(comp.Custom) : std::string();
      const std::string folderPath = keyFolder(h.fs, row.id);
      // The folder is shown but has no buttons here, hence the null pointers; handleRow has no
      // folder clicks to read either.
      grantui::Folder folder{false, base::displaySafe(folderPath),
                             folderPath.empty() ? std::string() : base::displaySafe(folderName(folderPath)), false,
                             nullptr, nullptr};
      std::vector<grantui::Life> lives;
      std::vector<gui::Clickable*> lifeBtns;
      for (std::size_t j = 0; j < comp.Lives.size() && j < kLives; ++j) {
        const vyrLife& l = comp.Lives[j];
        lives.push_back({base::displaySafe(l.Name), int(l.Days), l.Date});
        lifeBtns.push_back(&b.lives[j]);
      }
      // Once this key has had days picked, two more buttons than options are passed, minus first.
      // handleRow tests the same field before it obeys them.
      if (h.rowDaysFor == row.id) {
        lifeBtns.push_back(&b.lives[kMinus]);
        lifeBtns.push_back(&b.lives[kPlus]);
      }
      const bool pickerHere = h.rowDateFor == row.id;
      // Searches no further than the options drawn above. The index it returns therefore fits
      // lives as well as comp.Lives, and -1 means that none is marked.
      const int life = keyLifeIndex(row.expiry, std::vector<vyrLife>(comp.Lives.begin(),
                                                                    comp.Lives.begin() + long(lives.size())),
                                    pickerHere);
      const std::string lifeNote = life >= 0 ? base::displaySafe(comp.Lives[std::size_t(life)].Detail) : std::string();
      const std::string sentence = base::displaySafe(row.sentence);
      col.add(gapH(12));
      col.add(gs.label(h.th, "What may they do?", gs.Ink, gui::weight::Medium, 13));
      col.add(gapH(8));
      // These locals are captured by value because they end with this if block, while the widgets
      // are laid out later, in fullColumn(col, k). A plain [&] would leave dangling references.
      // The same goes for the fine-tune and lifespan lambdas below.
      col.add([&, levels, levelBtns, level](gui::Context& c) { return gs.Levels(c, h.th, levels, level, levelBtns); });
      col.add(gapH(10));
      col.add([&, caps, capBtns, folder, sentence, custom](gui::Context& c) {
        return gs.FineTune(c, h.th, caps, capBtns, folder, sentence, custom);
      });
      col.add(gapH(14));
      col.add(gs.label(h.th, "How long?", gs.Ink, gui::weight::Medium, 13));
      col.add(gapH(8));
      col.add([&, lives, lifeBtns, life, lifeNote, pickerHere](gui::Context& c) {
        return gs.Lifespan(c, h.th, lives, life, lifeBtns, int(h.rowDays), pickerHere ? &h.rowCal : nullptr, lifeNote);
      });
      col.add(gapH(14));
      col.add([&](gui::Context& c) {
        return gs.Actions(c, h.th, {armed ? "Remove key?" : "Remove key", grantui::ActionDanger, &b.footRemove},
                          {"Done", grantui::ActionPlain, &b.footDone});
      });
      col.add(gapH(8));
      col.add(vyrkit::vyrLabel(h.th, row.device ? "a device that was let in" : "a number they type", p.homeMuted,
                               gui::weight::Normal, 9));
    }
    return fullColumn(col, k);
  };
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  return vyrkit::vyrHomePanel(p.homeSurface, row.wide ? vp.danger : p.homeLine, 14, 12, fc, body);
}

}  // namespace

// Reads the clicks of the composer and of the rows first and draws afterwards, so an opened card
// or an armed Remove shows in the same frame. One list of rows serves both passes.
gui::Dimensions permissionsBlock(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  // 1. The rows of this frame; only those drawn have controls.
  const std::vector<keyRow> rows = keyRows(fs);
  const std::size_t n = rows.size();
  const std::size_t shown = std::min(n, kShownKeys);
  h.keyBtns.frame(ctx);
  // A question is dropped when its key is no longer drawn. Otherwise a key that vanished and came
  // back could be removed with one press. With 45 keys, one that slips to position 41 counts as
  // gone too.
  if (!h.armedKey.id.empty() &&
      std::none_of(rows.begin(), rows.begin() + long(shown), [&](const keyRow& r) { return refOf(r) == h.armedKey; }))
    h.armedKey = {};
  // 2. The composer's clicks.
  handleComposer(h, ctx);
  // 3. The words of the host, asked for once per Home.
  if (!h.wordsAsked && fs.comp.Lives.empty()) {
    // Set before the words arrive and not reset here; the list of lifespans stays empty until
    // then, and the request would go out again on each frame.
    h.wordsAsked = true;
    h.state->fetchGrantWords();
  }
  // 4. Every drawn row's clicks.
  for (std::size_t i = 0; i < shown; ++i) handleRow(h, rows[i], ctx);

  // 5. The block.
  const grantui::Style gs = grantui::homeGrantStyle();
  // Both lists must have been read, or the count would leave one of them out. With 2 numbers and 3
  // devices the heading ends in 5.
  const bool known = fs.pinsKnown && fs.grantsKnown;
  const std::string heading = known ? std::string(uitext::T("KEYS · ")) + std::to_string(n) : std::string("KEYS");
  seq col;
  auto headText = [&](gui::Context& c) {
    seq s;
    s.add(vyrkit::vyrLabel(h.th, std::string_view(heading), p.homeAccent, gui::weight::Bold, 9));
    s.add(gapH(4));
    s.add(vyrkit::vyrLabel(h.th, "Edit a key to see or change what it opens.", p.homeMuted, gui::weight::Normal, 10));
    return fullColumn(s, c);
  };
  col.add([&](gui::Context& c) {
    seq r;
    r.add(headText);
    r.add(gapW(10));
    r.add([&](gui::Context& s) {
      return gs.Small(s, h.th, {"+ New key", grantui::ActionPrimary, &h.newKeyBtn, h.openRow == "new"});
    });
    gui::Context fc = c.with(c.constraints);
    fc.constraints.min.w = fc.constraints.max.w;
    return r.row(fc, 0, 0);
  });
  col.add(gapH(10));
  col.add([&](gui::Context& c) { return composer(h, c); });
  // Tested before the empty case, since an unread list looks empty as well. Rows from a list that
  // was read are still drawn below the warning.
  if (!known) {
    col.add(vyrkit::vyrLabel(h.th,
                             "Could not read what has been granted. This is not the same as nothing being granted — "
                             "somebody may still hold standing access to this machine.",
                             vp.danger, gui::weight::Medium, 10));
    col.add(gapH(8));
  } else if (n == 0) {
    col.add(vyrkit::vyrLabel(h.th, "Nothing has been given standing access. Every session will be asked for.",
                             p.homeMuted, gui::weight::Normal, 10));
    if (h.openRow != "new") {
      col.add(gapH(4));
      col.add(vyrkit::vyrLabel(h.th,
                               "Make a key above when somebody needs to reach this computer without you being asked "
                               "every time.",
                               p.homeMuted, gui::weight::Normal, 10));
    }
  }
  for (std::size_t i = 0; i < shown; ++i) {
    // The index is copied because the loop has moved on by the time the column is laid out; rows
    // itself outlives that call.
    col.add([&, i](gui::Context& c) { return rowCard(h, rows[i], gs, c); });
    col.add(gapH(8));
  }
  if (n > shown)
    col.add(vyrkit::vyrLabel(h.th, uitext::FillCounts(uitext::T("… and %d more keys, not shown here."), {std::int64_t(n - shown)}),
                             p.homeMuted, gui::weight::Medium, 10)
                .verbatim());
  return fullColumn(col, ctx);
}

gui::Dimensions keysPage(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  seq col;
  col.add([&](gui::Context& c) {
    return pageHeading(h, "WHO CAN REACH THIS COMPUTER", "Keys",
                       "A key is a number somebody types, or a device you have already let in.", c);
  });
  col.add(gapH(4));
  // The line keeps its place while the Host answers, with or without an ID
  // to show: the key list and the composer below it must not jump when an
  // ID comes or goes. (The text lives to the end of this function, where
  // the column is laid out.)
  const std::string id = fs.host.ID.empty() ? std::string("—") : fs.host.ID;
  if (fs.online) {
    col.add([&](gui::Context& c) {
      seq r;
      r.add(vyrkit::vyrLabelOne(h.th, "This computer  ", p.homeMuted, gui::weight::Medium, 10));
      r.add(gapW(6));  // the label's trailing blanks take no width when drawn
      r.add(hostLabel(h.th, id, p.homeText, gui::weight::Bold, 15, 1));
      return r.row(c, 0);
    });
    col.add(gapH(14));
  }
  // permissionsBlock reads the clicks as it is laid out, so outside this branch the keys can be
  // neither seen nor changed.
  if (h.embedded && fs.online) {
    col.add([&](gui::Context& c) {
      auto body = [&](gui::Context& k) {
        seq in;
        if (!fs.host.Receipt.empty()) {
          in.add([&](gui::Context& b) {
            gui::Context bc = b.with(b.constraints);
            bc.constraints.min.w = bc.constraints.max.w;
            return vyrkit::vyrHomePanel(vp.ok.withAlpha(24), gui::Color{}, 8, 10, bc,
                                        hostLabel(h.th, fs.host.Receipt, p.homeText, gui::weight::Medium, 12));
          });
          in.add(gapH(12));
        }
        in.add([&](gui::Context& b) { return permissionsBlock(h, b); });
        in.add([&](gui::Context& b) { return accessBlock(h, b); });
        in.add([&](gui::Context& b) { return actionLine(h, outcomeAt::keys, 10, b); });
        return fullColumn(in, k);
      };
      gui::Context fc = c.with(c.constraints);
      fc.constraints.min.w = fc.constraints.max.w;
      return vyrkit::vyrHomePanel(p.homeSurface, p.homeLine, 14, 18, fc, body);
    });
  } else {
    col.add(vyrkit::vyrLabel(h.th, "Start sharing to see and manage who can reach this computer.", p.homeMuted,
                             gui::weight::Normal, 11));
  }
  return fullColumn(col, ctx);
}

}  // namespace viewerapp
