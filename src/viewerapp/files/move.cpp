// Moves between the two machines. A cut in one pane, pasted into the other,
// becomes a batch of ordinary transfers (one copy per cut item, queued in
// cut order) and a record that counts, per item, the rows of its copy that
// are not yet done and verified. When an item's count reaches zero after
// its copy was queued in full, its original is deleted: on this machine at
// once, on the remote machine with file-system requests. Only what was
// copied and checked by its SHA-256 is deleted, and only while it is still
// what was copied; then the folders of the tree that are left empty. What
// was added to the source while the move ran, or changed after its copy,
// stays there and the note says so. A single remote file goes with
// "fs-delete", followed by checks that it really went. Any row that fails,
// any copy that could not be queued in full, and any deletion that does
// not happen stops the move and leaves every original not yet deleted
// where it was.
#include "viewerapp/files/move.hpp"
#include "viewerapp/files/shown_name.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dbg/quiet.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/session/state_work.hpp"

namespace viewerapp {

using uitext::T;

bool plainItemName(std::string_view name) {
  // A name of an item of its folder on either machine, as every listed
  // name must be, and beyond that: no control character at all.
  if (!itemNameProblem(name, true).empty()) return false;
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  // What is left: a drive designator in front, or blanks around the name.
  return transfer::SafeBaseName(name, "") == name;
}

namespace {

// Whether mv is the move its batch is registered under (a rebinding to
// another target forgets every move).
bool registeredLocked(const FileSession& f, const movePtr& mv) {
  auto it = f.moves.find(mv->batch);
  return it != f.moves.end() && it->second == mv;
}

// The note of the pane opposite the originals.
std::string& destNoteLocked(FileSession& f, const moveIntent& mv) {
  return mv.remoteSource ? f.localNote : f.remoteNote;
}

moveItem* itemOf(moveIntent& mv, int item) {
  if (item < 1 || item > static_cast<int>(mv.items.size())) return nullptr;
  return &mv.items[static_cast<std::size_t>(item - 1)];
}

// Whether an error of a file-system request means the session itself is
// gone, as opposed to a host that was asked and did not give an answer.
bool sessionGoneError(const base::Error& e) {
  const std::string& m = e.message();
  return m == kErrNotConnected || m == kErrNotAccepted || m == kErrSessionDropped || e.is(base::Code::Closed) ||
         e.is(base::Code::Eof);
}

// A file-system request about an original that failed: a lost session stops
// the move; a host that did not answer leaves the original where it is.
void originalUnknown(App& a, const movePtr& mv, const std::string& name, const base::Error& e) {
  if (sessionGoneError(e)) {
    dbg::Quiet("move: the link was lost while an original was being deleted");
    a.moveStop(mv, name, kWhyLinkLost);
    return;
  }
  dbg::Quiet("move: the machine did not answer about an original \u2014 reporting a copy, not a move");
  a.moveKeptOriginal(mv, name, kWhyNoAnswer);
}

std::int64_t mtimeNs(const struct stat& st) {
  return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The remote original of a folder item: each copied file that is still the
// one copied, then each folder of the tree that is left empty, deepest
// first. Returns false when the move stopped.
bool deleteRemoteTree(App& a, const movePtr& mv, const std::string& name, const std::vector<movedFile>& copied,
                      const std::vector<std::string>& folders, bool& leftover) {
  for (const auto& f : copied) {
    auto st = a.fsxStatTimed(f.path);
    if (!st) {
      originalUnknown(a, mv, name, st.error());
      return false;
    }
    if (!st->exists) continue;
    if (st->isdir || st->size != f.size || st->mtime != f.mtime) {
      leftover = true;  // changed since its copy
      continue;
    }
    if (auto gone = a.fsxUnlink(f.path); !gone) {
      if (sessionGoneError(gone.error())) {
        a.moveStop(mv, name, kWhyLinkLost);
      } else {
        a.logf("move: {} could not be deleted on the remote machine: {}", f.path, gone.error().message());
        a.moveKeptOriginal(mv, name, uitext::FillTexts(T(kWhyRefusedDelete), {gone.error().message()}));
      }
      return false;
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    auto removed = a.fsxRmdir(*it);
    if (removed) continue;
    if (sessionGoneError(removed.error())) {
      a.moveStop(mv, name, kWhyLinkLost);
      return false;
    }
    // Not empty: what was added there keeps it.
    auto st = a.fsxStatTimed(*it);
    if (!st) {
      originalUnknown(a, mv, name, st.error());
      return false;
    }
    if (st->exists) leftover = true;
  }
  return true;
}

// The local original of an item (a file, or a folder with its tree): each
// copied file that is still the one copied, then each folder left empty,
// deepest first. Returns false when the move stopped.
bool deleteLocalItem(App& a, const movePtr& mv, const std::string& name, const std::string& path,
                     const std::vector<movedFile>& copied, const std::vector<std::string>& folders,
                     bool& leftover) {
  auto failed = [&](const std::string& what, int err) {
    a.moveStop(mv, name, uitext::FillTexts(T(kWhyLocalDelete), {base::errnoError("remove " + what, err).message()}));
    return false;
  };
  for (const auto& f : copied) {
    if (f.path != path && !f.path.starts_with(path + "/")) {
      leftover = true;  // never anything outside the item
      continue;
    }
    struct stat st {};
    if (::lstat(f.path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      leftover = true;
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_size != f.size || mtimeNs(st) != f.mtime) {
      leftover = true;  // changed since its copy
      continue;
    }
    if (::unlink(f.path.c_str()) != 0 && errno != ENOENT) return failed(f.path, errno);
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (*it != path && !it->starts_with(path + "/")) continue;
    if (::rmdir(it->c_str()) == 0 || errno == ENOENT) continue;
    if (errno == ENOTEMPTY || errno == EEXIST) {
      leftover = true;  // what was added there keeps it
      continue;
    }
    return failed(*it, errno);
  }
  return true;
}

}  // namespace

// ---- The cut.

void App::setCut(bool remote, std::string_view folder, const std::vector<wire::DirEntry>& entries) {
  if (entries.empty() || folder.empty()) return;
  {
    std::lock_guard lk(mu);
    auto names = std::make_shared<std::set<std::string>>();
    for (const auto& e : entries) names->insert(e.Name);
    files.cutMark = cutMarker{remote, std::string(folder), entries, std::move(names)};
  }
  invalidate();
}

void App::clearCut() {
  {
    std::lock_guard lk(mu);
    files.cutMark.reset();
  }
  invalidate();
}

std::set<std::string> App::cutNamesFor(bool remote, std::string_view folder) {
  const auto names = cutNameSet(remote, folder);
  return names ? *names : std::set<std::string>{};
}

std::shared_ptr<const std::set<std::string>> App::cutNameSet(bool remote, std::string_view folder) {
  std::lock_guard lk(mu);
  const auto& c = files.cutMark;
  if (!c || c->remote != remote || c->dir != folder) return nullptr;
  return c->names;
}

std::pair<std::optional<pendMove>, bool> App::movePastePlan(bool remote, std::string_view folder) {
  bool sameSide;
  int n;
  {
    std::lock_guard lk(mu);
    if (!files.cutMark) return {std::nullopt, false};
    sameSide = files.cutMark->remote == remote;
    n = static_cast<int>(files.cutMark->items.size());
  }
  if (sameSide) {
    notePane(remote, std::string(kNoteMoveSameSide));
    return {std::nullopt, true};
  }
  if (folder.empty()) {
    notePane(remote, std::string(kNoteMoveNoFolder));
    return {std::nullopt, true};
  }
  return {pendMove{remote, std::string(folder), n}, true};
}

// ---- Running a move.

void App::startMove(bool destRemote, std::string_view destDirIn) {
  const std::string destDir(destDirIn);
  std::optional<cutMarker> cut;
  {
    std::lock_guard lk(mu);
    // A cut on the destination side is no move; it stays for a paste
    // into the other pane.
    if (!files.cutMark || files.cutMark->remote == destRemote) return;
    cut = std::move(files.cutMark);
    files.cutMark.reset();
  }
  const bool remoteSource = cut->remote;
  const int n = static_cast<int>(cut->items.size());

  // A move confirmed while another one of this session is still being
  // queued waits here until that queuing ended: the stamp names one item
  // at a time, and this move's checks see what the other one made.
  std::unique_lock queuing(files.moveQueueMu);

  // Refusals: the note goes up and the cut comes back (unless a new cut was
  // made meanwhile) before anything is sent or deleted.
  auto refuse = [&](bool remotePane, std::string note) {
    {
      std::lock_guard lk(mu);
      (remotePane ? files.remoteNote : files.localNote) = std::move(note);
      if (!files.cutMark) files.cutMark = *cut;
    }
    invalidate();
  };
  bool noDelete;
  {
    std::lock_guard lk(mu);
    noDelete = hostNoDelete;
  }
  if (remoteSource && noDelete) {
    refuse(true, std::string(kNoteMoveNoDelete));
    logf("move refused: this session may not delete on the remote machine");
    return;
  }
  if (destDir.empty()) {
    refuse(destRemote, std::string(kNoteMoveNoFolder));
    return;
  }
  // The deletion of an original joins its name to the source folder: a
  // name that could reach anything else is never moved.
  for (const auto& e : cut->items) {
    if (!plainItemName(e.Name)) {
      refuse(destRemote, uitext::FillTexts(T(kNoteMoveBadName), {shownName(e.Name)}));
      logf("move refused: {} is not a plain name inside its folder", e.Name);
      return;
    }
  }
  if (destRemote) {
    auto listed = fsxReaddir(destDir);
    if (!listed) {
      refuse(true, std::string(kNoteMoveCheckFailed));
      logf("move: could not read the destination, nothing was moved: {}", listed.error().message());
      return;
    }
    const remoteNames there = newRemoteNames(remoteSep(destDir), *listed);
    for (const auto& e : cut->items) {
      if (there.has(e.Name)) {
        refuse(true, uitext::FillTexts(T(kNoteMoveExistsRemote), {shownName(e.Name)}));
        return;
      }
    }
  } else {
    for (const auto& e : cut->items) {
      struct stat st {};
      if (::lstat(transfer::joinPath(destDir, e.Name).c_str(), &st) == 0) {
        refuse(false, uitext::FillTexts(T(kNoteMoveExistsLocal), {shownName(e.Name)}));
        return;
      }
    }
  }

  const batchTag bt =
      newBatch(n == 1 ? "Move \u00b7 " + cut->items[0].Name : fmt::format("Move \u00b7 {} items", n));
  auto mv = std::make_shared<moveIntent>();
  mv->batch = bt.id;
  mv->remoteSource = remoteSource;
  mv->dir = cut->dir;
  for (const auto& e : cut->items) mv->items.push_back(moveItem{.name = e.Name});
  {
    std::lock_guard lk(mu);
    files.moves[bt.id] = mv;
  }
  logf("moving {} item(s) \u2014 each original is deleted after its copy verifies", n);

  // The move's batch, so STOP ALL or the batch's cancel stops its queuing.
  const bookHold book = holdBook(bt.id, bt.name, remoteSource ? xferDown : xferUp);
  for (int i = 0; i < n; ++i) {
    const int item = i + 1;
    const wire::DirEntry& e = cut->items[static_cast<std::size_t>(i)];
    {
      std::lock_guard lk(mu);
      if (mv->stopped || !registeredLocked(files, mv)) break;
      files.moveStamp = moveRef{bt.id, item};
    }
    bool complete;
    if (remoteSource) {
      complete = downloadTreeDepth(cut->dir, destDir, true, 0, e, bt.id, bt.name).has_value();
    } else {
      auto r = uploadTree(transfer::joinPath(cut->dir, e.Name), destDir, e.Name, true, nullptr, bt.id, bt.name);
      complete = r && r->skipped == 0;
    }
    int pending;
    bool stopped;
    {
      std::lock_guard lk(mu);
      files.moveStamp = {};
      pending = mv->items[static_cast<std::size_t>(i)].pending;
      stopped = mv->stopped || !registeredLocked(files, mv);
    }
    if (!complete) {
      // A stopped batch queued the rest of nothing: the move stops there.
      moveStop(mv, e.Name, batchStopped(bt.id) ? std::string_view(xsCanceled) : kWhyUnreadable);
      return;
    }
    if (stopped) break;
    // Nothing of this item is left to transfer (an empty folder, or rows
    // that all ended while it was queued): its original goes now.
    if (pending == 0) moveDeleteSource(mv, item);
  }

  {
    std::lock_guard lk(mu);
    // In the same hold as the test, so this note never replaces the final
    // one of a move that just ended.
    if (!mv->stopped && registeredLocked(files, mv))
      destNoteLocked(files, *mv) = uitext::FillCounts(
          T("Moving %d item(s) \u2014 each original is deleted after its copy verifies."), {std::int64_t(n)});
  }
  invalidate();
}

void App::stampMoveRowLocked(xfer& row) {
  const moveRef s = files.moveStamp;
  if (s.batch == 0 || row.batch != s.batch) return;
  auto it = files.moves.find(s.batch);
  if (it == files.moves.end()) return;
  moveItem* m = itemOf(*it->second, s.item);
  if (!m) return;
  row.moveItem = s.item;
  ++m->pending;
}

void App::noteMoveFolder(std::int64_t batch, std::string path) {
  std::lock_guard lk(mu);
  const moveRef s = files.moveStamp;
  if (s.batch == 0 || batch != s.batch) return;
  auto it = files.moves.find(s.batch);
  if (it == files.moves.end()) return;
  if (moveItem* m = itemOf(*it->second, s.item)) m->folders.push_back(std::move(path));
}

void App::moveProgress(const xferPtr& row) {
  if (!row) return;
  movePtr mv;
  int item = 0;
  bool deleteNow = false;
  std::string stopName, reason;
  {
    std::lock_guard lk(mu);
    if (!row->finished()) return;
    item = row->moveItem;
    row->moveItem = 0;  // each row counts once
    if (item == 0) return;
    auto it = files.moves.find(row->batch);
    if (it == files.moves.end() || it->second->stopped) return;
    mv = it->second;
    moveItem* m = itemOf(*mv, item);
    if (!m) return;
    // A copy that arrived although its row was cancelled (too late to stop
    // it) deletes no original: the user asked to stop.
    if (row->state == xsDone && row->verified && row->sumChecked && !row->cancelLate) {
      if (m->pending > 0) --m->pending;
      // The source file as this copy read it.
      if (row->dir == xferUp)
        m->copied.push_back({row->localPath, row->srcSize, row->srcMtimeNs});
      else
        m->copied.push_back({remoteJoin(row->remoteDir, row->name), row->size, row->remoteMtime});
      // While the copy is still being queued, the queuing deletes it.
      deleteNow = m->pending == 0 && !m->deleted && !m->deleting && !(files.moveStamp == moveRef{mv->batch, item});
    } else {
      stopName = m->name;
      // A copy confirmed by its size alone is no reason to delete the
      // original: only a checksum match is.
      if (row->cancelLate)
        reason = std::string(xsCanceled);
      else if (row->state == xsDone)
        reason = std::string(row->verified ? kWhyNoChecksum : kWhyUnverified);
      else if (!row->err.empty())
        reason = row->err;
      else
        reason = row->state;
    }
  }
  if (!stopName.empty()) {
    moveStop(mv, stopName, reason);
    return;
  }
  if (!deleteNow) return;
  // The row may have ended on the session's read loop, which must not wait
  // for a deletion on the disk.
  if (auto self = weak_from_this().lock())
    asyncStateWork([self, mv, item] { self->moveDeleteSource(mv, item); }, std::string(kMoveDeletionWork));
}

bool App::moveHalt(const movePtr& mv) {
  std::vector<xferPtr> queued;
  std::vector<std::deque<waitingFile>> waiting;  // freed after the lock
  {
    std::lock_guard lk(mu);
    if (mv->stopped) return false;
    mv->stopped = true;
    for (const auto& r : files.xfers)
      if (r->batch == mv->batch && r->state == xsQueued) queued.push_back(r);
    // Its files not made rows yet go with its queued rows.
    if (auto b = files.books.find(mv->batch); b != files.books.end()) stopBookLocked(b->second, waiting);
  }
  // Rows already running go on; what they bring is ignored.
  for (const auto& r : queued) cancelXfer(r);
  return true;
}

void App::moveStop(const movePtr& mv, std::string_view name, std::string_view reason) {
  if (!moveHalt(mv)) return;
  std::string note = std::string(T("Move stopped at ")) + shownName(name) + " (" + std::string(T(reason)) + ")" +
                     std::string(T(". Verified items stayed moved; everything else stays at the SOURCE \u2014 any "
                                   "partial copies at the destination are incomplete."));
  {
    std::lock_guard lk(mu);
    if (registeredLocked(files, mv)) destNoteLocked(files, *mv) = std::move(note);
  }
  logf("move stopped at {}: {}", name, reason);
  invalidate();
}

void App::moveKeptOriginal(const movePtr& mv, std::string_view name, std::string_view reason) {
  if (!moveHalt(mv)) return;
  std::string note =
      std::string(T("Copied ")) + std::string(name) +
      std::string(T(" \u2014 the copy here is complete and verified, but the ORIGINAL IS STILL on the remote "
                    "machine (")) +
      std::string(T(reason)) +
      std::string(T("), so this item was COPIED, not moved. The machine's own reason is in the session log. Items "
                    "moved before it stayed moved; everything after it stays at the SOURCE \u2014 any partial "
                    "copies at the destination are incomplete."));
  {
    std::lock_guard lk(mu);
    if (registeredLocked(files, mv)) destNoteLocked(files, *mv) = std::move(note);
  }
  logf("move: {} was copied, not moved \u2014 the original is still on the remote machine ({})", name, reason);
  invalidate();
}

void App::moveDeleted(const movePtr& mv, int item, bool leftover) {
  std::string name;
  {
    std::lock_guard lk(mu);
    moveItem* m = itemOf(*mv, item);
    if (mv->stopped || !m || m->deleted) return;
    m->deleted = true;
    m->deleting = false;
    m->leftover = leftover;
    name = m->name;
    bool all = true;
    std::vector<std::string> kept;
    for (const auto& i : mv->items) {
      all = all && i.deleted;
      if (i.leftover) kept.push_back(i.name);
    }
    if (all && registeredLocked(files, mv)) {
      files.moves.erase(mv->batch);
      // The count goes in as a text beside the names, as English writes it.
      destNoteLocked(files, *mv) =
          kept.empty() ? uitext::FillCounts(T("Moved %d item(s)."), {std::int64_t(mv->items.size())})
                       : uitext::FillTexts(T("Moved %s item(s) \u2014 what was added to or changed at the source "
                                             "while the move ran was not moved and stays there: %s."),
                                           {std::to_string(mv->items.size()), fmt::format("{}", fmt::join(kept, ", "))});
    }
  }
  if (leftover)
    logf("move: {} was moved, but what was added to or changed at the source while the move ran stays there", name);
  else
    logf("moved {} (original deleted after verification)", name);
  invalidate();
}

void App::moveDeleteSource(const movePtr& mv, int item) {
  clientPtr c;
  std::string dir, name;
  bool remote;
  std::vector<movedFile> copied;
  std::vector<std::string> folders;
  {
    std::lock_guard lk(mu);
    moveItem* m = itemOf(*mv, item);
    if (mv->stopped || !registeredLocked(files, mv) || !m || m->deleted || m->deleting) return;
    m->deleting = true;  // at most one deletion, whoever asks first
    c = cli;
    dir = mv->dir;
    name = m->name;
    remote = mv->remoteSource;
    copied = m->copied;
    folders = m->folders;
  }
  if (dir.empty() || !plainItemName(name)) {
    moveStop(mv, name, kWhyOutside);
    return;
  }

  if (remote) {
    if (!c) {
      dbg::Quiet("move: no connection when an original was to be deleted");
      moveStop(mv, name, kWhyNoClient);
      return;
    }
    bool leftover = false;
    if (!folders.empty()) {
      // A folder is never deleted whole: what was added to it while it
      // moved was not copied.
      if (deleteRemoteTree(*this, mv, name, copied, folders, leftover)) moveDeleted(mv, item, leftover);
      return;
    }
    const std::string path = remoteJoin(dir, name);
    if (copied.size() == 1) {
      // The original goes only while it is still the file that was copied.
      auto st = fsxStatTimed(path);
      if (!st) {
        originalUnknown(*this, mv, name, st.error());
        return;
      }
      if (!st->exists) {
        moveDeleted(mv, item);
        return;
      }
      if (st->isdir || st->size != copied[0].size || st->mtime != copied[0].mtime) {
        moveDeleted(mv, item, true);
        return;
      }
    }
    wire::Msg m;
    m.Kind = "fs-delete";
    m.Path = dir;
    m.Name = name;
    if (!c->sendCtrl(m)) {
      moveStop(mv, name, kWhyNoDeleteSent);
      return;
    }
    confirmRemoteDelete(mv, item, dir, name);
    return;
  }

  // Only an item inside the source folder: never a root, never the folder
  // itself, never a place a name could climb to.
  const std::string here = transfer::cleanPath(dir);
  const std::string path = transfer::joinPath(dir, name);
  if (transfer::isFSRoot(path) || path == here || transfer::parentPath(path) != here) {
    moveStop(mv, name, kWhyOutside);
    return;
  }
  bool leftover = false;
  if (!deleteLocalItem(*this, mv, name, path, copied, folders, leftover)) return;
  refreshLocalIfViewing(dir);
  moveDeleted(mv, item, leftover);
}

void App::confirmRemoteDelete(const movePtr& mv, int item, std::string folder, std::string name) {
  // The checks hold the model weakly and end with it, so a closed tab is
  // neither kept nor waited for.
  std::weak_ptr<App> weak = weak_from_this();
  base::Signal gone = files.gone;
  base::Clock* clk = &clock();
  files.watchers.start([weak, gone, clk, mv, item, folder = std::move(folder), name = std::move(name)] {
    const std::string path = remoteJoin(folder, name);
    for (const auto wait : kDeleteCheckWaits) {
      if (!clk->sleep(wait, &gone)) return;
      auto a = weak.lock();
      if (!a) return;
      {
        std::lock_guard lk(a->mu);
        const moveItem* m = itemOf(*mv, item);
        if (mv->stopped || !registeredLocked(a->files, mv) || !m || m->deleted) return;
      }
      auto st = a->fsxStatTimed(path);
      if (!st) {
        bool live;
        {
          std::lock_guard lk(a->mu);
          live = a->cli && a->state == stConnected;
        }
        if (!live || sessionGoneError(st.error())) {
          // Whether the original went is not known: the user is told, the
          // move does not hang on as if it were still running.
          dbg::Quiet("move: the link was lost while the original's deletion was being confirmed");
          a->moveStop(mv, name, kWhyLinkLost);
          return;
        }
        dbg::Quiet("move: the machine did not answer the delete confirmation \u2014 reporting a copy, not a move");
        a->moveKeptOriginal(mv, name, kWhyNoAnswer);
        return;
      }
      if (!st->exists) {
        a->moveDeleted(mv, item);
        return;
      }
    }
    auto a = weak.lock();
    if (!a) return;
    {
      std::lock_guard lk(a->mu);
      if (mv->stopped || !registeredLocked(a->files, mv)) return;
    }
    dbg::Quiet("move: original still present after the delete was asked for \u2014 reporting a copy, not a move");
    a->moveKeptOriginal(mv, name, kWhyStillThere);
  });
}

}  // namespace viewerapp
