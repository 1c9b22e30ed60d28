#pragma once
// The Home's model: `vyrHomeState`, the one record that every Home page
// draws from and every Home task writes to, under one read-write lock; its
// per-frame copy `vyrFrameSnap`; the host monitor that follows the host
// component on this computer over the Local Host API; the writes to that
// API; the Home preferences with the recent targets; and the Connect page's
// lookups (the target check, the LAN scan and the presence watch).
//
// Rules of the lock: the window's thread takes it for reading once per
// frame (frame()) and for writing in short steps; every task takes it for
// writing only to mark itself running and to store its result. No network
// request, process start or file write happens while it is held, and the
// redraw callback is always called after it is released.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/waitgroup.hpp"
#include "lanaddr/discover.hpp"
#include "relay/client.hpp"
#include "viewerapp/home/homeprefs.hpp"
#include "viewerapp/home/kept_changes.hpp"
#include "viewerapp/home/keyrecords.hpp"
#include "viewerapp/home/localhost.hpp"
#include "viewerapp/session/ordered_sender.hpp"

namespace viewerapp {

// Where the Home says what became of a write to the host component: with
// the control the write answers.
enum class outcomeAt : std::uint8_t {
  sharing,    // the share switch and the choice of screens (the Share page's status card)
  viewers,    // ending sessions, disconnecting and blocking viewers (the session card, the viewers card)
  pin,        // the unattended PIN (under its field)
  hostKey,    // the end-to-end key (under its field)
  component,  // the service, the start at sign-in, the menu entry (the host component card, the service row)
  chat,       // host chat messages (under the chat's composer)
  keys,       // number and device keys (the Keys page)
  other,      // any other write (the Share page's status card)
};
inline constexpr std::size_t kOutcomePlaces = 8;
// The place of a write to the path.
outcomeAt outcomePlace(std::string_view path);
// What the user is told a write to the path changes, in English (a table
// key): "Unattended PIN", "Host chat message", "Change to the Host".
std::string_view changeOfPath(std::string_view path);

// What the Home says of the writes of one place, stored in English (table
// keys; the pages look them up as they draw them).
struct writeOutcome {
  std::string note;  // the last write succeeded (and the Host holds its value)
  std::string err;   // the last write failed, or what the Host holds is not the value written
  std::string wait;  // a write's outcome is not known yet (kWriteWaiting)
  bool operator==(const writeOutcome&) const = default;
};

// A change kept from the program's last end that the Host's value has
// overtaken since: the user is asked whether it is still to be sent. In
// English (table keys).
struct keptAsk {
  std::string what;  // "Unattended PIN"
  std::string now;   // what the Host holds now: "it has no unattended PIN now"
  bool operator==(const keptAsk&) const = default;
};

// Everything the Home draws, copied once per frame. Every list is the
// frame's own, so the view reads it without a lock while tasks go on.
struct vyrFrameSnap {
  vyrHostStatus host;            // the last status read successfully
  vyrShareVerdict share;         // the verdict shown (last good status, or the unreachable one)
  bool online = false;           // the host component answers
  bool starting = false;         // a start of the host component is under way
  std::string hostErr;           // why the last start failed
  // What holds the API's port by the last status read: none where it
  // reached this user's Host, or failed in a way that says nothing of who
  // holds the port.
  portHolder portHeld = portHolder::none;
  int portCheckErr = 0;          // portHeld unknown: the errno of the question the kernel could not be asked
  // What became of the writes, by place.
  std::array<writeOutcome, kOutcomePlaces> outcomes;
  const writeOutcome& outcome(outcomeAt p) const { return outcomes[static_cast<std::size_t>(p)]; }
  writeOutcome& outcome(outcomeAt p) { return outcomes[static_cast<std::size_t>(p)]; }
  std::vector<vyrHostSession> sessions;
  bool e2eCustom = false;
  vyrServiceStatus service;
  vyrAutostartStatus autostart;
  vyrMenuStatus menu;
  std::vector<vyrGrant> grants;  // device keys
  std::vector<vyrAccessRow> access;
  bool accessKnown = false;
  bool grantsKnown = false;
  std::vector<vyrPin> pins;      // number keys
  bool pinsKnown = false;
  vyrComposer comp;
  vyrHostChat chat;
  std::vector<lanaddr::peerInfo> lanPeers;
  bool lanScanning = false;
  bool lanScanned = false;
  base::TimePoint lanScannedAt{};
  bool acctBusy = false;
  std::string acctErr;
  std::map<std::string, bool> recentOnline;  // remote ID -> online
  base::TimePoint presenceAt{};
  std::string watchKey;          // the watched IDs joined by ","; empty when no watch runs
  vyrHomePrefs prefs;
  bool dialing = false;          // a target check runs
  std::string dialErr;           // why the last target check failed
  // Changes kept from the program's last end whose setting the Host holds
  // at another value now: the Home asks before it sends them.
  std::vector<keptAsk> keptAsks;
};

// What the Home says of a write the Host has not answered in its time, in
// English (table keys): while the answer may still come, and once it did
// not come at all. Whether the Host took such a write is not known, so the
// Home never says that it did.
inline constexpr std::string_view kWriteWaiting =
    "Waiting for the Host to answer: it has not said yet whether it took the change.";
inline constexpr std::string_view kWriteUnknown =
    "The Host did not answer: it is not known whether it took the change.";

// What the Home reaches outside itself. Members left empty get the real
// thing (see newVYRHomeState); tests replace any of them.
struct homeDeps {
  base::Clock* clock = nullptr;  // the monitor's ticks, the watch's waits, times shown
  localHostSettings api{};
  bool embeddedHost = false;     // the host component runs inside this process
  std::function<base::Result<std::filesystem::path>()> hostBinary;  // vyrHostBinary
  // The check of a target before its session opens: empty when it
  // answered, else the sentence to show.
  std::function<std::string(const std::string& target)> probeTarget;
  std::function<std::vector<lanaddr::peerInfo>(base::Duration listen)> discover;
  std::function<base::Status(const std::vector<std::string>& ids, std::stop_token stop, const relay::PresenceFunc& f)>
      relayWatch;
  std::function<base::Status(const std::vector<std::string>& ids, relay::PresenceMap& online)> relayProbeMany;
  std::function<void(const std::string& key)> setAccount;  // SetAccount of the relay client
  std::function<base::Status(const vyrHomePrefs&)> writePrefs;  // saveVYRHomePrefs
  base::Duration lanListen = std::chrono::milliseconds(1100);
  base::Duration presenceRetry = std::chrono::seconds(180);
};

// A target that passed its check, with the key typed with it.
struct vyrDial {
  std::string target;
  std::string key;
};

class vyrHomeState : public vyrFrameSnap, public std::enable_shared_from_this<vyrHomeState> {
 public:
  struct passkey {
    explicit passkey() = default;
  };
  vyrHomeState(passkey, std::function<void()> invalidate, homeDeps deps);
  vyrHomeState(const vyrHomeState&) = delete;
  vyrHomeState& operator=(const vyrHomeState&) = delete;

  // Guards every field of the record.
  mutable std::shared_mutex mu;
  // Asks the owning window for a redraw; never called under mu.
  const std::function<void()> invalidate;
  // Fields the frame does not copy.
  std::optional<std::stop_source> watchStop;  // the running presence watch
  std::uint64_t watchGen = 0;                 // raised by every start and stop of a watch
  bool dialOpen = false;                      // a checked target waits to be opened
  std::string dialTarget;
  std::string dialKey;

  // The frame's copy, under the read lock.
  vyrFrameSnap frame() const;

  // ---- Host monitor (hostmonitor.cpp).
  // Reads the status every second until stop is requested.
  void runHostMonitor(std::stop_token stop);
  // The settings reads: sessions and chat (fast), then keys, ledger and
  // settings (full), each stored under a write lock of its own.
  void refreshSettings(const localHostClient& c, bool fast, bool full);
  // The change text of what the Home shows from the state.
  std::string homeFingerprint() const;
  // Starts the host component unless it answers, a start runs, or a
  // program that is not this user's Host holds its port.
  void startHost();

  // ---- Writes to the Local Host API (each on a task of its own). Writes
  // given the same lane (a setting's, a key's id) go out one after the
  // other in the order they were asked for, so the last click is the
  // host's last word: the next one goes out only once the one before has
  // its outcome (the Host's answer, which is awaited past the write's time
  // limit until answerTimeout, or its end without one). A write counts as
  // finished with its outcome; the lists it changed are read again after
  // it, on a task of their own. What the Home says of a lane is said once
  // its last write has its outcome (an error at once); meanwhile, past a
  // write's time limit, that it waits.
  //
  // A setting the Home can read back (sharing, the PIN, the end-to-end
  // key) is not left to a write whose answer did not come by answerTimeout:
  // its value is read back before the next write of the setting goes, and
  // the answer is still listened for (until lateTimeout). An answer that
  // comes then says that the Host took that write only now, after the ones
  // that followed it: the user's last value is sent again. And where a
  // write of the setting never had an answer, what the Host holds is read
  // back before anything is said: the write's note only where the Host
  // holds the user's last value, else what it holds.
  // done, when given, hears on the write's task whether the host took the
  // write, once its outcome is stored and before the redraw is asked for.
  using writeDone = std::function<void(bool took)>;
  void post(const std::string& path, base::OrderedJson body, const std::string& note, const std::string& lane = {},
            writeDone done = {});
  // Posts each body to the path in turn, on one task of the lane, and reads
  // the lists again once, after the last. A body that finds no host ends
  // the run: the rest would only wait for it in turn.
  void postEach(const std::string& path, std::vector<base::OrderedJson> bodies, const std::string& note,
                const std::string& lane);
  void put(const std::string& path, base::OrderedJson body, const std::string& note, const std::string& lane = {});
  void del(const std::string& path, base::OrderedJson body, const std::string& note, const std::string& lane = {});

  // ---- The new key composer (vyr_composer.cpp). Each returns at once and
  // asks the host component on a task of its own.
  // A fresh proposal: number, levels, switches, lifespans.
  void openComposer();
  // A fresh number only.
  void regenerate();
  // Shows the set at once and asks the host to word it; a reply to an
  // older change of the set is dropped.
  void composeCaps(std::vector<std::string> caps, std::string folder);
  // The host's folder dialog (up to its long limit), then the set with the
  // chosen folder. Nothing while a choice or a creation runs.
  void pickComposerFolder(std::vector<std::string> caps);
  // Creates the number key. Nothing while a choice or a creation runs.
  void createKey(std::string name, std::string pin, std::vector<std::string> caps, std::int64_t days,
                 std::string folder, bool once, std::string until);
  // The levels, lifespans and custom word for the key list; a failure
  // changes nothing.
  void fetchGrantWords();

  // ---- Recents and lookups (lookups.cpp).
  void remember(const std::string& target, const std::string& key);
  void forgetRecent(const std::string& target);
  void beginConnect(const std::string& target, const std::string& key);
  std::optional<vyrDial> takeConnect();
  void scanLAN();
  // The same on a task of its own; the scan counts as running before this
  // returns, so the next frame's copy shows it and starts no second one.
  void beginScanLAN();
  void startWatch(const std::vector<std::string>& ids);
  void stopWatch();
  // gen: the watch's number (watchGen when it started); it stores only
  // while no other watch started and none was stopped since.
  void watchLoop(const std::vector<std::string>& ids, std::stop_token stop, std::uint64_t gen);

  // ---- Portal account (vyr_account.cpp). Each runs on the caller's task;
  // the Home starts them on tasks of their own.
  // Sign-in: one at a time (acctBusy); on success the account is stored,
  // handed to the relay client and the nicknames are merged and pushed.
  void accountSignIn(const std::string& email, const std::string& password);
  // Sign-out: forgotten here at once, the portal told afterwards.
  void accountSignOut();
  // The check of a stored key: refreshes the account, or signs out on 401.
  void accountRefresh();

  // ---- Saves. Every write the Home makes of desktop.json and of the
  // viewer's settings files goes through the Home's one ordered lane of
  // settings: one at a time, in the order asked for, on a task of its own,
  // so the window never waits on the disk and no write can overtake
  // another. Never called under mu.
  // desktop.json with the record as it is when the write runs, so the file
  // always ends with the newest record; a write still waiting is replaced.
  void savePrefs();
  // Another settings write (the viewer preferences, the appearance). A
  // waiting write of the same non-empty kind is replaced by this one.
  void saveSetting(std::string kind, std::function<void()> write);
  // Waits until every save and every write to the host component asked for
  // so far has finished (the window's end, tests); false when some are
  // still left after patience. A write to the host component finishes with
  // its outcome, not with the reads that follow it.
  bool flushSaves(base::Duration patience);
  // The saves and writes not finished yet, by name and how far each got:
  // "POST /api/pin (sent, the Host has not answered)", "POST /api/pin (not
  // sent: it waits for the one before)", "desktop.json (not written)";
  // those that run, then those that wait.
  std::vector<std::string> unfinishedWrites() const;
  // The same as the user is told of them, in English (table keys): what
  // each is, and how far it got. A setting written more than once is one
  // change, its last value.
  struct pendingChange {
    std::string what;   // "Unattended PIN", "Host chat message", "Settings file", …
    std::string state;  // "sent — the Host has not answered yet", …
    bool operator==(const pendingChange&) const = default;
  };
  std::vector<pendingChange> pendingChanges() const;

  // ---- Changes kept across the program's end (kept_writes.cpp).
  // Keeps every change to the host component that has no known outcome
  // (not sent, or sent and not answered) in the file of kept changes, and
  // that file up to date with the outcomes that still come; with none, the
  // file goes. The window's end calls it once it waited for them.
  void keepUnfinished();
  // The user's answer to keptAsks: send the values saved before, or keep
  // what the Host holds now.
  void answerKept(bool send);

  // ---- Tasks.
  // Runs fn on a task of the program's own (base/tasks.hpp) that keeps the
  // state alive; name says what it does.
  void go(std::function<void()> fn, std::string name = "Home task");
  // Waits until every task started by go has ended (tests, shutdown).
  bool waitTasks(base::Duration patience);

  const homeDeps& deps() const { return deps_; }
  base::Clock& clock() const { return *deps_.clock; }

 private:
  void write(const std::string& method, const std::string& path, base::OrderedJson body, const std::string& note,
             const std::string& lane, writeDone done = {});
  // Where a write runs and its place there: the lane of the sender (a
  // setting's or key's own, else one for this write alone) and the number
  // of the write among those asked for in that lane.
  struct writeTurn {
    std::string lane;
    std::uint64_t nth = 0;
  };
  // Runs job after the writes queued on the lane before it (no lane: at
  // once, in a lane of its own); method and path name it (the window's end
  // waits for it), and last is the value it writes (of several, the last).
  void queueWrite(const std::string& lane, const std::string& method, const std::string& path,
                  const base::OrderedJson& last, const std::string& note, std::function<void(const writeTurn&)> job);
  // The same under mu: a write queued in one step with what decided it.
  void queueWriteLocked(const std::string& lane, const std::string& method, const std::string& path,
                        const base::OrderedJson& last, const std::string& note,
                        std::function<void(const writeTurn&)> job);
  // Under mu: the next turn of the (full) lane for a write of last to the
  // path, and that turn's job queued in the lane.
  writeTurn askTurn(const std::string& lane, const std::string& method, const std::string& path,
                    const base::OrderedJson& last, const std::string& note);
  void runTurn(writeTurn turn, std::function<void(const writeTurn&)> job);
  // The job of one write of body to the path: the write, the field's
  // callback, the redraw and the reads after it.
  std::function<void(const writeTurn&)> writeJob(const std::string& method, const std::string& path,
                                                 base::OrderedJson body, const std::string& note, writeDone done);
  // A write to the host component in a lane of its own, named by its
  // method and path, that stores its outcome itself: it starts at once, and
  // the window's end waits for it.
  void writeAlone(std::string name, std::function<void()> job);
  // One write, on the calling task, its outcome stored. True when the
  // host took it; reached tells whether anything answered at all. A
  // setting that reads back is written by writeSetting.
  bool writeNow(const localHostClient& c, const writeTurn& turn, const std::string& method, const std::string& path,
                const base::OrderedJson& body, const std::string& note, bool* reached = nullptr);
  // One write of a setting that reads back: its request on a task of its
  // own, awaited until answerTimeout; past it, the value is read back and
  // the lane goes on while that task still listens for the answer
  // (settleLate). True when the host took it in time.
  bool writeSetting(const writeTurn& turn, const std::string& method, const std::string& path,
                    const base::OrderedJson& body, const writeDone& done);
  // A write of the lane whose answer came past answerTimeout, or never: r
  // is what the request ended with.
  void settleLate(const writeTurn& turn, const base::OrderedJson& body, const apiResult<net::HttpResponse>& r,
                  bool sent, const writeDone& done);
  // The outcome of write `nth` of the lane (under mu): said at once when it
  // is an error, kept for the lane's last word otherwise.
  enum class wrote { took, refused, unknown };
  // What a write's end says: the outcome, and the error in English.
  struct judged {
    wrote how = wrote::unknown;
    std::string err;
  };
  static judged judge(const apiResult<net::HttpResponse>& r, bool sent, const std::string& method,
                      const std::string& path);
  // The watch of overdue answers looks again.
  void kickWatch();
  // sent: the write went out (a refusal of one that did not is no answer
  // of the Host's).
  void noteOutcome(const std::string& lane, std::uint64_t nth, wrote how, const std::string& err, bool sent = true);
  // Once no write of the lane runs, waits or is listened for: what the
  // Home says of it (the Host's value read back first where a write had no
  // answer), and the lane is forgotten. Called without mu.
  void settleLane(const std::string& lane);
  // The client of one write: its time limit, and the longer wait for the
  // answer of a write that reached the Host.
  localHostClient writeClient() const;
  // Reads the lists again after a write the host took, on a task of its
  // own, outside the write's lane.
  void refreshAfterWrite();
  // Under mu: the Home says, at each place, that a write's outcome is not
  // known yet while a lane of that place waits for a late answer.
  void sayWaiting();
  // A write of the lane is under way: its answer is due within the
  // write's time limit (the outcome, when stored, takes that back). One
  // watch task, started when needed, marks the lanes whose answer is
  // overdue.
  void watchWrite(const std::string& lane);
  void runWriteWatch();
  void reap(pid_t pid, std::uint64_t gen);
  // After a good status read: the changes kept from the last end are sent,
  // asked about or named (once each; a read that fails leaves them for the
  // next tick).
  void handKept();
  // Under mu: a write of body to the lane's path is asked for, goes out, or
  // was taken; the change of the lane is kept track of until its outcome is
  // known.
  void trackAsked(const std::string& lane, const std::string& method, const std::string& path,
                  const base::OrderedJson& last, const std::string& note);
  void trackSent(const writeTurn& turn, const base::OrderedJson& body);
  void trackTaken(const std::string& path, const base::OrderedJson& body);
  // Under mu, as a lane is forgotten: its change is no longer kept, unless
  // its outcome is not known and the program ends. True when the file of
  // kept changes is to be written again.
  bool untrack(const std::string& lane, bool known);
  // Under mu: the flag of the setting as last read of the Host.
  std::optional<bool> heldFlagNow(std::string_view path) const;
  // The file of kept changes written as the changes are now.
  void writeKeptFile();
  // writeKeptFile on the settings lane.
  void saveKeptFile();
  // Under mu, after a status read that found no Host: ends a start that
  // cannot come up any more, with why.
  void judgeStart(portHolder held, base::TimePoint now);
  // Under mu: what was read of the Host that had the port is not true of
  // the program that holds it now; reads still on their way from it are
  // not stored.
  void forgetHost();
  // A LAN scan: marked running unless one runs (false then), and the
  // discovery with its result.
  bool markScan();
  void finishScan();

  homeDeps deps_;
  base::WaitGroup tasks_;
  std::uint64_t startGen_ = 0;  // under mu: raised by every start
  base::TimePoint startedAt_{};  // under mu: when the last start began (the clock's time)
  // The order of the settings reads: each read takes the next number before
  // its request; under mu, the number of the read that last replaced each
  // value (refreshSettings).
  std::atomic<std::uint64_t> readSeq_{0};
  struct {
    std::uint64_t sessions = 0, chat = 0, grants = 0, access = 0, pins = 0, e2e = 0, service = 0, menu = 0,
                  autostart = 0;
  } readMarks_;
  // Every save and write of the Home, in lanes: the settings files in one,
  // each key's writes to the host component in one of the key's own, and
  // every other write to the host component in a lane of its own.
  orderedSender writes_{"Home writes", [this](std::string name, std::function<void()> f) {
                          go(std::move(f), std::move(name));
                        }};
  std::atomic<std::uint64_t> writeSeq_{0};  // numbers the lanes of single writes
  // Under mu, by lane: how many writes were asked for and how many of them
  // ended their turn, whether the outcome of one of them is overdue (the
  // Host has not answered in its time), the user's last value, and what
  // became of it. A lane's entry goes once its last write has its outcome
  // and nothing of it is listened for any more.
  struct laneMark {
    std::uint64_t asked = 0, ended = 0;
    bool overdue = false;
    std::optional<base::TimePoint> answerDue;  // a write of the lane is under way
    outcomeAt place = outcomeAt::other;
    // The newest write asked for: what the user wants the Host to end with.
    std::string method, path, note;
    base::OrderedJson last;
    // The outcome of the newest write that has one, and its number.
    std::uint64_t outcomeOf = 0;
    wrote latest = wrote::unknown;
    bool latestUnsent = false;  // latest is refused because the write never went out
    std::string latestErr;
    int late = 0;        // writes past answerTimeout whose answer is still listened for
    bool doubt = false;  // a write went out and its answer never came: the Host may have taken it any time
    std::optional<bool> heldAtLimit;  // what the Host held when a write's answer was past its time
    // What the Host holds was said when the newest write's answer was past
    // its time (a setting whose flag is its whole value): the Home does not
    // say that it waits while that answer is still listened for.
    bool heldSaid = false;
  };
  std::map<std::string, laneMark> lanes_;
  // Under mu, by lane: the change the lane makes, from its first write
  // until its outcome is known (kept at the program's end while it is not).
  struct tracked {
    keptChange change;
    bool setting = false;  // a setting that reads back: its value is kept
  };
  std::map<std::string, tracked> tracked_;
  // Under mu: the flag of the last write of each setting the Host took.
  std::map<std::string, bool> lastTaken_;
  // Under mu: the changes kept from the last end, not handed on yet; those
  // the user is asked about (keptAsks); whether a hand-over runs; and
  // whether the file is kept up to date with every outcome (after
  // keepUnfinished, or while it holds changes of the last end).
  std::vector<keptChange> kept_;
  std::vector<keptChange> keptAsked_;
  bool handing_ = false;
  bool keptAtEnd_ = false;  // keepUnfinished ran
  bool keptLive_ = false;   // the file holds changes
  friend std::shared_ptr<vyrHomeState> newVYRHomeState(std::function<void()> invalidate, homeDeps deps);
  std::mutex keptFileMu_;  // one write of the file at a time
  // Writes past answerTimeout still listened for, by their lanes (under
  // mu), and how many (under lateMu_, for flushSaves).
  std::multiset<std::string> lateLanes_;
  // Of those, the lanes whose late write still runs its item (it reads the
  // value back before the lane goes on): that item is the same write, not
  // another one sent.
  std::multiset<std::string> lateRunning_;
  mutable std::mutex lateMu_;
  std::condition_variable lateCv_;
  int lateOpen_ = 0;
  // The watch of the writes under way: whether its task runs, and a count
  // raised with every write that begins, which wakes it.
  std::mutex watchMu_;
  std::condition_variable_any watchCv_;
  bool watchRunning_ = false;
  std::uint64_t watchKicks_ = 0;
  // Under mu: the composer's error says that no Host of this user was
  // reached (reachedNoHost; not what a Host answered, nor that it was
  // slow), and when (readSeq_ then): a status read begun after it that
  // finds the Host makes it stale.
  bool compErrFromLink_ = false;
  std::uint64_t compErrAt_ = 0;
  void compLinkError(bool fromLink) {
    compErrFromLink_ = fromLink;
    compErrAt_ = readSeq_.load(std::memory_order_relaxed);
  }
  // Under mu: the composer's requests are numbered as they begin, and its
  // error line shows the outcome of the latest one that has ended. An
  // answer that comes after a later request ended (a slow change of the
  // set after a refused folder choice) neither wipes nor replaces that
  // request's error.
  std::uint64_t compAsked_ = 0;
  std::uint64_t compErrBy_ = 0;
  std::uint64_t compAsk() { return ++compAsked_; }
  bool compErrFor(std::uint64_t n) {
    if (n < compErrBy_) return false;
    compErrBy_ = n;
    return true;
  }
};

// The Home's model: desktop.json loaded (a blank key becomes the built-in
// default end-to-end key, in memory only) and the stored account key handed
// to the relay client.
std::shared_ptr<vyrHomeState> newVYRHomeState(std::function<void()> invalidate, homeDeps deps = {});

}  // namespace viewerapp
