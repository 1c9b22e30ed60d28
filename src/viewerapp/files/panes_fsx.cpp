// The remote pane's operations that ask the host and wait for its answer
// (file-system requests): creating a folder, renaming, and completing a
// typed remote path. They block their task for up to the request limit, so
// callers run them as background work.
#include <algorithm>

#include "base/strings.hpp"
#include "ucd/ucd.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/files/panes.hpp"
#include "viewerapp/files/remotepath.hpp"

namespace viewerapp {

namespace {

// Whether a new name the host says exists is another item's. A host whose
// file system ignores letter case finds the item itself under a name that
// differs from its own only in case ("a.txt" to "A.txt", "é.txt" to
// "É.txt": letters of every script fold): the folder's listing then tells
// whether an item has exactly the new name.
bool takenByAnother(App& a, std::string_view folder, std::string_view oldName, std::string_view newName) {
  if (oldName == newName || !ucd::equalFold(oldName, newName)) return true;
  auto entries = a.fsxReaddir(folder);
  if (!entries) return true;  // not known: nothing is risked
  return std::any_of(entries->begin(), entries->end(), [&](const wire::DirEntry& e) { return e.Name == newName; });
}

}  // namespace

void App::newRemoteFolder(std::string_view folder, std::string_view name) {
  if (folder.empty()) {
    notePane(true, std::string(kNoteDriveList));
    return;
  }
  if (auto r = fsxMkdir(remoteJoin(folder, name)); !r) {
    notePane(true, uitext::FillTexts(uitext::T("%s: could not create the folder \u2014 %s"),
                                     {shownName(name), r.error().message()}));
    logf("new remote folder: {}", r.error().message());
    return;
  }
  logf("created remote folder {}", name);
  remoteBrowse(folder, "");
}

std::string renameTakenNote(std::string_view oldName, std::string_view newName) {
  return uitext::FillTexts(uitext::T("%s already exists here \u2014 %s was not renamed."),
                           {shownName(newName), shownName(oldName)});
}

void App::renameRemote(std::string_view folder, std::string_view oldName, std::string_view newName) {
  if (folder.empty()) {
    notePane(true, std::string(kNoteDriveList));
    return;
  }
  // A listed name that names no item of the folder is not renamed: the
  // host would move another place (the folder itself, the one above it).
  if (std::string note = refusedNameNote(folder, oldName, refusedOp::rename); !note.empty()) {
    logf("rename remote: the host listed \"{}\" in {} \u2014 not renamed", oldName, folder);
    notePane(true, std::move(note));
    return;
  }
  // The host's rename replaces what has the new name: the host is asked
  // about that name first, and a name in use is refused here.
  const std::string to = remoteJoin(folder, newName);
  auto there = fsxStatTimed(to);
  if (!there) {
    notePane(true, uitext::FillTexts(uitext::T("%s: rename failed \u2014 could not check whether %s exists: %s"),
                                     {shownName(oldName), shownName(newName), there.error().message()}));
    logf("rename remote: stat {}: {}", newName, there.error().message());
    return;
  }
  if (there->exists && takenByAnother(*this, folder, oldName, newName)) {
    notePane(true, renameTakenNote(oldName, newName));
    logf("rename remote: {} already exists \u2014 not renamed", newName);
    return;
  }
  wire::Msg m;
  m.Kind = "fsx-rename";
  m.Path = remoteJoin(folder, oldName);
  m.To = to;
  if (auto r = fsxErr(std::move(m)); !r) {
    notePane(true, uitext::FillTexts(uitext::T("%s: rename failed \u2014 %s"), {shownName(oldName), r.error().message()}));
    logf("rename remote: {}", r.error().message());
    return;
  }
  logf("renamed {} \u2192 {} (remote)", oldName, newName);
  remoteBrowse(folder, "");
}

void App::computeRemoteSuggest(std::string_view typed) {
  std::int64_t seq;
  {
    std::lock_guard lk(mu);
    seq = ++files.remoteSugSeq;
  }
  const std::string text(base::trimSpace(typed));
  if (text.empty()) {
    setRemoteSug(seq, {});
    return;
  }
  const splitPath sp = splitPathAny(text);
  auto entries = fsxReaddir(sp.folder);
  if (!entries) {
    setRemoteSug(seq, {});
    return;
  }
  const std::string prefix = base::toLower(sp.rest);
  std::vector<std::string> out;
  for (const auto& e : *entries) {
    if (out.size() >= kMaxSuggestions) break;
    if (!e.IsDir || !base::startsWith(base::toLower(e.Name), prefix)) continue;
    // A name that names no folder there is offered as no path.
    if (!listedNameProblem(sp.folder, e.Name).empty()) continue;
    if (sp.folder.empty())
      out.push_back(e.Name);
    else if (sp.folder.back() == '/' || sp.folder.back() == '\\')
      out.push_back(sp.folder + e.Name);
    else
      out.push_back(sp.folder + sp.sep + e.Name);
  }
  if (out.size() == 1 && base::equalFold(out[0], text)) out.clear();
  setRemoteSug(seq, std::move(out));
}

}  // namespace viewerapp
