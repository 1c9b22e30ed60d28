#pragma once
// A desk window: one frameless top-level toolkit window together with the
// tabs it shows, driven by an event loop of its own on its own thread. The
// primary window (the first one opened) also holds the Home page; every
// tab the user detaches gets a window of its own.
//
// Everything inside a deskWindow is touched only by its own loop. Other
// threads reach a window through the toolkit window's redraw request (in
// every model of its tabs and with the appearance watcher), through the
// re-attach queue under its lock, and through the few process-wide values
// declared at the end of this file.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk/tabs.hpp"
#include "desk/win_glyphs.hpp"
#include "desk/vyr_home.hpp"
#include "gui/clickable.hpp"
#include "gui/ops.hpp"
#include "gui/theme.hpp"
#include "gui/window.hpp"
#include "theme/store.hpp"

namespace viewerapp {

// The build's variant: the viewer part is present, the host component does
// not run inside the process.
inline constexpr bool viewerEnabled = true;
inline constexpr bool embeddedHost = false;
// "VYR Viewer", "VYR Host" or "VYR Combo" by the variant.
std::string_view productName();
// The primary window's title: the product, then what the window is for in
// the current language.
std::string primaryWindowTitle();

// The name the remembered geometry of the primary window is kept under.
inline constexpr const char* kGeomName = "viewer";

struct deskWindow {
  // ---- Window and tabs.
  std::shared_ptr<gui::Window> w;
  std::vector<tabPtr> tabs;
  int active = 0;
  bool control = false;   // the input right of every tab this window makes
  bool detached = false;  // made by detaching a tab
  // ---- Title-bar clickables and per-frame drawing state.
  gui::Clickable newBtn;
  gui::Clickable reattachBtn;
  gui::Ops ops;
  // ---- Detach request (applied after the frame).
  int detachIdx = -1;
  // ---- Appearance, Home, and the requests of the views.
  std::uint64_t sysThemeRev = 0;
  std::unique_ptr<vyrHome> home;  // primary window only
  bool homeActive = false;
  gui::Clickable homeBtn;
  std::weak_ptr<tab> closeTabReq;  // none: expired or empty
  std::weak_ptr<tab> focusReqTab;
  // ---- Window controls and window menu.
  gui::Clickable minBtn, maxBtn, closeWinBtn;
  bool winMenuOpen = false;
  gui::PointF winMenuAt;
  int winMenuTag = 0;  // its address is the strip background's pointer target
  gui::Clickable wmMin, wmMax, wmClose;
  gui::Clickable spanBtn;
  bool maximized = false;
  // ---- Geometry.
  gui::Size winPx;
  gui::Metric metric{0, 0};  // as the last frame event gave it, before the UI scale
  std::string winMode;       // "windowed", "maximized", "fullscreen"; empty before the first configuration
  bool placeDone = false;
  int placeTries = 0;
  // The window came back to windowed from full screen or a maximised state:
  // every frame reported until the switch is done and the window lies on
  // its monitor is fitted to it (keepOnScreen), with at most kFitMoves
  // moves.
  bool fitPending = false;
  int fitMoves = 0;
  static constexpr int kFitMoves = 30;
  std::unique_ptr<int> gripTag = std::make_unique<int>(0);
  bool gripActive = false;
  gui::PointF gripAnchor;
  bool wantResize = false;
  int resizeW = 0, resizeH = 0;  // dp
  int preFSW = 0, preFSH = 0;    // dp before full screen; 0 = unknown
  int wantRedecorate = 0;
  // ---- The prompt of a close asked for while changes of the Home are
  // still on their way to the host component (close_prompt.cpp).
  struct closePromptState {
    bool open = false;
    bool waiting = false;  // the user chose to wait: the window closes once they are done
    // What the Home said of its writes when the prompt opened: a new error
    // meanwhile keeps the window open, with the Home shown.
    std::array<writeOutcome, kOutcomePlaces> before{};
    gui::Clickable waitBtn, closeBtn, scrim;
    std::unique_ptr<int> cardTag = std::make_unique<int>(0);
  };
  closePromptState closePrompt;
  // The user chose to close while changes were still on their way: the
  // window's end does not wait for them (it names them in the log).
  bool closeAnyway = false;
  // ---- Tab drag.
  int dragIdx = -1;
  float dragStartY = 0;
  bool dragMoved = false;

  // ---- Kept for the loop.
  std::string title;                           // the toolkit window's title, as opened
  gui::Theme defaultTheme;                     // the window menu's face with neither tabs nor Home
  std::shared_ptr<gui::Invalidator> redraw;    // the toolkit window's redraw request
  theme::Cancel unwatch;                       // the appearance watcher registration
  std::function<void()> unwatchLang;           // the language watcher registration
  // The thread of the window's loop, and whether its close steps were
  // taken: by the loop at its destroy event, or by the exit timer when the
  // loop's thread is parked (it met the X server's loss).
  std::thread::id loopThread;
  std::atomic<bool> closeStepsTaken{false};
  // A step run at the start of every layout (diagnostics and tests: a step
  // that fails here fails the layout like any drawing would).
  std::function<void(gui::Context&)> beforeLayout;

  // ---- Tabs (tabs.cpp).
  bool tabShown() const { return !homeActive && active >= 0 && active < static_cast<int>(tabs.size()); }
  tab* shownTab() { return tabShown() ? tabs[static_cast<std::size_t>(active)].get() : nullptr; }
  void addTab();
  void setActive(int i);
  void showHome();
  struct focusResult {
    bool focused = false;
    bool liveElsewhere = false;
  };
  focusResult focusExisting(const std::string& target);
  void openSession(const std::string& target, const std::string& key);
  void bindVYRTab(tab& t);
  void closeTab(int i);
  void applyPendingFocus();
  void applyPendingSessionClose();
  void applyPendingDetach();
  void reattachAll();
  void handleTabBar(gui::Context& ctx);

  // Files dropped from the desktop: routed to the shown session tab only.
  void fileDrop(gui::DropEvent d);

  // The close control, the window menu's Close and the system's close: the
  // window closes, unless changes of the Home are still on their way to
  // the host component; then the prompt says which, and the user chooses to
  // wait or to close anyway.
  void requestClose();
  // The prompt over the whole window, while it is open: its clicks, then
  // its drawing; and the close once what it waited for is done.
  void closePromptLayer(gui::Context& ctx);

  // Escape or F11 that nothing in the window took: a full-screen window
  // goes back to its normal size (through the shown tab's request when a
  // tab is shown, so the tab's view follows).
  void leaveFullscreen();

  // ---- Drawing (titlebar.cpp).
  gui::Dimensions layout(gui::Context& ctx);
  gui::Dimensions tabStrip(const gui::Theme& th, gui::Context& ctx);
  gui::Dimensions tabChip(const gui::Theme& th, tab& t, bool isActive, gui::Context& ctx);
  gui::Dimensions homeChip(const gui::Theme& th, bool isActive, gui::Context& ctx);
  gui::Dimensions topBarButton(const gui::Theme& th, gui::Clickable& c, std::string_view glyph,
                               std::string_view label, gui::Context& ctx);
  gui::Dimensions winCtrlBtn(gui::Clickable& c, int kind, gui::Context& ctx);
  gui::Dimensions spanCtrl(gui::Context& ctx);
  gui::Dimensions winMenuCard(gui::Context& ctx);
  gui::Dimensions resizeGrip(gui::Context& ctx);
  void handleGrip(gui::Context& ctx);
  const gui::Theme& dwTheme();
  // The active tab exists and its view asks for or holds the span.
  bool spanned() const;

  // ---- Geometry (geometry.cpp).
  // A mode the loop asked the toolkit for and that no configuration event
  // has confirmed yet: the frames in between carry sizes of neither mode,
  // so none of them is remembered as the windowed size (at most 30 frames).
  std::optional<gui::WindowMode> modeSwitchTo;
  int modeSwitchFrames = 0;
  gui::Size modeSwitchFromPx;
  gui::Time modeSwitchSince{};
  // How long the remembered placement waits for a mode asked for (at
  // opening or by a switch) before it takes the window as it is.
  static constexpr std::chrono::seconds kModeSwitchWait{5};
  void expectMode(gui::WindowMode m);
  // A mode asked for is not confirmed yet and the wait for it has not run
  // out: the window is drawn again when it does.
  bool waitingForMode();
  void configSeen(const gui::ConfigEvent& c);
  bool sizeUnsettled() const { return modeSwitchTo.has_value() && modeSwitchFrames > 0; }
  void rememberSize(int wDp, int hDp);
  void rememberPlace();
  void applyRememberedPlace();
  // A window back from full screen or a maximised state at a size larger
  // than its monitor, or partly off it (it opened so, the window manager
  // put it back so, or the monitor changed meanwhile), is put back on its
  // monitor whole, title bar in reach: as soon as such a frame is reported
  // (a configuration event) or drawn.
  void keepOnScreen();
};

using deskWindowPtr = std::shared_ptr<deskWindow>;

// A desk window over a toolkit window and its tabs: the redraw request of
// every tab's model becomes this window's. It opens nothing and installs no
// Home callbacks.
deskWindowPtr newDeskWindow(std::shared_ptr<gui::Window> w, std::vector<tabPtr> tabs, bool control);

// Runs the window's loop on the calling thread until the toolkit reports
// the window destroyed, then its destroy sequence. Returns unless the
// process exits first.
void runDeskWindow(deskWindowPtr dw);

// ---- Process-wide state of the windows.

// The primary window, published while its loop runs.
void publishPrimary(const deskWindowPtr& dw);
bool isPrimary(const deskWindow* dw);
bool primaryExists();
// Asks the primary window for a frame (nothing when there is none).
void invalidatePrimary();

// Starts the loop of a new window on a task of its own. The window is
// counted before the thread starts, so the process cannot end while a
// just-detached window is starting.
void startWindowLoop(deskWindowPtr dw);

// Appends the tabs to the re-attach queue, but only while a primary window
// exists to adopt them; both are checked and done under the queue's lock,
// so a primary window that is closing takes them over or they stay where
// they are. False (nothing queued) when there is no primary window.
bool queueForPrimary(const std::vector<tabPtr>& tabs);

// Running window loops (a detached window is counted from before its thread
// starts).
std::int64_t windowCount();
// More than one monitor is attached (refreshed by the loops).
bool multiMonitor();
void refreshMultiMonitor();

// How the process ends after its last window: by default the program's
// tasks (a session's goodbye, a Home write) are asked to stop and waited for
// until the last window's exit timer would fire, those still running are
// named in the log, and the process exits with the code without unwinding
// (base/tasks.hpp). Tests install their own.
// A program that was asked to end (base/ending.hpp) ends with the status
// asked for, whatever code says.
void setExitHook(std::function<void(int)> hook);
void exitProcess(int code);

// Makes the program's end when it is asked for (a signal to end, the X
// server gone; base/ending.hpp) the end a click on every window's close
// control makes: each window runs its destroy sequence, the last one ends
// the process, and 3 seconds after the request the exit timer ends it
// whatever is still under way. A window that opens after the request
// closes at once. The first window installs it.
void endLikeClosingEveryWindow();

// The device ID handed to every new session model.
void setDeviceID(std::string id);
std::string deviceID();

// Runs one step of a frame; a failure inside is caught, logged, and the
// frame goes on. Returns false when the step failed.
bool safely(const char* name, const std::function<void()>& step);

// Every tab's session, known to the program's end whatever window holds it
// (one whose loop has not started yet, or a tab on its way between windows).
void noteSession(const AppPtr& app);

// Ends the sessions in parallel; returns when all have ended or after the
// limit, whichever comes first. Sessions still ending go on by themselves,
// as tasks of the program's that its end waits for.
void disconnectAll(const std::vector<AppPtr>& apps, std::chrono::milliseconds limit = std::chrono::milliseconds(900));

namespace testing {
// The re-attach queue's length (for tests).
std::size_t reattachQueued();
// The windows whose loops are running, primary first when there is one.
std::vector<deskWindowPtr> liveWindows();
}  // namespace testing

}  // namespace viewerapp
