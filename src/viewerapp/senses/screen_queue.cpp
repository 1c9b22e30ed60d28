// The screen's worker: the frame-channel messages the link's read task
// hands in wait in a queue bounded by their bytes, and one task of the
// screen's own handles them in order, so that pings and control messages
// are never read behind a picture being decoded.
#include <algorithm>
#include <utility>

#include "base/stdlog.hpp"
#include "openh264/frame_msg.hpp"
#include "viewerapp/senses/screen.hpp"

namespace viewerapp {

namespace {

// What a message costs the queue besides its bytes, so that a flood of
// tiny ones is bounded as well.
constexpr std::size_t kQueuedOverhead = 512;

// Reads the frame's type and what the queue's rules need of it; false for
// a message the screen ignores (empty, short, of an unknown type).
bool describeFrame(base::ByteView payload, openh264::FrameType& type, bool& key, int& x, int& y,
                   base::ByteView& jpeg) {
  auto msg = openh264::parseFrame(payload);
  if (!msg) return false;
  type = openh264::FrameType(payload[0]);
  key = false;
  if (const auto* t = std::get_if<openh264::TileMsg>(&*msg)) {
    x = t->x;
    y = t->y;
    jpeg = t->jpeg;
  } else if (const auto* v = std::get_if<openh264::VideoFrameMsg>(&*msg)) {
    key = v->key;
  }
  return true;
}

}  // namespace

screen::~screen() { stopWorker(); }

void screen::setOnChange(std::function<void(bool settled)> fn) {
  std::lock_guard lk(qMu_);
  onChange_ = std::move(fn);
}

void screen::setQueueBytes(std::size_t bytes) {
  std::lock_guard lk(qMu_);
  queueLimit_ = bytes;
}

screenDrops screen::drops() const {
  std::lock_guard lk(qMu_);
  return drops_;
}

bool screen::settled() const {
  std::lock_guard lk(qMu_);
  return queue_.empty() && !handling_;
}

bool screen::waitSettled(std::chrono::milliseconds limit) const {
  std::unique_lock lk(qMu_);
  return qCv_.wait_for(lk, limit, [&] { return queue_.empty() && !handling_; });
}

void screen::post(base::ByteView payload) { post(base::Bytes(payload.begin(), payload.end()), 0, payload.size()); }

void screen::post(base::Bytes buffer, std::size_t at, std::size_t size) {
  if (at > buffer.size() || size > buffer.size() - at) return;
  queued q;
  base::ByteView jpeg;
  int x = 0, y = 0;
  if (!describeFrame(base::ByteView(buffer.data() + at, size), q.type, q.key, x, y, jpeg)) return;
  if (q.type == openh264::FrameType::tileFrame) {
    // Where the tile lands, from its header (no pixel is decoded here): a
    // tile the screen would take whole may stand for older ones it covers.
    // A tile that is no JPEG is still queued; the worker drops it.
    if (auto size = openh264::readTileSize(jpeg);
        size && size->width > 0 && size->height > 0 && size->width <= tileLimits_.maxSide &&
        size->height <= tileLimits_.maxSide &&
        std::int64_t(size->width) * std::int64_t(size->height) <=
            std::max(tileLimits_.maxPixels, tileLimits_.maxScreenPixels)) {
      q.covers = true;
      q.x0 = x;
      q.y0 = y;
      q.x1 = x + size->width;
      q.y1 = y + size->height;
    }
  }
  q.cost = buffer.capacity() + kQueuedOverhead;
  q.buffer = std::move(buffer);
  q.at = at;
  q.size = size;
  enqueue(std::move(q));
}

void screen::enqueue(queued q) {
  using openh264::FrameType;
  bool start = false;
  std::deque<queued> gone;  // freed after the lock
  {
    std::lock_guard lk(qMu_);
    if (stopped_) return;
    auto drop = [&](auto pred, std::uint64_t& count) {
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (pred(*it)) {
          queueBytes_ -= it->cost;
          ++count;
          gone.push_back(std::move(*it));
          it = queue_.erase(it);
        } else {
          ++it;
        }
      }
    };
    auto full = [&] { return !queue_.empty() && queueBytes_ + q.cost > queueLimit_; };
    switch (q.type) {
      case FrameType::tileFrame:
        // Behind: the tiles this one covers would only be drawn over.
        if (q.covers)
          drop(
              [&](const queued& o) {
                return o.type == FrameType::tileFrame && o.covers && o.x0 >= q.x0 && o.y0 >= q.y0 && o.x1 <= q.x1 &&
                       o.y1 <= q.y1;
              },
              drops_.coveredTiles);
        if (full()) {
          if (drops_.fullTiles++ % 256 == 0)
            base::stdlogf("screen: dropped a tile: {} bytes of the host's picture wait to be decoded already",
                          queueBytes_);
          return;
        }
        break;
      case FrameType::videoFrame:
        if (q.key) {
          // A key unit starts the stream again: the units before it that
          // still wait need not be decoded.
          drop([](const queued& o) { return o.type == FrameType::videoFrame; }, drops_.videoUnits);
          waitKey_ = false;
        } else if (waitKey_) {
          ++drops_.videoUnits;
          return;
        }
        if (full()) {
          // Any later unit needs this one: video waits for its next key unit.
          waitKey_ = true;
          ++drops_.videoUnits;
          return;
        }
        break;
      case FrameType::resizeFrame:
      case FrameType::videoConfigFrame:
        // Small and about the whole picture: taken while the queue holds no
        // more than twice its bound, a newer one in place of one of the
        // same type that waits last.
        if (!queue_.empty() && queue_.back().type == q.type) {
          queueBytes_ -= queue_.back().cost;
          gone.push_back(std::move(queue_.back()));
          queue_.pop_back();
        }
        if (!queue_.empty() && queueBytes_ + q.cost > 2 * queueLimit_) {
          if (q.type == FrameType::videoConfigFrame) {
            // The units after it need it: they wait for the next key unit,
            // which comes after the next configuration.
            waitKey_ = true;
            ++drops_.videoUnits;
          }
          return;
        }
        break;
    }
    queueBytes_ += q.cost;
    queue_.push_back(std::move(q));
    if (!workerUp_) start = workerUp_ = true;
  }
  qCv_.notify_all();
  if (!start) return;
  std::lock_guard w(workerMu_);
  try {
    // The one before (ended when the program's end asked it to) is joined
    // by the assignment.
    worker_ = base::TaskThread("screen decode", [this](std::stop_token stop) { work(stop); });
  } catch (const std::system_error& e) {
    // No task can be made: the messages wait for the next post to try again.
    base::stdlogf("screen: no worker ({})", e.what());
    std::lock_guard lk(qMu_);
    workerUp_ = false;
  }
}

void screen::work(std::stop_token stop) {
  std::unique_lock lk(qMu_);
  for (;;) {
    qCv_.wait(lk, stop, [&] { return !queue_.empty(); });
    if (stop.stop_requested()) {
      workerUp_ = false;
      qCv_.notify_all();
      return;
    }
    queued q = std::move(queue_.front());
    queue_.pop_front();
    queueBytes_ -= q.cost;
    handling_ = true;
    lk.unlock();
    const std::uint64_t before = shownState();
    {
      std::lock_guard apply(applyMu_);
      applyFrame(q.view());
    }
    q = {};  // the message's bytes go before the next one is taken
    const bool changed = shownState() != before;
    lk.lock();
    handling_ = false;
    const bool settledNow = queue_.empty();
    auto notify = changed ? onChange_ : std::function<void(bool)>();
    if (settledNow) qCv_.notify_all();
    if (notify) {
      lk.unlock();
      notify(settledNow);
      lk.lock();
    }
  }
}

void screen::dropWork() {
  // The decode under way ends on the count; the units that follow would
  // need those dropped.
  ++epoch_;
  std::deque<queued> gone;
  std::lock_guard lk(qMu_);
  gone.swap(queue_);
  queueBytes_ = 0;
  waitKey_ = true;
  if (!handling_) qCv_.notify_all();
}

void screen::stopWorker() {
  std::deque<queued> gone;
  {
    std::lock_guard lk(qMu_);
    stopped_ = true;
    gone.swap(queue_);
    queueBytes_ = 0;
  }
  // A decode under way ends at once.
  ++epoch_;
  std::lock_guard w(workerMu_);
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
  std::lock_guard lk(qMu_);
  workerUp_ = false;
  qCv_.notify_all();
}

}  // namespace viewerapp
