#pragma once
// The user's folders after the XDG base directory rules. Each is read from
// the environment at every call, so tests point HOME and XDG_* at temporary
// folders. A variable that is unset, empty or not an absolute path counts as
// unset; the password database is never consulted, so a test without HOME
// cannot reach the real user's files.
#include <optional>
#include <string>

namespace base {

// $HOME.
std::optional<std::string> homeDir();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::string> userConfigDir();
// $XDG_CACHE_HOME, else $HOME/.cache.
std::optional<std::string> userCacheDir();
// $XDG_STATE_HOME, else $HOME/.local/state.
std::optional<std::string> userStateDir();
// $XDG_RUNTIME_DIR (no fallback: the folder has rules of its own).
std::optional<std::string> userRuntimeDir();
// $TMPDIR, else /tmp.
std::string tempDir();

// The configuration and cache folders, or the temporary folder when neither
// the XDG variable nor HOME gives one.
std::string configDirOrTemp();
std::string cacheDirOrTemp();

}  // namespace base
