#pragma once
// The Home of the primary window (`vyrHome`): a rail of fixed width on the
// left (the product mark and title, the navigation to the Home's pages with
// a one-line summary under each, and the footer with the host status card
// and the viewer's own settings) and the current page on the right.
//
// One frame: `layout` copies the model into `fs`, runs `handle` (every click
// recorded in the previous frame is carried out here, in a fixed order),
// then draws the rail and the page from `fs`. The pages only draw and
// record clicks in the clickables and fields that live in this record.
//
// The record is touched only by the primary window's thread, except the
// update note, which has its own mutex. Background tasks reach the window
// through the state's redraw callback, the window's invalidator.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/tasks.hpp"
#include "desk/home/row_controls.hpp"
#include "gui/clickable.hpp"
#include "gui/context.hpp"
#include "gui/list.hpp"
#include "gui/ops.hpp"
#include "gui/theme.hpp"
#include "gui/window.hpp"
#include "uikit/date_picker.hpp"
#include "uikit/reveal.hpp"
#include "viewerapp/home/vyr_home_state.hpp"
#include "viewerapp/session/model.hpp"
#include "vyrkit/vyr_input.hpp"
#include "vyrkit/vyr_toast.hpp"

namespace viewerapp {

// The pages of the Home, by `section`.
enum homeSection : std::int64_t { pageConnect = 0, pageShare = 1, pageSettings = 2, pageKeys = 3 };

// How many placeholder rows the recent and the LAN card add to line up.
struct pairPad {
  std::int64_t recent = 0, lan = 0;
};

// A standing key of the Keys page: a device key or a number key, by its id.
struct keyRef {
  bool device = false;
  std::string id;
  auto operator<=>(const keyRef&) const = default;
};
// The controls of one key row.
struct keyRowBtns {
  gui::Clickable edit, remove, footDone, footRemove;
  std::array<gui::Clickable, 3> levels;
  std::array<gui::Clickable, 6> caps;
  // 0 to 5 the lifespan options, 6 the day stepper's minus, 7 its plus.
  std::array<gui::Clickable, 8> lives;
};
// Disconnect and Block of one connected viewer.
struct viewerRowBtns {
  gui::Clickable kick, ban;
};
// The controls of one recent target's row: the row itself, Connect, Remove
// and Nick.
struct recentRowBtns {
  gui::Clickable row, go, forget, nick;
};

// Reports one text of an update check to the user.
using updateReport = std::function<void(std::string_view)>;
// Runs one update check asked for by the user and reports through report;
// it is called on a background task of its own.
using updateCheckFunc = std::function<void(const updateReport& report)>;

struct vyrHome : vyrkit::vyrToastState {
  vyrHome() = default;
  vyrHome(const vyrHome&) = delete;
  vyrHome& operator=(const vyrHome&) = delete;

  gui::Theme th;  // background homeSurface, text homeText, contrast homeAccent
  std::shared_ptr<vyrHomeState> state;
  vyrFrameSnap fs;  // this frame's copy of the model
  // Opens or focuses a session tab for a target (the window's openSession).
  std::function<void(const std::string& target, const std::string& key)> connect;
  std::int64_t section = pageConnect;

  // ---- Text fields.
  vyrkit::vyrInput targetEd, keyEd, pinEd, hostKeyEd, hostChatEd, nickEd;

  // ---- Rail.
  gui::Clickable markBtn;
  gui::Time markLast{};
  gui::Clickable connectNav, shareNav, settingsNav, keysNav;

  // ---- Connect page.
  gui::Clickable connectBtn, keyEyeBtn, diagBtn, scanLANBtn;
  bool keyReveal = false;
  AppPtr diagApp;  // the model of the last connectivity test
  pairPad pad;
  bool fillPair = false;
  // The rows' controls by their target (a recent's, a LAN peer's address):
  // a connect moves its target to the top of the recents, and a rescan can
  // reorder the peers, so a control is bound to its row, never to a place
  // in the list.
  rowControls<std::string, recentRowBtns> recentBtns;
  rowControls<std::string, gui::Clickable> lanPeerBtns;
  std::string armedRecent;  // the recent target whose forget waits for its confirming press
  gui::Time armedRecentAt{};  // when it was armed
  std::string nickEditing;  // the target whose nickname is edited; empty when none
  gui::Clickable nickSaveBtn, nickCancelBtn;
  gui::ListState recentList, lanList;
  std::string connectErr;
  // The portal account row and its sign-in form.
  bool acctOpen = false;    // the sign-in form is open
  bool acctReveal = false;  // the password shows in clear
  gui::Clickable acctBtn, acctSignInBtn, acctCancelBtn, acctEyeBtn;
  vyrkit::vyrInput acctEmailEd;
  vyrkit::vyrInput acctPassEd{vyrkit::InputSecret};

  // ---- Share page.
  gui::Clickable copyBtn, startBtn, shareSwitchBtn, panelBtn, endAllBtn, regrantBtn, sendHostChatBtn;
  gui::Time copyUntil{};
  std::int64_t chatSeen = -1;
  std::string chatSending;  // the chat message on its way to the Host; empty when none

  // ---- What the Host did with a field's text (a PIN, a key, a chat
  // message): a field is emptied only once the Host took its text, so
  // nothing typed is lost to a write that reached nobody. Filled by the
  // writes' tasks, read by the next frame.
  enum class sentField { pin, hostKey, hostChat };
  struct sentBox {
    struct end {
      sentField field;
      std::string text;
      bool took = false;
    };
    std::mutex mu;
    std::vector<end> ends;
  };
  std::shared_ptr<sentBox> sent = std::make_shared<sentBox>();

  // ---- Settings page.
  gui::Clickable savePINBtn, saveKeyBtn, genKeyBtn, installBtn, removeBtn, installAutoBtn, removeAutoBtn,
      addMenuBtn, dropMenuBtn;
  // By the session's id.
  rowControls<std::uint64_t, viewerRowBtns> viewerBtns;
  // The question of the changes kept from the last end (kept_prompt.cpp).
  gui::Clickable keptSendBtn, keptKeepBtn, keptScrim;
  std::unique_ptr<int> keptCardTag = std::make_unique<int>(0);
  std::string genKey;
  bool genKeyCopied = false;

  // ---- Keys page.
  gui::Clickable accessCopyBtn;
  // "new" while the composer is open, else the id of the one open key row
  // (empty: all closed).
  std::string openRow;
  // The new key composer.
  vyrkit::vyrInput compNameEd;
  vyrkit::vyrInput compPinEd{vyrkit::InputDigits};
  std::int64_t compLife = 0, compDays = 0;
  uikit::DatePicker compCal;
  std::int64_t compPinSeq = 0, compCreated = 0;
  gui::Clickable newKeyBtn, genBtn, compCreateBtn, compCancelBtn, compFolderBtn, compFolderAllBtn;
  std::deque<gui::Clickable> compLevelBtns, compRowBtns, compLifeBtns;
  // The key list's controls, by key.
  rowControls<keyRef, keyRowBtns> keyBtns;
  // The key whose Remove waits for its confirming press (no id: none), and
  // when it was armed.
  keyRef armedKey;
  gui::Time armedKeyAt{};
  std::int64_t rowDays = 0;
  std::string rowDaysFor;  // the row that shows the day stepper
  uikit::DatePicker rowCal;
  std::string rowDateFor;  // the row whose date picker is open
  bool wordsAsked = false;

  // ---- Rail footer.
  gui::Clickable updateBtn, themeBtn, licBtn;
  std::array<gui::Clickable, 5> scaleBtns;
  gui::Clickable scaleAutoBtn, scaleOpenBtn, langOpenBtn;
  std::map<std::string, gui::Clickable, std::less<>> langBtns;  // map nodes keep their address
  std::deque<gui::Clickable> themeOptBtns;
  uikit::RevealTag scaleReveal, themeReveal, langReveal;
  gui::Ops scratch;  // measuring of chips
  // The update note, shared with the update-check task so that a report
  // arriving after the Home is gone lands in memory that still exists.
  struct updateNoteBox {
    std::mutex updMu;
    std::string updText;
    base::TimePoint updUntil{};
  };
  std::shared_ptr<updateNoteBox> upd = std::make_shared<updateNoteBox>();

  // ---- Page list.
  gui::ListState homeList;
  std::int64_t lastSection = -1;
  bool initialized = false;

  // ---- The build's variant and the seams a test replaces.
  bool viewerOn = true;           // the viewer part is present
  bool embedded = false;          // the host component runs inside the process
  std::function<bool()> hostPresent;  // hostComponentPresent
  updateCheckFunc checkUpdate;    // the process's update check; none: not wired
  // Hands a local file (openWithDefaultApp) or a web address (openURL) to
  // the desktop: false when there is nothing to hand it to; failed runs,
  // on any thread, with the reason whenever it cannot be opened (no opener,
  // or what it was handed to gave up later: no browser).
  using desktopOpen = std::function<bool(const std::string&, std::function<void(std::string)> failed)>;
  desktopOpen openFile, openLink;
  // Puts a text on the system clipboard (SetText); whether it got there.
  std::function<bool(const std::string&)> setClipboard;
  // A notice for the toast, given from any task and shown by the next frame.
  struct noticeBox {
    std::mutex mu;
    std::string text;
  };
  std::shared_ptr<noticeBox> notice = std::make_shared<noticeBox>();

  // The host monitor; it stops when the Home goes (declared last, so it
  // ends before anything else of the record).
  base::TaskThread monitor;

  // The Home's clock (the model's): the update note's 12 s, toasts.
  base::Clock& clock() const;

  // ---- Rail footer.
  // Shows a text in the footer for 12 s; safe from any task.
  void setUpdateNote(std::string text);
  // The same from a background task: holds the note and the model only.
  updateReport noteReporter();
  // The text to show now, or an empty text.
  std::string updateNote();
  // Chooses an appearance mode: stored, announced, the palette refilled.
  void applyTheme(int mode);
  // A notice for the toast from another task: holds the box and the model
  // only, and asks for a frame; the frame shows it (in the current
  // language).
  std::function<void(std::string_view)> noticeReporter();
  // Shows a notice that came from another task, once.
  void showPendingNotice();
};

// The Home of the primary window: the palette filled for the stored mode,
// the language loaded, the model made with the window's invalidator as its
// redraw callback, and its host monitor started. deps: the model's seams.
std::unique_ptr<vyrHome> newVYRHome(std::shared_ptr<gui::Window> w,
                                    std::function<void(const std::string&, const std::string&)> connect,
                                    homeDeps deps = {});

// Draws the whole Home for one frame (snapshot, handle, draw).
gui::Dimensions layout(vyrHome& h, gui::Context& ctx);

// The one dispatch of the Home's clicks, in order; runs after the snapshot
// is taken and before anything is drawn.
void handle(vyrHome& h, gui::Context& ctx);

// The update check that every new Home uses (the program installs the
// process's updater at start; none: the check reports that it is not wired).
void setHomeUpdateCheck(updateCheckFunc f);

}  // namespace viewerapp
