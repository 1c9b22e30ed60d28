// The composer of a new number key: its clicks, once per frame, and its
// panel (name and number, what the key opens, how long it lasts, Create).
// It draws from the frame's copy of the composer state; the host component
// proposes, words and stores, through the model's composer operations.
#include "base/strings.hpp"
#include "desk/home/home_parts.hpp"
#include "desk/home/keys_text.hpp"
#include "desk/home/page_kit.hpp"
#include "grantui/grantui.hpp"
#include "theme/palettes.hpp"
#include "uikit/rows.hpp"
#include "viewerapp/session/access_text.hpp"

namespace viewerapp {

using namespace homekit;

namespace {

// Grows and does not shrink, since emplace_back on a deque leaves references to its elements
// valid. After a shorter list arrives, the surplus buttons stay unused.
void grow(std::deque<gui::Clickable>& v, std::size_t n) {
  while (v.size() < n) v.emplace_back();
}
bool clicked(gui::Clickable& c, gui::Context& ctx) { return !c.clicks(ctx).empty(); }

}  // namespace

// Needs a non-null h.state, and has to run before composer() in the same frame: composer() indexes
// the level, row and lifespan buttons by the same lists without growing them.
void handleComposer(vyrHome& h, gui::Context& ctx) {
  vyrHomeState& st = *h.state;
  const vyrComposer& c = h.fs.comp;
  const std::size_t nLives = c.Lives.size();
  grow(h.compLevelBtns, c.Levels.size());
  grow(h.compRowBtns, c.Rows.size());
  // The two extra buttons are the stepper, minus at nLives and plus at nLives + 1. With four
  // lifespans they sit at 4 and 5; composer() hands them over in that order.
  grow(h.compLifeBtns, nLives + 2);
  // 1, 2. Open (also again while open) and cancel.
  if (clicked(h.newKeyBtn, ctx)) {
    // openRow holds a key's id or "new", so opening the composer also closes a key card that was
    // open, and with it goes that card's date picker.
    h.openRow = "new";
    h.rowDateFor.clear();
    h.compLife = 0;
    h.compDays = 0;
    h.compCal = uikit::DatePicker{};
    st.openComposer();
  }
  // Cancel leaves the typed name and number in their editors; composer() empties them once a key
  // has been created.
  if (clicked(h.compCancelBtn, ctx) && h.openRow == "new") h.openRow.clear();
  // Clicks on a closed composer's controls are taken and dropped.
  const bool open = h.openRow == "new";
  // clicked() stands on the left of && so that it runs for a closed panel too. The other way
  // round, a click left unread could act when the panel opens again.
  auto take = [&](gui::Clickable& b) { return clicked(b, ctx) && open; };
  // 4-8. Number, levels, switches, folder.
  if (take(h.genBtn)) st.regenerate();
  for (std::size_t j = 0; j < c.Levels.size(); ++j)
    if (take(h.compLevelBtns[j])) st.composeCaps(c.Levels[j].Caps, c.Folder);
  // The whole new list of capabilities is sent, not just the switch that changed, together with
  // the folder already chosen.
  for (std::size_t j = 0; j < c.Rows.size(); ++j)
    if (take(h.compRowBtns[j])) st.composeCaps(capsFlipped(c.Rows, c.Rows[j].Key), c.Folder);
  if (take(h.compFolderBtn)) st.pickComposerFolder(capsOn(c.Rows));
  if (take(h.compFolderAllBtn)) st.composeCaps(capsOn(c.Rows), "");
  // 9, 10. Lifespan and its stepper.
  for (std::size_t j = 0; j < nLives; ++j) {
    if (!take(h.compLifeBtns[j])) continue;
    h.compLife = std::int64_t(j);
    const vyrLife& l = c.Lives[j];
    // An option with Days above 0 sets the stepper's starting number. The others leave compDays
    // alone, as Create reads it only for an option with Days above 0 and no Date.
    if (l.Days > 0) {
      h.compDays = l.Days;
      // The picker is filled only while it has no time, so coming back to this option keeps the
      // moment picked earlier. The day sum may pass the end of the month (day 28 plus 7 gives 35),
      // which fromCivil has to carry over.
      if (l.Date && !h.compCal.Time().second) {
        const uikit::Civil n = uikit::civil({ctx.now, uikit::Zone::Local});
        h.compCal.SetTime(uikit::fromCivil(n.year, n.month, n.day + int(l.Days), n.hour, n.minute, 0, uikit::Zone::Local));
      }
    }
  }
  // Keeps the count within 1 to 365. Nothing is sent here, whereas the stepper of an existing key
  // writes at each step.
  if (take(h.compLifeBtns[nLives]) && h.compDays > 1) --h.compDays;
  if (take(h.compLifeBtns[nLives + 1]) && h.compDays < 365) ++h.compDays;
  // While the lifespans have not arrived, index 0 is already out of range. Create then sends zero
  // days, an empty date and once as false.
  const bool lifeOK = h.compLife >= 0 && std::size_t(h.compLife) < nLives;
  // 11. The picker of a date option.
  if (open && lifeOK && c.Lives[std::size_t(h.compLife)].Date) h.compCal.Update(ctx);
  // 12. Create.
  if (take(h.compCreateBtn)) {
    bool once = false;
    std::int64_t days = 0;
    std::string until;
    if (lifeOK) {
      // Date is tested before Days because a date option can carry Days too, used above to fill
      // the picker, and must not be sent as a count.
      const vyrLife& l = c.Lives[std::size_t(h.compLife)];
      once = l.Once;
      if (l.Date) {
        if (auto [t, set] = h.compCal.Time(); set) until = untilWire(t);
      } else if (l.Days > 0) {
        // Takes the stepper's number and not the option's own: 7 days stepped up twice sends 9.
        days = h.compDays;
      }
    }
    st.createKey(std::string(base::trimSpace(h.compNameEd.text())), std::string(base::trimSpace(h.compPinEd.text())),
                 capsOn(c.Rows), days, c.Folder, once, until);
  }
}

// Compares the two counters before it looks at openRow, so a created key empties the fields even
// if the panel was closed meanwhile. A closed panel returns empty dimensions, without the gap that
// follows an open one.
gui::Dimensions composer(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrComposer& c = h.fs.comp;
  // 1, 2. A created key closes the panel; a new number fills the field.
  if (c.Created != h.compCreated) {
    h.compCreated = c.Created;
    if (h.openRow == "new") h.openRow.clear();
    h.compNameEd.setText("");
    h.compPinEd.setText("");
  }
  // Tested after Created, so that a new number arriving in the same frame is not wiped. Comparing
  // the counter instead of the text leaves the user's own typing alone until another number is
  // issued.
  if (c.PinSeq != h.compPinSeq) {
    h.compPinSeq = c.PinSeq;
    h.compPinEd.setText(c.Pin);
  }
  if (h.openRow != "new") return {};
  const grantui::Style gs = grantui::homeGrantStyle();
  const int level = levelMatch(c.Rows, c.Levels);
  const std::string custom = level < 0 && !c.Caps.empty() ? base::displaySafe(c.Custom) : std::string();
  const std::string create = createLabel(c, level);

  // The lambdas below hold these locals by reference. That works because fullColumn(outer, ctx)
  // lays the panel out before this function returns.
  std::vector<grantui::Level> levels;
  for (const auto& l : c.Levels) levels.push_back({base::displaySafe(l.Name), base::displaySafe(l.Detail)});
  std::vector<gui::Clickable*> levelBtns;
  for (std::size_t j = 0; j < c.Levels.size(); ++j) levelBtns.push_back(&h.compLevelBtns[j]);
  std::vector<grantui::Cap> caps;
  std::vector<gui::Clickable*> rowBtns;
  for (std::size_t j = 0; j < c.Rows.size(); ++j) {
    caps.push_back({c.Rows[j].Key, base::displaySafe(c.Rows[j].Label), c.Rows[j].On, c.Rows[j].Heavy});
    rowBtns.push_back(&h.compRowBtns[j]);
  }
  const grantui::Folder folder{c.FolderPick, base::displaySafe(c.Folder),
                               c.Folder.empty() ? std::string() : base::displaySafe(folderName(c.Folder)), c.Busy,
                               &h.compFolderAllBtn, &h.compFolderBtn};
  std::vector<grantui::Life> lives;
  std::vector<gui::Clickable*> lifeBtns;
  for (std::size_t j = 0; j < c.Lives.size(); ++j) {
    lives.push_back({base::displaySafe(c.Lives[j].Name), int(c.Lives[j].Days), c.Lives[j].Date});
    lifeBtns.push_back(&h.compLifeBtns[j]);
  }
  lifeBtns.push_back(&h.compLifeBtns[c.Lives.size()]);
  lifeBtns.push_back(&h.compLifeBtns[c.Lives.size() + 1]);
  const bool lifeOK = h.compLife >= 0 && std::size_t(h.compLife) < c.Lives.size();
  const std::string lifeNote = lifeOK ? base::displaySafe(c.Lives[std::size_t(h.compLife)].Detail) : std::string();
  const std::string sentence = base::displaySafe(c.Sentence);
  const std::string err = c.Err;  // made display-safe where it was stored

  auto nameBlock = [&](gui::Context& k) {
    seq s;
    s.add(vyrkit::vyrLabel(h.th, "NEW KEY", p.homeAccent, gui::weight::Bold, 9));
    s.add(gapH(6));
    s.add([&](gui::Context& e) { return vyrkit::vyrHomeEditor(h.th, h.compNameEd, "Who is it for? · the printer", e); });
    s.add(gapH(4));
    s.add(vyrkit::vyrLabel(h.th, "A name you will recognise in this list.", p.homeMuted, gui::weight::Normal, 9));
    return fullColumn(s, k);
  };
  auto numberBlock = [&](gui::Context& k) {
    seq s;
    s.add(vyrkit::vyrLabel(h.th, "THE NUMBER", p.homeMuted, gui::weight::Bold, 9));
    s.add(gapH(6));
    s.add([&](gui::Context& e) {
      auto field = [&](gui::Context& f) { return vyrkit::vyrHomeEditor(h.th, h.compPinEd, "six digits", f); };
      auto gen = [&](gui::Context& f) { return gs.Chip(f, h.th, "Generate", false, &h.genBtn); };
      return uikit::Row(e, field, {gui::Widget(gen)});
    });
    s.add(gapH(4));
    s.add(vyrkit::vyrLabel(h.th, "Give this number to the person who needs it. It is not shown again.", p.homeMuted,
                           gui::weight::Normal, 9));
    return fullColumn(s, k);
  };
  auto body = [&](gui::Context& k) {
    seq col;
    col.add([&](gui::Context& c2) {
      // From 480 dp the name and number share the width equally, side by side; a narrower panel
      // stacks them.
      if (c2.constraints.max.w >= c2.dp(480)) {
        seq r;
        r.flex(1, nameBlock);
        r.add(gapW(14));
        r.flex(1, numberBlock);
        gui::Context fc = c2.with(c2.constraints);
        fc.constraints.min.w = fc.constraints.max.w;
        return r.row(fc, 0);
      }
      seq s;
      s.add(nameBlock);
      s.add(gapH(10));
      s.add(numberBlock);
      return fullColumn(s, c2);
    });
    col.add(gapH(14));
    col.add(gs.label(h.th, "What may they do?", gs.Ink, gui::weight::Medium, 13));
    col.add(gapH(8));
    col.add([&](gui::Context& c2) { return gs.Levels(c2, h.th, levels, level, levelBtns); });
    col.add(gapH(10));
    col.add([&](gui::Context& c2) { return gs.FineTune(c2, h.th, caps, rowBtns, folder, sentence, custom); });
    col.add(gapH(14));
    col.add(gs.label(h.th, "How long?", gs.Ink, gui::weight::Medium, 13));
    col.add(gapH(8));
    col.add([&](gui::Context& c2) {
      return gs.Lifespan(c2, h.th, lives, lifeOK ? int(h.compLife) : -1, lifeBtns, int(h.compDays), &h.compCal,
                         lifeNote);
    });
    if (!err.empty()) {
      col.add(gapH(10));
      col.add(vyrkit::vyrLabel(h.th, std::string_view(err), vp.danger, gui::weight::Medium, 10).verbatim());
    }
    col.add(gapH(14));
    col.add([&](gui::Context& c2) {
      return gs.Actions(c2, h.th, {"Cancel", grantui::ActionPlain, &h.compCancelBtn},
                        {create, grantui::ActionPrimary, &h.compCreateBtn, c.Busy});
    });
    return fullColumn(col, k);
  };
  seq outer;
  outer.add([&](gui::Context& c2) {
    gui::Context fc = c2.with(c2.constraints);
    fc.constraints.min.w = fc.constraints.max.w;
    return vyrkit::vyrHomePanel(p.homeSurface, c.Wide ? vp.danger : p.homeLine, 14, 14, fc, body);
  });
  outer.add(gapH(12));
  return fullColumn(outer, ctx);
}

}  // namespace viewerapp
