#include "rudp/conn.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/span_text.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "rudp/engine.hpp"

namespace rudp {

namespace {

base::Error closedErr() { return base::Error(base::Code::Closed, "rudp: connection closed"); }

}  // namespace

// The shared state of one connection: the hand-over queues between the
// callers and the pump, the ready queue between the pump and the reader,
// and the engine, which only the pump touches.
struct Conn::Core final : Engine::Sink {
  Core(SendFunc send, base::Duration tick, base::Duration idleKill, base::Duration keepalive, Options o)
      : sendFn(std::move(send)),
        tick(tick),
        idleKill(idleKill),
        keepalive(keepalive),
        clock(o.clock ? o.clock : &base::systemClock()),
        log(std::move(o.log)),
        sendBatch(std::move(o.sendBatch)),
        engine(*this, o.firstSeq) {
    if (!log) log = [](std::string_view line) { dbg::Quiet("{}", line); };
  }

  // Engine::Sink, called on the pump. A step's datagrams are collected and
  // leave together at its end (sendOut), in the order they were made.
  void send(base::ByteView packet) override {
    outEnds.push_back(outArena.size() + packet.size());
    outArena.insert(outArena.end(), packet.begin(), packet.end());
  }
  void sendOut() {
    if (outEnds.empty()) return;
    if (sendBatch) {
      outViews.clear();
      std::size_t from = 0;
      for (auto end : outEnds) {
        outViews.emplace_back(outArena.data() + from, end - from);
        from = end;
      }
      sendBatch(outViews);
    } else {
      std::size_t from = 0;
      for (auto end : outEnds) {
        (void)sendFn(base::ByteView(outArena.data() + from, end - from));
        from = end;
      }
    }
    outEnds.clear();
    outArena.clear();
    if (outArena.capacity() > kOutKeep) base::Bytes().swap(outArena);
  }
  std::int64_t readyBytes() override {
    std::lock_guard lk(rmu);
    return readyTotal;
  }
  void ready(std::vector<base::Bytes>&& messages) override {
    std::lock_guard lk(rmu);
    for (auto& m : messages) {
      readyTotal += static_cast<std::int64_t>(m.size());
      readyQ.push_back(std::move(m));
    }
    readyCv.notify_all();
  }
  void acked(std::int64_t bytes) override {
    std::lock_guard lk(mu);
    bufBytes = std::max<std::int64_t>(0, bufBytes - bytes);
  }

  // Takes the next message for the pump, if any.
  bool popMessage(base::Bytes& out) {
    std::lock_guard lk(qmu);
    if (sendQ.empty()) return false;
    out = std::move(sendQ.front());
    sendQ.pop_front();
    spaceCv.notify_one();
    return true;
  }

  void pump();

  const SendFunc sendFn;
  const base::Duration tick, idleKill, keepalive;
  base::Clock* const clock;
  std::function<void(std::string_view)> log;
  const SendBatchFunc sendBatch;
  Engine engine;  // pump only
  // The datagrams of the current step (pump only): their bytes one after
  // another and where each ends.
  static constexpr std::size_t kOutKeep = 1 << 20;
  base::Bytes outArena;
  std::vector<std::size_t> outEnds;
  std::vector<base::ByteView> outViews;

  std::mutex qmu;  // inQ, sendQ, closeReq, ended
  std::condition_variable pumpCv, spaceCv;
  std::deque<base::Bytes> inQ, sendQ;
  bool closeReq = false;
  bool ended = false;

  std::mutex rmu;  // readyQ, readyTotal, readEnded, the read counts and limit
  std::condition_variable readyCv;
  std::deque<base::Bytes> readyQ;
  std::int64_t readyTotal = 0;
  bool readEnded = false;
  std::uint64_t messagesRead = 0;
  std::uint64_t limitBefore = 0;  // messages read before this are limited to limitBytes
  std::uint32_t limitBytes = kMaxMessage;

  mutable std::mutex mu;  // bufBytes
  std::int64_t bufBytes = 0;

  // What the engine last said is partly received, for readers on other
  // threads.
  mutable std::mutex amu;
  Conn::Arriving arriving;  // under amu
  void publishArrival(const Engine::Arrival& a) {
    std::lock_guard al(amu);
    arriving = Conn::Arriving{a.first, a.last};
  }

  std::atomic<base::TimePoint::rep> readDeadline{0};  // 0: none
  base::Signal closed;
};

void Conn::Core::pump() {
  pthread_setname_np(pthread_self(), "rudp-pump");
  auto now = clock->now();
  engine.start(now);
  auto next = now + tick;
  // The resend timers run at their own deadline, between ticks too, so a
  // time-out or a hole coming of age is acted on when it is due rather
  // than up to a tick later.
  auto resendAt = base::TimePoint::max();
  std::string death;
  std::unique_lock lk(qmu);
  for (;;) {
    // Wait for a datagram, a message the stream may take, Close, the tick
    // or a resend deadline.
    for (;;) {
      if (closeReq || !inQ.empty() || (!sendQ.empty() && engine.takesMessages())) break;
      now = clock->now();
      auto due = std::min(next, resendAt);
      if (now >= due) break;
      // Real time bounds the wait, so a fake clock is looked at every tick.
      pumpCv.wait_for(lk, std::min<base::Duration>(due - now, tick));
    }
    if (closeReq) break;
    std::deque<base::Bytes> in;
    in.swap(inQ);
    lk.unlock();

    bool dead = false;
    if (!in.empty()) {
      now = clock->now();
      for (auto& d : in) {
        if (engine.handlePacket(d, now) == Engine::End::Desync) {
          death = engine.overLimit() ? fmt::format("rudp: conn died reason=message of {} bytes over the read limit",
                                                   engine.overLimit())
                                     : "rudp: conn died reason=desync (impossible msgLen)";
          dead = true;
          break;
        }
      }
      publishArrival(engine.arriving());
    }
    base::Bytes m;
    while (!dead && engine.takesMessages() && popMessage(m)) engine.queueMessage(m, clock->now());
    now = clock->now();
    if (!dead && now >= next) {
      while (next <= now) next += tick;
      if (engine.tick(now, idleKill, keepalive) == Engine::End::IdleKill) {
        death = fmt::format("rudp: conn died reason=idle-kill (no inbound for {})", base::spanText(idleKill));
        dead = true;
      }
    } else if (!dead && now >= resendAt) {
      engine.timers(now);
    }
    sendOut();
    if (!dead) {
      resendAt = engine.nextResend();
      // A deadline that is already due after its timers ran (it cannot be
      // by the rules) must not spin the pump: it waits for the tick.
      if (resendAt <= now) resendAt = next;
    }
    lk.lock();
    if (dead) break;
  }
  ended = true;
  publishArrival({});
  inQ.clear();
  sendQ.clear();
  spaceCv.notify_all();
  lk.unlock();
  if (!death.empty()) log(death);
  {
    std::lock_guard rl(rmu);
    readEnded = true;
    readyCv.notify_all();
  }
  closed.fire();
}

Conn::~Conn() { Close(); }

base::Status Conn::SendMessage(base::ByteView message) {
  if (message.size() > kMaxMessage) return base::fail(base::Code::TooLarge, "rudp: message too large");
  base::Bytes copy(message.begin(), message.end());
  auto add = static_cast<std::int64_t>(message.size()) + 4;
  // Counted before the pump can see the message, so its acknowledgement
  // can never arrive before the count it takes back.
  {
    std::lock_guard lk(core_->mu);
    core_->bufBytes += add;
  }
  std::unique_lock lk(core_->qmu);
  core_->spaceCv.wait(lk, [&] { return core_->ended || core_->closeReq || core_->sendQ.size() < kSendQueue; });
  if (core_->ended || core_->closeReq) {
    lk.unlock();
    std::lock_guard bl(core_->mu);
    core_->bufBytes = std::max<std::int64_t>(0, core_->bufBytes - add);
    return base::fail(closedErr());
  }
  core_->sendQ.push_back(std::move(copy));
  core_->pumpCv.notify_one();
  return {};
}

base::Result<base::Bytes> Conn::ReadMessage() {
  auto rep = core_->readDeadline.load(std::memory_order_acquire);
  bool limited = rep != 0;
  base::TimePoint deadline{base::Duration(rep)};
  bool realTime = core_->clock == &base::systemClock();
  std::unique_lock lk(core_->rmu);
  for (;;) {
    if (!core_->readyQ.empty()) {
      base::Bytes m = std::move(core_->readyQ.front());
      core_->readyQ.pop_front();
      core_->readyTotal -= static_cast<std::int64_t>(m.size());
      if (core_->messagesRead++ < core_->limitBefore && m.size() > core_->limitBytes)
        return base::fail(base::Code::TooLarge, fmt::format("rudp: message of {} bytes exceeds the {}-byte read limit",
                                                            m.size(), core_->limitBytes));
      return m;
    }
    if (core_->readEnded) return base::fail(closedErr());
    if (limited && core_->clock->now() >= deadline) {
      return base::fail(base::Code::Timeout, "rudp: read deadline exceeded");
    }
    if (!limited) {
      core_->readyCv.wait(lk);
    } else if (realTime) {
      core_->readyCv.wait_until(lk, deadline);
    } else {
      core_->readyCv.wait_for(lk, std::chrono::milliseconds(1));
    }
  }
}

void Conn::LimitReads(std::size_t count, std::uint32_t bytes) {
  std::lock_guard lk(core_->rmu);
  core_->limitBefore = core_->messagesRead + count;
  core_->limitBytes = bytes;
  // The pump counts every message received, those waiting to be read too:
  // the limit covers the same messages there.
  core_->engine.limitMessages(core_->limitBefore, bytes);
}

base::Status Conn::SetReadDeadline(base::TimePoint t) {
  base::TimePoint::rep rep = t.time_since_epoch().count();
  if (t == base::TimePoint::max()) rep = 0;
  core_->readDeadline.store(rep, std::memory_order_release);
  return {};
}

Conn::Arriving Conn::arriving() const {
  std::lock_guard lk(core_->amu);
  return core_->arriving;
}

std::uint64_t Conn::Buffered() const {
  std::lock_guard lk(core_->mu);
  return core_->bufBytes > 0 ? static_cast<std::uint64_t>(core_->bufBytes) : 0;
}

base::Status Conn::Close() {
  std::lock_guard lk(core_->qmu);
  if (!core_->closeReq) {
    core_->closeReq = true;
    core_->pumpCv.notify_all();
    core_->spaceCv.notify_all();
  }
  return {};
}

bool Conn::Closed() const { return core_->closed.fired(); }

base::Signal Conn::Done() const { return core_->closed; }

void Conn::Deliver(base::ByteView datagram) { DeliverMany(std::span(&datagram, 1)); }

void Conn::DeliverMany(std::span<const base::ByteView> datagrams) {
  if (datagrams.empty()) return;
  // Copied before the lock, so the pump is not held up by the copying.
  std::vector<base::Bytes> copies;
  copies.reserve(datagrams.size());
  for (auto d : datagrams) copies.emplace_back(d.begin(), d.end());
  std::lock_guard lk(core_->qmu);
  if (core_->ended || core_->closeReq) return;
  for (auto& c : copies) {
    if (core_->inQ.size() >= kInQueue) break;
    core_->inQ.push_back(std::move(c));
  }
  core_->pumpCv.notify_one();
}

Stats Conn::stats() const {
  const auto& c = core_->engine.counters();
  return Stats{c.dataSent.load(std::memory_order_relaxed), c.retransmits.load(std::memory_order_relaxed),
               c.acksSent.load(std::memory_order_relaxed), c.pingsSent.load(std::memory_order_relaxed)};
}

ConnPtr New(SendFunc send, base::Duration tick, base::Duration idleKill, base::Duration keepalive, Options options) {
  auto core = std::make_shared<Conn::Core>(std::move(send), tick, idleKill, keepalive, std::move(options));
  // The pump holds the shared state, not the handle, so dropping the last
  // handle closes the connection and the pump then ends by itself; the end
  // of the program closes it as Close does.
  base::spawn("reliable UDP pump", [core](std::stop_token end) {
    std::stop_callback onEnd(end, [&core] {
      std::lock_guard lk(core->qmu);
      core->closeReq = true;
      core->pumpCv.notify_all();
      core->spaceCv.notify_all();
    });
    core->pump();
  });
  return std::make_shared<Conn>(std::move(core));
}

}  // namespace rudp
