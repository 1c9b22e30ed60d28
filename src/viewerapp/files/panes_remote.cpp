// The remote pane's operations that only send: listing requests with their
// watchdog, going up and deleting on the host; the storing of completions
// and the notes of both panes. Nothing here touches the local disk, and
// nothing holds the model's lock while it sends.
#include <memory>

#include "dbg/quiet.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/files/panes.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

void App::remoteBrowse(std::string_view path, std::string_view name) {
  clientPtr c;
  std::int64_t id = 0, ver = 0;
  {
    std::lock_guard lk(mu);
    c = cli;
    files.remotePending = true;
    files.remoteErr.clear();
    files.remoteNote.clear();
    id = ++files.remoteSeq;
    ver = files.remoteListVer;
  }
  invalidate();
  if (!c) {
    {
      std::lock_guard lk(mu);
      files.remotePending = false;
      files.remoteErr = std::string(kErrPaneNotConnected);
    }
    invalidate();
    return;
  }
  wire::Msg m;
  m.Kind = "fs-list";
  m.Path = std::string(path);
  m.Name = std::string(name);
  m.ID = id;
  (void)c->sendCtrl(m);  // a lost send shows as the watchdog's error
  // The watchdog holds the model weakly and ends with it: a closed tab is
  // neither kept nor waited for.
  std::weak_ptr<App> weak = weak_from_this();
  base::Signal gone = files.gone;
  base::Clock* clk = &clock();
  files.watchers.start([weak, gone, clk, id, ver] {
    if (!clk->sleep(kListingPatience, &gone)) return;
    auto a = weak.lock();
    if (!a) return;
    {
      std::lock_guard lk(a->mu);
      auto& f = a->files;
      if (f.remoteSeq != id || f.remoteListVer != ver || !f.remoteErr.empty() || !f.remoteNote.empty()) return;
      f.remotePending = false;
      f.remoteErr = std::string(kErrNoListing);
    }
    dbg::Quiet("fs: no listing after {} \u2014 the pane says so", shortDuration(kListingPatience.count()));
    a->invalidate();
  });
}

void App::remoteUp() {
  std::string parent;
  {
    std::lock_guard lk(mu);
    if (files.remotePath.empty()) return;
    parent = files.remoteParent;
  }
  remoteBrowse(parent, "");
}

void App::deleteRemoteItems(std::string_view folder, const std::vector<wire::DirEntry>& entries) {
  if (folder.empty()) {
    notePane(true, std::string(kNoteDriveList));
    return;
  }
  clientPtr c;
  {
    std::lock_guard lk(mu);
    c = cli;
  }
  if (!c) return;
  for (const auto& e : entries) {
    wire::Msg m;
    m.Kind = "fs-delete";
    m.Path = std::string(folder);
    m.Name = e.Name;
    (void)c->sendCtrl(m);
  }
  logf("deleting {} item(s) on remote\u2026", entries.size());
}

void App::setRemoteSug(std::int64_t seq, std::vector<std::string> list) {
  {
    std::lock_guard lk(mu);
    if (files.remoteSugSeq == seq) files.remoteSug = std::move(list);
  }
  invalidate();
}

void App::notePane(bool remote, std::string text) {
  {
    std::lock_guard lk(mu);
    (remote ? files.remoteNote : files.localNote) = std::move(text);
  }
  invalidate();
}

}  // namespace viewerapp
