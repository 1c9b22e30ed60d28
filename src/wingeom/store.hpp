#pragma once
// The remembered geometry of named windows: loaded from "windows.json" on
// first use, updated in memory while windows live, and written back (only
// the records this run changed) when a window closes. It never reports a
// failure: a missing or broken file gives no records and a failed write
// keeps the old file. A reset (the "-resetwindow" option, or Shift held at
// launch) makes the store forget everything for the rest of the run.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "wingeom/geometry.hpp"

namespace wingeom {

// The file's name inside the program's folder.
inline constexpr std::string_view kFileName = "windows.json";
// The program's folder inside the user's configuration folder.
inline constexpr std::string_view kFolderName = "VYR";

class Store {
 public:
  struct Options {
    // The user's configuration folder; nothing when the system has none,
    // and then the program's folder is taken relative to the working
    // folder. Default: $XDG_CONFIG_HOME, else ~/.config.
    std::function<std::optional<std::filesystem::path>()> configDir;
  };
  Store();
  explicit Store(Options o);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The record of that name when there is one and it is Valid; nothing
  // after a reset.
  std::optional<Geometry> Get(const std::string& name);
  // Records the size and mode of a window. A maximised or full-screen
  // window keeps the last windowed size (and stores nothing without one);
  // a record with no frame keeps the frame already recorded; an invalid
  // size or an unchanged record stores nothing. Does not write the file.
  void Put(const std::string& name, Geometry g);
  // Records the outer frame of a window that already has a record; an
  // empty rectangle or a name with no record is ignored.
  void PutFrame(const std::string& name, Rect frame);
  // Writes the records changed in this run over the file as it is on disk
  // now, keeping every other member, when anything changed since the last
  // write. A file that exists but cannot be read as such an object is
  // moved aside to "windows.json.broken" first.
  void Flush();
  // True after a reset, or when the record of that name was missing or not
  // Valid in the file as loaded; records stored later do not change it.
  bool Fresh(const std::string& name);
  // Drops every record, the file's valid-record flags, the pending changes
  // and the remembered path, and deletes the file.
  void Forget();
  // Sets the reset flag for the rest of the run, then Forget().
  void Reset();
  bool resetRequested() const;
  // Whether the window should open maximised because nothing usable is
  // remembered: false after a reset; true with no valid record; false with
  // no screens or no recorded frame; true when the frame is not Usable.
  bool OpenMaximized(const std::string& name, std::span<const Rect> screens);

  // The file's path, creating its folder (mode 0755).
  std::filesystem::path path();

 private:
  void loadLocked();
  std::filesystem::path pathLocked();

  Options o_;

  std::mutex mu_;  // the geometry lock
  bool loaded_ = false;
  std::map<std::string, Geometry> records_;
  std::map<std::string, bool> validInFile_;
  bool dirty_ = false;
  std::set<std::string> changed_;
  std::optional<std::filesystem::path> path_;

  mutable std::mutex resetMu_;  // the reset lock, never held with mu_
  bool reset_ = false;
};

// The process's store, made on first use with the default options.
Store& global();
// Makes the process's store with these options instead (another folder,
// for tests); false when it already exists, and nothing changes then.
bool configureGlobal(Store::Options o);

// The process-wide operations, on global().
std::optional<Geometry> Get(const std::string& name);
void Put(const std::string& name, Geometry g);
void PutFrame(const std::string& name, Rect frame);
void Flush();
bool Fresh(const std::string& name);
void Forget();
void Reset();
bool resetRequested();
bool OpenMaximized(const std::string& name, std::span<const Rect> screens);

// Whether a Shift key is held down at the moment of the call (read from the
// desktop; usable before any window exists).
bool ShiftHeldAtLaunch();

}  // namespace wingeom
