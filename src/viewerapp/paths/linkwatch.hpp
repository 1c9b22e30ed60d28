#pragma once
// A session transport that notes how its reader is doing: when the last
// message came and whether the reading has ended. A relayed session is
// carried on one, so that a move to a direct path can let the relay deliver
// what the host sent before the move, and close it only once it has gone
// quiet; otherwise the last tunnel bytes or control messages on the relay
// would be lost, or arrive after newer ones on the direct path.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "vtransport/transport.hpp"

namespace viewerapp {

class watchedLink : public vtransport::Transport {
 public:
  explicit watchedLink(vtransport::TransportPtr inner) : inner_(std::move(inner)) {}

  base::Status Close() override { return inner_->Close(); }
  base::Status Abort() override { return inner_->Abort(); }
  bool CloseSend() override { return inner_->CloseSend(); }
  base::Result<base::Bytes> ReadMsg() override;
  base::Status WriteMsg(base::ByteView msg) override { return inner_->WriteMsg(msg); }
  base::Status SetReadDeadline(base::TimePoint t) override { return inner_->SetReadDeadline(t); }
  vtransport::Flusher* flusher() override { return inner_->flusher(); }
  vtransport::Arrival arriving() const override { return inner_->arriving(); }

  // Waits (real time, at most limit) until the reader has waited in ReadMsg
  // for `quiet` without a message, or the reading has ended. True when it
  // did; false when messages kept coming until the limit.
  bool awaitQuiet(base::Duration quiet, base::Duration limit);
  // Waits (at most limit) until a read has failed, which means the reader
  // has handed on every message before it.
  bool awaitEnded(base::Duration limit);

  const vtransport::TransportPtr& inner() const { return inner_; }

 private:
  const vtransport::TransportPtr inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reading_ = false;  // the reader waits in ReadMsg
  bool ended_ = false;    // a read failed
  std::chrono::steady_clock::time_point since_{};  // when the reader began to wait
};

// The transport wrapped in a watchedLink.
std::shared_ptr<watchedLink> watchLink(vtransport::TransportPtr t);

}  // namespace viewerapp
