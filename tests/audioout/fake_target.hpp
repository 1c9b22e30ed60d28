#pragma once
// A renderTarget that records what it was given; its padding and failures
// are set by the test, and it can hold the rendering task inside padding()
// until released.
#include <memory>
#include <mutex>
#include <optional>

#include "audioout/render_target.hpp"
#include "base/signal.hpp"

struct TargetState {
  std::mutex mu;
  std::uint32_t buffer = 4800;
  std::uint32_t padding = 0;
  base::Bytes got;
  int submits = 0;
  std::optional<base::Error> paddingError, submitError, openError;
  int opened = 0, destroyed = 0;
  // When hold is set, padding() fires `held` and waits for `release`.
  bool hold = false;
  base::Signal held, release;

  base::Bytes received() {
    std::lock_guard lk(mu);
    return got;
  }
};

class FakeTarget final : public audioout::renderTarget {
 public:
  explicit FakeTarget(std::shared_ptr<TargetState> s) : s_(std::move(s)) {}
  ~FakeTarget() override {
    std::lock_guard lk(s_->mu);
    ++s_->destroyed;
  }
  std::uint32_t bufferFrames() const override {
    std::lock_guard lk(s_->mu);
    return s_->buffer;
  }
  base::Result<std::uint32_t> padding() override {
    bool hold;
    {
      std::lock_guard lk(s_->mu);
      hold = s_->hold;
    }
    if (hold) {
      s_->held.fire();
      s_->release.wait();
    }
    std::lock_guard lk(s_->mu);
    if (s_->paddingError) return std::unexpected(*s_->paddingError);
    return s_->padding;
  }
  base::Status submit(base::ByteView pcm) override {
    std::lock_guard lk(s_->mu);
    if (s_->submitError) return std::unexpected(*s_->submitError);
    s_->got.insert(s_->got.end(), pcm.begin(), pcm.end());
    ++s_->submits;
    return {};
  }

 private:
  std::shared_ptr<TargetState> s_;
};

inline audioout::TargetFactory fakeTargets(std::shared_ptr<TargetState> s) {
  return [s](int) -> base::Result<std::unique_ptr<audioout::renderTarget>> {
    std::lock_guard lk(s->mu);
    if (s->openError) return std::unexpected(*s->openError);
    ++s->opened;
    return std::make_unique<FakeTarget>(s);
  };
}
