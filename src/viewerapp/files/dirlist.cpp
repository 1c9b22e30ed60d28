#include "viewerapp/files/dirlist.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/signal.hpp"
#include "base/tasks.hpp"
#include "ucd/ucd.hpp"

namespace viewerapp {

namespace {

// Latin-1 holds superscripts and fractions that Unicode does not call
// decimal digits anyway; above it any decimal digit counts.
bool isNaturalDigit(char32_t c) { return (c >= '0' && c <= '9') || (c > 0xFF && ucd::isDecimalDigit(c)); }

// A run of digits from byte i: where it ends and how many digits it holds.
struct digitRun {
  std::size_t end;
  std::size_t count;
};
digitRun scanDigits(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!isNaturalDigit(ucd::decodeAt(s, j))) break;
    i = j;
    ++n;
  }
  return {i, n};
}

std::size_t skipZeros(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] == '0') ++i;
  return i;
}

// From this many entries a list is big: it is freed on a task of its own,
// never on the thread that dropped it last (a window's, or one holding the
// session lock), and its end hands the freed memory back to the system.
// The allocator keeps freed blocks for reuse, and the many small ones of a
// big listing (its names) would otherwise keep the process at the size the
// listing gave it long after the pane moved on.
constexpr std::size_t kBigList = 4096;

// How long the hand-back waits for more big lists to go before it trims:
// lists replaced one after the other (a folder listed again as files land
// in it) reuse what the last one freed, and a trim between them would only
// be undone. One trim follows the last of them. It also waits until no
// window drew a frame for as long: a trim holds the allocator's lock for
// tens of milliseconds, and a window drawing meanwhile would wait for it.
constexpr auto kTrimQuiet = kHandBackQuiet;
// How long a trim waits at most for that rest. A window that shows a live
// picture draws for as long as its session lasts and never rests: its
// memory goes back after this wait all the same, at the cost of one frame
// that may wait for the trim, once per burst of big lists.
constexpr auto kTrimMostWait = std::chrono::seconds(2);

using steady = std::chrono::steady_clock;
std::atomic<steady::rep> lastFrame{0};  // the clock's time of the last frame drawn, 0: none
std::atomic<void (*)()> trimHook{nullptr}, freedHook{nullptr};
std::atomic<std::int64_t> mostWaitMs{0};  // 0: kTrimMostWait
std::atomic<base::Clock*> clockHook{nullptr};

base::Clock& clock() {
  base::Clock* c = clockHook.load();
  return c ? *c : base::systemClock();
}

steady::duration trimMostWait() {
  const std::int64_t ms = mostWaitMs.load(std::memory_order_relaxed);
  return ms > 0 ? steady::duration(std::chrono::milliseconds(ms)) : steady::duration(kTrimMostWait);
}

// How long until windows rested for kTrimQuiet; zero once they have.
steady::duration untilWindowsRest() {
  const steady::time_point last{steady::duration(lastFrame.load(std::memory_order_relaxed))};
  const auto rested = clock().now() - last;
  return rested >= kTrimQuiet ? steady::duration::zero() : kTrimQuiet - rested;
}

// The task that frees big lists and then trims the allocator once: started
// when the first arrives, it ends once nothing came for kTrimQuiet after
// its trim.
class handBack {
 public:
  static handBack& get() {
    // Never destroyed: a list may still go while the exit handlers run.
    static handBack* h = new handBack;
    return *h;
  }
  void free(std::function<void()> release) {
    std::unique_lock lk(mu_);
    waiting_.push_back(std::move(release));
    ++asked_;
    startLocked(lk);
  }
  void trim() {
    std::unique_lock lk(mu_);
    ++asked_;
    startLocked(lk);
  }

 private:
  void startLocked(std::unique_lock<std::mutex>& lk) {
    if (running_) {
      if (wake_) wake_->fire();
      return;
    }
    running_ = true;
    lk.unlock();
    try {
      base::spawn("memory hand-back", [this](std::stop_token st) { run(st); });
    } catch (const std::system_error&) {
      // No thread: the caller frees what waits, as without the task.
      std::vector<std::function<void()>> now;
      {
        std::lock_guard l(mu_);
        now.swap(waiting_);
        running_ = false;
      }
      for (auto& f : now) f();
    }
  }
  void run(std::stop_token st) {
    std::unique_lock lk(mu_);
    std::uint64_t trimmedAt = asked_ - 1;  // something is to be done
    for (;;) {
      while (!waiting_.empty()) {
        std::vector<std::function<void()>> now;
        now.swap(waiting_);
        lk.unlock();
        for (auto& f : now) f();
        now.clear();
        lk.lock();
      }
      if (trimmedAt == asked_) {
        running_ = false;
        return;
      }
      // More may follow at once: the trim waits until none came for a
      // while and the windows rest (the program's end skips it).
      const std::uint64_t seen = asked_;
      waitFor(lk, kTrimQuiet, seen, st);
      if (st.stop_requested()) {
        if (!waiting_.empty()) continue;
        running_ = false;
        return;
      }
      if (asked_ != seen) continue;
      const auto latest = clock().now() + trimMostWait();
      while (!st.stop_requested() && asked_ == seen) {
        const auto wait = std::min(untilWindowsRest(), latest - clock().now());
        if (wait <= steady::duration::zero()) break;
        waitFor(lk, wait, seen, st);
      }
      if (asked_ != seen || st.stop_requested()) continue;
      trimmedAt = asked_;
      lk.unlock();
      if (auto* t = trimHook.load()) {
        t();
      } else {
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
      }
      lk.lock();
    }
  }

  // Waits on the clock for d, or until more is asked than seen or the
  // program ends.
  void waitFor(std::unique_lock<std::mutex>& lk, steady::duration d, std::uint64_t seen, const std::stop_token& st) {
    if (asked_ != seen || st.stop_requested()) return;
    base::Signal wake;
    wake_ = wake;
    lk.unlock();
    {
      std::stop_callback onStop(st, [wake] { wake.fire(); });
      (void)clock().sleep(d, &wake);
    }
    lk.lock();
    wake_.reset();
  }

  std::mutex mu_;
  std::optional<base::Signal> wake_;  // under mu_: fired when more is asked
  std::vector<std::function<void()>> waiting_;
  std::uint64_t asked_ = 0;  // lists handed over and trims asked for, so far
  bool running_ = false;
};

}  // namespace

int naturalFoldCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size()) return j < b.size() ? -1 : 0;
    if (j >= b.size()) return 1;
    std::size_t ni = i, nj = j;
    char32_t ca = ucd::decodeAt(a, ni);
    char32_t cb = ucd::decodeAt(b, nj);
    if (isNaturalDigit(ca) && isNaturalDigit(cb)) {
      const std::size_t za = skipZeros(a, i), zb = skipZeros(b, j);
      const digitRun ra = scanDigits(a, za), rb = scanDigits(b, zb);
      if (ra.count != rb.count) return ra.count < rb.count ? -1 : 1;
      std::size_t pa = za, pb = zb;
      for (std::size_t k = 0; k < ra.count; ++k) {
        const char32_t da = ucd::decodeAt(a, pa), db = ucd::decodeAt(b, pb);
        if (da != db) return da < db ? -1 : 1;
      }
      // Zeros are one byte each, so their counts are byte distances.
      if (za - i != zb - j) return za - i < zb - j ? -1 : 1;
      i = ra.end;
      j = rb.end;
      continue;
    }
    ca = ucd::simpleLower(ca);
    cb = ucd::simpleLower(cb);
    if (ca != cb) return ca < cb ? -1 : 1;
    i = ni;
    j = nj;
  }
}

dirList::dirList(std::vector<wire::DirEntry> entries, std::size_t notShown)
    : p_(make({std::move(entries), false, notShown})) {}

dirList::dirList(std::initializer_list<wire::DirEntry> entries)
    : p_(make({std::vector<wire::DirEntry>(entries), false, 0})) {}

namespace {

// The entry of exactly that name among [from, to) of a list in name order
// (one group, folders or files), or to. Names that compare equal there
// ("File2" and "file2") stand together, so the exact one is among the few
// from the first of them on.
template <class It>
It exactIn(It from, It to, std::string_view name) {
  auto it = std::partition_point(from, to, [&](const wire::DirEntry& e) { return naturalFoldCompare(e.Name, name) < 0; });
  for (; it != to && naturalFoldCompare(it->Name, name) == 0; ++it)
    if (it->Name == name) return it;
  return to;
}

// Drops every entry of the empty name but the first (a folder before a
// file); returns how many.
std::size_t dropRepeatedEmptyNames(std::vector<wire::DirEntry>& v) {
  bool seen = false;
  return std::erase_if(v, [&](const wire::DirEntry& e) {
    if (!e.Name.empty()) return false;
    return std::exchange(seen, true);
  });
}

}  // namespace

dirList dirList::inNameOrder(std::vector<wire::DirEntry> entries, std::size_t notShown) {
  return *inNameOrder(std::move(entries), notShown, {});
}

std::optional<dirList> dirList::inNameOrder(std::vector<wire::DirEntry> entries, std::size_t notShown,
                                            const std::function<bool()>& stop) {
  auto before = [](const wire::DirEntry& a, const wire::DirEntry& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    return naturalFoldCompare(a.Name, b.Name) < 0;
  };
  // A stable merge sort in steps: runs put in order one by one, then
  // merged in pairs, `stop` asked before each step. The order is the one
  // stable_sort gives.
  constexpr std::size_t kRun = 4096;
  const std::size_t n = entries.size();
  const auto at = [&](std::size_t i) { return entries.begin() + std::ptrdiff_t(std::min(i, n)); };
  auto stopped = [&] { return stop && stop(); };
  for (std::size_t i = 0; i < n; i += kRun) {
    if (stopped()) return std::nullopt;
    std::stable_sort(at(i), at(i + kRun), before);
  }
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t i = 0; i + width < n; i += 2 * width) {
      if (stopped()) return std::nullopt;
      std::inplace_merge(at(i), at(i + width), at(i + 2 * width), before);
    }
  }
  // The empty name names nothing on the host: no action takes a row of it,
  // and rows of it are all alike, so a host that lists it more than once
  // gets one row for it (a click, which selects by name, would select
  // every one of them). Other names a host lists twice stay: each is a
  // file to fetch, saved under a name of its own.
  const std::size_t repeated = dropRepeatedEmptyNames(entries);
  dirList l;
  l.p_ = make({std::move(entries), true, notShown, 0, repeated});
  return l;
}

const std::vector<wire::DirEntry>& dirList::v() const {
  static const std::vector<wire::DirEntry> none;
  return p_ ? p_->entries : none;
}

const wire::DirEntry* dirList::find(std::string_view name) const {
  const auto& v = this->v();
  if (!nameOrdered()) {
    for (const auto& e : v)
      if (e.Name == name) return &e;
    return nullptr;
  }
  // Folders first, each group in natural order.
  const auto files = std::partition_point(v.begin(), v.end(), [](const wire::DirEntry& e) { return e.IsDir; });
  for (auto [from, to] : {std::pair{v.begin(), files}, {files, v.end()}})
    if (auto it = exactIn(from, to, name); it != to) return &*it;
  return nullptr;
}

std::shared_ptr<const dirList::body> dirList::make(body b) {
  const std::size_t n = b.entries.size();
  for (const auto& e : b.entries)
    if (!e.IsDir && e.Size > 0 && __builtin_add_overflow(b.fileBytes, e.Size, &b.fileBytes))
      b.fileBytes = std::numeric_limits<std::int64_t>::max();
  return std::shared_ptr<const body>(new body(std::move(b)), [n](const body* p) {
    if (n < kBigList) {
      delete p;
      return;
    }
    handBack::get().free([p] {
      delete p;
      if (auto* f = freedHook.load()) f();
    });
  });
}

void handBackFreedMemory() { handBack::get().trim(); }

void setHandBackHooks(handBackHooks h) {
  trimHook.store(h.trim);
  freedHook.store(h.freed);
  mostWaitMs.store(h.mostWait.count());
  clockHook.store(h.clock);
}

void noteWindowFrame() { lastFrame.store(clock().now().time_since_epoch().count(), std::memory_order_relaxed); }

}  // namespace viewerapp
