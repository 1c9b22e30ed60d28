#pragma once
// A private home for one test: a fresh folder with HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR and TMPDIR pointing inside it, so nothing a
// test does can reach the real user's files. The environment is restored
// and the folder removed when it goes out of scope.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace testhome {

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vyr-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* d : {"home", "home/.config", "home/.cache", "home/.local/state", "run", "tmp"})
      std::filesystem::create_directories(root_ / d);
    set("HOME", root_ / "home");
    set("XDG_CONFIG_HOME", root_ / "home/.config");
    set("XDG_CACHE_HOME", root_ / "home/.cache");
    set("XDG_STATE_HOME", root_ / "home/.local/state");
    set("XDG_RUNTIME_DIR", root_ / "run");
    set("TMPDIR", root_ / "tmp");
    set("LOCALAPPDATA", std::nullopt);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    for (auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config() const { return root_ / "home/.config"; }
  std::filesystem::path cache() const { return root_ / "home/.cache"; }
  std::filesystem::path state() const { return root_ / "home/.local/state"; }
  std::filesystem::path runtime() const { return root_ / "run"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }

  // Sets (or with nullopt unsets) a variable for the life of this home.
  void set(const std::string& name, std::optional<std::filesystem::path> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testhome
