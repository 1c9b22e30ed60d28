// Upload and download batches: the destination is read, what already exists
// there becomes a conflict, and a batch with conflicts waits in the overwrite
// prompt for the user's answer (overwrite, keep both, skip); the rest goes to
// the tree functions (tree.cpp). Also the free "name (n)" names and the
// texts of the prompt.
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/shown_name.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"
#include "ucd/ucd.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "vyrkit/human_text.hpp"

namespace viewerapp {

namespace {

constexpr std::string_view kNoteNoRemoteFolder = "Open a remote folder first \u2014 This PC lists the drives.";
constexpr std::string_view kNoteNoLocalFolder = "Open a local folder first \u2014 This PC lists the drives.";
constexpr std::string_view kNoteCheckFailed = "Could not check the destination \u2014 nothing was sent. Try again.";
constexpr std::string_view kNoteWholeDrive = "Refusing to upload a whole drive \u2014 open it and pick what to send.";
// Names a download takes when the host's name gives nothing usable.
constexpr std::string_view kFallbackName = "download.bin";
// How many "name (n)" a free name tries before it gives up.
constexpr int kMaxUniqueTries = 999;
// Conflicts the prompt lists one by one.
constexpr std::size_t kConflictLinesShown = 6;

// Whether anything exists at a local path; links count as what they are,
// never as what they point to.
bool localExists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// ---- Remote names.

remoteNames::remoteNames(bool fold, const std::vector<wire::DirEntry>& entries) : fold_(fold) {
  for (const auto& e : entries) table_.emplace(key(e.Name), e);
}

std::string foldedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t at = i;
    bool invalid = false;
    const char32_t c = ucd::decodeAt(name, i, &invalid);
    if (invalid)
      out.append(name.substr(at, i - at));
    else
      ucd::appendUtf8(out, ucd::simpleFold(c));
  }
  return out;
}

std::string remoteNames::key(std::string_view name) const { return fold_ ? foldedName(name) : std::string(name); }

std::optional<wire::DirEntry> remoteNames::get(std::string_view name) const {
  auto it = table_.find(key(name));
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

void remoteNames::take(std::string_view name) {
  wire::DirEntry e;
  e.Name = std::string(name);
  table_.insert_or_assign(key(name), std::move(e));
}

remoteNames newRemoteNames(std::string_view sep, const std::vector<wire::DirEntry>& entries) {
  return remoteNames(sep == "\\", entries);
}

// ---- Free names.

std::pair<std::string, std::string> splitExt(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos)
    return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string uniqueRemoteName(remoteNames* names, std::string_view name) {
  if (!names) return std::string(name);
  std::string out(name);
  if (names->has(name)) {
    const auto [stem, ext] = splitExt(name);
    // Reserved names stay reserved: the search goes on where the last one
    // for this name ended.
    int& from = names->nextFree(name);
    for (int n = std::max(from, 1); n <= kMaxUniqueTries; ++n) {
      std::string c = fmt::format("{} ({}){}", stem, n, ext);
      from = n + 1;
      if (!names->has(c)) {
        out = std::move(c);
        break;
      }
    }
  }
  names->take(out);
  return out;
}

std::string uniqueLocalDir(std::string_view dir, std::string_view name, const localNameOK& usable,
                           std::int64_t* from) {
  auto free = [&](const std::string& n, const std::string& p) { return !localExists(p) && (!usable || usable(n)); };
  const std::string first = transfer::joinPath(dir, name);
  if (free(std::string(name), first)) return first;
  std::int64_t start = from ? std::max<std::int64_t>(*from, 1) : 1;
  for (std::int64_t n = start; n <= kMaxUniqueTries; ++n) {
    std::string c = fmt::format("{} ({})", name, n);
    std::string p = transfer::joinPath(dir, c);
    if (from) *from = n + 1;
    if (free(c, p)) return p;
  }
  return first;
}

std::string uniqueLocalPath(std::string_view dir, std::string_view name, const localNameOK& usable,
                            std::int64_t* from) {
  auto free = [&](const std::string& n, const std::string& p) { return !localExists(p) && (!usable || usable(n)); };
  const std::string first = transfer::joinPath(dir, name);
  if (free(std::string(name), first)) return first;
  const auto [stem, ext] = splitExt(name);
  for (std::int64_t n = from ? std::max<std::int64_t>(*from, 1) : 1;; ++n) {
    std::string c = fmt::format("{} ({}){}", stem, n, ext);
    std::string p = transfer::joinPath(dir, c);
    if (from) *from = n + 1;
    if (free(c, p)) return p;
  }
}

std::string waitingFile::localPath() const {
  const std::string& n = local ? *local : name;
  return at->localDir.empty() ? n : transfer::joinPath(at->localDir, n);
}

// ---- Local names of a download.

std::string localNameOf(std::string_view hostName) { return transfer::SafeBaseName(hostName, kFallbackName); }

localNames::localNames(const std::vector<wire::DirEntry>& entries) {
  held_.reserve(entries.size());
  for (const auto& e : entries)
    if (localNameOf(e.Name) == e.Name) held_.insert(e.Name);
}

bool localNames::freeFor(std::string_view hostName, std::string_view name) const {
  if (given_.contains(name)) return false;
  // A name the host lists as it is belongs to that item alone.
  return name == hostName || !held_.contains(name);
}

void localNames::give(std::string_view name) {
  if (given_.contains(name)) return;
  if (const auto it = held_.find(name); it != held_.end()) {
    given_.insert(*it);
    return;
  }
  given_.insert(made_.emplace_back(name));
}

localPlace localPlaceFor(std::string_view dir, const wire::DirEntry& e, bool overwrite, localNames* names) {
  const std::string name = localNameOf(e.Name);
  localPlace out;
  out.clash = names && !names->freeFor(e.Name, name);
  if (overwrite && !out.clash) {
    out.path = transfer::joinPath(dir, name);
  } else {
    localNameOK usable;
    std::int64_t* from = nullptr;
    if (names) {
      usable = [&](const std::string& n) { return names->freeFor(e.Name, n); };
      // Files and folders take free names of different forms.
      from = &names->nextFree((e.IsDir ? "d" : "f") + name);
    }
    out.path = e.IsDir ? uniqueLocalDir(dir, name, usable, from) : uniqueLocalPath(dir, name, usable, from);
  }
  if (names) names->give(transfer::baseName(out.path));
  return out;
}

std::string remoteJoinSep(std::string_view folder, std::string_view name, std::string_view sep) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (out.back() != '/' && out.back() != '\\') out += sep;
  out += name;
  return out;
}

std::vector<std::string> dropAlreadyUploading(const std::vector<std::string>& paths, std::string_view dest,
                                              std::string_view sep, const std::set<std::string>& live) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (!live.contains(remoteJoinSep(dest, transfer::baseName(p), sep))) out.push_back(p);
  return out;
}

// ---- Prompt texts.

std::string conflictLine(const xferConflict& c) {
  // The name as every view shows names: "a " and "a", or a name with a
  // line break, must not read as the name of another file.
  const std::string name = shownPromptName(c.Name);
  // The words are the language's; the line is drawn as data (it holds names).
  if (c.IsDir) return name + std::string(uitext::T(" \u2014 folder (contents merge, or both are kept)"));
  const char* bySize = c.OldSize == c.NewSize ? "same size" : "different size";
  const char* verdict = bySize;
  if (c.NewMtime != 0 && c.OldMtime != 0 && c.OldMtime < c.NewMtime)
    verdict = "newer";
  else if (c.NewMtime != 0 && c.OldMtime != 0 && c.OldMtime > c.NewMtime)
    verdict = "older";
  return fmt::format("{} \u2014 {} \u00b7 {}  \u2192  {} \u00b7 {}  ({})", name, vyrkit::humanSize(c.OldSize),
                     vyrkit::vyrFileDate(c.OldMtime), vyrkit::humanSize(c.NewSize), vyrkit::vyrFileDate(c.NewMtime),
                     uitext::T(verdict));
}

std::vector<std::string> conflictLines(const std::vector<xferConflict>& conflicts) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < conflicts.size() && i < kConflictLinesShown; ++i) out.push_back(conflictLine(conflicts[i]));
  if (conflicts.size() > kConflictLinesShown)
    out.push_back(
        uitext::FillGrouped(uitext::T("\u2026 (+%d more)"), {std::int64_t(conflicts.size() - kConflictLinesShown)}));
  return out;
}

std::set<std::string> conflictSkipSet(const std::vector<xferConflict>& conflicts, bool fold) {
  std::set<std::string> out;
  for (const auto& c : conflicts) out.insert(fold ? foldedName(c.Name) : c.Name);
  return out;
}

// ---- Holds of a book.

bookHold& bookHold::operator=(bookHold&& o) noexcept {
  if (this != &o) {
    close();
    app_ = std::move(o.app_);
    batch_ = std::exchange(o.batch_, 0);
  }
  return *this;
}

void bookHold::close() {
  const std::int64_t batch = std::exchange(batch_, 0);
  if (batch == 0) return;
  if (auto a = app_.lock()) a->closeBook(batch);
  app_.reset();
}

// ---- The session model's batches.

batchTag App::newBatch(std::string_view name) {
  std::lock_guard lk(mu);
  return {++files.nextBatch, std::string(name)};
}

void App::setOverPrompt(pendOverwrite p) {
  {
    std::lock_guard lk(mu);
    files.overPrompt.push_back(std::move(p));
  }
  invalidate();
}

std::optional<pendOverwrite> App::takeOverPrompt() {
  std::lock_guard lk(mu);
  if (files.overPrompt.empty()) return std::nullopt;
  pendOverwrite p = std::move(files.overPrompt.front());
  files.overPrompt.pop_front();
  return p;
}

std::set<std::string> App::uploadingInto(std::string_view dest, std::string_view sep,
                                         const std::set<std::string>& names) {
  std::set<std::string> out;
  if (names.empty()) return out;
  const std::string into = remoteJoinSep(dest, "", sep);
  // A folder is dest when joining a name onto it gives what joining the
  // name onto dest gives: dest with its separator (into), or, written
  // without a separator at its end, into without it.
  std::vector<std::string> forms{into};
  if (!into.empty()) {
    const std::string bare = into.substr(0, into.size() - std::min(into.size(), sep.size()));
    if (into.ends_with(sep) && !bare.empty() && bare.back() != '/' && bare.back() != '\\') forms.push_back(bare);
  }
  auto same = [&](std::string_view folder, const std::string& name) {
    return names.contains(name) && remoteJoinSep(folder, name, sep) == remoteJoinSep(dest, name, sep);
  };
  std::lock_guard lk(mu);
  for (const auto& r : files.xfers) {
    if (r->dir != xferUp) continue;
    if (r->state == xsQueued || r->state == xsActive || r->state == xsPaused || r->state == xsVerifying)
      if (same(r->remoteDir, r->name)) out.insert(r->name);
  }
  // Files of a batch not made rows yet are on their way too: each name is
  // looked up among those waiting for this folder, however many wait.
  for (const auto& [id, b] : files.books) {
    if (b.dir != xferUp) continue;
    for (const auto& form : forms) {
      const auto waiting = b.upNames.find(form);
      if (waiting == b.upNames.end()) continue;
      for (const auto& n : names)
        if (waiting->second.contains(n)) out.insert(n);
    }
  }
  return out;
}

void App::armUploadBatchInto(std::string_view destIn, const std::vector<std::string>& paths) {
  std::string dest(destIn);
  if (dest.empty()) {
    std::lock_guard lk(mu);
    dest = files.remotePath;
  }
  armUploadBatchTo(dest, paths);
}

namespace {

// How many items a batch's checks look at between two looks at whether the
// batch was stopped meanwhile.
constexpr std::size_t kStopCheckEvery = 512;

}  // namespace

bool App::leaveTopItems(const batchTag& bt, std::string_view dest,
                        const std::vector<std::pair<std::string, std::string>>& left) {
  for (const auto& [path, why] : left)
    if (!failTreeItem(xferUp, bt.id, bt.name, dest, transfer::baseName(path), path, why)) return false;
  // The pane that the items were picked in says so, naming the first.
  const std::string first = shownName(transfer::baseName(left.front().first));
  if (left.size() == 1 && transfer::isFSRoot(left.front().first))
    notePane(false, std::string(kNoteWholeDrive));
  else if (left.size() == 1)
    notePane(false, uitext::FillTexts(uitext::T("%s was not uploaded \u2014 its row says why."), {first}));
  else
    notePane(false, uitext::FillTexts(uitext::T("%s and %s more items were not uploaded \u2014 their rows say why."),
                                      {first, uitext::Grouped(std::int64_t(left.size() - 1))}));
  return true;
}

bool App::stoppedWhileChecking(const bookHold& hold, std::size_t i) {
  return hold && i % kStopCheckEvery == 0 && batchStopped(hold.batch());
}

void App::armUploadBatchTo(std::string_view destIn, const std::vector<std::string>& paths, std::int64_t askedAt,
                           bookHold hold) {
  const std::string dest(destIn);
  if (dest.empty()) {
    notePane(true, std::string(kNoteNoRemoteFolder));
    logf("open a remote folder first (can't upload into This PC)");
    return;
  }
  // A batch stopped before its task ran asks the host nothing.
  if (hold && batchStopped(hold.batch())) return;
  const std::string sep(remoteSep(dest));
  auto listed = fsxReaddir(dest);
  if (!listed) {
    notePane(true, std::string(kNoteCheckFailed));
    logf("upload readdir failed, batch refused: {}", listed.error().message());
    return;
  }
  remoteNames names = newRemoteNames(sep, *listed);

  // Every item picked that is not sent gets a failed row naming it and
  // saying why, as a folder's items not sent do.
  std::vector<std::pair<std::string, std::string>> left;  // path, why
  std::vector<std::string> readable;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (stoppedWhileChecking(hold, i)) return;
    const std::string& p = paths[i];
    if (transfer::isFSRoot(p)) {
      left.emplace_back(p, uitext::T("a whole drive is not uploaded \u2014 open it and pick what to send"));
      continue;
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      const int err = errno;
      struct stat link {};
      if ((err == ENOENT || err == ENOTDIR) && ::lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        left.emplace_back(p, uitext::T("a link to something that is not there \u2014 not uploaded"));
      else
        left.emplace_back(p, uitext::FillTexts(uitext::T("could not be read on this computer (%s) \u2014 not uploaded"),
                                               {std::strerror(err)}));
      continue;
    }
    readable.push_back(p);
  }
  std::set<std::string> bases;
  for (const auto& p : readable) bases.insert(transfer::baseName(p));
  std::set<std::string> live;
  for (const auto& n : uploadingInto(dest, sep, bases)) live.insert(remoteJoinSep(dest, n, sep));
  const std::vector<std::string> keep = dropAlreadyUploading(readable, dest, sep, live);
  if (keep.size() < readable.size())
    for (const auto& p : readable)
      if (live.contains(remoteJoinSep(dest, transfer::baseName(p), sep)))
        left.emplace_back(p, uitext::T("already on its way to this folder on the remote machine \u2014 not sent "
                                       "a second time"));
  if (keep.empty() && left.empty()) return;

  std::vector<xferConflict> conflicts;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    if (stoppedWhileChecking(hold, i)) return;
    const std::string& p = keep[i];
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    const std::string base = transfer::baseName(p);
    if (auto there = names.get(base)) {
      conflicts.push_back({.Name = base,
                           .IsDir = there->IsDir || S_ISDIR(st.st_mode),
                           .OldSize = there->Size,
                           .NewSize = st.st_size,
                           .OldMtime = there->Mtime,
                           .NewMtime = st.st_mtim.tv_sec});
    }
  }
  const std::string name = keep.size() + left.size() == 1
                               ? transfer::baseName(keep.empty() ? left[0].first : keep[0])
                               : std::string();
  const batchTag bt = hold ? heldBatch(hold, name) : newBatch(name);
  if (!left.empty()) {
    if (!hold) hold = holdBook(bt.id, bt.name, xferUp, askedAt);
    if (!leaveTopItems(bt, dest, left)) return;  // the batch was stopped
  }
  if (keep.empty()) return;
  if (!conflicts.empty()) {
    // The batch waits for the user's answer, which queues it (or not).
    hold.close();
    pendOverwrite p;
    p.isUpload = true;
    p.uploads = keep;
    p.remoteDir = dest;
    p.conflicts = std::move(conflicts);
    p.bt = bt;
    setOverPrompt(std::move(p));
    return;
  }
  if (!hold) hold = holdBook(bt.id, bt.name, xferUp, askedAt);
  for (const auto& p : keep) {
    // No item of the name was there when the destination was read.
    auto r = uploadTree(p, dest, transfer::baseName(p), true, &names, bt.id, bt.name, 0);
    if (!r && r.error().is(base::Code::Canceled)) break;  // the batch was stopped
  }
}

void App::armDownloadBatchInto(std::string_view destIn, const std::vector<wire::DirEntry>& entries) {
  std::string localOpen, remoteOpen;
  {
    std::lock_guard lk(mu);
    localOpen = files.localPath;
    remoteOpen = files.remotePath;
  }
  armDownloadBatchFrom(remoteOpen, destIn.empty() ? localOpen : std::string(destIn), entries);
}

void App::armDownloadBatchFrom(std::string_view remoteDirIn, std::string_view destIn,
                               const std::vector<wire::DirEntry>& entries, std::int64_t askedAt, bookHold hold) {
  const std::string remoteOpen(remoteDirIn), dest(destIn);
  if (dest.empty()) {
    notePane(false, std::string(kNoteNoLocalFolder));
    logf("choose a local folder first (can't save into This PC)");
    return;
  }
  // The name tested is the one the download will write, after the host's
  // name was made safe. An item whose name is held by another item of the
  // batch takes a free name and replaces nothing. A batch of 200,000
  // items takes a while here: STOP ALL ends it at once all the same.
  std::vector<xferConflict> conflicts;
  {
    localNames plan(entries);  // gone before the batch's own names are made
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (stoppedWhileChecking(hold, i)) return;
      const wire::DirEntry& e = entries[i];
      // A name that names no item is not fetched, so it replaces nothing.
      if (!listedNameProblem(remoteOpen, e.Name).empty()) continue;
      const std::string name = localNameOf(e.Name);
      if (!plan.freeFor(e.Name, name)) continue;
      plan.give(name);
      struct stat st {};
      if (::lstat(transfer::joinPath(dest, name).c_str(), &st) != 0) continue;
      conflicts.push_back({.Name = name,
                           .IsDir = e.IsDir || S_ISDIR(st.st_mode),
                           .OldSize = st.st_size,
                           .NewSize = e.Size,
                           .OldMtime = st.st_mtim.tv_sec,
                           .NewMtime = e.Mtime});
    }
  }
  const std::string name = entries.size() == 1 ? localNameOf(entries[0].Name) : std::string();
  const batchTag bt = hold ? heldBatch(hold, name) : newBatch(name);
  if (!conflicts.empty()) {
    hold.close();
    pendOverwrite p;
    p.downloads = entries;
    p.localDir = dest;
    p.remoteDir = remoteOpen;
    p.conflicts = std::move(conflicts);
    p.bt = bt;
    setOverPrompt(std::move(p));
    return;
  }
  localNames names(entries);
  if (!hold) hold = holdBook(bt.id, bt.name, xferDown, askedAt);
  for (const auto& e : entries) {
    auto r = downloadTreeDepth(remoteOpen, dest, true, 0, e, bt.id, bt.name, &names);
    if (!r && r.error().is(base::Code::Canceled)) break;  // the batch was stopped
  }
}

void App::countSkipped(std::int64_t batch) {
  {
    std::lock_guard lk(mu);
    const auto b = files.books.find(batch);
    if (b == files.books.end() || b->second.stopped) return;
    ++b->second.skipped;
  }
  invalidate();
}

void App::resolveOverwrite(const pendOverwrite& p, int answer, bookHold hold) {
  // Only the three answers of the prompt; anything else queues nothing.
  if (answer != answerOverwrite && answer != answerKeepBoth && answer != answerSkip) return;
  const bool overwrite = answer != answerKeepBoth;
  if (!p.isUpload) {
    const auto skip = answer == answerSkip ? conflictSkipSet(p.conflicts, false) : std::set<std::string>{};
    // The names are given out in the order the conflicts were found in: an
    // item left out keeps its name from the others, so none of them lands
    // on the file the user chose to keep.
    localNames names(p.downloads);
    if (!hold) hold = holdBook(p.bt.id, p.bt.name, xferDown);
    for (const auto& e : p.downloads) {
      const std::string name = localNameOf(e.Name);
      if (skip.contains(name) && names.freeFor(e.Name, name)) {
        names.give(name);
        countSkipped(p.bt.id);
        continue;
      }
      auto r = downloadTreeDepth(p.remoteDir, p.localDir, overwrite, 0, e, p.bt.id, p.bt.name, &names);
      if (!r && r.error().is(base::Code::Canceled)) break;  // the batch was stopped
    }
    return;
  }
  const std::string sep(remoteSep(p.remoteDir));
  const bool fold = sep == "\\";
  const auto held = conflictSkipSet(p.conflicts, fold);  // the names the destination held
  const auto skip = answer == answerSkip ? held : std::set<std::string>{};
  std::optional<remoteNames> fresh;
  if (answer == answerKeepBoth) {
    auto listed = fsxReaddir(p.remoteDir);
    if (!listed) {
      notePane(true, std::string(kNoteCheckFailed));
      logf("keep-both readdir failed, batch refused: {}", listed.error().message());
      return;
    }
    fresh = newRemoteNames(sep, *listed);
  }
  if (!hold) hold = holdBook(p.bt.id, p.bt.name, xferUp);
  for (const auto& path : p.uploads) {
    const std::string base = transfer::baseName(path);
    if (skip.contains(fold ? foldedName(base) : base)) {
      countSkipped(p.bt.id);
      continue;
    }
    auto r = uploadTree(path, p.remoteDir, base, overwrite, fresh ? &*fresh : nullptr, p.bt.id, p.bt.name,
                        held.contains(fold ? foldedName(base) : base) ? 1 : 0);
    if (!r && r.error().is(base::Code::Canceled)) break;  // the batch was stopped
  }
}

}  // namespace viewerapp
