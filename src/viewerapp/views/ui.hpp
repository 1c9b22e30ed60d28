#pragma once
// The view state of one session tab (`ui`) and the five points at which a
// window calls into the session views: newUI when it makes a tab, layout
// once per frame for the tab it shows, setTheme, effectiveUIScale, and
// resetScreenInput when the tab stops getting input.
//
// A `ui` is everything a tab remembers between two frames that is not
// session data: the text fields, one clickable per control, the current
// section, the dialogs waiting, zoom and pan, the picture settings, the
// full-screen requests shared with the window and the file panes' state.
// It lives as long as its tab, at one address (the window holds it by
// pointer; clickables and tags are identities the toolkit routes by), and
// only the task of the window that shows the tab touches it. Background
// work started by a frame gets copies and the session model, never the ui.
//
// The per-frame cycle is in page/frame.cpp; what each click does in
// page/clicks.cpp and, for the file and transfer controls, in
// files/file_clicks.cpp; each view it draws has its own entry point in
// views.hpp.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/clickable.hpp"
#include "gui/context.hpp"
#include "gui/gesture.hpp"
#include "gui/list.hpp"
#include "gui/picture.hpp"
#include "gui/theme.hpp"
#include "openh264/image.hpp"
#include "theme/mode.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/move.hpp"
#include "viewerapp/senses/keymap.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/views/files/file_seams.hpp"
#include "viewerapp/views/files/fileops.hpp"
#include "vyrkit/vyr_input.hpp"
#include "vyrkit/vyr_toast.hpp"

namespace viewerapp {

// Sections of a session tab, by index; the strip offers them in the order
// Screen, Files, Tunnel, Drive, Chat. An index outside 0..4 counts as Screen.
enum section : int { secScreen = 0, secFiles = 1, secTunnel = 2, secChat = 3, secDrive = 4 };

// A name input of a file pane: a new folder or a rename.
enum textInputKind : int { inputNewFolder = 0, inputRename = 1 };
struct pendTextInput {
  textInputKind kind = inputNewFolder;
  bool remote = false;
  std::string path;  // the pane's folder
  std::string orig;  // rename: the old name
  bool isDir = false;
  std::string note{};  // why the name typed last was refused; empty when none
};

// A delete confirmation: the pane, its folder and the rows in sort order.
struct pendDelete {
  bool remote = false;
  std::string path;
  std::vector<wire::DirEntry> items;  // the rows that go, when given whole
  std::size_t notShown = 0;  // of the items, those the pane does not show (hidden or filtered out)
  // A Delete click gives the selection as it was instead, whatever its
  // size: a task looks through it for what the dialog says (look), and the
  // delete picks the rows out on a task of its own.
  std::shared_ptr<const rowPick> pick{};
  std::shared_ptr<deleteLook> look{};

  // What the dialog says: of the items, or what the look found (nothing
  // while it looks); the first few rows up to keepFirst.
  std::optional<deleteSummary> summary(std::size_t keepFirst) const;
};

// The side-information dialog (the version notice).
struct sideInfo {
  std::string title;
  std::vector<std::string> lines;
  bool update = false;  // offers "Update the host now"
};

// The identity of a shelf line's controls: a batch line by its batch (no
// row), a row line by batch 0 and its row. Rows are held by their shared
// pointer, never by address, so a removed row can never be mistaken for a
// new one.
struct shelfKey {
  std::int64_t batch = 0;
  xferPtr row;
  auto operator<=>(const shelfKey&) const = default;
};
// The controls of one shelf line; they live in a map node, at a stable
// address, for as long as the line is shown.
struct shelfCtl {
  gui::Clickable cancel;  // the line's cancel cross
  gui::Clickable open;    // expander of a batch line
  int tag = 0;            // its address: the line's area for right clicks and selection
};

// A press on one of the handover dialog's answers: the request the dialog
// showed when it began (none: no request shown), and when.
struct answerPress {
  std::optional<controlAsk> ask;
  gui::Time at{};
};

// An input area's identity: a distinct small heap object.
class inputTag {
 public:
  inputTag() : p_(std::make_unique<int>(0)) {}
  const void* get() const { return p_.get(); }

 private:
  std::unique_ptr<int> p_;
};

struct ui {
  ui();
  ui(const ui&) = delete;
  ui& operator=(const ui&) = delete;

  gui::Theme th;  // the tab's theme; its palette colours set by setTheme and every frame

  // ---- Connection, key and PIN.
  vyrkit::vyrInput hostEd{vyrkit::InputHostAddress, true};
  // The field was given the address of the session this viewer left (once
  // per leaving, so what the user types afterwards stays).
  bool hostEdRefilled = false;
  vyrkit::vyrInput e2eKeyEd{vyrkit::InputSecret, false};
  gui::Clickable e2eKeySaveBtn;
  std::string keyFieldHost;
  gui::Clickable eyeBtn;
  bool keyReveal = false;
  bool keySawFocus = false;
  vyrkit::vyrInput pinEd{vyrkit::InputFreeText, true};
  gui::Clickable connectBtn, disconnectBtn, pinBtn, testBtn;
  bool pinPending = false;

  // ---- Session dialogs.
  gui::Clickable hostUpdBtn;
  gui::Clickable diagCloseBtn, diagRerunBtn;
  bool showDiag = false;
  gui::ListState diagList;
  gui::Clickable logBtn, logBtn2, logCloseBtn, logCopyBtn;
  bool showLog = false;
  bool logJumpToEnd = false;
  gui::ListState logList;
  gui::Clickable keyBtn, keyCloseBtn;
  bool pendKey = false;
  bool pendNick = false;
  vyrkit::vyrInput nickEd{vyrkit::InputFreeText, true};
  gui::Clickable nickBtn, nickSaveBtn, nickRemoveBtn, nickCloseBtn;
  std::shared_ptr<sideInfo> pendInfo;
  gui::Clickable infoClose, infoAction;
  gui::Clickable restartBtn;
  bool pendRestart = false;
  gui::Clickable restartOkBtn, restartCancelBtn;
  bool pendDisconnect = false;
  gui::Clickable discOkBtn, discCancelBtn;
  gui::Clickable modalScrim;

  // ---- Control handover.
  gui::Clickable controlPillBtn, handoverCloseBtn;
  bool pendHandover = false;
  gui::Clickable hoAskBtn, hoWatchBtn, hoLeaveBtn, hoRefuseBtn, hoSendBtn;
  vyrkit::vyrInput hoMsgEd{vyrkit::InputFreeText, true};
  gui::ListState hoViewerList, hoLineList;  // the dialog's viewers and lines, each scrolling in a bounded height
  std::size_t hoLinesShown = 0;             // lines the dialog last showed; a new one scrolls it to the end
  bool hoByItself = false;                  // the dialog was opened by a waiting request, not by the pill
  // The user closed the dialog while a request waited: requests do not
  // open it by themselves again until a frame finds none waiting.
  bool hoClosedOverAsk = false;
  // When the request the dialog shows came into view (dialogs_frame.cpp),
  // and the request shown when a press on an answer began, with its time.
  gui::Time hoAskShownSince{};
  std::optional<answerPress> hoAnswerPress;

  // ---- Header and access notice.
  gui::Clickable accessChipBtn;
  gui::Clickable e2eMarkBtn;  // the status line's end-to-end marker: its hover shows the key fingerprint
  vyrkit::vyrToastState receipt;
  std::optional<base::TimePoint> accessToasted;  // the grant time last noticed (session clock)

  // ---- Sections, docks and page placement.
  int tab = secScreen;
  gui::Clickable screenTabBtn, fileTabBtn, tunnelTabBtn, driveTabBtn, chatTabBtn;
  gui::Clickable vyrDockBtn;
  std::array<int, 5> menuDocks{};
  gui::ListState dockList;
  bool portrait = false;
  bool railFolded = false;
  gui::Clickable railFoldBtn;
  gui::OwnedWidget sideShelf;
  bool tunnelOpen = false;  // a tunnel route listens (copied each frame): the Tunnel section stays offered

  // ---- Chat.
  gui::Clickable fsChatBtn;
  vyrkit::vyrInput chatEd{vyrkit::InputFreeText, true};
  gui::Clickable chatSendBtn;
  gui::ListState chatList;
  bool fsChatOpen = false;
  gui::Clickable fsChatCloseBtn;
  inputTag fsChatTag;    // the full-screen panel's area: the picture beneath gets none of its input

  // ---- Tunnel.
  vyrkit::vyrInput tunLocalEd{vyrkit::InputPlain, false};
  vyrkit::vyrInput tunTargetEd{vyrkit::InputPlain, false};
  gui::Clickable tunAddBtn;
  gui::ListState tunList;
  // One Close per route, by the route's local port: a click closes the route
  // its button was drawn for, however the list moved since.
  std::map<int, gui::Clickable> tunCloseBtns;
  std::string tunErr;
  // The port of a route that refused the form's port ("already used by a
  // tunnel"): once no route has it, that is no longer true and goes.
  int tunErrRoutedPort = 0;

  // ---- Links to the window.
  std::function<void()> vyrCloseSession;
  std::function<bool(const std::string& host, int port)> vyrFocusExisting;
  bool wantFullscreen = false, isFullscreen = false;
  bool spanAll = false, isSpanned = false;
  bool multiMonitor = false;  // the window has seen more than one monitor (set by the window)
  std::uintptr_t spanToken = 0;
  std::optional<osDrop> pendingDrop;

  // ---- Remote picture: zoom, pan, pointer, scrollbars.
  bool zoomFit = true;
  double zoomScale = 1;
  gui::Clickable zoomInBtn, zoomOutBtn, fitBtn, oneBtn;
  gui::Clickable statsBtn;
  bool statsOpen = false;
  gui::Clickable fsBtn;
  double lastFitScale = 0;
  double panX = 0, panY = 0;
  inputTag screenTag;
  bool screenTakesKeys = false;  // the picture laid out its key area in this frame (shown, no dialog over it)
  // The mouse's buttons as of the last press or release over the picture
  // (which button a press or release changed). What the host holds is the
  // session's record (App::heldAtHost).
  gui::Buttons prevButtons = 0;
  // Modifier downs not sent yet (keymap.hpp).
  heldBackMods heldBack;
  // The last key pressed over the picture went to the host as a shortcut
  // or was this program's own: the text X makes of it too (the "q" of
  // Alt+Q, the "=" of Ctrl+=), which comes right after the press, is not
  // typed on the host. Until the next key event or the loss of the focus.
  bool keyTextTaken = false;
  float lastPtrX = 0, lastPtrY = 0;
  bool ptrInView = false;
  double lastNormX = 0, lastNormY = 0;
  inputTag vbarTag, hbarTag;
  bool vbarGrab = false, hbarGrab = false;
  float vbarFrom = 0, hbarFrom = 0;
  double vbarPan = 0, hbarPan = 0;

  // ---- Session controls.
  std::deque<gui::Clickable> monBtns;  // one per remote monitor
  gui::Clickable monAllBtn;
  gui::Clickable winKeyBtn, cadBtn, audioBtn;
  bool audioOn = false, hostNoAudio = false, hostNoRestart = false, hostNoFiles = false;
  bool noSoundOutput = false;  // copied each frame: this computer has no sound output for the host's sound

  // ---- Picture settings.
  gui::FloatSlider qualitySlider;
  int qualityVal = 80;
  int colorsVal = 32;
  bool qualityAuto = true, colorsAuto = true;
  gui::Clickable qualityKnob, colorsKnob;
  gui::Clickable pictureBtn;
  bool pictureOpen = false;
  std::array<gui::Clickable, 5> colorTileBtns;  // values by index: 1, 8, 16, 32, 0
  inputTag qualityTag;
  gui::FloatSlider* sliderKeyed = nullptr;

  // ---- Full-screen toolbar.
  gui::Clickable fsExitBtn, fsDiscBtn, fsWinBtn, fsCadBtn, fsAudioBtn;
  gui::PointF fsBarPos;
  bool fsBarPlaced = false;
  gui::Size fsBarSize;
  bool fsBarOnLeft = false;
  gui::PointF fsDragStart;
  gui::Drag fsBarDrag, fsCubeDrag;
  bool fsFolded = false;
  gui::Clickable fsFoldBtn, fsCubeBtn;
  gui::Clickable fsMarkBtn;
  gui::Time fsMarkLast{};
  // The full-screen picture was drawn in the last frame. Entering it owes
  // the picture the keyboard focus (fsFocusOwed), so the keys reach the
  // host and Ctrl+Alt+F leaves: given once, in the first frame the picture
  // takes keys, unless a field took the focus before that.
  bool fsPictureShown = false;
  bool fsFocusOwed = false;

  // ---- Drive.
  gui::Clickable mountBtn, unmountBtn, driveOpenBtn, drivePathBtn;
  bool driveProbed = false;
  bool driveDrvOK = false;
  std::string driveDrvHint;  // in the language of driveHintLang
  std::string driveHintLang;

  // ---- File panes.
  visCache localVis, remoteVis;
  std::int64_t lastLocalVer = 0, lastRemoteVer = 0;
  std::string lastSelLocalPath, lastSelRemotePath;
  std::array<gui::Clickable, 2> hiddenBtns;
  gui::Clickable localUpBtn, remoteUpBtn;
  gui::Clickable localDelBtn, remoteDelBtn;
  gui::Clickable uploadBtn, downloadBtn;
  gui::Clickable refreshLocal, refreshRem;
  gui::ListState localList, remoteList;
  rowSlots<gui::Clickable> localRows, remoteRows;
  nameSel localSel, remoteSel;
  std::int64_t localSelListVer = -1, remoteSelListVer = -1;  // the listings the selections were last checked against
  int localAnchor = -1, remoteAnchor = -1;
  gui::Clickable localAllBtn, remoteAllBtn;
  gui::Clickable localNewBtn, remoteNewBtn;
  gui::Clickable localRenBtn, remoteRenBtn;
  paneSort localSort, remoteSort;
  sortedCache localSorted, remoteSorted;
  std::array<gui::Clickable, 4> localHdrBtns, remoteHdrBtns;
  fileColumns localCols, remoteCols;
  vyrkit::vyrInput localPathEd{vyrkit::InputPlain, false};
  vyrkit::vyrInput remotePathEd{vyrkit::InputPlain, false};
  gui::Clickable localGoBtn, remoteGoBtn;
  std::string lastLocalPath, lastRemotePath;
  paneKeys localKeys, remoteKeys;
  vyrkit::vyrInput localFilterEd{vyrkit::InputFilter, false};
  vyrkit::vyrInput remoteFilterEd{vyrkit::InputFilter, false};
  int xferClipFrom = 0;
  crumbBar localCrumbs, remoteCrumbs;
  paneDND localDND, remoteDND;
  int dragSideSet = 0;
  int dragHotSide = 0;
  bool rowMenuOpen = false;
  bool rowMenuRemote = false;
  gui::PointF rowMenuAt;
  gui::Clickable rmOpen, rmXfer, rmRename, rmDelete, rmCopy;
  // The full paths a Copy path took, being put together on a task.
  std::shared_ptr<textLook> pendCopy;
  // The rows the last drag of selected rows carries (its drop takes them).
  std::shared_ptr<const heldPick> dragPick;
  std::int64_t dragPickSeq = 0;
  std::string localSugInput, remoteSugInput;
  std::vector<std::string> localSug;
  std::deque<gui::Clickable> localSugBtns, remoteSugBtns;
  filePaneState localPane, remotePane;
  // The file operations the views call: the session model's own unless a
  // test put another in (fileOpsOf).
  std::shared_ptr<fileOps> fileSeam;
  appFileOps appOps;

  // ---- File dialogs.
  std::shared_ptr<pendMove> pendMv;  // the move confirmation ("pendMove")
  gui::Clickable mvGoBtn, mvNoBtn;
  std::shared_ptr<pendDelete> pendDel;
  gui::Clickable delConfirmBtn, delCancelBtn;
  std::shared_ptr<pendOverwrite> pendOver;
  gui::Clickable overOverBtn, overRenBtn, overSkipBtn, overCancelBtn;
  gui::Clickable resumeBtn, resumeDiscardBtn;
  // The names the delete, overwrite and resume prompts list: a scrolling
  // part each, so that long names never push the buttons off the tab.
  gui::ListState delNamesList, overNamesList, resumeNamesList;
  std::shared_ptr<pendTextInput> pendText;
  vyrkit::vyrInput textEd{vyrkit::InputFreeText, true};
  gui::Clickable textOkBtn, textCancelBtn;
  bool pendTextWasOpen = false;

  // ---- Transfers.
  gui::Clickable xferCancelAllBtn;
  gui::ListState xferList;
  std::unique_ptr<std::map<shelfKey, shelfCtl>> xferCtlOf;
  std::map<std::int64_t, bool> openBatches;  // expanded batch lines (true)
  gui::Clickable xferClearBtn;
  std::string xferQuiet;
  gui::Time xferQuietUntil{};
  // This frame's counts of the batches beyond their rows in the list (the
  // shelf's header reads them).
  std::vector<batchTally> xferTallies;
  gui::Clickable xferPeekBtn;
  xferPill xferPillState;  // the pill's fill, drag and place ("xferPill")
  gui::Drag xferPillDrag;  // the pill's drag gesture
  std::unique_ptr<std::set<xferPtr>> xferSel;
  std::vector<xferPtr> xferPrioTargets;
  bool xferPrioOpen = false;
  gui::Clickable xferPrioHigh, xferPrioNorm, xferPrioLow, xferPrioClose;

  // ---- Kept by the views of this build besides the record above.
  // The remote picture as last drawn: the part that shows, drawn by the
  // screen at the size it shows in the toolkit's byte order, again only
  // when the picture, the part or its size changes. A blank picture (a
  // size and nothing drawn yet) is the black ground and no image.
  std::uint64_t picSerial = 0;
  bool picBlank = false;
  gui::Size picSrc;
  gui::Image picShown;
  std::uint64_t picShownSerial = 0;
  gui::Rect picShownCrop;  // the part of the picture it shows, in picture pixels
  gui::PictureScaler picScaler;
  // Remote suggestions as the last frame copied them.
  std::vector<std::string> remoteSugCopy;
  // Run where the page draws its stage, inside the page's own scopes
  // (diagnostics and tests: a fault here fails the frame as a fault of any
  // view would).
  std::function<void(gui::Context&)> stageProbe;
  // The area of a dialog's card: it takes the presses that land on the
  // card, so they never reach the scrim beneath.
  inputTag modalCardTag;
  // A dialog that opens by itself (page/frame.cpp, dialogs_frame.cpp):
  // the dialog drawn in the last frame (a dialogKind), the overwrite prompt
  // and the request it showed, and until when every press on the tab is
  // held back by the guard's area because it was meant for what was under
  // the dialog.
  int dialogShown = 0;
  const void* dialogShownOver = nullptr;
  std::optional<controlAsk> dialogShownAsk;
  gui::Time dialogGuardUntil{};
  inputTag dialogGuardTag;
};

// A new view for a target (Part defaults): the host field shows host,
// host:port or [host]:port (no port when it is 0 or below, or 9150), the
// key field is masked, the sorts by name ascending, the default columns,
// the stored dock modes and rail state, zoom from "QEV_ZOOM" or Fit, the
// picture at quality 80 and full colour, both automatic; setTheme with
// the current appearance.
std::unique_ptr<ui> newUI(const std::string& host, int port);

// The text of the host field for a target.
std::string hostFieldText(const std::string& host, int port);
// The address of a session as the connect field holds it to be used again:
// a remote ID as it is, an address with its port (also the standard one),
// an IPv6 host in square brackets.
std::string addressOf(const std::string& host, int port);

// The characters the host field accepts from the user: what a target can
// hold (ten-digit IDs, IPv4 and IPv6 addresses in brackets, host names,
// a port, the "ws://" form). Text set by the program is never filtered.
extern const std::u32string kHostFieldChars;

// Applies an appearance mode: the viewer palette (process-wide) and the
// tab's theme colours.
void setTheme(ui& u, theme::Mode m);

// The UI scale of a frame: the chosen scale, or the automatic one from the
// frame's size and pixels per dp.
double effectiveUIScale(const gui::Context& ctx);

// The file operations of the tab: the one put into fileSeam, else the
// session model's.
fileOps& fileOpsOf(ui& u, App& app);

// Draws the tab for one frame and handles its controls (page/frame.cpp).
gui::Dimensions layout(ui& u, App& app, gui::Context& ctx);

// Lets go of everything the view holds on the host (buttons and keys sent
// down) and marks the session's screen not visible.
void resetScreenInput(ui& u, App& app);

}  // namespace viewerapp
