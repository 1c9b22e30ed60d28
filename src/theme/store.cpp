#include "theme/store.hpp"

#include <vector>

#include "appdir/appdir.hpp"
#include "base/file.hpp"
#include "base/json.hpp"

namespace theme {

namespace {

// The record of "theme.json".
struct stored {
  std::string Theme;
};
void to_json(base::JsonWriter& w, const stored& s) { w.put("theme", s.Theme); }
void from_json(base::JsonReader& r, stored& s) { r.get("theme", s.Theme); }

constexpr std::size_t kMaxFile = 64 * 1024;

}  // namespace

Store::Store() : Store(Options{}) {}

Store::Store(Options o) : o_(std::move(o)) {
  if (!o_.path) {
    o_.path = [] {
      // The settings folder; a file that an earlier version left in the
      // cache folder is taken over first.
      const std::string dir = appdir::Dir();
      appdir::adoptOld("theme.json", dir);
      return appdir::join(dir, "theme.json");
    };
  }
  if (!o_.probe) o_.probe = std::make_shared<DesktopProbe>();
  if (!o_.clock) o_.clock = &base::systemClock();
}

Store::~Store() {
  stop_.fire();
  if (poll_.joinable()) poll_.join();
}

std::string Store::path() const { return o_.path(); }

Mode Store::Load(const Legacy& legacy) {
  std::unique_lock lk(mu_);
  if (loaded_) return mode_;
  loaded_ = true;
  if (auto text = base::readFile(path(), kMaxFile)) {
    stored s;
    Mode m;
    if (base::decodeJson(*text, s) && Parse(s.Theme, m)) {
      mode_ = m;
      return mode_;
    }
  }
  if (legacy) {
    if (auto m = legacy()) {
      mode_ = *m;
      return mode_;
    }
  }
  mode_ = Nightshine;
  return mode_;
}

void Store::Set(Mode m) {
  Save(m);
  Choose(m);
}

void Store::Choose(Mode m) {
  bool changed;
  {
    std::unique_lock lk(mu_);
    changed = !loaded_ || mode_ != m;
    mode_ = m;
    loaded_ = true;
  }
  if (changed) raise();
}

void Store::Save(Mode m) {
  // Replaced whole through a temporary file, so a crash mid-write never
  // leaves a truncated file that would fall back to the default next time.
  if (auto text = base::encodeJson(stored{std::string(String(m))})) {
    (void)base::writeFileAtomic(path(), *text, 0644);
  }
}

Mode Store::Current() const {
  std::shared_lock lk(mu_);
  return mode_;
}

Mode Store::Resolve(Mode m) {
  if (m != FollowSystem) return m;
  std::call_once(pollOnce_, [this] {
    probeNow();
    // Until the store goes, or the program ends.
    poll_ = base::TaskThread("appearance poll", [this](std::stop_token stop) {
      std::stop_callback end(stop, [this] { stop_.fire(); });
      pollLoop();
    });
  });
  bool dark = dark_.load(std::memory_order_acquire) != 0;
  bool ok = ok_.load(std::memory_order_acquire) != 0;
  // Light only when the desktop's setting was read and does not prefer
  // dark; a setting that cannot be read gives dark.
  return ok && !dark ? Sunshine : Nightshine;
}

ProbeResult Store::lastProbe() const { return {dark_.load() != 0, ok_.load() != 0}; }

void Store::probeNow() {
  ProbeResult r = o_.probe->probe();
  dark_.store(r.dark ? 1 : 0, std::memory_order_release);
  ok_.store(r.ok ? 1 : 0, std::memory_order_release);
}

void Store::pollLoop() {
  while (o_.clock->sleep(o_.pollEvery, &stop_)) {
    if (Current() == FollowSystem) {
      ProbeResult before = lastProbe();
      probeNow();
      if (lastProbe() != before) raise();
    }
    ticks_.fetch_add(1);
  }
}

void Store::raise() {
  revision_.fetch_add(1, std::memory_order_acq_rel);
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lk(watchMu_);
    calls.reserve(watchers_.size());
    for (auto& [id, cb] : watchers_) calls.push_back(cb);
  }
  for (auto& cb : calls) cb();
}

Cancel Store::Watch(std::function<void()> cb) {
  if (!cb) return [] {};
  uint64_t id;
  {
    std::lock_guard lk(watchMu_);
    id = nextId_++;
    watchers_.emplace(id, std::move(cb));
  }
  std::weak_ptr<bool> alive = alive_;
  return [this, id, alive] {
    if (alive.expired()) return;
    std::lock_guard lk(watchMu_);
    watchers_.erase(id);
  };
}

namespace {
std::mutex globalMu;
Store* globalStore = nullptr;  // never destroyed: windows read it until the process ends
}  // namespace

Store& global() {
  static Store& s = [] () -> Store& {
    std::lock_guard lk(globalMu);
    if (!globalStore) globalStore = new Store();
    return *globalStore;
  }();
  return s;
}

bool configureGlobal(Store::Options o) {
  std::lock_guard lk(globalMu);
  if (globalStore) return false;
  globalStore = new Store(std::move(o));
  return true;
}

Mode Load(const Legacy& legacy) { return global().Load(legacy); }
void Set(Mode m) { global().Set(m); }
void Choose(Mode m) { global().Choose(m); }
void Save(Mode m) { global().Save(m); }
Mode Current() { return global().Current(); }
Cancel Watch(std::function<void()> cb) { return global().Watch(std::move(cb)); }
uint64_t Revision() { return global().Revision(); }

}  // namespace theme
