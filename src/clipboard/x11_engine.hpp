#pragma once
// The X11 side of the clipboard: one display connection with a hidden
// window, driven by one thread. It reads the CLIPBOARD selection (any
// target, with INCR for large transfers), owns it and answers requests
// (again with INCR), and counts ownership changes through XFixes. Every
// member is used only on the engine's thread; others post work to it.
#include "clipboard/xlib.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/tasks.hpp"
#include "clipboard/clipboard.hpp"

namespace clipboard {

struct X11Options {
  std::string display;  // empty: $DISPLAY
  Limits limits;
  // Transfers larger than this go in INCR steps of this size.
  std::size_t incrChunk = std::size_t(256) << 10;
  // How long a step of a transfer may take (the owner's answer, one INCR
  // chunk) before the transfer is given up.
  std::chrono::milliseconds stepTimeout{3000};
};

// The result of converting the selection to one target.
struct Conversion {
  Atom type = None;
  int format = 8;
  base::Bytes data;  // format 32 data as an array of native longs, as Xlib gives it
};

class x11Engine {
 public:
  static base::Result<std::unique_ptr<x11Engine>> open(const X11Options& opts);
  ~x11Engine();
  x11Engine(const x11Engine&) = delete;
  x11Engine& operator=(const x11Engine&) = delete;

  struct Atoms {
    Atom clipboard, targets, timestamp, multiple, incr, utf8, string, text, textPlainUtf8, textPlain, png, atom,
        integer, selProp, stampProp;
  };
  const Atoms& atoms() const { return a_; }
  const X11Options& options() const { return opts_; }

  // Converts the selection to `target` and waits for the result: nullopt
  // when there is no owner or it refused the target.
  base::Result<std::optional<Conversion>> convert(Atom target);

  enum class Kind { text, image };
  // Takes the selection with these bytes (UTF-8 text or PNG); the number of
  // the item, as ownItem gives it while the selection stays ours.
  base::Result<std::uint64_t> own(Kind kind, base::Bytes data);
  // The number of the item last owned while the selection is still ours;
  // 0 once another client took it (any thread).
  std::uint64_t ownItem() const { return ownItem_.load(); }

  std::uint64_t seq() const { return seq_.load(); }
  bool hasSeq() const { return xfixesEvent_ >= 0; }
  bool dead() const { return dead_ != 0 || stopping_.load(); }
  // The connection to the X server broke (its client was killed, or the
  // server went away): the engine has stopped for good. Any thread.
  bool lost() const { return lost_.load(); }

 private:
  struct ReadOp;
  struct Transfer;
  struct Owned {
    Kind kind;
    std::shared_ptr<const base::Bytes> data;
    Time since;
  };
  using Clock = std::chrono::steady_clock;

  explicit x11Engine(X11Options opts);
  void post(std::function<void()> fn);
  void run();
  // Asks the engine's thread to end (any thread).
  void stop();
  void handle(XEvent& ev);
  void checkDeadlines();
  std::optional<Clock::time_point> nextDeadline() const;
  void failAll(const base::Error& err);

  // Reading (x11_reader.cpp).
  void startRead(std::shared_ptr<ReadOp> op);
  void startNextRead();
  void onSelectionNotify(const XSelectionEvent& ev);
  void onReadProperty(const XPropertyEvent& ev);
  void finishRead(base::Result<std::optional<Conversion>> r);
  base::Result<Conversion> takeProperty(Window w, Atom prop, std::size_t room);

  // Owning (x11_owner.cpp).
  base::Result<std::uint64_t> takeOwnership(Kind kind, base::Bytes data);
  Time serverTime();
  void onSelectionRequest(const XSelectionRequestEvent& ev);
  void onSelectionClear(const XSelectionClearEvent& ev);
  void onTransferProperty(const XPropertyEvent& ev);
  bool answer(const XSelectionRequestEvent& ev, Atom property);
  void notify(const XSelectionRequestEvent& ev, Atom property);
  void endTransfer(std::size_t index);
  std::size_t chunkSize() const;

  X11Options opts_;
  Display* dpy_ = nullptr;
  Window win_ = None;
  Atoms a_{};
  int xfixesEvent_ = -1;
  volatile int dead_ = 0;
  int wakeFd_ = -1;
  std::atomic<std::uint64_t> seq_{1};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> lost_{false};
  std::atomic<std::uint64_t> ownItem_{0};
  std::uint64_t itemsOwned_ = 0;  // engine thread
  base::TaskThread thread_;

  std::mutex mu_;  // guards queue_ and finished_
  std::deque<std::function<void()>> queue_;
  bool finished_ = false;  // the thread has ended; posted work runs in place
  std::mutex lateMu_;      // serialises work run in place

  // Engine-thread state.
  std::deque<std::shared_ptr<ReadOp>> reads_;  // front is active once started
  bool readActive_ = false;
  std::optional<Owned> owned_;
  std::vector<std::unique_ptr<Transfer>> transfers_;
};

}  // namespace clipboard
