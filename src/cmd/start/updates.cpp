/*
 * Builds the one updater of the process on first use and gives it a session check and a hook that
 * saves the preferences of the tabs in the live windows.
 */
#include "cmd/start/updates.hpp"

#include "desk/window.hpp"
#include "viewerapp/session/registry.hpp"

namespace viewerapp {

void saveEveryTabPrefs() {
  std::vector<AppPtr> apps;
  for (const deskWindowPtr& dw : testing::liveWindows()) {
    // Joins apps only when run returns true, so a window whose run fails adds nothing.
    std::vector<AppPtr> mine;
    // The tab list belongs to the window's own task.
    if (dw->w && dw->w->run([&] {
          for (const tabPtr& t : dw->tabs) mine.push_back(t->app);
        }))
      apps.insert(apps.end(), mine.begin(), mine.end());
  }
  for (const AppPtr& a : apps) a->savePrefs();
}

selfupdate::UpdaterOptions viewerUpdaterOptions() {
  selfupdate::UpdaterOptions o;
  o.embeddedHost = embeddedHost;
  o.anySessionActive = [] { return anySessionActive(); };
  o.process.savePrefs = saveEveryTabPrefs;
  return o;
}

selfupdate::ViewerUpdater& viewerUpdater() {
  // Never deleted, so late callers still find it.
  static selfupdate::ViewerUpdater* u = new selfupdate::ViewerUpdater(viewerUpdaterOptions());
  return *u;
}

}  // namespace viewerapp
