#pragma once
// The frame snapshot of a session tab and the steps of its per-frame cycle.
//
// layout (page/frame.cpp) runs the steps below in their fixed order; every view
// and every control handler of the tab reads the session through the
// snapshot, which is copied once per frame under the model's lock. The
// steps are separate functions so that each can be read, and tested, by
// itself; only layout decides their order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/context.hpp"
#include "viewerapp/views/ui.hpp"

namespace viewerapp {

// What one frame draws, copied from the session model in one hold of its
// lock. The groups and shelf lines point into xfers (and the lines into
// groups), so a snapshot is moved, never copied.
struct frameSnap {
  frameSnap() = default;
  frameSnap(const frameSnap&) = delete;
  frameSnap& operator=(const frameSnap&) = delete;
  frameSnap(frameSnap&&) = default;
  frameSnap& operator=(frameSnap&&) = default;

  dirList localRows, remoteRows;  // the listings in display order
  dirList localListing, remoteListing;  // the listings as the session holds them (in name order)
  connState state = stNotConnected;
  std::string errMsg;
  std::string localPath, localErr, localNote;
  std::string remotePath, remoteErr, remoteNote;
  bool remotePending = false;
  std::string remoteVersion, remotePlatform, remoteName;
  std::vector<xferView> xfers;
  std::vector<batchTally> tallies;  // the batches' files beyond their rows in xfers
  std::int64_t totalUp = 0, totalDown = 0;
  std::string dropDest;
  base::WallTime dropDestAt{};
  // Shared with the session and never changed.
  std::shared_ptr<const std::vector<chatLine>> chat = std::make_shared<const std::vector<chatLine>>();
  int chatUnread = 0;
  bool connected = false;  // the session has a live client
  // A live session's dropped link while the reconnect loop brings it back,
  // and how long until its next attempt starts (while it waits).
  linkLoss relink;
  std::optional<base::Duration> relinkIn;
  std::string fingerprint;  // of the live client's end-to-end keys
  bool needPin = false;
  std::string pinErr;
  int monitorCount = 0, monitorIndex = 0;
  std::int64_t localListVer = 0, remoteListVer = 0;
  std::string host;  // the session's target host and port
  int port = 0;
  bool control = false;  // the session may send input
  std::vector<std::string> localSug;
  std::int64_t fps = 0, kbps = 0;  // the screen traffic of the last measured second
  // Derived by step 3.
  std::vector<xferGroup> groups;  // point into xfers
  std::vector<shelfLine> shelf;   // point into groups and xfers
};

// Values from the host are checked before they size or steer anything.
// Quality 20..95 (a negative value: none reported); colours 1, 8, 16, 32 or
// 0 (anything else: none reported, -1); monitors 0..16.
int hostQuality(int q);
int hostColours(int c);
int hostMonitorCount(int n);

// The quality a slider position stands for: int(0.5 + 75 v) + 20, in 32-bit
// float arithmetic, truncated; 20..95.
int qualityOf(float v);
// The slider position of a quality.
float sliderOf(int quality);
// A zoom step from the current zoom: the base is the last fit factor while
// fitted (1 when not above 0), else the fixed factor; clamped to 0.1..8.
double zoomStep(bool fit, double lastFit, double scale, double factor);
// The portrait flag of an area, with a 5 % margin each way.
bool portraitOf(bool was, int w, int h);
// The colour values of the tiles, by index.
inline constexpr int kColourTiles[5] = {1, 8, 16, 32, 0};

namespace steps {

frameSnap snapshot(ui& u, App& app);                                       // 2
void transfers(ui& u, frameSnap& f, gui::Context& ctx);                     // 3
void pillPeek(ui& u, gui::Context& ctx);                                    // 4
void paneFolders(ui& u, const frameSnap& f);                                // 5
void keyField(ui& u, App& app);                                             // 6
void keyReveal(ui& u, gui::Context& ctx);                                   // 7
void connection(ui& u, App& app, const frameSnap& f, gui::Context& ctx);    // 8
void shelf(ui& u, App& app, const frameSnap& f, gui::Context& ctx);         // 9
void details(ui& u, App& app, const frameSnap& f, gui::Context& ctx);       // 10
void hiddenToggles(ui& u, App& app, gui::Context& ctx);                     // 10, between the log's Close and Copy
void handover(ui& u, App& app, const frameSnap& f, gui::Context& ctx);      // 11
void chat(ui& u, App& app, const frameSnap& f, gui::Context& ctx);          // 12
void fullscreen(ui& u, App& app, const frameSnap& f, gui::Context& ctx);    // 13
void sections(ui& u, App& app, gui::Context& ctx);                          // 14
void zoom(ui& u, gui::Context& ctx);                                        // 15
void monitors(ui& u, App& app, const frameSnap& f, gui::Context& ctx);      // 16
void picture(ui& u, App& app, const frameSnap& f, gui::Context& ctx);       // 17
void drive(ui& u, App& app, const frameSnap& f, gui::Context& ctx);         // 18
void pin(ui& u, App& app, gui::Context& ctx);                               // 19
void files(ui& u, App& app, const frameSnap& f, gui::Context& ctx);         // 20
void scrim(ui& u, App& app, gui::Context& ctx);                             // 21
void nameFocus(ui& u, gui::Context& ctx);                                   // 22
void reportVisible(ui& u, App& app, const frameSnap& f);                    // 23
void colours(ui& u, gui::Context& ctx);                                     // 24
void orientation(ui& u, gui::Context& ctx);                                 // 25
void prepareShelf(ui& u, const frameSnap& f);                               // 26
gui::Dimensions body(ui& u, App& app, const frameSnap& f, gui::Context& ctx);  // 27
void dialog(ui& u, App& app, const frameSnap& f, gui::Context& ctx);        // 28
void writeBack(ui& u, App& app);                                            // 29

}  // namespace steps

// Every click the clickable took since the last frame (consumed).
int clicksOf(gui::Clickable& c, gui::Context& ctx);
// Whether the field was submitted (Enter) in this frame; the field's other
// events are read and dropped.
bool submitted(vyrkit::vyrInput& field, gui::Context& ctx);

}  // namespace viewerapp
