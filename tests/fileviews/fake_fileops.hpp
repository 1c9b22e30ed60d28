#pragma once
// A fake of the file views' operations for headless frames: two small
// in-memory trees (this computer and the remote one) that it lists into a
// session model's pane state exactly as the real listings do (path, entries,
// a new listing version), and a record of every operation a frame asked
// for. Rename, delete and new folder change its trees; transfers, moves and
// the drive are only recorded. The cut and the paste plan follow the
// session model's rules.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "viewerapp/session/model.hpp"
#include "viewerapp/views/files/fileops.hpp"

namespace fileviewtest {

class fakeFileOps : public viewerapp::fileOps {
 public:
  explicit fakeFileOps(viewerapp::App& app) : app_(app) {}

  // The trees: folder path -> its entries, per side.
  std::map<std::string, std::vector<wire::DirEntry>> local, remote;
  // Every call, one line each ("browse remote /srv docs", "remove local /a x,y", ...).
  std::vector<std::string> calls;
  std::vector<std::string> uploads;
  std::vector<wire::DirEntry> downloads;
  std::vector<std::string> downloadsFrom;  // the remote folder of each download
  std::optional<viewerapp::cutMarker> cut;
  bool usable = true;
  std::string mounted;

  // Lists a folder of a side into the model, as a listing that arrived.
  void show(bool rem, const std::string& path) {
    auto& tree = rem ? remote : local;
    std::lock_guard lk(app_.mu);
    auto& f = app_.files;
    if (rem) {
      f.remotePath = path;
      f.remoteEntries = tree[path];
      f.remoteErr.clear();
      f.remotePending = false;
      ++f.remoteSeq;  // an answer still on its way for an older request is dropped
      ++f.remoteListVer;
    } else {
      f.localPath = path;
      f.localEntries = tree[path];
      f.localErr.clear();
      ++f.localSeq;  // a listing of the model's own still running is dropped
      ++f.localListVer;
    }
  }
  static std::string join(const std::string& folder, const std::string& name) {
    if (name.empty()) return folder;
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
  }
  bool called(std::string_view prefix) const {
    for (const auto& c : calls)
      if (c.starts_with(prefix)) return true;
    return false;
  }

  void browse(bool rem, std::string folder, std::string name) override {
    calls.push_back(fmt(rem, "browse", folder + " " + name));
    show(rem, join(folder, name));
  }
  void up(bool rem) override {
    calls.push_back(fmt(rem, "up", ""));
    std::string p;
    {
      std::lock_guard lk(app_.mu);
      p = rem ? app_.files.remotePath : app_.files.localPath;
    }
    const auto at = p.find_last_of('/');
    show(rem, at == std::string::npos || at == 0 ? std::string("/") : p.substr(0, at));
  }
  void openFile(bool rem, std::string folder, std::string name) override {
    calls.push_back(fmt(rem, "open", join(folder, name)));
  }
  void newFolder(bool rem, std::string folder, std::string name) override {
    calls.push_back(fmt(rem, "newFolder", join(folder, name)));
    wire::DirEntry e;
    e.Name = name;
    e.IsDir = true;
    (rem ? remote : local)[folder].push_back(e);
    show(rem, folder);
  }
  void rename(bool rem, std::string folder, std::string from, std::string to) override {
    calls.push_back(fmt(rem, "rename", folder + " " + from + " -> " + to));
    for (auto& e : (rem ? remote : local)[folder])
      if (e.Name == from) e.Name = to;
    show(rem, folder);
  }
  void remove(bool rem, std::string folder, std::vector<wire::DirEntry> items) override {
    std::string names;
    for (const auto& e : items) names += (names.empty() ? "" : ",") + e.Name;
    calls.push_back(fmt(rem, "remove", folder + " " + names));
    auto& v = (rem ? remote : local)[folder];
    std::erase_if(v, [&](const wire::DirEntry& e) {
      return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.Name == e.Name; });
    });
    show(rem, folder);
  }
  void upload(std::string dest, std::vector<std::string> paths) override {
    calls.push_back("upload " + dest);
    uploads.insert(uploads.end(), paths.begin(), paths.end());
  }
  void download(std::string from, std::string dest, std::vector<wire::DirEntry> rows) override {
    calls.push_back("download " + dest);
    downloadsFrom.push_back(std::move(from));
    downloads.insert(downloads.end(), rows.begin(), rows.end());
  }
  // The rows a frame handed on as it had them (an action's pick), by the
  // action, in order; and the work it left for a task (run at once here).
  std::vector<std::pair<std::string, viewerapp::rowPick>> picks;
  int offFrames = 0;
  void uploadPicked(std::string dest, std::string folder, viewerapp::rowPick pick) override {
    picks.emplace_back("upload", pick);
    fileOps::uploadPicked(std::move(dest), std::move(folder), std::move(pick));
  }
  void downloadPicked(std::string from, std::string dest, viewerapp::rowPick pick) override {
    picks.emplace_back("download", pick);
    fileOps::downloadPicked(std::move(from), std::move(dest), std::move(pick));
  }
  void removePicked(bool rem, std::string folder, viewerapp::rowPick pick) override {
    picks.emplace_back("remove", pick);
    fileOps::removePicked(rem, std::move(folder), std::move(pick));
  }
  void cutPicked(bool rem, std::string folder, viewerapp::rowPick pick) override {
    picks.emplace_back("cut", pick);
    fileOps::cutPicked(rem, std::move(folder), std::move(pick));
  }
  void offFrame(std::function<void()> work) override {
    ++offFrames;
    work();
  }
  void setCut(bool rem, std::string folder, std::vector<wire::DirEntry> rows) override {
    calls.push_back(fmt(rem, "cut", folder));
    if (rows.empty() || folder.empty()) return;
    cut = viewerapp::cutMarker{rem, folder, std::move(rows), nullptr};
  }
  void clearCut() override {
    calls.push_back("clearCut");
    cut.reset();
  }
  viewerapp::cutNames cutNamesFor(bool rem, std::string_view folder) override {
    if (!cut || cut->remote != rem || cut->dir != folder) return nullptr;
    auto out = std::make_shared<std::set<std::string>>();
    for (const auto& e : cut->items) out->insert(e.Name);
    return out;
  }
  std::pair<std::optional<viewerapp::pendMove>, bool> movePastePlan(bool rem, std::string_view folder) override {
    calls.push_back(fmt(rem, "paste", std::string(folder)));
    if (!cut) return {std::nullopt, false};
    if (cut->remote == rem) {
      note(rem, std::string(viewerapp::kNoteMoveSameSide));
      return {std::nullopt, true};
    }
    if (folder.empty()) {
      note(rem, std::string(viewerapp::kNoteMoveNoFolder));
      return {std::nullopt, true};
    }
    return {viewerapp::pendMove{rem, std::string(folder), int(cut->items.size())}, true};
  }
  void startMove(bool destRemote, std::string destDir) override {
    calls.push_back(fmt(destRemote, "move", destDir));
  }
  void note(bool rem, std::string text) override {
    calls.push_back(fmt(rem, "note", text));
    app_.notePane(rem, std::move(text));
  }
  void dropNote(bool rem, std::string text) override { app_.dropNote(rem, text); }
  // Desktop drops onto the picture: recorded with the point.
  void dropOnPicture(std::vector<std::string> paths, double x, double y) override {
    calls.push_back("dropOnPicture " + std::to_string(x) + " " + std::to_string(y));
    uploads.insert(uploads.end(), paths.begin(), paths.end());
  }
  // The queue operations act on the session model's queue as the model
  // does (within the frame; a cancel at once), and are recorded with the
  // rows' names in order.
  void cancelXfers(std::vector<viewerapp::xferPtr> rows) override {
    calls.push_back("cancel " + names(rows));
    std::lock_guard lk(app_.mu);
    for (auto& r : rows)
      if (!finished(*r)) {
        r->state = std::string(viewerapp::xsCanceled);
        r->canceled = true;
      }
  }
  void removeXfers(std::vector<viewerapp::xferPtr> rows) override {
    calls.push_back("remove " + names(rows));
    std::lock_guard lk(app_.mu);
    std::erase_if(app_.files.xfers, [&](const viewerapp::xferPtr& x) {
      return std::find(rows.begin(), rows.end(), x) != rows.end();
    });
  }
  void setXferPrio(std::vector<viewerapp::xferPtr> rows, int prio) override {
    calls.push_back("prio " + std::to_string(prio) + " " + names(rows));
    std::lock_guard lk(app_.mu);
    for (auto& r : rows)
      if (r->state == viewerapp::xsQueued) r->prio = prio;
  }
  void clearFinishedXfers() override {
    calls.push_back("clearFinished");
    std::lock_guard lk(app_.mu);
    std::erase_if(app_.files.xfers, [](const viewerapp::xferPtr& x) { return finished(*x); });
  }
  bool driveUsable() override { return usable; }
  std::string driveMissingHint() override { return "FUSE is missing (fake)."; }
  void mount(std::string folder) override {
    calls.push_back("mount " + folder);
    mounted = "/run/fake/Z";
  }
  void unmount() override {
    calls.push_back("unmount");
    mounted.clear();
  }
  void openDrive() override { calls.push_back("openDrive " + mounted); }
  std::string driveMount() override { return mounted; }

 private:
  static bool finished(const viewerapp::xfer& x) {
    return x.state == viewerapp::xsDone || x.state == viewerapp::xsError || x.state == viewerapp::xsCanceled;
  }
  static std::string names(const std::vector<viewerapp::xferPtr>& rows) {
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r->name;
    return out;
  }
  static std::string fmt(bool rem, std::string_view what, const std::string& rest) {
    return std::string(what) + (rem ? " remote " : " local ") + rest;
  }
  viewerapp::App& app_;
};

}  // namespace fileviewtest
