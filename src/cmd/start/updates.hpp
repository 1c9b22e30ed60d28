#pragma once
// The process's update checks: one ViewerUpdater with the program's
// version, the build's update server and key, the session registry (an
// update waits while a session is connected) and the save of every open
// session's preferences before the new program starts.
#include "selfupdate/checker.hpp"

namespace viewerapp {

// The process-wide updater (made on first use).
selfupdate::ViewerUpdater& viewerUpdater();

// Writes the preferences of every session tab in the open windows; each
// window hands its list over on its own thread.
void saveEveryTabPrefs();

// Options of the process-wide updater: the build's settings with the real
// process, the session registry and saveEveryTabPrefs.
selfupdate::UpdaterOptions viewerUpdaterOptions();

}  // namespace viewerapp
