#pragma once
// The protocol state of one reliable UDP connection: the send window with
// its retransmissions, the receive side with its out-of-order hold and
// message reassembly, and the timers. It owns no thread and reads no clock:
// its owner (the pump of a Conn) hands it every datagram, message and tick
// with the time, so the whole protocol can be driven on virtual time.
#include <atomic>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "rudp/packet.hpp"

namespace rudp {

class Engine {
 public:
  // Where the engine puts what it produces. All calls come from the thread
  // that drives the engine.
  class Sink {
   public:
    virtual ~Sink() = default;
    // One datagram to the peer; failures are the owner's business.
    virtual void send(base::ByteView packet) = 0;
    // Bytes of whole messages received and not yet read (back-pressure).
    virtual std::int64_t readyBytes() = 0;
    // Whole messages, oldest first.
    virtual void ready(std::vector<base::Bytes>&& messages) = 0;
    // Message-stream bytes the peer acknowledged.
    virtual void acked(std::int64_t bytes) = 0;
  };

  enum class End { None, IdleKill, Desync };

  struct Counters {
    std::atomic<std::uint64_t> dataSent{0};     // DATA packets sent for the first time
    std::atomic<std::uint64_t> retransmits{0};  // DATA packets sent again
    std::atomic<std::uint64_t> acksSent{0};
    std::atomic<std::uint64_t> pingsSent{0};
  };

  // firstSeq: the first sequence number of both directions (0 on the wire;
  // tests start near the wrap).
  explicit Engine(Sink& sink, std::uint32_t firstSeq = 0);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The connection starts: the idle and keep-alive clocks start from now.
  void start(base::TimePoint now);
  // One tick of the pump's ticker.
  End tick(base::TimePoint now, base::Duration idleKill, base::Duration keepalive);
  // The resend timers alone (the time-out of the oldest segment and the
  // age of the holes the peer reported last), for an owner that runs them
  // at their deadline rather than waiting for the next tick. Running them
  // early changes nothing: each resends only what its rule allows by then.
  void timers(base::TimePoint now);
  // The earliest time at which timers() would resend something, as things
  // stand; TimePoint::max() when nothing waits.
  base::TimePoint nextResend() const;
  // One received datagram; anything that is not a packet is ignored.
  End handlePacket(base::ByteView datagram, base::TimePoint now);
  // Appends one message to the send stream and sends what the window allows.
  void queueMessage(base::ByteView message, base::TimePoint now);
  // Whether the pump may take another message: less than kUnsentLimit unsent.
  bool takesMessages() const { return unsent() < kUnsentLimit; }
  // The messages received before number `before` (counted from the first
  // the connection carries, from 0) may be at most `bytes` long: a longer
  // one is an impossible stream, found as soon as its length arrives,
  // before anything of it is kept. Safe from any thread.
  void limitMessages(std::uint64_t before, std::uint32_t bytes) {
    limitBytes_.store(bytes, std::memory_order_relaxed);
    limitBefore_.store(before, std::memory_order_release);
  }
  // The length of the message that broke that limit (0: none did).
  std::uint32_t overLimit() const { return overLimit_; }

  // The message partly received: its first byte (-1 when none is, or when
  // its first byte is still missing) and when fresh bytes of the stream
  // last came while it was unfinished (in order, or held beyond a gap).
  struct Arrival {
    int first = -1;
    base::TimePoint last{};
  };
  const Arrival& arriving() const { return arrival_; }

  // State, for the owner's decisions and for tests.
  std::size_t unsent() const { return snd_.size() - sndOff_; }
  std::size_t inFlight() const { return unacked_.size(); }
  std::uint32_t nextSeq() const { return nextSeq_; }
  std::uint32_t rcvNext() const { return rcvNext_; }
  std::uint32_t lastAckNext() const { return lastAckNext_; }
  std::size_t held() const { return held_.size(); }
  base::Duration rto() const { return rto_; }
  // The least round trip of segments acknowledged at the first try within
  // the last kRttWindow; zero until the first one.
  base::Duration srtt() const { return srtt_; }
  int dupAcks() const { return dupAcks_; }
  bool corrupt() const { return corrupt_; }
  const Counters& counters() const { return counters_; }

 private:
  struct Segment {
    std::uint32_t seq;
    base::Bytes packet;  // the DATA packet as sent
    base::TimePoint sentAt;
    bool resent = false;
  };

  void flush(base::TimePoint now);
  void handleData(std::uint32_t seq, base::ByteView payload, base::TimePoint now);
  // Notes what is partly received after fresh stream bytes came at now.
  void noteArrival(base::TimePoint now);
  void handleAck(base::ByteView packet, base::TimePoint now);
  void sendAck();
  void retransmitHoles(base::TimePoint now);
  // Keeps the held numbers of an ACK's list part, sorted, and the highest
  // (none when the list holds none).
  void readHoles(base::ByteView list);
  void reassemble();
  void checkRTO(base::TimePoint now);
  void resend(Segment& s, base::TimePoint now);
  void noteRtt(base::Duration sample, base::TimePoint now);
  void transmit(base::ByteView packet);

  Sink& sink_;
  // Send side.
  base::Bytes snd_;         // stream bytes; those before sndOff_ are already cut
  std::size_t sndOff_ = 0;
  std::deque<Segment> unacked_;
  std::uint32_t nextSeq_;
  std::uint32_t lastAckNext_;
  int dupAcks_ = 0;
  base::Duration rto_ = kInitialRTO;
  base::Duration srtt_{};
  base::TimePoint rttSince_{};
  // What the last accepted ACK says the peer holds beyond the contiguous
  // part: the numbers, sorted (empty: nothing), and the highest of them.
  std::vector<std::uint32_t> holesHave_;
  std::uint32_t holesHighest_ = 0;
  // Receive side.
  std::uint32_t rcvNext_;
  base::Bytes rcv_;  // in-order bytes; those before rcvOff_ are already cut
  std::size_t rcvOff_ = 0;
  std::unordered_map<std::uint32_t, base::Bytes> held_;
  bool corrupt_ = false;
  std::uint64_t messages_ = 0;  // whole messages received
  std::atomic<std::uint64_t> limitBefore_{0};
  std::atomic<std::uint32_t> limitBytes_{kMaxMessage};
  std::uint32_t overLimit_ = 0;
  Arrival arrival_;
  // Timers.
  base::TimePoint lastRecv_{};
  base::TimePoint lastPing_{};
  Counters counters_;
};

}  // namespace rudp
