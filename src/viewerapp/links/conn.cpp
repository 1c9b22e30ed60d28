#include "viewerapp/links/conn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stop_token>

#include "base/ending.hpp"
#include "base/signal.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"

namespace viewerapp {

namespace {

constexpr std::size_t headBytes = 24;
// The largest send buffer kept between messages.
constexpr std::size_t kKeptSendBuffer = std::size_t(4) << 20;

// "decrypt channel %d (msglen=%d head=%x): %w", with the head taken before
// the record was opened in place.
base::Error decryptError(std::uint8_t channel, std::size_t msgLen, base::ByteView head, const base::Error& why) {
  return base::Error(why.code(), fmt::format("decrypt channel {} (msglen={} head={}): {}", channel, msgLen,
                                             base::hexEncode(head), why.message()));
}

}  // namespace

std::shared_ptr<client> client::make(vtransport::TransportPtr tr, std::string pathKind, bool reverse) {
  std::shared_ptr<client> c(new client(std::move(tr)));
  c->pathKind = std::move(pathKind);
  c->reverse = reverse;
  return c;
}

base::Status client::adoptKeys(base::Result<e2e::LinkKeys> keys) {
  if (!keys) return base::fail(keys.error());
  {
    std::lock_guard lk(writeMu_);
    sealer_.emplace(std::move(keys->sealer));
  }
  opener_.emplace(std::move(keys->opener));
  std::lock_guard lk(infoMu_);
  keyed_ = true;
  fingerprint_ = std::move(keys->e2eFingerprint);
  upgradeSecret_ = std::move(keys->upgradeSecret);
  return {};
}

base::Status client::handshakeE2E(std::string_view key, const e2e::HandshakeOptions& opt) {
  return adoptKeys(e2e::handshakeE2E(*tr_, key, opt));
}

base::Status client::handshakeUpgrade(base::ByteView secret, std::string_view fingerprint,
                                      const e2e::HandshakeOptions& opt) {
  return adoptKeys(e2e::handshakeUpgrade(*tr_, secret, fingerprint, opt));
}

std::string client::e2eFingerprint() const {
  std::lock_guard lk(infoMu_);
  return fingerprint_;
}

base::Bytes client::upgradeSecret() const {
  std::lock_guard lk(infoMu_);
  return upgradeSecret_;
}

bool client::sealed() const {
  std::lock_guard lk(infoMu_);
  return keyed_;
}

void client::run() {
  // The end of the program does not wait for the host to close the link:
  // a stop of the task breaks it at once (without waiting behind a
  // writer), which wakes the read, and the loop reports as for any end.
  // Only the last stop does: the orderly end's own steps close the link
  // with a goodbye before.
  base::stayUntilTheLastStop();
  std::stop_callback onStop(base::taskStopToken(), [this] {
    if (!farewellStarted_) (void)tr_->Abort();
  });
  reading_ = true;
  base::Error why;
  for (;;) {
    auto msg = tr_->ReadMsg();
    if (!msg) {
      why = msg.error();
      break;
    }
    // After the goodbye the host's messages are only read, until its close.
    if (farewellStarted_) continue;
    if (auto st = deliver(*msg); !st) {
      why = st.error();
      break;
    }
  }
  readEnded_.fire();
  if (onClose) onClose(why);
}

base::Status client::deliver(base::Bytes& msg) {
  if (msg.empty()) return {};
  const std::uint8_t c = msg[0];
  // Channel 0 belongs to the handshake, which is over once the loop runs.
  if (c == chHandshake) return {};
  std::span<std::uint8_t> payload(msg.data() + 1, msg.size() - 1);
  if (opener_) {
    // Every record is opened, also on a channel nobody reads, so that the
    // records' numbering stays in step with the host's.
    std::array<std::uint8_t, headBytes> head{};
    const std::size_t headLen = std::min(msg.size(), headBytes);
    std::copy_n(msg.begin(), headLen, head.begin());
    const std::uint8_t ad[1] = {c};
    auto plain = opener_->openInPlace(payload, base::ByteView(ad, 1));
    if (!plain) {
      recordRefused_ = true;
      return base::fail(decryptError(c, msg.size(), base::ByteView(head.data(), headLen), plain.error()));
    }
    payload = *plain;
  } else if (c <= chTunnel) {
    return base::fail(base::Code::Refused,
                      fmt::format("channel {} message refused: the link is not end-to-end encrypted", c));
  }
  const base::ByteView data(payload.data(), payload.size());
  switch (c) {
    case chScreen:
      if (onFrame) onFrame(data);
      break;
    case chControl:
      if (onCtrl) {
        const std::size_t at = std::size_t(payload.data() - msg.data()), size = payload.size();
        wire::MsgText text(std::move(msg), at, size);
        onCtrl(text);
      }
      break;
    case chFile:
      if (!data.empty() && onFile) onFile(data[0] == fileMetaByte, data.subspan(1));
      break;
    case chSound:
      if (onAudio) onAudio(data);
      break;
    case chTunnel:
      if (onTunnel) onTunnel(data);
      break;
    default:  // channels this viewer does not know
      break;
  }
  return {};
}

base::Status client::send(std::uint8_t channel, base::ByteView payload) { return sendParts(channel, {}, payload); }

base::Status client::sendParts(std::uint8_t channel, base::ByteView head, base::ByteView payload) {
  std::lock_guard lk(writeMu_);
  base::Bytes& buf = sendBuf_;
  const bool sealed = channel != chHandshake;
  if (sealed && !sealer_)
    return base::fail(base::Code::Refused,
                      fmt::format("channel {} message not sent: the link is not end-to-end encrypted", channel));
  // Sized, not cleared and refilled: a buffer kept from a message of the
  // same size (a stream of file chunks) is written over without first
  // being zeroed.
  buf.resize(1 + head.size() + payload.size() + (sealed ? e2e::kRecordOverhead : 0));
  buf[0] = channel;
  if (!sealed) {
    std::copy(head.begin(), head.end(), buf.begin() + 1);
    std::copy(payload.begin(), payload.end(), buf.begin() + 1 + std::ptrdiff_t(head.size()));
  } else {
    const std::uint8_t ad[1] = {channel};
    if (auto st = sealer_->sealInto(head, payload, base::ByteView(ad, 1), std::span<std::uint8_t>(buf).subspan(1));
        !st)
      return st;
  }
  auto st = tr_->WriteMsg(buf);
  // A rare huge message does not stay resident; file chunks and frames fit.
  if (buf.capacity() > kKeptSendBuffer) base::Bytes().swap(buf);
  return st;
}

base::Status client::sendTagged(std::uint8_t channel, std::uint8_t tag, base::ByteView body) {
  const std::uint8_t head[1] = {tag};
  return sendParts(channel, base::ByteView(head, 1), body);
}

base::Status client::sendCtrl(const wire::Msg& m) {
  auto json = wire::encode(m);
  if (!json) return base::fail(json.error());
  return send(chControl, base::asBytes(*json));
}

base::Status client::sendFileMeta(const wire::Msg& m) {
  auto json = wire::encode(m);
  if (!json) return base::fail(json.error());
  return sendTagged(chFile, fileMetaByte, base::asBytes(*json));
}

base::Status client::sendFileChunk(base::ByteView data) { return sendTagged(chFile, fileDataByte, data); }

base::Status client::sendTunnel(base::ByteView frame) { return send(chTunnel, frame); }

void client::farewell(std::string_view reason, std::vector<wire::Msg> first) {
  struct Outcome {
    base::Signal done;
    std::atomic<bool> sent{false};
  };
  farewellStarted_ = true;
  auto out = std::make_shared<Outcome>();
  wire::Msg bye;
  bye.Kind = "bye";
  bye.Text = std::string(reason);
  // The goodbye goes out on a task of its own: a write stuck on a peer that
  // stopped reading must not hold the caller.
  base::spawn("farewell to the host", [self = shared_from_this(), out, first = std::move(first), bye = std::move(bye)] {
    // On the goodbye's own task, in order: what is let go reaches the host
    // before the goodbye, and a write stuck on the peer holds nobody.
    for (const wire::Msg& m : first) (void)self->sendCtrl(m);
    out->sent = self->sendCtrl(bye).has_value();
    out->done.fire();
  });

  // While the program ends, nobody waits on the goodbye but the end, which
  // gives the sessions' ends most of a second: a machine busy enough to
  // start the goodbye's task late still gets it out then.
  const auto wait = base::endRequested() ? std::max(farewellWait_, farewellEndWait) : farewellWait_;
  const bool finished = out->done.waitFor(wait);
  if (finished && out->sent) {
    if (auto* f = tr_->flusher()) f->Flush(farewellFlushWait);
    dbg::Quiet("session bye: sent to the host");
    // Closed under the host's messages still on their way, the link would
    // be reset, and a host that then fails its reads may never read the
    // goodbye: the host closes first, once it has read it.
    if (reading_ && !readEnded_.fired() && tr_->CloseSend()) {
      const auto closeWait = base::endRequested() ? std::max(closeWait_, farewellEndCloseWait) : closeWait_;
      // The program's end calls the wait off when it asks the task to stop,
      // shortly before its own time is up.
      std::stop_callback calledOff(base::taskStopToken(), [ended = readEnded_] { ended.fire(); });
      if (!readEnded_.waitFor(closeWait)) dbg::Quiet("session bye: the host did not close the link in time");
    }
  } else {
    dbg::Quiet("session bye: could not be sent — the link was already gone");
  }
  // A goodbye that did not go out may be stuck behind (or be) a write to a
  // peer that stopped reading, and a polite close would queue behind it
  // too: break the link under them first, so that nobody waits.
  if (!finished || !out->sent) (void)tr_->Abort();
  (void)tr_->Close();
}

void client::close() { (void)tr_->Close(); }

}  // namespace viewerapp
