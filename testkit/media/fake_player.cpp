/*
 * Collects written sound in memory and hands out players through an opener that can be made to
 * fail. The opener and each player have their own mutex; openPlayers() takes a player's while
 * holding the opener's, and no player method takes the opener's, so the two cannot deadlock.
 */
#include "testkit/media/fake_player.hpp"

namespace testkit::media {

base::Status FakePlayer::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  return {};
}

base::Status FakePlayer::Write(base::ByteView pcm) {
  std::lock_guard lk(mu_);
  // The error stays in force for later writes, even after Close. Without one, writing to a closed
  // player succeeds and drops the bytes.
  if (writeError_) return std::unexpected(*writeError_);
  if (!closed_) played_.insert(played_.end(), pcm.begin(), pcm.end());
  return {};
}

bool FakePlayer::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

base::Bytes FakePlayer::played() const {
  std::lock_guard lk(mu_);
  return played_;
}

void FakePlayer::failWrites(base::Error err) {
  std::lock_guard lk(mu_);
  writeError_ = std::move(err);
}

audioout::Opener FakeOpener::opener() {
  // Captures this, so the FakeOpener must outlive the function it returns.
  return [this](int rate) -> base::Result<std::shared_ptr<audioout::Player>> {
    std::lock_guard lk(mu_);
    if (openError_) {
      auto err = *openError_;
      openError_.reset();
      return std::unexpected(err);
    }
    auto p = std::make_shared<FakePlayer>(rate <= 0 ? audioout::kDefaultRate : rate);
    players_.push_back(p);
    return std::shared_ptr<audioout::Player>(p);
  };
}

void FakeOpener::failNextOpen(base::Error err) {
  std::lock_guard lk(mu_);
  openError_ = std::move(err);
}

std::vector<std::shared_ptr<FakePlayer>> FakeOpener::players() const {
  std::lock_guard lk(mu_);
  return players_;
}

int FakeOpener::openPlayers() const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const auto& p : players_) n += p->closed() ? 0 : 1;
  return n;
}

}  // namespace testkit::media
