// The remote pane's operations that only send: listing requests (sent on
// the session's ordered lane) with their watchdog, going up and deleting on
// the host; the storing of completions and the notes of both panes.
// Nothing here touches the local disk, and nothing holds the model's lock
// while it sends.
#include <memory>

#include "dbg/quiet.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/files/panes.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

void App::remoteBrowse(std::string_view path, std::string_view name) {
  bool live = false;
  std::int64_t id = 0, ver = 0;
  {
    std::lock_guard lk(mu);
    live = cli != nullptr;
    files.remotePending = true;
    files.remoteErr.clear();
    files.remoteNote.clear();
    files.remoteAsked = name.empty() ? std::string(path) : remoteJoin(path, name);
    id = ++files.remoteSeq;
    ver = files.remoteListVer;
  }
  invalidate();
  if (!live) {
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
  // The send waits for the link's write lock, which an upload holds for the
  // whole write of each chunk (on a slow link, long): it goes on the
  // session's ordered lane, so a frame that asked never waits. A newer
  // listing request replaces one still waiting there.
  sendOrdered("fs-list", [m = std::move(m), ver](App& a) { a.sendListingRequest(m, ver); });
}

void App::sendListingRequest(const wire::Msg& m, std::int64_t ver) {
  clientPtr c;
  base::Signal link;
  {
    std::lock_guard lk(mu);
    // A newer request follows on the lane, or the pane was cleared.
    if (files.remoteSeq != m.ID) return;
    c = cli;
    link = files.linkGone;
    if (!c) {
      files.remotePending = false;
      files.remoteErr = std::string(kErrPaneNotConnected);
    }
  }
  if (!c) {
    invalidate();
    return;
  }
  (void)c->sendCtrl(m);  // a lost send shows as the watchdog's error
  watchListing(m.ID, ver, std::move(link));
}

void App::watchListing(std::int64_t id, std::int64_t ver, base::Signal link) {
  // The watchdog holds the model weakly and ends with it: a closed tab is
  // neither kept nor waited for.
  std::weak_ptr<App> weak = weak_from_this();
  base::Clock* clk = &clock();
  files.watchers.start([weak, clk, id, ver, link]() mutable {
    const base::TimePoint until = clk->now() + kListingPatience;
    for (;;) {
      const auto left = until - clk->now();
      if (left <= base::Duration::zero() || clk->sleep(left, &link)) break;
      // The link the request went on ended, or the session moved to
      // another one (where an answer can still come).
      auto a = weak.lock();
      if (!a) return;
      bool ended;
      {
        std::lock_guard lk(a->mu);
        auto& f = a->files;
        ended = !a->cli || f.linkGone == link;
        if (ended) {
          // No answer can come any more; the pane shows no error of its own
          // for a link that is gone.
          if (f.remoteSeq == id) f.remotePending = false;
        } else {
          link = f.linkGone;
        }
      }
      if (ended) {
        a->invalidate();
        return;
      }
    }
    auto a = weak.lock();
    if (!a) return;
    {
      std::lock_guard lk(a->mu);
      auto& f = a->files;
      // Answered by a listing, or a newer request watches for itself.
      if (f.remoteSeq != id || f.remoteListVer != ver) return;
      // Answered by the host's error, which the pane shows.
      if (!f.remotePending && (!f.remoteErr.empty() || !f.remoteNote.empty())) return;
      // Unanswered (whatever note another operation left meanwhile), or
      // refused without a word: the pane stops waiting and says so.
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

void App::dropNote(bool remote, std::string_view text) {
  {
    std::lock_guard lk(mu);
    std::string& note = remote ? files.remoteNote : files.localNote;
    if (note.empty() || note != text) return;
    note.clear();
  }
  invalidate();
}

void App::noteOpen(std::string text) {
  {
    std::lock_guard lk(mu);
    files.remoteNote = text;
    files.openNote = std::move(text);
  }
  invalidate();
}

}  // namespace viewerapp
