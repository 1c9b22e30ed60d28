#include "clipboard/x11_engine.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "clipboard/x11_engine_parts.hpp"
#include "clipboard/x11_errors.h"
#include "xguard/xguard.hpp"

namespace clipboard {

base::Result<std::unique_ptr<x11Engine>> x11Engine::open(const X11Options& opts) {
  std::unique_ptr<x11Engine> e(new x11Engine(opts));
  const char* name = opts.display.empty() ? nullptr : opts.display.c_str();
  // Errors on this connection are kept to it (vyr_x11_contain_errors); the
  // process's handler covers the moments before that and every other one.
  xguard::install();
  e->dpy_ = XOpenDisplay(name);
  if (!e->dpy_) {
    const char* shown = name ? name : std::getenv("DISPLAY");
    return base::fail(base::Code::NotFound,
                      fmt::format("clipboard: cannot open X11 display \"{}\"", shown ? shown : ""));
  }
  vyr_x11_contain_errors(e->dpy_, &e->dead_);
  // Losing this connection (its client killed, say with xkill) ends the
  // clipboard alone, never the program.
  xguard::mayLose(e->dpy_);
  Display* d = e->dpy_;
  e->win_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, e->win_, PropertyChangeMask);
  const char* names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "UTF8_STRING", "STRING", "TEXT",
                         "text/plain;charset=utf-8", "text/plain", "image/png", "ATOM", "INTEGER", "VYR_SELECTION",
                         "VYR_TIMESTAMP"};
  Atom got[std::size(names)];
  XInternAtoms(d, const_cast<char**>(names), int(std::size(names)), False, got);
  e->a_ = {got[0], got[1], got[2],  got[3],  got[4],  got[5],  got[6], got[7],
           got[8], got[9], got[10], got[11], got[12], got[13], got[14]};
  int evBase = 0, errBase = 0, major = 5, minor = 0;
  if (XFixesQueryExtension(d, &evBase, &errBase) && XFixesQueryVersion(d, &major, &minor)) {
    e->xfixesEvent_ = evBase + XFixesSelectionNotify;
    XFixesSelectSelectionInput(d, e->win_, e->a_.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  XFlush(d);
  e->wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (e->wakeFd_ < 0) return std::unexpected(base::errnoError("clipboard: eventfd", errno));
  // One of the program's tasks: the end of the program stops it as its
  // owner does.
  e->thread_ = base::TaskThread("clipboard engine", [raw = e.get()](std::stop_token stop) {
    std::stop_callback wake(stop, [raw] { raw->stop(); });
    raw->run();
  });
  return e;
}

x11Engine::x11Engine(X11Options opts) : opts_(std::move(opts)) {}

x11Engine::~x11Engine() {
  if (thread_.joinable()) {
    stop();
    thread_.join();
  }
  // A connection that broke was closed by the engine's thread. Forgotten
  // before it is closed: a connection opened meanwhile may get its address.
  if (dpy_) {
    if (win_ != None) XDestroyWindow(dpy_, win_);
    vyr_x11_forget(dpy_);
    xguard::forget(dpy_);
    XCloseDisplay(dpy_);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void x11Engine::stop() {
  stopping_ = true;
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void x11Engine::post(std::function<void()> fn) {
  {
    std::unique_lock lk(mu_);
    if (finished_) {
      // The engine's thread is gone: the work runs here and, finding the
      // engine stopped, answers its caller with an error.
      lk.unlock();
      std::lock_guard late(lateMu_);
      fn();
      return;
    }
    queue_.push_back(std::move(fn));
  }
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

base::Result<std::optional<Conversion>> x11Engine::convert(Atom target) {
  auto op = std::make_shared<ReadOp>();
  op->target = target;
  auto done = op->done.get_future();
  post([this, op] {
    reads_.push_back(op);
    startNextRead();
  });
  // The engine answers every read: with the data, a refusal, a time-out,
  // or an error once it stops.
  return done.get();
}

base::Result<std::uint64_t> x11Engine::own(Kind kind, base::Bytes data) {
  auto result = std::make_shared<std::promise<base::Result<std::uint64_t>>>();
  auto done = result->get_future();
  post([this, kind, result, data = std::move(data)]() mutable {
    if (dead()) {
      result->set_value(base::fail(base::Code::Closed, "clipboard: X11 connection closed"));
      return;
    }
    result->set_value(takeOwnership(kind, std::move(data)));
  });
  return done.get();
}

void x11Engine::run() {
  const int xfd = ConnectionNumber(dpy_);
  while (!stopping_ && !dead_) {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lk(mu_);
      work.swap(queue_);
    }
    for (auto& fn : work) fn();
    while (!dead_ && XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      handle(ev);
    }
    if (dead_) break;
    checkDeadlines();
    // Work done above may have read events into Xlib's queue; poll only
    // once it is empty and everything is flushed.
    if (XPending(dpy_) > 0) continue;
    {
      std::lock_guard lk(mu_);
      if (!queue_.empty()) continue;
    }
    int timeout = 1000;
    if (auto next = nextDeadline()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
      timeout = int(std::clamp<long long>(ms + 1, 0, 1000));
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t n;
      (void)!::read(wakeFd_, &n, sizeof n);
    }
  }
  stopping_ = true;
  failAll(base::Error(base::Code::Closed, dead_ ? "clipboard: X11 connection lost" : "clipboard: closed"));
  if (dead_) {
    // Xlib leaves a broken connection locked by the thread that found it
    // broken, so only this thread can close it; nothing uses it from here
    // on (work posted now finds the engine stopped).
    vyr_x11_forget(dpy_);
    xguard::forget(dpy_);
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    lost_ = true;
    ownItem_ = 0;
  }
  // Work posted while stopping still answers its caller.
  while (true) {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lk(mu_);
      if (queue_.empty()) {
        finished_ = true;
        break;
      }
      work.swap(queue_);
    }
    std::lock_guard late(lateMu_);
    for (auto& fn : work) fn();
  }
}

void x11Engine::handle(XEvent& ev) {
  switch (ev.type) {
    case SelectionNotify:
      onSelectionNotify(ev.xselection);
      return;
    case SelectionRequest:
      onSelectionRequest(ev.xselectionrequest);
      return;
    case SelectionClear:
      onSelectionClear(ev.xselectionclear);
      return;
    case PropertyNotify:
      if (ev.xproperty.state == PropertyNewValue)
        onReadProperty(ev.xproperty);
      else
        onTransferProperty(ev.xproperty);
      return;
    default:
      if (xfixesEvent_ >= 0 && ev.type == xfixesEvent_) seq_.fetch_add(1);
      return;
  }
}

void x11Engine::checkDeadlines() {
  auto now = Clock::now();
  if (readActive_ && !reads_.empty() && reads_.front()->deadline <= now)
    finishRead(base::fail(base::Code::Timeout, "clipboard: the selection owner did not answer in time"));
  for (std::size_t i = transfers_.size(); i-- > 0;)
    if (transfers_[i]->deadline <= now) endTransfer(i);
}

std::optional<x11Engine::Clock::time_point> x11Engine::nextDeadline() const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (readActive_ && !reads_.empty()) consider(reads_.front()->deadline);
  for (const auto& t : transfers_) consider(t->deadline);
  return next;
}

void x11Engine::failAll(const base::Error& err) {
  while (!reads_.empty()) {
    reads_.front()->done.set_value(std::unexpected(err));
    reads_.pop_front();
  }
  readActive_ = false;
  transfers_.clear();
  owned_.reset();
}

}  // namespace clipboard
