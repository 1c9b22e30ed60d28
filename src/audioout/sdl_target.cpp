#include "audioout/sdl_target.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <mutex>

namespace audioout {
namespace {

// SDL's subsystem counts and its table of open devices are not guarded
// against threads; every player opens and closes from its own task, so all
// of those calls go through this lock.
std::mutex& sdlMu() {
  static std::mutex mu;
  return mu;
}

// The device buffer the rendering loop fills, as 200 ms of sound.
constexpr int kBufferMs = 200;

class sdlTarget final : public renderTarget {
 public:
  sdlTarget(SDL_AudioDeviceID dev, int rate) : dev_(dev), frames_(std::uint32_t(rate) * kBufferMs / 1000) {}
  ~sdlTarget() override {
    std::lock_guard lk(sdlMu());
    SDL_CloseAudioDevice(dev_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  std::uint32_t bufferFrames() const override { return frames_; }

  base::Result<std::uint32_t> padding() override {
    if (SDL_GetAudioDeviceStatus(dev_) == SDL_AUDIO_STOPPED)
      return base::fail(base::Code::Closed, "sdl: the output device stopped");
    return std::uint32_t(SDL_GetQueuedAudioSize(dev_) / 2);
  }

  base::Status submit(base::ByteView pcm) override {
    if (SDL_QueueAudio(dev_, pcm.data(), Uint32(pcm.size())) != 0)
      return base::fail(fmt::format("sdl: SDL_QueueAudio failed: {}", SDL_GetError()));
    return {};
  }

 private:
  SDL_AudioDeviceID dev_;
  std::uint32_t frames_;
};

}  // namespace

base::Result<std::unique_ptr<renderTarget>> openSdlTarget(int rate) {
  auto fail = [rate](std::string_view step) {
    return base::fail(fmt::format("open speakers at {} Hz: sdl: {} failed: {}", rate, step, SDL_GetError()));
  };
  std::lock_guard lk(sdlMu());
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail("SDL_InitSubSystem(AUDIO)");
  SDL_AudioSpec want{}, have{};
  want.freq = rate;
  want.format = AUDIO_S16LSB;
  want.channels = 1;
  // About 10 ms per device period, a power of two as drivers like it.
  Uint16 samples = 256;
  while (samples < rate / 100 && samples < 4096) samples = Uint16(samples * 2);
  want.samples = samples;
  // No allowed changes: when the device differs, SDL converts our format
  // and rate to it, so the queue always takes the host's PCM as it is.
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    auto err = fail("SDL_OpenAudioDevice");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return err;
  }
  SDL_PauseAudioDevice(dev, 0);
  return std::unique_ptr<renderTarget>(new sdlTarget(dev, rate));
}


bool spawnSdlThread(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  SDL_Thread* t = SDL_CreateThread(
      [](void* p) -> int {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
        (*fn)();
        return 0;
      },
      "vyr-sound", heap);
  if (!t) {
    delete heap;
    return false;
  }
  SDL_DetachThread(t);
  return true;
}

}  // namespace audioout
