#pragma once
// A process-wide value that is read from its source (a file) on first use
// and forgotten whenever the source is written. A reader that fills it
// keeps what it read only when no write forgot the cache while it was
// reading, so a value read from the source before a write can never
// outlive that write.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace base {

template <class T>
class FillCache {
 public:
  // The cached value, or a fresh read by fill (which runs without the
  // cache's lock). Two readers that find it empty may both read; either
  // result is current.
  std::shared_ptr<const T> get(const std::function<T()>& fill) {
    std::uint64_t gen;
    {
      std::lock_guard lk(mu_);
      if (value_) return value_;
      gen = gen_;
    }
    auto fresh = std::make_shared<const T>(fill());
    std::lock_guard lk(mu_);
    if (gen == gen_ && !value_) value_ = fresh;
    return fresh;
  }

  // Forgets the value; a read under way when this is called is not kept.
  void drop() {
    std::shared_ptr<const T> old;
    std::lock_guard lk(mu_);
    ++gen_;
    old.swap(value_);
  }

  bool filled() const {
    std::lock_guard lk(mu_);
    return value_ != nullptr;
  }

 private:
  mutable std::mutex mu_;
  std::uint64_t gen_ = 0;
  std::shared_ptr<const T> value_;
};

}  // namespace base
