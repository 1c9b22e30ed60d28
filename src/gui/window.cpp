/*
 * Runs a window's event loop on its own thread and passes work between that thread and the
 * platform thread. nextEvent() drains the shared message queue, feeds input to the router and
 * hands out a FrameEvent when one is due; frame() then lays out the view, renders it into a buffer
 * and parks that as pending for sdlPresent. The queue, invalid flag and deadline are guarded by
 * mu, the parked and spare buffers by pmu. Platform work is posted, or made with platform::call
 * where an answer is needed.
 */
#include "gui/window.hpp"

#include <chrono>
#include <thread>

#include "gui/headless.hpp"
#include "gui/window_shared.hpp"

namespace gui {

using namespace std::chrono;

// --- Invalidator

void Invalidator::invalidate() {
  s_->invalidate();
}
void Invalidator::invalidateAt(Time t) {
  s_->invalidateAt(t);
}

// --- Window

namespace {
thread_local const Window* tlsWindow = nullptr;  // the window whose loop runs on this thread
}

std::expected<std::shared_ptr<Window>, base::Error> Window::open(const WindowOptions& o) {
  auto s = std::make_shared<detail::WindowShared>();
  // Starts out as an error, so a call that the platform loop does not run still leaves a reason to
  // return.
  std::expected<uint32_t, base::Error> id = base::fail("gui: the platform loop is not running");
  if (!platform::call([&] { id = detail::sdlOpen(s, o); })) return std::unexpected(id.error());
  if (!id) return std::unexpected(id.error());
  s->id = *id;
  std::shared_ptr<Window> w(new Window(*id, s));
  detail::WindowInfo info;
  platform::call([&] { info = detail::sdlInfo(*id); });
  w->size_ = info.size;
  w->metric_ = Metric{info.scale, info.scale};
  // A rate of 0 or less counts as 1, which keeps the division defined; 60 Hz gives 16,666,666 ns
  // between frames.
  w->interval_ = nanoseconds(1'000'000'000LL / std::max(info.rate, 1));
  w->invalidate();
  return w;
}

Window::Window(uint32_t id, std::shared_ptr<detail::WindowShared> s) : id_(id), s_(std::move(s)) {}

Window::~Window() {
  uint32_t id = id_;
  // The id is captured by value because the task can run after this object is gone.
  platform::post([id] { detail::sdlDestroy(id); });
  // Whoever still waits on run() is told no.
  std::deque<detail::WindowMsg> left;
  {
    // Closing and emptying the queue under one lock leaves no gap: a push() that comes later sees
    // closed and refuses its request itself.
    std::lock_guard l(s_->mu);
    s_->closed = true;
    left.swap(s_->msgs);
  }
  for (auto& m : left)
    if (auto* r = std::get_if<std::shared_ptr<detail::RunRequest>>(&m)) (*r)->done.set_value(false);
  if (tlsWindow == this) tlsWindow = nullptr;
}

bool Window::closed() const {
  std::lock_guard l(s_->mu);
  return s_->closed;
}

uint64_t Window::framesPresented() const {
  return s_->presented.load();
}

void Window::invalidate() {
  s_->invalidate();
}
void Window::invalidateAt(Time t) {
  s_->invalidateAt(t);
}
std::shared_ptr<Invalidator> Window::invalidator() const {
  // Shares s_, not the window, so the invalidator can outlive it.
  return std::make_shared<Invalidator>(s_);
}

void Window::option(const WindowOptions& o) {
  uint32_t id = id_;
  platform::post([id, o] { detail::sdlOption(id, o); });
}

void Window::askBeforeClose(bool on) { s_->askOnClose.store(on); }

void Window::perform(Action a) {
  uint32_t id = id_;
  platform::post([id, a] { detail::sdlAction(id, a); });
}

std::optional<Rect> Window::outerFrame() {
  // Stays empty when the platform loop does not run the call.
  std::optional<Rect> r;
  uint32_t id = id_;
  platform::call([&] { r = detail::sdlOuterFrame(id); });
  return r;
}

bool Window::moveOuter(Rect r) {
  bool ok = false;
  uint32_t id = id_;
  platform::call([&] { ok = detail::sdlMoveOuter(id, r); });
  return ok;
}

void Window::setAlwaysOnTop(bool on) {
  uint32_t id = id_;
  platform::post([id, on] { detail::sdlAlwaysOnTop(id, on); });
}

void Window::onPresented(std::function<void(const PresentInfo&)> fn) {
  std::lock_guard l(s_->pmu);
  s_->onPresented = std::move(fn);
}

bool Window::run(std::function<void()> fn) {
  // Queuing from the window's own thread would wait for a request that only this thread can take
  // from the queue.
  if (tlsWindow == this) {
    fn();
    return true;
  }
  auto req = std::make_shared<detail::RunRequest>();
  req->fn = std::move(fn);
  auto done = req->done.get_future();
  s_->push(req);
  // Blocks until nextEvent() has run fn, or until push(), a Destroyed message or the destructor
  // answers false.
  return done.get();
}

Event Window::nextEvent() {
  tlsWindow = this;
  // Later calls repeat the event without the error text, which went out with the first one.
  if (destroyed_) return DestroyEvent{};
  std::unique_lock l(s_->mu);
  bool presentOutstanding = false;
  while (true) {
    // Messages first, in order.
    while (!s_->msgs.empty()) {
      detail::WindowMsg m = std::move(s_->msgs.front());
      s_->msgs.pop_front();
      if (auto* p = std::get_if<PointerEvent>(&m)) {
        router_.queuePointer(*p);
        s_->invalid = true;
      } else if (auto* w = std::get_if<detail::Wheel>(&m)) {
        PointerEvent e = w->e;
        // Turns notches into pixels: if the step comes to 50 px, 2 notches scroll by 100.
        float step = metric_.dpf(kWheelStepDp);
        e.scroll = {e.scroll.x * step, e.scroll.y * step};
        router_.queuePointer(e);
        s_->invalid = true;
      } else if (auto* k = std::get_if<KeyEvent>(&m)) {
        router_.queueKey(*k);
        s_->invalid = true;
      } else if (auto* t = std::get_if<TextEvent>(&m)) {
        router_.queueText(std::move(*t));
        s_->invalid = true;
      } else if (auto* c = std::get_if<detail::ClipText>(&m)) {
        router_.queueClipboard(std::move(c->text));
        s_->invalid = true;
      } else if (auto* cfg = std::get_if<ConfigEvent>(&m)) {
        // Only noted here, because the config event is returned first; a later call hands out the
        // frame.
        if (cfg->sizePx != size_) sizeChanged_ = true;
        size_ = cfg->sizePx;
        mode_ = cfg->mode;
        if (!cfg->focused) {
          // Losing focus breaks a held press.
          if (router_.grabbing()) {
            PointerEvent e;
            e.kind = PointerKind::Cancel;
            router_.queuePointer(e);
          }
        }
        // The area with the keyboard hears that the window lost it (and got
        // it back): what it holds down for someone else is let go.
        router_.queueWindowFocus(cfg->focused);
        s_->invalid = true;
        return *cfg;
      } else if (auto* d = std::get_if<DropEvent>(&m)) {
        return std::move(*d);
      } else if (auto* x = std::get_if<detail::Destroyed>(&m)) {
        destroyed_ = true;
        // Refuse whatever still waits.
        for (auto& rest : s_->msgs)
          if (auto* r = std::get_if<std::shared_ptr<detail::RunRequest>>(&rest)) (*r)->done.set_value(false);
        s_->msgs.clear();
        return DestroyEvent{x->error};
      } else if (std::get_if<detail::CloseAsked>(&m)) {
        return CloseRequestEvent{};
      } else if (std::get_if<detail::Presented>(&m)) {
        // Counted by the platform thread; it only unblocks the next frame.
      } else if (auto* r = std::get_if<std::shared_ptr<detail::RunRequest>>(&m)) {
        auto req = *r;
        // fn runs without the lock, since it may invalidate this window and mu is not recursive.
        // Messages that arrive meanwhile are picked up by the inner loop.
        l.unlock();
        req->fn();
        req->done.set_value(true);
        l.lock();
      }
    }
    // The previous frame must be on screen before the next is made.
    {
      // pmu is taken while mu is held; code that took them in the opposite order could deadlock.
      std::lock_guard pl(s_->pmu);
      presentOutstanding = s_->pending != nullptr || s_->inFlight;
    }
    Time now = system_clock::now();
    bool due = s_->invalid || sizeChanged_ || router_.hasQueued() || (s_->deadline && now >= *s_->deadline);
    auto next = lastFrame_ + duration_cast<system_clock::duration>(interval_);
    if (due && !presentOutstanding && now >= next) {
      s_->invalid = false;
      // A deadline still in the future survives a frame made for another reason.
      if (s_->deadline && now >= *s_->deadline) s_->deadline.reset();
      sizeChanged_ = false;
      lastFrame_ = now;
      return FrameEvent{now, metric_, size_};
    }
    // Wait for a message, an invalidation, the deadline or the frame slot.
    Time wake = now + seconds(1);
    // A due frame that is too early waits for its slot: last frame at 100 ms, interval 16 ms, now
    // 105 ms, so it wakes at 116 ms.
    if (due && !presentOutstanding) wake = next;
    else if (presentOutstanding) wake = now + milliseconds(100);  // the Presented message wakes it sooner
    // A deadline before the slot moves up to it: 110 ms becomes 116 ms in the same example.
    if (s_->deadline) wake = std::min(wake, std::max(*s_->deadline, next));
    // Releases mu while waiting. Each wake-up only restarts the checks, so a spurious one does no
    // harm.
    s_->cv.wait_until(l, wake);
  }
}

base::Status Window::frame(const FrameEvent& e, Ops& ops, function_ref<void(Context&)> view, Color bg) {
  auto t0 = steady_clock::now();
  ops.reset();
  state_.clear();
  state_.input = &router_;
  ++state_.serial;
  router_.beginFrame(state_);
  base::Status st;
  try {
    Context ctx(ops, Constraints::exact(e.sizePx), e.metric, e.now, &state_);
    view(ctx);
  } catch (const std::exception& ex) {
    // Drops what the view recorded before it threw, so no half-built frame is drawn.
    ops.reset();
    st = base::fail(std::string("gui: frame failed: ") + ex.what());
  }
  // Runs after a failed view too, then with the emptied list, so each beginFrame() gets its
  // endFrame().
  router_.endFrame(ops, state_);
  if (state_.redraw) s_->invalidate();
  if (state_.redrawAt) s_->invalidateAt(*state_.redrawAt);

  // Render into a buffer of our own: the spare one back from the platform
  // thread when it fits.
  std::shared_ptr<Pixels> buf;
  {
    std::lock_guard pl(s_->pmu);
    // Moving it out leaves spare null, so the buffer is not handed out twice.
    buf = std::move(s_->spare);
  }
  try {
    // After a resize the spare no longer fits and is replaced; fresh tells the damage tracker so.
    const bool fresh = !buf || buf->size() != e.sizePx;
    if (fresh) buf = Pixels::make(e.sizePx, PixelFormat::ARGB32);
    damage_.render(*buf, fresh, ops, bg);
  } catch (const std::exception& ex) {
    // The window cannot be drawn at all (no memory for its pixels): it is
    // destroyed with the reason, for the application to report.
    std::string why = std::string("gui: cannot draw the window: ") + ex.what();
    uint32_t id = id_;
    platform::post([id, why] { detail::sdlDestroy(id, why); });
    return base::fail(why);
  }
  PresentInfo info;
  info.frame = state_.serial;
  info.input = router_.lastInputTime();
  info.renderTime = duration_cast<nanoseconds>(steady_clock::now() - t0);
  {
    std::lock_guard pl(s_->pmu);
    // Pixels and info change under one lock, so they stay a matching pair, and both are in place
    // before sdlPresent is posted.
    s_->pending = std::move(buf);
    s_->pendingInfo = info;
  }
  uint32_t id = id_;
  platform::post([id] { detail::sdlPresent(id); });
  afterFrame();
  return st;
}

void Window::afterFrame() {
  uint32_t id = id_;
  // What the frame asked of the platform.
  if (router_.cursor() != cursor_) {
    cursor_ = router_.cursor();
    Cursor c = cursor_;
    platform::post([id, c] { detail::sdlCursor(id, c); });
  }
  if (router_.textInput() != textInput_) {
    textInput_ = router_.textInput();
    auto t = textInput_;
    platform::post([id, t] { detail::sdlTextInput(id, t); });
  }
  for (auto& w : router_.takeClipboardWrites()) platform::clipboardWrite(std::move(w.text), std::move(w.mime));
  if (router_.takeClipboardRead()) platform::post([id] { detail::sdlClipboardRead(id); });
  for (Action a : router_.takeActions()) perform(a);
  auto snap = std::make_shared<detail::HitSnapshot>();
  snap->move = router_.moveRegions();
  snap->size = size_;
  snap->resizable = mode_ == WindowMode::Windowed;
  // Swaps in a whole new snapshot; a reader still holding the old one keeps it alive.
  s_->hit.store(std::move(snap));
}

namespace test {
void loseSurface(Window& w, std::string why) {
  uint32_t id = w.id();
  platform::post([id, why = std::move(why)]() mutable { detail::sdlLoseSurface(id, std::move(why)); });
  // Asks for a frame, so that a present is attempted and the loss shows.
  w.invalidate();
}
}  // namespace test

}  // namespace gui
