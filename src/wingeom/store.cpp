#include "wingeom/store.hpp"

#include <memory>
#include <system_error>

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/xdg.hpp"
#include "wingeom/placement.hpp"

namespace wingeom {

namespace fs = std::filesystem;

namespace {

// Far more than any number of window records needs.
constexpr std::size_t kMaxFile = 1 << 20;

std::optional<fs::path> defaultConfigDir() {
  if (auto d = base::userConfigDir()) return fs::path(*d);
  return std::nullopt;
}

// The file's members that decode as records; a member that does not is
// left out (it counts as missing). Nothing when the text is not an object.
std::optional<std::map<std::string, Geometry>> decodeFile(std::string_view text) {
  auto doc = base::parseJson(text, {.maxBytes = kMaxFile});
  if (!doc || !doc->is_object()) return std::nullopt;
  std::map<std::string, Geometry> out;
  for (const auto& [name, v] : doc->items()) {
    Geometry g;
    if (base::JsonReader::decodeValue(name, v, g)) out.emplace(name, std::move(g));
  }
  return out;
}

}  // namespace

Store::Store() : Store(Options{}) {}

Store::Store(Options o) : o_(std::move(o)) {
  if (!o_.configDir) o_.configDir = defaultConfigDir;
}

fs::path Store::path() {
  std::lock_guard lk(mu_);
  return pathLocked();
}

fs::path Store::pathLocked() {
  if (path_) return *path_;
  fs::path dir = o_.configDir().value_or(fs::path()) / kFolderName;
  // A folder that cannot be made shows up as a failed read or write later.
  (void)base::makeDirs(dir, 0755);
  return dir / kFileName;
}

void Store::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  auto text = base::readFile(pathLocked(), kMaxFile);
  if (text) {
    if (auto recs = decodeFile(*text)) records_ = std::move(*recs);
  }
  for (const auto& [name, g] : records_) validInFile_[name] = g.Valid();
}

std::optional<Geometry> Store::Get(const std::string& name) {
  if (resetRequested()) return std::nullopt;
  std::lock_guard lk(mu_);
  loadLocked();
  auto it = records_.find(name);
  if (it == records_.end() || !it->second.Valid()) return std::nullopt;
  return it->second;
}

void Store::Put(const std::string& name, Geometry g) {
  g.Mode = normaliseMode(g.Mode);
  std::lock_guard lk(mu_);
  loadLocked();
  auto it = records_.find(name);
  const Geometry* old = it == records_.end() ? nullptr : &it->second;
  if (g.Mode == kMaximized || g.Mode == kFullscreen) {
    // The size of a maximised or full-screen window is not the size to
    // reopen at: keep the last windowed one.
    if (!old) return;
    g.W = old->W;
    g.H = old->H;
  }
  if (!g.Placed() && old) {
    g.X = old->X;
    g.Y = old->Y;
    g.PW = old->PW;
    g.PH = old->PH;
  }
  if (!g.Valid() || (old && *old == g)) return;
  records_[name] = std::move(g);
  dirty_ = true;
  changed_.insert(name);
  path_ = pathLocked();
}

void Store::PutFrame(const std::string& name, Rect frame) {
  std::int64_t w = std::int64_t(frame.max.x) - frame.min.x, h = std::int64_t(frame.max.y) - frame.min.y;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return;
  std::lock_guard lk(mu_);
  loadLocked();
  auto it = records_.find(name);
  if (it == records_.end()) return;
  Geometry& g = it->second;
  if (g.X == frame.min.x && g.Y == frame.min.y && g.PW == int(w) && g.PH == int(h)) return;
  g.X = frame.min.x;
  g.Y = frame.min.y;
  g.PW = int(w);
  g.PH = int(h);
  dirty_ = true;
  changed_.insert(name);
}

void Store::Flush() {
  std::lock_guard lk(mu_);
  loadLocked();
  if (!dirty_) return;
  dirty_ = false;
  const fs::path p = pathLocked();

  // Another instance may have written the file since it was loaded: start
  // from what is there now and replace only the records changed here.
  base::Json doc = base::Json::object();
  auto text = base::readFile(p, kMaxFile);
  bool broken = false;
  if (text) {
    auto parsed = base::parseJson(*text, {.maxBytes = kMaxFile});
    if (parsed && parsed->is_object())
      doc = std::move(*parsed);
    else
      broken = true;
  } else if (!text.error().is(base::Code::NotFound) && !text.error().is(base::Code::Refused)) {
    // Too large, or unreadable: it is replaced, so keep it aside. (A link
    // or a non-file in its place is refused by the write below.)
    broken = true;
  }
  if (broken && !base::keepBroken(p)) return;  // never overwrite what could not be kept

  // Members in key order: the file's own members and the changed records.
  std::map<std::string, base::OrderedJson> merged;
  for (const auto& [name, v] : doc.items()) merged.emplace(name, base::OrderedJson(v));
  for (const auto& name : changed_) {
    auto it = records_.find(name);
    if (it == records_.end()) continue;
    base::JsonWriter w(name);
    to_json(w, it->second);
    auto rec = std::move(w).take();
    if (!rec) continue;
    merged[name] = std::move(*rec);
  }
  base::OrderedJson out = base::OrderedJson::object();
  for (auto& [name, v] : merged) out[name] = std::move(v);
  (void)base::writeFileAtomic(p, base::dumpJson(out, base::JsonStyle::Indented), 0644);
}

bool Store::Fresh(const std::string& name) {
  if (resetRequested()) return true;
  std::lock_guard lk(mu_);
  loadLocked();
  auto it = validInFile_.find(name);
  return it == validInFile_.end() || !it->second;
}

void Store::Forget() {
  std::lock_guard lk(mu_);
  records_.clear();
  validInFile_.clear();
  dirty_ = false;
  changed_.clear();
  loaded_ = true;
  path_.reset();
  std::error_code ec;
  fs::remove(pathLocked(), ec);  // a missing file is no error
}

void Store::Reset() {
  {
    std::lock_guard lk(resetMu_);
    reset_ = true;
  }
  Forget();
}

bool Store::resetRequested() const {
  std::lock_guard lk(resetMu_);
  return reset_;
}

bool Store::OpenMaximized(const std::string& name, std::span<const Rect> screens) {
  if (resetRequested()) return false;
  auto g = Get(name);
  if (!g) return true;
  if (screens.empty()) return false;
  if (!g->Placed()) return false;
  return !Usable(g->Frame(), screens);
}

// --- the process's store

namespace {
std::mutex globalMu;
std::unique_ptr<Store> globalStore;
}  // namespace

Store& global() {
  std::lock_guard lk(globalMu);
  if (!globalStore) globalStore = std::make_unique<Store>();
  return *globalStore;
}

bool configureGlobal(Store::Options o) {
  std::lock_guard lk(globalMu);
  if (globalStore) return false;
  globalStore = std::make_unique<Store>(std::move(o));
  return true;
}

std::optional<Geometry> Get(const std::string& name) { return global().Get(name); }
void Put(const std::string& name, Geometry g) { global().Put(name, std::move(g)); }
void PutFrame(const std::string& name, Rect frame) { global().PutFrame(name, frame); }
void Flush() { global().Flush(); }
bool Fresh(const std::string& name) { return global().Fresh(name); }
void Forget() { global().Forget(); }
void Reset() { global().Reset(); }
bool resetRequested() { return global().resetRequested(); }
bool OpenMaximized(const std::string& name, std::span<const Rect> screens) {
  return global().OpenMaximized(name, screens);
}

}  // namespace wingeom
