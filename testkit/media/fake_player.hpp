#pragma once
// A sound Player that keeps what it was given, and an opener of such
// players that records every rate asked for, so session logic around sound
// is tested without a device. Failures can be injected on open and write.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audioout/player.hpp"

namespace testkit::media {

class FakePlayer final : public audioout::Player {
 public:
  explicit FakePlayer(int rate) : rate_(rate) {}
  base::Status Close() override;
  base::Status Write(base::ByteView pcm) override;

  int rate() const { return rate_; }
  bool closed() const;
  base::Bytes played() const;  // every byte written while open, in order
  void failWrites(base::Error err);

 private:
  const int rate_;
  mutable std::mutex mu_;
  bool closed_ = false;
  base::Bytes played_;
  std::optional<base::Error> writeError_;
};

class FakeOpener {
 public:
  audioout::Opener opener();
  // The next open fails with this error.
  void failNextOpen(base::Error err);
  std::vector<std::shared_ptr<FakePlayer>> players() const;
  // Players not yet closed.
  int openPlayers() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<FakePlayer>> players_;
  std::optional<base::Error> openError_;
};

}  // namespace testkit::media
