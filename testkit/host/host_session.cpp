/*
 * Plays the host's end of one link on a thread of its own: it runs the key exchange, then reads,
 * opens and dispatches records until the link fails or is closed. Messages go to registered
 * handlers or into queues that tests wait on. mu_ guards the state and queues, with cv_ waking the
 * waiters, while writeMu_ guards the sealer and the writes, so sending does not block readers of
 * the state. Handlers run on the session's thread without mu_, and should be registered before
 * start() to miss nothing.
 */
#include "testkit/host/host_session.hpp"

#include <cstring>
#include <fmt/format.h>

#include "testkit/host/beast_link.hpp"
#include "testkit/host/host_key.hpp"

namespace testkit {

namespace {

constexpr std::size_t kMaxQueued = 100000;  // per queue; the oldest go first
// Measured on Data alone: 65536 bytes are still recorded, while a message with 65537 is recorded
// with Data empty.
constexpr std::size_t kRecordedData = 64 * 1024;  // larger data texts are not recorded

// The link as the handshake sees it, with the script's slowness or silence
// put in front of every answer.
class ScriptedLink : public e2e::HandshakeLink {
 public:
  // Keeps references to the transport and script, so it must not outlive them; handshake() uses it
  // only as a local.
  ScriptedLink(vtransport::Transport& t, const SessionScript& s, base::Signal stop) : t_(t), s_(s), stop_(stop) {}
  base::Result<base::Bytes> ReadMsg() override { return t_.ReadMsg(); }
  base::Status SetReadDeadline(base::TimePoint t) override { return t_.SetReadDeadline(t); }
  base::Status WriteMsg(base::ByteView msg) override {
    // Reads still work, so the viewer's message is taken but never answered. The wait ends with
    // the session's stop signal, and the error then makes the handshake fail instead of holding
    // the thread.
    if (s_.silentHandshake) {
      stop_.wait();
      return base::fail(base::Code::Closed, "host double: stopped while silent");
    }
    // Applies to each write: with a delay of 100 ms, two handshake messages take at least 200 ms.
    if (s_.handshakeDelay > base::Duration::zero() && stop_.waitFor(s_.handshakeDelay))
      return base::fail(base::Code::Closed, "host double: stopped while slow");
    return t_.WriteMsg(msg);
  }

 private:
  vtransport::Transport& t_;
  const SessionScript& s_;
  base::Signal stop_;
};

template <class T>
void pushBounded(std::deque<T>& q, T v) {
  if (q.size() >= kMaxQueued) q.pop_front();
  q.push_back(std::move(v));
}

}  // namespace

// An absent member and one sent empty both give an empty string; look in query to tell them apart.
std::string StreamRequest::member(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

HostSession::HostSession(vtransport::TransportPtr link, SessionScript script, StreamRequest req)
    : link_(std::move(link)), script_(std::move(script)), req_(std::move(req)) {}

HostSession::~HostSession() {
  // The signal frees a handshake held by the script, and the abort ends a blocked read; without
  // both the join below could hang.
  stop_.fire();
  (void)link_->Abort();
  if (thread_.joinable()) {
    // The last reference may be dropped on the session's own thread, for instance in a handler,
    // and a thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

// Call it once: assigning to a std::thread that is still joinable terminates the program.
void HostSession::start() {
  thread_ = std::thread([this] { loop(); });
}

// One handler per channel, a later one replacing the earlier. One set on channel 2 takes over all
// control messages, so onCtrl handlers, watchers, records and default replies no longer see them.
void HostSession::onChannel(std::uint8_t channel, ChannelHandler h) {
  std::lock_guard lk(mu_);
  channelHandlers_[channel] = std::move(h);
}

void HostSession::onCtrl(const std::string& kind, CtrlHandler h) {
  std::lock_guard lk(mu_);
  ctrlHandlers_[kind] = std::move(h);
}

// Watchers add up, unlike onCtrl handlers, and run in the order added, ahead of the handler for
// the kind. They do not suppress the default reply.
void HostSession::watchCtrl(CtrlHandler h) {
  std::lock_guard lk(mu_);
  ctrlWatchers_.push_back(std::move(h));
}

base::Status HostSession::handshake() {
  e2e::HostCredentials cred;
  cred.key = script_.key.empty() ? std::string(hostBuiltinKey()) : script_.key;
  cred.upgradeSecretFor = script_.upgradeSecretFor;
  e2e::HandshakeOptions opt;
  opt.timeout = script_.handshakeTimeout;
  ScriptedLink scripted(*link_, script_, stop_);
  auto hs = e2e::handshakeHost(scripted, cred, opt);
  if (!hs) return base::fail(hs.error());
  {
    // Other threads may already be in send(), which tests sealer_ under this lock. The opener
    // below needs none, as only the loop's thread uses it.
    std::lock_guard wl(writeMu_);
    sealer_.emplace(std::move(hs->keys.sealer));
  }
  opener_.emplace(std::move(hs->keys.opener));
  std::lock_guard lk(mu_);
  // Set after the sealer is in place, so whoever sees keyed() return true can send.
  keyed_ = true;
  fingerprint_ = hs->keys.e2eFingerprint;
  upgradeSecret_ = hs->keys.upgradeSecret;
  upgraded_ = hs->upgraded;
  presented_ = hs->presented;
  return {};
}

void HostSession::loop() {
  auto hs = handshake();
  {
    std::lock_guard lk(mu_);
    // Set on failure as well, together with the error, so that waitHandshake() wakes at once in
    // both cases.
    handshakeDone_ = true;
    if (!hs) handshakeError_ = hs.error();
  }
  cv_.notify_all();
  if (!hs) {
    // The host ends a link whose handshake failed.
    (void)link_->Close();
    finish(hs.error());
    return;
  }
  // Null for other kinds of link; those simply do without the reuse of buffers.
  auto* beast = dynamic_cast<BeastLink*>(link_.get());
  for (;;) {
    auto m = link_->ReadMsg();
    if (!m) {
      finish(m.error());
      return;
    }
    if (m->empty()) continue;
    const std::uint8_t c = (*m)[0];
    // The first byte names the channel and 1 to 5 are valid. Others are counted and skipped
    // without being opened, so they do not end the link.
    if (c == 0 || c > 5) {
      std::lock_guard lk(mu_);
      ignored_++;
      continue;
    }
    // The channel byte travels outside the sealed part but is passed as associated data, as the
    // sending side does, so both ends must agree on it for the record to open.
    const std::uint8_t ad[1] = {c};
    auto plain = opener_->openInPlace(std::span<std::uint8_t>(m->data() + 1, m->size() - 1), base::ByteView(ad, 1));
    if (!plain) {
      // A record that does not open ends the link, as on the viewer's side.
      (void)link_->Close();
      finish(plain.error().wrap(fmt::format("host double: channel {}", c)));
      return;
    }
    // The payload is a view into m, which was opened in place, and the buffer is recycled right
    // after. A handler must copy what it wants to keep.
    dispatch(c, base::ByteView(plain->data(), plain->size()));
    if (beast) beast->recycle(std::move(*m));
  }
}

void HostSession::dispatch(std::uint8_t channel, base::ByteView payload) {
  ChannelHandler h;
  {
    std::lock_guard lk(mu_);
    if (auto it = channelHandlers_.find(channel); it != channelHandlers_.end()) h = it->second;
  }
  if (h) {
    h(*this, payload);
    return;
  }
  if (channel != 2) {
    {
      std::lock_guard lk(mu_);
      pushBounded(payloads_[channel], base::Bytes(payload.begin(), payload.end()));
    }
    cv_.notify_all();
    return;
  }
  // Channel 2 without a channel handler: the payload is decoded as a control message, recorded,
  // shown to the watchers and then handled by kind.
  auto m = wire::decode(base::asString(payload));
  if (!m) return;  // the host drops what it cannot read
  // The record keeps a large data text out: a drive moving a file would
  // otherwise have every megabyte of it copied twice and kept for good.
  wire::Msg rec;
  if (m->Data.size() > kRecordedData) {
    // Data is moved aside while the rest is copied and then put back, so watchers and handlers
    // still get the full message.
    std::string data = std::move(m->Data);
    m->Data.clear();
    rec = *m;
    m->Data = std::move(data);
  } else {
    rec = *m;
  }
  CtrlHandler ch;
  std::vector<CtrlHandler> watchers;
  {
    std::lock_guard lk(mu_);
    // The two records fill up differently: after 100001 messages ctrlSeen_ lacks the newest one,
    // while ctrlQueue_ has dropped the oldest.
    if (ctrlSeen_.size() < kMaxQueued) ctrlSeen_.push_back(rec);
    pushBounded(ctrlQueue_, std::move(rec));
    // A handler for the kind replaces the default reply: with one on "viewerinfo", hostinfo and
    // consent are not sent unless the handler sends them.
    if (auto it = ctrlHandlers_.find(m->Kind); it != ctrlHandlers_.end()) ch = it->second;
    watchers = ctrlWatchers_;
  }
  // Waiters wake before the handlers run, so a test that got a message from nextCtrl cannot assume
  // its handler has finished.
  cv_.notify_all();
  for (const auto& w : watchers) w(*this, *m);
  if (ch)
    ch(*this, *m);
  else
    defaultCtrl(*m);
}

void HostSession::defaultCtrl(const wire::Msg& m) {
  if (m.Kind == "viewerinfo") {
    // Hostinfo goes out ahead of consent. An empty consent in the script leaves the viewer without
    // a decision.
    if (script_.hostinfo) (void)sendCtrl(*script_.hostinfo);
    if (!script_.consent.empty()) {
      wire::Msg c;
      c.Kind = "consent";
      c.State = script_.consent;
      (void)sendCtrl(c);
    }
  } else if (m.Kind == "chat" && script_.echoChat) {
    wire::Msg echo = m;
    echo.FromHost = false;
    (void)sendCtrl(echo);
  }
}

// The loop's last step on every path, so once ended_ is set no further handler runs. Firing stop_
// also releases whatever waits on the session's signal.
void HostSession::finish(const base::Error& why) {
  {
    std::lock_guard lk(mu_);
    ended_ = true;
    endError_ = why;
  }
  cv_.notify_all();
  stop_.fire();
}

// True means the handshake is over, not that it succeeded; handshakeError() tells which. False is
// a timeout.
bool HostSession::waitHandshake(base::Duration wait) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, wait, [&] { return handshakeDone_; });
}

std::optional<base::Error> HostSession::handshakeError() const {
  std::lock_guard lk(mu_);
  return handshakeError_;
}

bool HostSession::keyed() const {
  std::lock_guard lk(mu_);
  return keyed_;
}

std::string HostSession::fingerprint() const {
  std::lock_guard lk(mu_);
  return fingerprint_;
}

base::Bytes HostSession::upgradeSecret() const {
  std::lock_guard lk(mu_);
  return upgradeSecret_;
}

bool HostSession::upgraded() const {
  std::lock_guard lk(mu_);
  return upgraded_;
}

std::string HostSession::presentedFingerprint() const {
  std::lock_guard lk(mu_);
  return presented_;
}

// Only the loop sets ended_, so a session that was never started runs into the timeout.
bool HostSession::waitEnded(base::Duration wait) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, wait, [&] { return ended_; });
}

std::optional<base::Error> HostSession::endError() const {
  std::lock_guard lk(mu_);
  return endError_;
}

bool HostSession::ended() const {
  std::lock_guard lk(mu_);
  return ended_;
}

// Messages queued before the end are still handed out; after the last one an ended session returns
// nothing at once instead of waiting.
std::optional<wire::Msg> HostSession::nextCtrl(base::Duration wait) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, wait, [&] { return !ctrlQueue_.empty() || ended_; })) return std::nullopt;
  if (ctrlQueue_.empty()) return std::nullopt;
  wire::Msg m = std::move(ctrlQueue_.front());
  ctrlQueue_.pop_front();
  return m;
}

// Takes messages of other kinds off the queue and drops them: with "viewerinfo" and "chat" queued,
// waiting for "chat" loses the first, though ctrlSeen() still has it. A zero wait returns nothing
// even when a match is queued.
std::optional<wire::Msg> HostSession::waitCtrl(const std::string& kind, base::Duration wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The wait covers the whole search: of 5 s, 3 s remain if other kinds took up the first 2 s.
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= base::Duration::zero()) return std::nullopt;
    auto m = nextCtrl(left);
    if (!m) return std::nullopt;
    if (m->Kind == kind) return m;
  }
}

std::vector<wire::Msg> HostSession::ctrlSeen() const {
  std::lock_guard lk(mu_);
  return ctrlSeen_;
}

// Filled only for channels without a handler, and never for channel 2, whose messages come through
// nextCtrl.
std::optional<base::Bytes> HostSession::nextPayload(std::uint8_t channel, base::Duration wait) {
  std::unique_lock lk(mu_);
  auto& q = payloads_[channel];
  if (!cv_.wait_for(lk, wait, [&] { return !q.empty() || ended_; })) return std::nullopt;
  if (q.empty()) return std::nullopt;
  base::Bytes b = std::move(q.front());
  q.pop_front();
  return b;
}

int HostSession::ignoredMessages() const {
  std::lock_guard lk(mu_);
  return ignored_;
}

// Builds a complete message, channel byte then sealed payload, without sending it, so a test can
// alter, hold back or repeat it through writeRaw.
base::Result<base::Bytes> HostSession::sealedMessage(std::uint8_t channel, base::ByteView payload) {
  std::lock_guard wl(writeMu_);
  if (!sealer_) return base::fail(base::Code::Refused, "host double: no keys yet");
  base::Bytes msg{channel};
  const std::uint8_t ad[1] = {channel};
  if (auto st = sealer_->sealAppend(payload, base::ByteView(ad, 1), msg); !st) return base::fail(st.error());
  return msg;
}

base::Status HostSession::send(std::uint8_t channel, base::ByteView payload) { return send(channel, {}, payload); }

base::Status HostSession::send(std::uint8_t channel, base::ByteView head, base::ByteView payload) {
  // Held from sealing to writing, so records leave in the order they were sealed even when several
  // threads send.
  std::lock_guard wl(writeMu_);
  if (!sealer_) return base::fail(base::Code::Refused, "host double: no keys yet");
  // Over the double's own WebSocket link the record goes out in a buffer
  // of a message already sent, handed over as it is: a file streams
  // without a fresh buffer per record. The record is sealed into a scratch
  // buffer that stays in this thread's cache and copied over once: sealing
  // straight into a buffer that the link's thread has just sent from costs
  // the cipher twice as much as the copy (the buffer's lines are in that
  // thread's cache).
  auto* beast = dynamic_cast<BeastLink*>(link_.get());
  base::Bytes msg = beast ? beast->spareBuffer() : base::Bytes();
  // One channel byte plus the sealed record: a head of 1 and a payload of 1000 make 1002 bytes
  // plus the overhead. The scratch is one byte shorter, as the channel byte stays unsealed.
  msg.resize(1 + head.size() + payload.size() + e2e::kRecordOverhead);
  msg[0] = channel;
  const std::uint8_t ad[1] = {channel};
  sealScratch_.resize(msg.size() - 1);
  if (auto st = sealer_->sealInto(head, payload, base::ByteView(ad, 1), std::span<std::uint8_t>(sealScratch_)); !st)
    return st;
  std::memcpy(msg.data() + 1, sealScratch_.data(), sealScratch_.size());
  // A rare large record does not keep its scratch.
  if (sealScratch_.capacity() > (std::size_t(1) << 20)) base::Bytes().swap(sealScratch_);
  if (beast) return beast->WriteOwned(std::move(msg));
  return link_->WriteMsg(msg);
}

base::Status HostSession::sendCtrl(const wire::Msg& m) {
  auto json = wire::encode(m);
  // A message that cannot be encoded is reported to the caller and nothing is sent.
  if (!json) return base::fail(json.error());
  return send(2, base::asBytes(*json));
}

base::Status HostSession::sendFileMeta(const wire::Msg& m) {
  auto json = wire::encode(m);
  if (!json) return base::fail(json.error());
  // Channel 3 carries two kinds of record, told apart by their first byte: "j" for JSON and "b"
  // for data.
  base::Bytes p{'j'};
  p.insert(p.end(), json->begin(), json->end());
  return send(3, p);
}

base::Status HostSession::sendFileData(base::ByteView data) {
  const std::uint8_t tag[1] = {'b'};
  // The tag goes in as the head, so the data need not be copied just to put one byte in front.
  return send(3, base::ByteView(tag, 1), data);
}

// Adds neither channel byte nor seal and needs no keys, so a test can send malformed messages or
// write before the handshake. The lock keeps it from overlapping another send.
base::Status HostSession::writeRaw(base::ByteView msg) {
  std::lock_guard wl(writeMu_);
  return link_->WriteMsg(msg);
}

void HostSession::close() {
  // Fired first so that a handshake held by the script gives up. Neither close() nor abort() waits
  // for the loop; use waitEnded() for that.
  stop_.fire();
  (void)link_->Close();
}

void HostSession::abort() {
  stop_.fire();
  (void)link_->Abort();
}

}  // namespace testkit
