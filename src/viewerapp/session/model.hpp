#pragma once
// The model of one remote session shown in one tab (`App`): its target and
// role, the live connection, the connection state with its text, the host's
// identity and grant, and the data of every feature of the tab. One lock,
// `mu`, guards nearly all of it; the handover record, the screen, the
// pointer, the tunnels and the file-system calls have locks of their own,
// and the values a frame reads every time are atomics. No operation holds
// `mu` while it waits on the network, sleeps or writes a file.
//
// Models live in shared pointers (newApp): the background tasks a model
// starts (dialling, reconnecting, state work) keep it alive while they run,
// and the callbacks of its connections hold it only weakly.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_shared.hpp"
#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/signal.hpp"
#include "livestats/livestats.hpp"
#include "viewerapp/senses/audio.hpp"
#include "viewerapp/senses/clipsync.hpp"
#include "viewerapp/links/conn.hpp"
#include "viewerapp/nettest/diag.hpp"
#include "viewerapp/paths/dialers.hpp"
#include "viewerapp/files/files.hpp"
#include "viewerapp/session/ctrl_read.hpp"
#include "viewerapp/session/handover.hpp"
#include "viewerapp/session/link_loss.hpp"
#include "viewerapp/session/ordered_sender.hpp"
#include "viewerapp/senses/host_held.hpp"
#include "viewerapp/senses/input.hpp"
#include "viewerapp/links/linkprobe.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/senses/screen.hpp"
#include "viewerapp/senses/tunnel.hpp"
#include "wire/keep.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// The connection state and the text the session header shows for it.
enum connState : int {
  stNotConnected = 0,
  stConnecting = 1,
  stWaiting = 2,  // waiting for the user at the host to accept
  stConnected = 3,
  stDeclined = 4,
  stError = 5,
  stEnded = 6,  // the other side ended the session
};
// "not connected", "connecting…", … ; a value outside 0..6 reads as "not
// connected".
std::string_view String(connState s);

// One chat line.
// How the session reads and handles one kind of control message (dispatch.cpp).
struct ctrlRoute;

struct chatLine {
  std::string from;
  std::string text;
  std::int64_t ts = 0;  // the time stamp the host sent
  bool fromHost = false;
  bool self = false;  // a line this viewer sent
  bool operator==(const chatLine&) const = default;
};

// The chat lines of a session, oldest first, kept as one shared list that
// is never changed once handed out: a change makes a new list, so a frame
// takes the lines by sharing the pointer (under the session lock) instead
// of copying them one by one, and keeps them as long as it draws.
class chatLog {
 public:
  using list = std::vector<chatLine>;
  chatLog() : lines_(std::make_shared<const list>()) {}
  // The current lines, shared; they never change.
  std::shared_ptr<const list> shared() const { return lines_; }
  void push_back(chatLine l) { append(std::move(l), SIZE_MAX); }
  // Adds a line and keeps the last `keep` lines, in one new list.
  void append(chatLine l, std::size_t keep);
  void pop_front();
  void clear() { lines_ = std::make_shared<const list>(); }
  std::size_t size() const { return lines_->size(); }
  bool empty() const { return lines_->empty(); }
  const chatLine& operator[](std::size_t i) const { return (*lines_)[i]; }
  const chatLine& front() const { return lines_->front(); }
  const chatLine& back() const { return lines_->back(); }
  list::const_iterator begin() const { return lines_->begin(); }
  list::const_iterator end() const { return lines_->end(); }

 private:
  std::shared_ptr<const list> lines_;
};

// The colour role of the path label: the views map it to the palette.
enum class pathTone { ok, warn, muted };

// Bounds of the session log and the chat.
inline constexpr std::size_t kMaxLogLines = 500;
inline constexpr std::size_t kMaxChatLines = 300;

// Sessions ended in a row by the host's records failing their integrity
// check (tampered, replayed, out of order) after which the tab stops
// reconnecting: each new link is accepted and then fails the same way.
inline constexpr int kIntegrityFailuresBeforeGivingUp = 3;
// What the tab says then, in place of the link's raw error (which goes to
// the session log).
inline constexpr std::string_view kIntegrityReconnecting =
    "The host's messages failed their integrity check — reconnecting.";
inline constexpr std::string_view kIntegrityGaveUp =
    "The host's messages failed their integrity check three times in a row — not reconnecting. Details are in the "
    "session log.";

// How long the screen may stay without a picture before the view says why.
inline constexpr std::chrono::seconds kScreenWaitLong{12};

// What a model is made with besides its target; every member has the
// process's default.
struct appOptions {
  base::Clock* clock = nullptr;                    // every wait in seconds; the system clock when null
  std::optional<dialSeams> dial;                   // the roads to a host; defaultDialSeams() when absent
  std::shared_ptr<clipboard::Clipboard> clipboard;  // the local clipboard; the system's when null
  audioout::Opener openPlayer;                     // sound players; audioout::Open when empty
  bool listLocalFolder = true;                     // list the local folder when the model is made
  openh264::DecoderFactory makeDecoder;            // the screen's video decoders; OpenH264 when empty
};

struct netTestSettings;

class App : public std::enable_shared_from_this<App> {
 public:
  explicit App(appOptions opt);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Fields, in the order of the model's record. Under mu unless noted.
  std::mutex mu;
  // One disconnect at a time: the program's end says the sessions'
  // goodbyes while a window's close or a Disconnect may be ending the same
  // session. The later one waits and then finds nothing left to end.
  std::mutex disconnectMu;
  handover hand;  // own lock
  int autoQual = -1;  // the host's automatic picture quality, −1 until a "picture"
  int autoCols = -1;  // the host's automatic colours
  std::string host;   // a ten-digit ID (without blanks once dialled) or an address without port
  int port = 0;
  std::string device;  // this installation's device ID
  // Input rights: the host's word in its last "role"; until a connection's
  // first "role", what that connection asked for.
  bool control = false;
  // The control the tab was opened with (false for a tab opened to watch):
  // what a connection the user starts asks the host for.
  bool openedControl = false;
  // What a dial asks the host for: the control the tab was opened with, or
  // what the user chose since (giving control up, asking for it). A
  // reconnect keeps it; the host's "role" never changes it.
  bool askControl = false;
  std::string resumeTok, resumeHost;
  clientPtr cli;  // the live connection
  std::weak_ptr<client> movedFrom;  // the relayed link a move to a direct path replaced
  connState state = stNotConnected;
  std::string errMsg;
  bool viaRelay = false;
  bool p2p = false;
  bool p2pReverse = false;
  std::string p2pKind;
  int connPhase = 0;  // 0 looking for a path, 1 exchanging keys, 2 set up
  bool p2pGaveUp = false;
  bool upgrading = false;
  std::string upgradeStatus;
  std::string myNATKind, hostNATKind;
  std::optional<base::WallTime> sessionStart;  // when the session last became connected
  bool manualDisconnect = false;  // ended by the user, or refused or ended by the host: no reconnect
  std::string stateHost;  // host ":" port of the per-host state
  bool reconnecting = false;
  // Reconnect attempts since the host last let the session in: a link that
  // is made and lost before that counts as one of the loop's attempts, so
  // a host that drops every new link still sees the loop end.
  int relinkTries = 0;
  linkLoss relink;  // a live session's dropped link while the loop brings it back
  std::uint64_t linksMade = 0;  // clients that became the session's (a listing knows its link by it)
  // Raised first thing when the session's link ends (a Disconnect, a
  // refusal, a closed or dropped link; not a move to a direct path): the
  // reading of a big message that came over it looks at it, without a
  // lock, and gives up at once, before the end's slower steps.
  std::atomic<std::uint64_t> linkEnds{0};
  // The file channel's transfer messages refused (files/download.cpp).
  ctrlRefusals fileMetaRefusals{"file"};
  int integrityFails = 0;  // sessions in a row whose link ended on a record that did not open
  bool dialing = false;
  bool dialCancel = false;
  std::string liveKey;
  bool needPin = false;
  std::string pinErr;
  std::string remoteVersion, remotePlatform, remoteName, remoteID;
  bool hostNoAudio = false, hostNoRestart = false;
  bool hostNoFiles = false, hostNoDelete = false;
  std::string accessLine, accessUntil, accessSummary;
  // When a grant last changed (or the access chip asked to see it again),
  // on the session's monotonic clock; none before the first grant.
  std::optional<base::TimePoint> accessSince;
  std::string hostFolder;
  bool gotRole = false;
  std::string remoteCursor;
  FileSession files;  // the panes, the queue, the download, the drive, fsx (own locks inside)
  std::string hostUpdateStatus;
  std::deque<std::string> logLines;
  bool samePublic = false;
  std::string samePublicHost;
  diagnostics connTest;  // the connectivity test's lines and state
  chatLog chat;
  int chatUnread = 0;
  std::string chatName;
  std::string activeAddr;
  screen scr;  // own lock
  std::atomic<bool> screenVisible{false};
  std::atomic<std::int64_t> screenWaitAt{0};  // Unix ns when the wait for a picture began; 0 = none
  std::atomic<bool> screenWaitSaid{false};
  clipState clip;
  std::vector<std::string> hostCaps;
  soundState snd;
  int monitorCount = 0;
  int monitorIndex = 0;  // −1 shows all monitors
  std::atomic<std::int64_t> liveKbps{0}, liveFps{0};
  viewerapp::prefs prefs;  // this session's copy
  pointerState ptr;        // own lock (moveMu)
  // What the host holds down for this session (see host_held.hpp); under mu.
  hostHeld heldAtHost;
  // Input messages on their way to the live client (under mu), and the
  // signal that the last of them has gone: the end of the session waits
  // for them, so that no down follows the ups it sends.
  int inputSending = 0;
  std::condition_variable inputSent;
  tunnelSet tun;           // own lock (tunMu)
  orderedSender sends{"session sends"};  // own lock: the lane of the sends a frame starts (sendOrdered)

  // ---- Connection states.
  void setState(connState s, std::string err);
  // Moves to next when the state is expected, in one hold of the lock, so an
  // acceptance that arrived meanwhile is never undone.
  void advanceTo(connState next, connState expected);
  void setConnPhase(int phase);
  bool connectingNow();
  // The live key under mu; the count of it dropped (the tab closes).
  std::string liveKeyOf();
  void releaseLive();

  // ---- Session log.
  template <class... A>
  void logf(fmt::format_string<A...> format, A&&... args) {
    logLine(fmt::format(format, std::forward<A>(args)...));
  }
  // One line as it is; line breaks and other control characters become
  // blanks, so that one text is always one line.
  void logLine(std::string line);
  std::vector<std::string> logSnapshot();

  // ---- Redraw.
  void setInvalidate(std::function<void()> f);
  void invalidate();

  // ---- Readers for the views.
  std::string transportLabel();
  pathTone transportColor();
  std::string screenWaitText();
  void forgetScreenWait();
  // Sends "viewing" when the visibility changes; the send goes through the
  // ordered lane, so a frame never waits on it and the host ends on the
  // last value.
  void setScreenVisible(bool visible);
  std::string sessionElapsed();
  void autoPicture(int quality, int colours);
  // The key fingerprint of the live connection; empty without one.
  std::string e2eFingerprint();

  // ---- Frames.
  void onFrame(base::ByteView payload);

  // ---- Per-host state.
  void rebindSessionState();

  // ---- End-to-end keys of this session.
  // Stores a key that came with a connect request (setE2EKeyForHost: the
  // command line, a Home connect, the session's connect form) and puts the
  // new table into this session's copy. A key that could not be written is
  // said in the session log: it is used until VYR closes, then it is gone.
  void rememberConnectKey(std::string_view target, std::string_view key);

  // ---- Preferences of this session.
  // Writes the copy back, merged with the fields other writers own. Runs
  // on the caller's task; callers start it as state work.
  void savePrefs();
  std::string grantToken();
  void rememberGrantToken(std::string_view token);
  void rememberResumeToken(std::string_view token);
  std::string resumeToken();

  // ---- Connecting and ending (connect.cpp).
  // A connection the user starts (the Connect button, a tab opened on a
  // target, "-connect"): asks for the control the tab was opened with.
  void connect();
  // The same target dialled again by the program (the automatic reconnect,
  // a new key applied): asks for what the user last chose on this tab.
  void connectAgain();
  // The target being dialled becomes the last used one: this session's copy
  // of the preferences takes it ("host", "port") and is written back, so a
  // start without a target ("-connect" alone) dials it.
  void rememberLastTarget(const std::string& target, int targetPort);
  struct directTry {
    clientPtr c;
    std::string refusal;  // set when the relay does not reach the host
  };
  directTry tryDirect(std::string_view id, base::Duration limit);
  struct relayAnswer {
    std::optional<relay::Candidates> cands;  // online candidates
    std::string refusal;
  };
  relayAnswer askRelayFor(std::string_view id);
  bool dialStopped(const clientPtr& c);
  void noteE2EFailure(const base::Error& e, std::string_view target);
  void stopConnecting();
  void disconnect();
  void endRefused(connState s, std::string text);
  void onClose(const clientPtr& c, const base::Error& e);
  void reconnectLoop();
  // Resets the screen and hands back the memory of the picture it held.
  void forgetScreen();
  void rememberHost();
  void rememberPath(std::string_view id, std::string_view kind);
  std::string recalledPath(std::string_view id);
  void switchMonitor(int index);
  void submitPin(std::string_view pin);
  // The announcement sent on every new connection.
  wire::Msg viewerInfo();
  // The relay's same-public-address flag for an ID, and the recorded one.
  void noteSamePublic(std::string_view id, bool same);
  bool sharesPublicIP(std::string_view id);

  // ---- Control messages (dispatch.cpp).
  // One control message of the host's, as its JSON, from the link `from`:
  // read as its kind says and handled, here or, for a big one, on its
  // kind's worker (ctrl_read.hpp). Every control message goes this way.
  void onCtrlText(const clientPtr& from, wire::MsgText& json);
  // A message as the session's current link would bring it.
  void onCtrl(const wire::Msg& m);
  // A client's callbacks, bound weakly to this model and to the client.
  void installCallbacks(const clientPtr& c);
  // The kinds the viewer takes: what it keeps of each, where it reads a
  // big one, and what handles it.
  static const std::map<std::string, ctrlRoute, std::less<>>& ctrlRoutes();
  // What the session keeps of a kind: ctrlKeep's, with the caps this
  // session sets (the listing cap).
  wire::Keep ctrlKeepOf(std::string_view kind) const;
  // Control messages refused, said in the quiet log.
  ctrlRefusals ctrlRefused{"control"};
  void sendChat(std::string_view text);
  // Sends on the current client; false without one or when the send fails.
  bool sendCtrlOK(const wire::Msg& m);
  bool sendCtrlMsg(const wire::Msg& m) { return sendCtrlOK(m); }
  bool controlAllowed();
  bool hostIsMac();

  // ---- Control handover (handover.cpp).
  bool handleHandover(const wire::Msg& m);
  // A viewer list as read (cut to its cap, the others counted).
  void handleViewerList(wire::Kept& k);
  // Viewer lists (handover.cpp): a big one taken off the read task, the
  // task that decodes the waiting one, and the showing of a list that
  // arrived as number `arrival` over the link numbered `link` (false when
  // a later list was shown first or the link has ended since).
  bool takeBigViewerList(wire::MsgText& json);
  void runViewerListJobs();
  bool showViewerList(std::uint64_t arrival, std::uint64_t link, std::vector<wire::Viewer> viewers,
                      std::size_t more);
  void RequestControl(std::string_view reason);
  // Answers the waiting request; a reason, when given, goes before the
  // answer as a line to the other viewers ("control-response" carries none).
  // With seen, the answer is for that request only: when another request
  // has replaced it, or none waits, nothing is sent and the waiting one
  // stays for an answer of its own.
  void AnswerControlRequest(std::string_view answer, std::string_view reason = {},
                            const std::optional<controlAsk>& seen = std::nullopt);
  void SendViewerMessage(std::string_view text);

  // ---- Pointer, keys and picture settings (input.cpp).
  void sendMove(double x, double y);
  void moveFlusher(clientPtr c);
  // An input message ("button", "wheel", "text", "key", "cad") on the
  // current client; false without one or without input rights.
  bool sendInput(const wire::Msg& m);
  // A "key" or "button" message as the record of what the host holds
  // (heldAtHost) allows, looked at in the same hold of the lock that notes
  // it: a down only when the host does not hold that key or button, an up
  // only when it does. So a host never gets an up whose down it did not
  // get (a link made since, a key let go already, a modifier this program
  // kept for itself); false when nothing went.
  bool sendInputAsHeld(const wire::Msg& m);
  // Queues fn, which sends input, on the ordered lane so that it keeps its
  // place among the pointer's moves: the position still waiting for the
  // flusher (made before) goes out just ahead of it, and the flusher sends
  // no later position until it has gone out.
  void sendInputInOrder(std::function<void(App&)> fn);
  // Lets go of every button and key the host holds: the buttons (left,
  // right, middle) at the last position, then the keys in byte order.
  // Without input rights they are forgotten and nothing is sent.
  void releaseHeld();
  bool sendKey(std::string_view code, bool down);
  // sendKey as the record of what the host holds allows (sendInputAsHeld).
  bool sendKeyAsHeld(std::string_view code, bool down);
  // The codes of codes that the host does not hold, in their order.
  std::vector<std::string> notHeldAtHost(std::vector<std::string> codes);
  // For the end of the session, once the live client is taken off: waits
  // (at most limit) for input still on its way, then hands over the ups of
  // what the host holds, none without input rights; nothing is held after.
  std::vector<wire::Msg> takeHeldUps(std::chrono::milliseconds limit);
  void sendShortcut(std::string_view code, const std::vector<std::string>& modifiers);
  void sendWinKey();
  void sendCAD();
  bool sendQuality(int value);
  bool sendColors(int value);

  // ---- Tunnels (tunnel.cpp).
  void onTunnel(base::ByteView frame);
  void closeTunnelStreams();
  std::vector<tunnelInfo> tunnelSnapshot();
  void removeTunnel(int localPort);
  // Opens a route; why, when given, receives the kind of a refusal.
  base::Status addTunnel(int localPort, std::string_view target, routeRefusal* why = nullptr);
  void tunnelSend(std::uint32_t id, std::uint8_t op, base::ByteView payload);
  void closeStream(std::uint32_t id, bool notify);

  // ---- Sound (audio.cpp).
  void onAudio(base::ByteView pcm);
  void startAudioPlayback(int rate);
  void stopAudioPlayback();
  void resumeAudio();
  // The host's "audio-start": the latest announcement wins, whichever
  // background open runs last.
  void onAudioStart(int rate);
  void toggleAudio();

  // ---- Clipboard (clipsync.cpp).
  void startClipboard();
  void stopClipboard();
  std::shared_ptr<clipboard::Clipboard> clipboardOf();
  // Remembers a picture from the host (and forgets its last text), so the
  // poller does not send it back; a picture that does not decode or is over
  // the limits is refused. Gives the picture as decoded, for the clipboard.
  base::Result<clipboard::CheckedPNG> noteReceivedImage(base::Bytes png);
  // Hands an item of the host's clipboard to the clipboard writer, a
  // background task that puts the items on the local clipboard in turn
  // (a picture's decoding never holds up the session's read task).
  void queueHostClipboard(hostClipItem item);
  void writeHostClipboard();
  // Reads the text of an item that came as its message (too big for the
  // read task); false when there is none to put on the clipboard: the
  // message could not be read, holds no text, or a newer item came while it
  // was read.
  bool readHostClipboard(hostClipItem& item);

  // ---- Files (files.cpp).
  void onFile(bool meta, base::ByteView data);
  void transferWorker(clientPtr c);
  void signalDL(const base::Error& e);
  // Interrupted transfers of earlier sessions (resume.cpp). offerResume,
  // resumeFromPrompt and discardResume read and write the disk: callers
  // run them as background work.
  void offerResume();
  bool hasResumePrompt();
  void resumeFromPrompt();
  void discardResume();
  void remoteBrowse(std::string_view path, std::string_view name);
  void localBrowse(std::string_view path, std::string_view name);
  void onFileResult(std::string_view name, std::string_view path, std::string_view error, std::string_view reason);
  void notePane(bool remote, std::string text);
  // Takes the side's note away when it still reads text: the views drop a
  // note once what it said no longer holds.
  void dropNote(bool remote, std::string_view text);
  // The remote pane's note about opening a copy (refused, or failed), which
  // the next open takes away again (panes_remote.cpp).
  void noteOpen(std::string text);

  // ---- The remote drive (drive.cpp). mountDrive, unmountDrive and
  // openDrive block (on the mount's start, an unmount, a program start):
  // callers run them as background work. stopDrive unmounts and forgets
  // the drive without waiting for its mount task; driveMount is cheap.
  void mountDrive(std::string folder);
  base::Result<std::string> startDrive(std::string folder);
  void stopDrive();
  void unmountDrive();
  void openDrive();
  std::string driveMount();
  // Whether a mount is being started (and not called off).
  bool driveMounting();
  void setDriveMsg(std::string text);

  // ---- File panes (panes_local.cpp, panes_remote.cpp). localBrowse,
  // localUp, remoteBrowse, remoteUp, suggestLocal and notePane return at
  // once and may be called from a frame: the disk is read on a background
  // task, and a newer local listing always wins over an older one. The
  // others block on the disk or on the host: callers run them as background
  // work (background()).
  void localBrowseNow(std::string_view path, std::string_view name);  // on the caller's task
  void localUp();
  void remoteUp();
  void newLocalFolder(std::string_view folder, std::string_view name);
  void newRemoteFolder(std::string_view folder, std::string_view name);
  void renameLocal(std::string_view folder, std::string_view oldName, std::string_view newName);
  void renameRemote(std::string_view folder, std::string_view oldName, std::string_view newName);
  void deleteLocalItems(std::string_view folder, const std::vector<wire::DirEntry>& entries);
  void deleteRemoteItems(std::string_view folder, const std::vector<wire::DirEntry>& entries);
  // computeLocalSuggest (panes.hpp) into files.localSug, off the caller's task.
  void suggestLocal(std::string_view text);
  void computeRemoteSuggest(std::string_view text);
  void setRemoteSug(std::int64_t seq, std::vector<std::string> list);

  // ---- Batches, conflicts and folder trees (batch.cpp, tree.cpp,
  // batch_opencopy.cpp). newBatch, setOverPrompt, takeOverPrompt and
  // openRemoteCopy return at once; the others read the disk or ask the host
  // and run as background work.
  batchTag newBatch(std::string_view name);
  void armUploadBatchInto(std::string_view dest, const std::vector<std::string>& paths);
  void armUploadBatch(const std::vector<std::string>& paths) { armUploadBatchInto("", paths); }
  void armDownloadBatchInto(std::string_view dest, const std::vector<wire::DirEntry>& entries);
  void armDownloadBatch(const std::vector<wire::DirEntry>& entries) { armDownloadBatchInto("", entries); }
  // The same with the folders a frame showed when the user asked, taken as
  // they are (an empty one is the top list, which has no folder to use):
  // a listing that arrives meanwhile changes nothing. Uploads go into
  // dest; downloads take rows of remoteDir into dest.
  // askedAt: xferStopGen() when the user asked (none: now); a STOP ALL
  // since then queues nothing of it. hold: the batch's book, opened by the
  // click that asked (holdNewBatch), so that the shelf showed the batch and
  // STOP ALL could stop it from that frame on (none: a batch of its own).
  void armUploadBatchTo(std::string_view dest, const std::vector<std::string>& paths, std::int64_t askedAt = -1,
                        bookHold hold = {});
  void armDownloadBatchFrom(std::string_view remoteDir, std::string_view dest,
                            const std::vector<wire::DirEntry>& entries, std::int64_t askedAt = -1,
                            bookHold hold = {});
  void setOverPrompt(pendOverwrite p);
  std::optional<pendOverwrite> takeOverPrompt();
  // hold: the batch's book, opened by the click on the answer (none: here).
  void resolveOverwrite(const pendOverwrite& p, int answer, bookHold hold = {});
  // One more item of the batch the user chose to skip: the batch's line
  // counts it (a stopped batch counts nothing more).
  void countSkipped(std::int64_t batch);
  // destHeld: what remoteDir held under name when the batch looked (1 an
  // item, 0 nothing, -1 not known), which the rows say should a cancel come
  // too late to stop one.
  base::Result<treeCount> uploadTree(std::string_view localPath, std::string_view remoteDir, std::string_view name,
                                     bool overwrite, remoteNames* names, std::int64_t batch,
                                     std::string_view batchName, int destHeld = -1);
  // names: the local names of the folder's items in this batch (none: the
  // item is alone). The walk goes on past what it cannot bring (each such
  // item gets a failed row saying why) and then fails with the code Other;
  // a stopped batch ends it at once with Canceled.
  base::Status downloadTreeDepth(std::string_view remoteDir, std::string_view localDir, bool overwrite, int depth,
                                 const wire::DirEntry& entry, std::int64_t batch, std::string_view batchName,
                                 localNames* names = nullptr);
  // A row of a tree's item that is not brought (dir: an upload's or a
  // download's), failed with why from the start; false (and no row) when
  // the batch was stopped.
  bool failTreeItem(int dir, std::int64_t batch, std::string_view batchName, std::string_view remoteDir,
                    std::string_view name, std::string localPath, std::string why);
  // Of the names, those that an upload not yet finished (a row, or a file
  // of a batch not made a row yet) already brings into the remote folder
  // dest (folder and name joined with sep). Each name is looked up among
  // the files waiting for dest (batchBook::upNames), so a new upload costs
  // the session lock the same however many files a batch holds.
  std::set<std::string> uploadingInto(std::string_view dest, std::string_view sep,
                                      const std::set<std::string>& names);
  void openRemoteCopy(std::string_view remoteDir, std::string_view name);
  // Files dropped from the desktop onto the remote picture at (x, y), as
  // fractions of its width and height (dropscreen.cpp): uploaded into the
  // folder the host names under that point, else into the open remote
  // folder. Blocks for the host's answer: background work only.
  void uploadDroppedOnScreen(const std::vector<std::string>& paths, double x, double y);

  // ---- File-system requests to the host (fsxclient.cpp). Any task but the
  // read loop; each blocks until its answer, kFsxLimit or the loss of the
  // connection. An answer with an error text fails the wrappers with it.
  base::Result<wire::Msg> fsxCall(wire::Msg req);
  int fsxPending();
  base::Result<fsxStatInfo> fsxStatTimed(std::string_view path);
  base::Result<fsxFsInfo> fsxStatfs(std::string_view path);
  base::Result<std::vector<wire::DirEntry>> fsxReaddir(std::string_view path);
  base::Result<base::Bytes> fsxRead(std::string_view path, std::int64_t offset, std::int64_t length);
  base::Result<std::int64_t> fsxWrite(std::string_view path, std::int64_t offset, base::ByteView data);
  base::Status fsxErr(wire::Msg req);
  base::Status fsxCreate(std::string_view path);
  base::Status fsxUnlink(std::string_view path);
  base::Status fsxMkdir(std::string_view path);
  base::Status fsxRmdir(std::string_view path);
  // The folder on the host under a point of its screen (fractions 0..1).
  base::Result<std::string> fsxDropTarget(double x, double y);

  // ---- Batches in the queue (xferqueue.cpp). A batch's files wait in its
  // book (files.books) and become rows a window of them at a time, as the
  // worker runs them. openBook and closeBook bracket the queuing of a
  // batch; queueFile adds one file (and makes rows while the batch has
  // fewer than its window unfinished) and is false once the batch was
  // stopped: its caller queues nothing more of it. stopAllXfers and
  // cancelBatch return at once and may be called from a frame: they stop
  // the batches' queuing and mark their rows cancelled under the lock, so
  // no request of theirs follows; what a cancel does beyond that (the host
  // told, a part removed) runs on a task.
  void openBook(std::int64_t batch, std::string_view name, int dir, std::int64_t askedAt = -1);
  void closeBook(std::int64_t batch);
  // openBook with the hold that closes it.
  bookHold holdBook(std::int64_t batch, std::string_view name, int dir, std::int64_t askedAt = -1);
  // A new batch whose book opens at once, in the frame of the click that
  // asked for it: the shelf shows its line (being checked, with the number
  // of items picked) and STOP ALL stops it before its task even began.
  // notListed: entries of the folder its items come from that the listing
  // left out, when every listed one was picked.
  bookHold holdNewBatch(std::string_view name, int dir, std::int64_t items, std::int64_t notListed = 0);
  // The batch of a hold, its book now named name (the name the checked
  // batch has: its one item's, or none).
  batchTag heldBatch(const bookHold& hold, std::string_view name);
  // Every so many items of a batch's checks, whether the batch of the hold
  // was stopped meanwhile (item i of the checks).
  bool stoppedWhileChecking(const bookHold& hold, std::size_t i);
  // The items an upload batch picked but does not send (path, why): a
  // failed row for each in the batch, and a note on the local pane naming
  // the first. False when the batch was stopped meanwhile.
  bool leaveTopItems(const batchTag& bt, std::string_view dest,
                     const std::vector<std::pair<std::string, std::string>>& left);
  bool queueFile(std::int64_t batch, std::string_view batchName, int dir, waitingFile file);
  bool batchStopped(std::int64_t batch);
  std::int64_t xferStopGen();
  void stopAllXfers();
  void cancelBatch(std::int64_t batch);
  // The books' counts for the views, under mu.
  std::vector<batchTally> batchTalliesLocked() const;

  // ---- Transfer queue (xferqueue.cpp). None holds mu across a send, a
  // disk operation or a wait.
  void enqueueUploadToOW(std::string_view localPath, std::string_view remoteDir, std::string_view name,
                         bool overwrite, std::int64_t batch, std::string_view batchName);
  xferPtr enqueueDownloadTo(std::string_view remoteDir, std::string_view name, std::string_view localPath,
                            std::int64_t size, std::int64_t batch, std::string_view batchName);
  // 0 accepted, 1 gone, 2 timed out.
  int waitSessionAccepted(const clientPtr& c, base::Duration limit);
  void setXferState(const xferPtr& row, std::string_view state, std::string_view err);
  void setProgressAbs(const xferPtr& row, std::int64_t n);
  void addProgress(const xferPtr& row, std::int64_t n);
  void finishXfer(const xferPtr& row);
  void failXfer(const xferPtr& row, std::string_view text);
  void pauseXfer(const xferPtr& row);
  void cancelXfer(const xferPtr& row);
  bool xferCanceled(const xferPtr& row);
  // Under mu: whether the row was stopped (cancelled); such a row is no
  // longer the running one, and every later failure leaves it as it is.
  bool leftStoppedLocked(const xferPtr& row);
  // Under mu: the host says it holds n bytes of an upload; and the bytes of
  // a row that have landed so far (the moved figure counts what is new).
  void noteHeldLocked(xfer& row, std::int64_t n);
  void landedLocked(xfer& row, std::int64_t n);
  // An upload cancelled in "verifying" whose host did not confirm it: it
  // ends cancelled, what the host holds of it not known (under mu); then
  // the redraw, the remote pane and the move it belongs to learn of it.
  void cancelUnconfirmedLocked(xfer& row);
  void endLateCancel(const xferPtr& row);
  void removeXfer(const xferPtr& row);
  void clearFinishedXfers();
  void setXferPrio(const std::vector<xferPtr>& rows, int prio);
  void refreshRemoteIfIdle();
  // Lists the open local folder again when dir is it or lies below it,
  // on a task of its own (at most one at a time; asks made meanwhile are
  // taken by one more listing after it).
  void refreshLocalIfViewing(std::string_view dir);
  void relistLocal();
  // Hooks of the moves (move.cpp): the row's item of a move while it
  // is enqueued (under mu) and a row of a move that finished.
  void stampMoveRowLocked(xfer& row);
  // A folder that the copy of the stamped move item walked (tree.cpp): the
  // local one of an upload, the remote one of a download.
  void noteMoveFolder(std::int64_t batch, std::string path);
  void moveProgress(const xferPtr& row);
  // Saves the live rows for this host in the interrupted-transfers file
  // (resume.cpp). persistXfers returns at once: a writer task of the model
  // writes the queue as it then stands, at most every kPersistGap, so a
  // burst of changes costs a few writes and no caller waits for the disk.
  // persistXfersNow writes a pending change on the caller's task (the end
  // of a session).
  void persistXfers();
  void persistXfersNow();
  // Writes the queue's live rows unless they are what was written last.
  void writePersisted();

  // ---- Moves between the two machines (move.cpp). setCut, clearCut,
  // cutNamesFor, movePastePlan, moveHalt, moveStop, moveKeptOriginal,
  // moveDeleted and confirmRemoteDelete return at once (the last checks on
  // a task of its own, holding the model weakly). startMove asks the host
  // and queues whole trees, and moveDeleteSource deletes on the disk or
  // sends: callers run them as background work.
  void setCut(bool remote, std::string_view folder, const std::vector<wire::DirEntry>& entries);
  void clearCut();
  // The cut names when the cut is on that side in exactly that folder;
  // else none.
  std::set<std::string> cutNamesFor(bool remote, std::string_view folder);
  // The same, shared as the cut holds them (null for none): a frame's
  // rows read them without a copy.
  std::shared_ptr<const std::set<std::string>> cutNameSet(bool remote, std::string_view folder);
  // Ctrl+V in a pane: the move to confirm (or none) and whether the key
  // was taken by the move.
  std::pair<std::optional<pendMove>, bool> movePastePlan(bool remote, std::string_view folder);
  void startMove(bool destRemote, std::string_view destDir);
  bool moveHalt(const movePtr& mv);
  void moveStop(const movePtr& mv, std::string_view name, std::string_view reason);
  void moveKeptOriginal(const movePtr& mv, std::string_view name, std::string_view reason);
  // leftover: something at the source was not part of the copy and stayed.
  void moveDeleted(const movePtr& mv, int item, bool leftover = false);
  void moveDeleteSource(const movePtr& mv, int item);
  void confirmRemoteDelete(const movePtr& mv, int item, std::string folder, std::string name);

  // ---- Upload (upload.cpp) and download (download.cpp) runs.
  void runUpload(const clientPtr& c, const xferPtr& row);
  // Hands a sent upload to verification; false (and nothing done) when
  // the row was stopped meanwhile.
  bool verifyXfer(const xferPtr& row);
  void runDownload(const clientPtr& c, const xferPtr& row);
  struct dlWait {
    std::optional<base::Error> outcome;  // empty: no answer
    bool answered = false;
  };
  dlWait awaitDownloadBegin(const clientPtr& c, const std::shared_ptr<base::Chan<base::Error>>& done);
  void failDownload(const xferPtr& row, std::string text);
  // Removes a download's part (and closes its stream when it is the one
  // open): nothing will continue it.
  void discardPart(const xferPtr& row);
  // Writes out and closes the file of the download stream of request reqID
  // (0: of any stream) and waits until it is: from then on the part's size
  // is what a later run continues from, and no byte of that stream follows.
  void closeDownloadFile(std::int64_t reqID = 0);

  // ---- Connectivity test (diagnostics.cpp). runConnectivityTest blocks
  // for the whole test (seconds to minutes): callers start it on a
  // background task. The no-argument form uses the program's relay client
  // and limits.
  void runConnectivityTest();
  void runConnectivityTest(const netTestSettings& s);
  // The only writers of the test's lines while it runs.
  void setDiagCurrent(std::string_view label);
  void addDiag(std::string_view label, bool ok, std::string_view detail);

  // ---- Seams.
  base::Clock& clock() const { return *clock_; }
  // The roads to a host; replaced before connect (tests).
  void setDialSeams(dialSeams s);
  dialSeams dialers();
  // Runs fn off the caller's thread with the model kept alive, as one of
  // the program's tasks (base/tasks.hpp) named `what`: the end of the
  // program waits for it and names it when it cannot.
  void background(std::function<void(App&)> fn, std::string what = "session work");
  // Queues fn on the session's ordered lane (ordered_sender.hpp) with the
  // model kept alive: run after everything queued before it, and replacing a
  // waiting item of the same non-empty kind.
  void sendOrdered(std::string kind, std::function<void(App&)> fn);

 private:
  // sendInput, and with asHeld sendInputAsHeld.
  bool sendInputIf(const wire::Msg& m, bool asHeld);
  // Under mu.
  void setStateLocked(connState s, std::string err);
  // Ends the sleep of a running reconnect loop.
  void wakeReconnectLocked();
  void failDial(const base::Error& e, bool isID);
  // connect and connectAgain: userStarted resets what the dial asks for to
  // the control the tab was opened with.
  void connectAs(bool userStarted);
  void handleConsentMsg(const wire::Msg& m);
  void handleRoleMsg(const wire::Msg& m);
  void handleChatMsg(const wire::Msg& m);
  void handleHostInfoMsg(const wire::Msg& m);
  void handleFsErrorMsg(const wire::Msg& m);
  // Listings (files/listing.cpp): one read here, a big one taken off the
  // read task, the number a listing gets as it arrives (one that the pane
  // takes, by its request number `id`, calls off the reading of older
  // ones; a big one, whose number is not known until it is read, does so
  // too), the task that reads the waiting big listings one after the
  // other, and the showing of a listing that arrived as number `arrival`
  // (one that arrived before the listing shown is dropped).
  void handleFsListing(wire::Kept& k);
  bool takeBigListing(wire::MsgText& json);
  std::int64_t noteListingArrival(std::int64_t id);
  void runListingJobs();
  // Whether a listing is of no more use: a newer one is shown, or the
  // request it answers is no longer the pane's.
  bool listingUseless(std::int64_t arrival, std::int64_t id);
  // Whether the reading of a big listing is called off: a newer listing is
  // shown or came, the session it came over (as the link count `link` and
  // the link ends `ends`) has ended, or the program ends. Asked all along
  // the reading.
  bool listingCalledOff(std::int64_t arrival, std::uint64_t link, std::uint64_t ends);
  void showListing(const wire::Msg& m, dirList entries, std::int64_t arrival);
  // A listing that arrived as number `arrival` and could not be read, with
  // what its reading found of it (its path, its id): the pane shows why,
  // in place of the folder, by the rule a listing is taken.
  void showUnreadableListing(const wire::Msg& partial, const base::Error& why, std::int64_t arrival);
  // The sending of the newest remote listing request not sent yet (an item
  // of the ordered lane), and the watch over its answer, which ends with the
  // link it went on (panes_remote.cpp).
  void sendListingRequest();
  void watchListing(std::int64_t id, std::int64_t ver, base::Signal link);
  // Answers to file-system calls (fsxclient.cpp): one read, handed to the
  // call that waits under its id (nobody: dropped, and said); a big one
  // taken as its text by the answers' worker, which reads the waiting ones
  // one after the other, each as one read here is; and one that could not
  // be read, whose failure reaches its call when its reading found its id.
  void answerFsxCall(std::int64_t id, base::Result<wire::Msg> answer);
  bool takeBigFsxReply(wire::MsgText& json);
  void runFsxAnswers();
  void fsxAnswerUnreadable(const base::Error& why, const wire::Msg& partial);
  void handleClipboardMsg(const wire::Msg& m, bool picture);

  // The queue's own steps (xferqueue.cpp), the Locked ones under mu: a
  // cancel marks its row under the lock and carries out the rest after it;
  // rows are made of a book's waiting files up to the batch's window; the
  // list drops its oldest finished rows into their books' counts.
  struct cancelPlan {
    int dir = 0;
    clientPtr c;
    std::int64_t done = 0, size = 0;
    bool isActive = false;
    // An upload cancelled in "verifying": nothing is told or removed; the
    // row waits for the host's answer (xfer::cancelLate).
    bool late = false;
    std::string part, wroteIn;
  };
  std::optional<cancelPlan> cancelMarkLocked(const xferPtr& row);
  void cancelCarryOut(const xferPtr& row, const cancelPlan& plan);
  // Redraws, then carries the plans out and frees the waiting files on a task.
  void carryOutCancels(std::vector<std::pair<xferPtr, cancelPlan>> plans,
                       std::vector<std::deque<waitingFile>> drop, std::string what);
  // Stops a book: its waiting files count as cancelled and are handed to
  // `drop`, to be freed after the lock is released.
  void stopBookLocked(batchBook& b, std::vector<std::deque<waitingFile>>& drop);
  int fillBookLocked(std::int64_t batch, batchBook& b, int live);
  int refillBooksLocked();
  void trimLocked();
  void dropBookIfDoneLocked(std::int64_t batch);
  // Marks a row active at the start of its run; false when it was
  // cancelled meanwhile (nothing is to be sent for it then).
  bool startRun(const xferPtr& row);
  // After the cancel of a running upload went over the link c: asks the
  // host (on a task of its own) what it holds of the row now.
  void askHeldAfterCancel(const xferPtr& row, const clientPtr& c);

  base::Clock* clock_;
  dialSeams dial_;  // under mu
  clientPtr dialClient_;  // under mu: the client of a running dial before it becomes cli
  std::optional<base::Signal> reconnectWake_;  // under mu: fired to end a sleeping reconnect loop
  std::string lostBeforeLive_;  // under mu: why the last link closed before the session was live
  base::AtomicShared<const std::function<void()>> inval_;

  // Read-task fields (a lock of their own, for the moment two read tasks
  // overlap while a session moves to a new connection).
  std::mutex frameMu_;
  std::optional<base::TimePoint> lastFrameInval_;
  linkProbe link_;
  livestats::Meter live_;

 public:
  // Clears the link probe and the meter (a new connection).
  void resetLinkMeters();
};

using AppPtr = std::shared_ptr<App>;

// A model for a tab (and for the Home's connectivity test): the preferences
// are loaded as its copy; host is the argument, else the preferences' host,
// else "127.0.0.1"; port the argument, else the preferences' port, else
// 9150; the local pane lists the preferences' folder, else the home folder.
AppPtr newApp(std::string_view host, int port, std::string_view device, bool control, appOptions opt = {});

// The current local time as "15:04:05".
std::string stamp();
// This computer's name, trimmed, or "Viewer".
std::string chatDisplayName();
// "user@computer" (either alone when the other is missing; empty when both
// are), computed once.
std::string viewerDisplayName();
// The platform this viewer reports to hosts.
std::string_view viewerPlatform();
// A duration in whole seconds written short: "12s", "1m5s", "2h0m0s".
std::string shortDuration(std::int64_t seconds);

}  // namespace viewerapp
