#include "rudp/engine.hpp"

#include <algorithm>
#include <optional>

namespace rudp {

namespace {

// Drops the consumed front of a stream buffer once it is a large share of
// it, and releases an emptied buffer that grew past kStreamKeep.
void compact(base::Bytes& buf, std::size_t& off) {
  if (off == buf.size()) {
    buf.clear();
    off = 0;
    if (buf.capacity() > kStreamKeep) base::Bytes().swap(buf);
    return;
  }
  if (off >= kStreamKeep && off * 2 >= buf.size()) {
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(off));
    off = 0;
  }
}

}  // namespace

Engine::Engine(Sink& sink, std::uint32_t firstSeq)
    : sink_(sink), nextSeq_(firstSeq), lastAckNext_(firstSeq), rcvNext_(firstSeq) {}

void Engine::start(base::TimePoint now) {
  lastRecv_ = now;
  lastPing_ = now;
}

void Engine::transmit(base::ByteView packet) { sink_.send(packet); }

Engine::End Engine::tick(base::TimePoint now, base::Duration idleKill, base::Duration keepalive) {
  if (now - lastRecv_ > idleKill) return End::IdleKill;
  timers(now);
  if (!unacked_.empty() || unsent() > 0) {
    lastPing_ = now;
  } else if (now - lastPing_ >= keepalive) {
    lastPing_ = now;
    auto p = pingPacket();
    transmit(p);
    counters_.pingsSent.fetch_add(1, std::memory_order_relaxed);
  }
  return End::None;
}

void Engine::timers(base::TimePoint now) {
  checkRTO(now);
  // The holes the peer reported last are looked at again: once the window
  // is full no further ACK may come to prompt their resend before the
  // time-out.
  retransmitHoles(now);
}

base::TimePoint Engine::nextResend() const {
  if (unacked_.empty()) return base::TimePoint::max();
  auto due = unacked_.front().sentAt + rto_;
  for (const auto& seg : unacked_) {
    if (holesHave_.empty() || !seqLess(seg.seq, holesHighest_)) break;
    if (std::binary_search(holesHave_.begin(), holesHave_.end(), seg.seq)) continue;
    due = std::min(due, seg.sentAt + kHoleAge);
  }
  return due;
}

Engine::End Engine::handlePacket(base::ByteView d, base::TimePoint now) {
  if (!Plausible(d)) return End::None;
  lastRecv_ = now;
  if (d[0] == kTypeData) {
    handleData(base::getU32BE(d.data() + 1), d.subspan(kDataHeader), now);
  } else if (d[0] == kTypeAck) {
    handleAck(d, now);
  }
  return corrupt_ ? End::Desync : End::None;
}

void Engine::queueMessage(base::ByteView message, base::TimePoint now) {
  std::uint8_t len[4];
  base::putU32BE(len, static_cast<std::uint32_t>(message.size()));
  snd_.insert(snd_.end(), len, len + 4);
  snd_.insert(snd_.end(), message.begin(), message.end());
  flush(now);
}

void Engine::flush(base::TimePoint now) {
  while (unacked_.size() < kWindow && unsent() > 0) {
    std::size_t n = std::min(kMaxPayload, unsent());
    Segment s{nextSeq_, dataPacket(nextSeq_, base::ByteView(snd_).subspan(sndOff_, n)), now};
    sndOff_ += n;
    ++nextSeq_;
    transmit(s.packet);
    counters_.dataSent.fetch_add(1, std::memory_order_relaxed);
    unacked_.push_back(std::move(s));
  }
  compact(snd_, sndOff_);
}

void Engine::handleData(std::uint32_t seq, base::ByteView payload, base::TimePoint now) {
  // Unread messages past the limit: take nothing and acknowledge nothing,
  // so the sender keeps the data and retries later.
  if (sink_.readyBytes() >= kReadyLimit) return;
  bool fresh = false;
  if (seq == rcvNext_) {
    fresh = true;
    rcv_.insert(rcv_.end(), payload.begin(), payload.end());
    ++rcvNext_;
    for (auto it = held_.find(rcvNext_); it != held_.end(); it = held_.find(rcvNext_)) {
      rcv_.insert(rcv_.end(), it->second.begin(), it->second.end());
      held_.erase(it);
      ++rcvNext_;
    }
    reassemble();
  } else if (seqLess(rcvNext_, seq)) {
    if (seq - rcvNext_ < kMaxAhead && held_.size() < kMaxHeld && !held_.contains(seq)) {
      held_.emplace(seq, base::Bytes(payload.begin(), payload.end()));
      fresh = true;
    }
  }
  if (fresh) noteArrival(now);
  // A duplicate (before rcvNext_) is only acknowledged again.
  sendAck();
}

void Engine::noteArrival(base::TimePoint now) {
  const std::size_t have = rcv_.size() - rcvOff_;
  if (have > 4) {
    arrival_ = Arrival{rcv_[rcvOff_ + 4], now};
  } else if (have > 0 || !held_.empty()) {
    arrival_ = Arrival{-1, now};
  } else {
    arrival_ = Arrival{};
  }
}

void Engine::sendAck() {
  if (held_.empty()) {
    transmit(ackPacket(rcvNext_, {}));
  } else {
    std::vector<std::uint32_t> nums;
    nums.reserve(held_.size());
    for (const auto& kv : held_) nums.push_back(kv.first);
    // Every held number lies just after rcvNext_, so the distance from it
    // orders them as the serial order does.
    auto closer = [&](std::uint32_t a, std::uint32_t b) { return a - rcvNext_ < b - rcvNext_; };
    std::size_t n = std::min(nums.size(), kMaxAckNumbers);
    std::partial_sort(nums.begin(), nums.begin() + static_cast<std::ptrdiff_t>(n), nums.end(), closer);
    transmit(ackPacket(rcvNext_, std::span<const std::uint32_t>(nums.data(), n)));
  }
  counters_.acksSent.fetch_add(1, std::memory_order_relaxed);
}

void Engine::handleAck(base::ByteView d, base::TimePoint now) {
  std::uint32_t a = base::getU32BE(d.data() + 1);
  if (seqLess(a, lastAckNext_)) return;  // older than what we already took
  // An acknowledgement of numbers never sent would throw away data that the
  // peer never had and then refuse every honest ACK after it: the link would
  // hang without an error. It cannot come from a sound peer; drop it.
  if (seqLess(nextSeq_, a)) return;
  std::int64_t bytes = 0;
  std::size_t removed = 0;
  std::optional<base::Duration> sample;
  while (!unacked_.empty() && seqLess(unacked_.front().seq, a)) {
    const auto& f = unacked_.front();
    bytes += static_cast<std::int64_t>(f.packet.size() - kDataHeader);
    // Only a segment sent once tells how long a round trip takes.
    if (!f.resent) sample = now - f.sentAt;
    unacked_.pop_front();
    ++removed;
  }
  if (sample) noteRtt(*sample, now);
  if (removed > 0) {
    sink_.acked(bytes);
    dupAcks_ = 0;
    rto_ = kInitialRTO;
    flush(now);
  } else if (a == lastAckNext_ && !unacked_.empty()) {
    if (++dupAcks_ >= 3) {
      dupAcks_ = 0;
      // Every segment behind a loss brings a duplicate ACK, so resending on
      // each third would send the same segment dozens of times per round
      // trip. The first resend goes at once; another only once the last
      // copy has had a round trip to be answered.
      auto& front = unacked_.front();
      if (!front.resent || now - front.sentAt >= srtt_) resend(front, now);
    }
  }
  lastAckNext_ = a;
  readHoles(d.subspan(kDataHeader));
  retransmitHoles(now);
}

void Engine::readHoles(base::ByteView list) {
  holesHave_.clear();
  if (list.size() < 2) return;
  std::size_t n = base::getU16BE(list.data());
  for (std::size_t i = 0; i < n && 2 + 4 * (i + 1) <= list.size(); ++i) {
    holesHave_.push_back(base::getU32BE(list.data() + 2 + 4 * i));
  }
  if (holesHave_.empty()) return;
  holesHighest_ = holesHave_.front();
  for (auto s : holesHave_) {
    if (seqLess(holesHighest_, s)) holesHighest_ = s;
  }
  std::sort(holesHave_.begin(), holesHave_.end());
}

void Engine::retransmitHoles(base::TimePoint now) {
  if (holesHave_.empty() || unacked_.empty()) return;
  for (auto& seg : unacked_) {
    if (!seqLess(seg.seq, holesHighest_)) break;
    if (std::binary_search(holesHave_.begin(), holesHave_.end(), seg.seq)) continue;
    if (now - seg.sentAt < kHoleAge) continue;
    resend(seg, now);
  }
}

void Engine::reassemble() {
  std::vector<base::Bytes> out;
  while (rcv_.size() - rcvOff_ >= 4) {
    std::uint32_t len = base::getU32BE(rcv_.data() + rcvOff_);
    if (len > kMaxMessage) {
      corrupt_ = true;
      break;
    }
    if (messages_ < limitBefore_.load(std::memory_order_acquire) && len > limitBytes_.load(std::memory_order_relaxed)) {
      overLimit_ = len;
      corrupt_ = true;
      break;
    }
    if (rcv_.size() - rcvOff_ - 4 < len) break;
    auto first = rcv_.begin() + static_cast<std::ptrdiff_t>(rcvOff_ + 4);
    out.emplace_back(first, first + len);
    rcvOff_ += 4 + std::size_t{len};
    ++messages_;
  }
  compact(rcv_, rcvOff_);
  if (!out.empty()) sink_.ready(std::move(out));
}

void Engine::checkRTO(base::TimePoint now) {
  if (unacked_.empty() || now - unacked_.front().sentAt < rto_) return;
  resend(unacked_.front(), now);
  if (rto_ < kMaxRTO) rto_ = std::min<base::Duration>(rto_ * 2, kMaxRTO);
}

void Engine::noteRtt(base::Duration sample, base::TimePoint now) {
  // The least round trip seen lately: a segment acknowledged only after a
  // hole before it was repaired makes a long sample that says nothing of
  // the path, and the path's own round trip is what the resend rules need.
  if (srtt_ == base::Duration::zero() || sample <= srtt_ || now - rttSince_ > kRttWindow) {
    srtt_ = std::max<base::Duration>(sample, std::chrono::microseconds(1));
    rttSince_ = now;
  }
}

void Engine::resend(Segment& s, base::TimePoint now) {
  s.resent = true;
  s.sentAt = now;
  transmit(s.packet);
  counters_.retransmits.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace rudp
