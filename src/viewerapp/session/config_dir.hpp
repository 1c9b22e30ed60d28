#pragma once
// The folder of the viewer's own settings files (preferences, device ID).
// Normally the user's configuration folder; when there is none, a folder of
// this user's own inside the temporary folder, never the shared temporary
// folder itself, because these files hold keys.
#include <filesystem>

#include "base/error.hpp"

namespace viewerapp {

// Where the files live; nothing is created.
std::filesystem::path viewerConfigDir();

// The same folder, made when missing (mode 0700). The private folder in the
// temporary folder must be a real folder owned by this user that nobody
// else can enter; anything else there is refused.
base::Result<std::filesystem::path> ensureViewerConfigDir();

}  // namespace viewerapp
