// The local pane's operations: listing (on a background task, the newest
// request winning), going up, creating, renaming and deleting, and the
// completion of typed paths.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/files/panes.hpp"
#include "viewerapp/files/shown_name.hpp"

namespace viewerapp {

namespace {

// Lists path and shows it, unless a newer local listing was asked for
// meanwhile (a slow folder must not replace the one the user went to next).
void showLocalListing(App& a, std::int64_t seq, const std::string& path) {
  transfer::Listing l = transfer::ListDir(path);
  // Put in the panes' name order here, off the window's thread.
  dirList entries = l.err ? dirList() : dirList::inNameOrder(std::move(l.entries));
  dirList old;  // the listing replaced, freed after the lock is released
  bool save = false;
  {
    std::lock_guard lk(a.mu);
    auto& f = a.files;
    if (f.localSeq != seq) return;
    f.localPath = l.path;
    f.localNote.clear();
    f.localParent = l.path.empty() || transfer::isFSRoot(l.path) ? std::string() : transfer::parentPath(l.path);
    f.localErr = l.err ? l.err->message() : std::string();
    old = std::exchange(f.localEntries, std::move(entries));
    ++f.localListVer;
    if (!l.err && !l.path.empty()) {
      a.prefs.LocalPath = l.path;
      save = true;
    }
  }
  old.clear();
  if (save) a.sendOrdered("prefs", [](App& app) { app.savePrefs(); });
  a.invalidate();
}

std::string localTarget(std::string_view folder, std::string_view name) {
  return name.empty() ? std::string(folder) : transfer::joinPath(folder, name);
}

// A path that is neither the drive list (empty) nor a full one is not
// listed; the pane keeps its folder and says why.
bool refusedLocalTarget(App& a, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  a.notePane(false, std::string(kNoteRelativePath));
  return true;
}

// A rename that never replaces what already has the new name: the panes'
// rename is for naming, not for overwriting. 0, or the errno of the failure
// (EEXIST: the new name is taken).
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: look first, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
      err = EEXIST;
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
      return 0;
    } else {
      err = errno;
    }
  }
  return err;
}

base::Status removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes a link itself, never what it points to
  if (!ec) return {};
  return std::unexpected(base::errnoError("remove " + path, ec.value()));
}

}  // namespace

void App::localBrowse(std::string_view path, std::string_view name) {
  std::string p = localTarget(path, name);
  if (refusedLocalTarget(*this, p)) return;
  std::int64_t seq;
  {
    std::lock_guard lk(mu);
    seq = ++files.localSeq;
  }
  background([seq, p = std::move(p)](App& a) { showLocalListing(a, seq, p); });
}

void App::localBrowseNow(std::string_view path, std::string_view name) {
  const std::string p = localTarget(path, name);
  if (refusedLocalTarget(*this, p)) return;
  std::int64_t seq;
  {
    std::lock_guard lk(mu);
    seq = ++files.localSeq;
  }
  showLocalListing(*this, seq, p);
}

void App::localUp() {
  std::string parent;
  {
    std::lock_guard lk(mu);
    if (files.localPath.empty()) return;
    parent = files.localParent;
  }
  localBrowse(parent, "");
}

void App::newLocalFolder(std::string_view folder, std::string_view name) {
  if (folder.empty()) {
    notePane(false, std::string(kNoteDriveList));
    return;
  }
  const std::string p = transfer::joinPath(folder, name);
  if (::mkdir(p.c_str(), 0755) != 0) {
    logf("new folder: {}", base::errnoError("mkdir " + p, errno).message());
    return;
  }
  logf("created folder {}", name);
  localBrowseNow(folder, "");
}

void App::renameLocal(std::string_view folder, std::string_view oldName, std::string_view newName) {
  if (folder.empty()) {
    notePane(false, std::string(kNoteDriveList));
    return;
  }
  const std::string from = transfer::joinPath(folder, oldName), to = transfer::joinPath(folder, newName);
  if (const int err = renameNoReplace(from, to); err != 0) {
    const base::Error e = base::errnoError("rename " + from + " " + to, err);
    logf("rename: {}", e.message());
    // Said on the pane: a rename that did nothing looks like one that
    // worked until the user reads the names again.
    if (err == EEXIST)
      notePane(false, renameTakenNote(oldName, newName));
    else
      notePane(false, uitext::FillTexts(uitext::T("%s: rename failed \u2014 %s"),
                                        {shownName(oldName), base::errnoError("", err).message()}));
    return;
  }
  logf("renamed {} \u2192 {}", oldName, newName);
  localBrowseNow(folder, "");
}

void App::deleteLocalItems(std::string_view folder, const std::vector<wire::DirEntry>& entries) {
  if (folder.empty()) {
    notePane(false, std::string(kNoteDriveList));
    return;
  }
  const std::string here = transfer::cleanPath(folder);
  std::string problem;
  int deleted = 0;
  for (const auto& e : entries) {
    const std::string p = transfer::joinPath(folder, e.Name);
    if (transfer::isFSRoot(p) || p == here) {
      if (problem.empty()) problem = uitext::FillTexts(uitext::T("%s: refusing to delete a drive root"), {e.Name});
      continue;
    }
    if (transfer::parentPath(p) != here) {
      // ".." or a name with separators would reach outside the folder the
      // user looked at.
      if (problem.empty())
        problem = uitext::FillTexts(uitext::T("%s: refusing to delete outside this folder"), {e.Name});
      continue;
    }
    if (auto r = removeTree(p); !r) {
      logf("delete {} failed: {}", e.Name, r.error().message());
      if (problem.empty()) problem = e.Name + ": " + r.error().message();
      continue;
    }
    ++deleted;
  }
  logf("deleted {} item(s)", deleted);
  localBrowseNow(folder, "");
  // After the new listing, which clears the note, so the problem stays shown.
  if (!problem.empty()) notePane(false, std::move(problem));
}

void App::suggestLocal(std::string_view text) {
  std::int64_t seq;
  {
    std::lock_guard lk(mu);
    seq = ++files.localSugSeq;
  }
  background([seq, t = std::string(text)](App& a) {
    auto list = computeLocalSuggest(t);
    {
      std::lock_guard lk(a.mu);
      if (a.files.localSugSeq != seq) return;
      a.files.localSug = std::move(list);
    }
    a.invalidate();
  });
}

std::vector<std::string> computeLocalSuggest(std::string_view typed) {
  const std::string text(base::trimSpace(typed));
  if (text.empty() || text.front() != '/') return {};
  std::string folder, prefix;
  if (text.back() == '/' || text.back() == '\\') {
    folder = text;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (folder.empty()) folder = text.substr(0, 1) == "/" ? "/" : std::string();
    if (folder.empty()) return {};
  } else {
    folder = transfer::parentPath(text);
    prefix = base::toLower(transfer::baseName(text));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.c_str()), ::closedir);
  if (!d) return {};
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return {};
      break;
    }
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (out.size() >= kMaxSuggestions) break;
    if (!base::startsWith(base::toLower(n), prefix)) continue;
    const std::string p = transfer::joinPath(folder, n);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    out.push_back(p);
  }
  if (out.size() == 1 && base::equalFold(out[0], text)) return {};
  return out;
}

}  // namespace viewerapp
