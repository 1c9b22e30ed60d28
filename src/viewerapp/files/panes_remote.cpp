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
  // A listed name that names no folder of path is not asked for: the pane
  // stays where it is and says why.
  if (!name.empty()) {
    if (std::string note = refusedNameNote(path, name, refusedOp::open); !note.empty()) {
      logf("browse: the host listed \"{}\" in {} \u2014 not opened", name, path);
      notePane(true, std::move(note));
      return;
    }
  }
  bool live = false;
  {
    std::lock_guard lk(mu);
    live = cli != nullptr;
    files.remoteErr.clear();
    files.remoteNote.clear();
    files.remoteAsked = name.empty() ? std::string(path) : remoteJoin(path, name);
    const std::int64_t id = ++files.remoteSeq;
    if (live) {
      files.remotePending = true;
      wire::Msg m;
      m.Kind = "fs-list";
      m.Path = std::string(path);
      m.Name = std::string(name);
      m.ID = id;
      // Numbered and kept in one step: whichever lane item runs next sends
      // the newest request.
      files.listingUnsent = listingRequest{std::move(m), files.remoteListVer};
    } else {
      files.remotePending = false;
      files.remoteErr = std::string(kErrPaneNotConnected);
      files.listingUnsent.reset();
    }
  }
  invalidate();
  if (!live) return;
  // The send waits for the link's write lock, which an upload holds for the
  // whole write of each chunk (on a slow link, long): it goes on the
  // session's ordered lane, so a frame that asked never waits. A newer
  // listing request replaces one still waiting there. Two askers (the
  // acceptance on the link's task, a click on the window's) may queue in
  // the other order than they numbered: the item takes the request to send
  // when it runs, not when it was queued.
  sendOrdered("fs-list", [](App& a) { a.sendListingRequest(); });
}

void App::sendListingRequest() {
  wire::Msg m;
  std::int64_t ver = 0;
  clientPtr c;
  base::Signal link;
  {
    std::lock_guard lk(mu);
    // An earlier item sent the newest request already.
    if (!files.listingUnsent) return;
    m = std::move(files.listingUnsent->msg);
    ver = files.listingUnsent->ver;
    files.listingUnsent.reset();
    // The pane was cleared (or shows another folder) since it was asked for.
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
  base::Clock* clk = &clock();
  bool start;
  {
    std::lock_guard lk(mu);
    files.watchedListing = {id, ver, std::move(link), clk->now() + kListingPatience};
    start = !std::exchange(files.listingWatched, true);
  }
  // One watchdog watches the newest request: requests sent one after
  // another (a host that accepts again and again) move its watch on
  // instead of each starting a task of its own. It holds the model weakly
  // and ends with it: a closed tab is neither kept nor waited for.
  if (!start) return;
  std::weak_ptr<App> weak = weak_from_this();
  files.watchers.start([weak, clk] {
    for (;;) {
      FileSession::listingWatch w;
      {
        auto a = weak.lock();
        if (!a) return;
        std::lock_guard lk(a->mu);
        w = a->files.watchedListing;
      }
      const auto left = w.until - clk->now();
      const bool overdue = left <= base::Duration::zero() || clk->sleep(left, &w.link);
      auto a = weak.lock();
      if (!a) return;
      bool ended = false, said = false;
      {
        std::lock_guard lk(a->mu);
        auto& f = a->files;
        const auto& now = f.watchedListing;
        // A newer request came meanwhile: its watch goes on.
        if (now.id != w.id || now.until != w.until || !(now.link == w.link)) continue;
        if (!overdue) {
          // The link the request went on ended, or the session moved to
          // another one (where an answer can still come).
          ended = !a->cli || f.linkGone == w.link;
          if (!ended) {
            f.watchedListing.link = f.linkGone;
            continue;
          }
          // No answer can come any more; the pane shows no error of its own
          // for a link that is gone.
          if (f.remoteSeq == w.id) f.remotePending = false;
        } else if (f.remoteSeq == w.id && f.remoteListVer == w.ver &&
                   !(!f.remotePending && (!f.remoteErr.empty() || !f.remoteNote.empty()))) {
          // Unanswered (whatever note another operation left meanwhile), or
          // refused without a word: the pane stops waiting and says so. One
          // answered by a listing, or by the host's error, which the pane
          // shows, needs nothing.
          f.remotePending = false;
          f.remoteErr = std::string(kErrNoListing);
          said = true;
        }
        f.listingWatched = false;
      }
      if (said)
        dbg::Quiet("fs: no listing after {} \u2014 the pane says so", shortDuration(kListingPatience.count()));
      if (ended || said) a->invalidate();
      return;
    }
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
  // A listed name that names no item of the folder is not sent: deleted
  // by it, the host would remove another place (the folder itself, the one
  // above it).
  std::string refused;
  std::size_t sent = 0;
  for (const auto& e : entries) {
    if (std::string note = refusedNameNote(folder, e.Name, refusedOp::remove); !note.empty()) {
      logf("delete: the host listed \"{}\" in {} \u2014 not deleted", e.Name, folder);
      if (refused.empty()) refused = std::move(note);
      continue;
    }
    wire::Msg m;
    m.Kind = "fs-delete";
    m.Path = std::string(folder);
    m.Name = e.Name;
    (void)c->sendCtrl(m);
    ++sent;
  }
  logf("deleting {} item(s) on remote\u2026", sent);
  if (!refused.empty()) notePane(true, std::move(refused));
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
