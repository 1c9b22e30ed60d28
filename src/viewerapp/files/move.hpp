#pragma once
// Items cut in one file pane and moved to the other machine: the cut, a
// paste that waits for the user's confirmation, and the running moves with
// their items. A move copies each item through the transfer queue and
// deletes that item's original only once every row of its copy is done and
// verified. The records live in the session model and are guarded by its
// lock; the operations are methods of the model (move.cpp).
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wire/msg.hpp"

namespace viewerapp {

// The entries cut in one pane (Ctrl+X), with the pane's side and folder.
struct cutMarker {
  bool remote = false;  // the entries are in the remote pane
  std::string dir;      // their folder
  std::vector<wire::DirEntry> items;
  // Their names, made once with the cut: each frame's rows read them shared.
  std::shared_ptr<const std::set<std::string>> names;
};

// A paste of the cut into the other pane, waiting for the user's answer.
struct pendMove {
  bool destRemote = false;  // the destination is the remote pane
  std::string destDir;
  int n = 0;  // cut items, for the dialog
  bool operator==(const pendMove&) const = default;
};

// One file of an item's copy that is done and checked: its source path
// (local, or remote in the host's form) and the source's size and time as
// the copy read it (local: nanoseconds; remote: seconds). The deletion of
// the original removes exactly these files, and only while they are still
// the same.
struct movedFile {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// One cut entry of a running move.
struct moveItem {
  std::string name;
  int pending = 0;        // rows of its copy not yet done and verified
  bool deleting = false;  // the deletion of the original has started
  bool deleted = false;
  // What its copy took from the source: the files done and checked, and
  // the folders of a tree in the order they were walked (each before what
  // it holds; the top folder first).
  std::vector<movedFile> copied{};
  std::vector<std::string> folders{};
  // Something at the source was not part of the copy (added or changed
  // while the move ran) and stayed there.
  bool leftover = false;
};

// One running move, registered under its batch id until every original is
// deleted; a stopped move stays registered, marked stopped.
struct moveIntent {
  std::int64_t batch = 0;     // the batch of its queue rows
  bool remoteSource = false;  // the originals are on the remote machine
  std::string dir;            // the source folder
  std::vector<moveItem> items;  // one per cut entry, in cut order
  bool stopped = false;
};
using movePtr = std::shared_ptr<moveIntent>;

// The move item whose copy is being queued right now: its batch and its
// 1-based item number; all zero when none is.
struct moveRef {
  std::int64_t batch = 0;
  int item = 0;
  bool operator==(const moveRef&) const = default;
};

// The waits before each check that a remote original is gone (15.75 s in
// all). They run on the session model's clock.
inline constexpr std::chrono::milliseconds kDeleteCheckWaits[] = {
    std::chrono::milliseconds(250),  std::chrono::milliseconds(500),  std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};

// The name of the background work that deletes an item's original once
// its copies verified (state work, session/state_work.hpp).
inline constexpr std::string_view kMoveDeletionWork = "move: delete original";

// Notes of a paste that is not planned, and of a move refused before
// anything was sent or deleted. Fixed pieces of the notes that carry a name
// are translated where the note is made.
inline constexpr std::string_view kNoteMoveSameSide =
    "Move works between the two panes \u2014 the cut files are already on this side.";
inline constexpr std::string_view kNoteMoveNoFolder = "Open a folder first \u2014 This PC lists the drives.";
inline constexpr std::string_view kNoteMoveNoDelete =
    "This session was not given permission to delete on that machine, so the originals could not be removed "
    "\u2014 nothing was moved. Copy them instead, or ask for delete access and cut again.";
inline constexpr std::string_view kNoteMoveCheckFailed =
    "Could not check the destination \u2014 nothing was moved. Try again.";
inline constexpr std::string_view kNoteMoveExistsRemote =
    "%s already exists at the destination \u2014 move cancelled, nothing was sent or deleted.";
inline constexpr std::string_view kNoteMoveExistsLocal =
    "%s already exists here \u2014 move cancelled, nothing was sent or deleted.";
inline constexpr std::string_view kNoteMoveBadName =
    "%s is not a plain name inside its folder \u2014 move cancelled, nothing was sent or deleted.";

// Reasons of a stopped move, looked up in the language where they are said.
inline constexpr std::string_view kWhyUnreadable = "could not read everything";
inline constexpr std::string_view kWhyUnverified = "the far side could not verify the copy";
inline constexpr std::string_view kWhyNoClient = "not connected \u2014 the original could not be deleted";
inline constexpr std::string_view kWhyNoDeleteSent = "could not ask the host to delete the original";
inline constexpr std::string_view kWhyLocalDelete = "could not delete the original: %s";
inline constexpr std::string_view kWhyOutside = "refusing to delete outside the source folder";
inline constexpr std::string_view kWhyLinkLost =
    "the link was lost before the original's deletion could be confirmed \u2014 the copy here is verified; "
    "look whether the original is still on the remote machine";
inline constexpr std::string_view kWhyNoAnswer = "the machine never answered when asked whether the original had gone";
inline constexpr std::string_view kWhyStillThere = "the delete was asked for and the original is still there";
inline constexpr std::string_view kWhyRefusedDelete = "the machine would not delete a copied file: %s";
inline constexpr std::string_view kWhyNoChecksum =
    "the copy was confirmed by its size only, without a checksum \u2014 the original was kept";

// Whether a name from a pane names one item inside its folder and nothing
// else: not empty, not "." or "..", no separator of either machine, no NUL
// or other control character, no drive designator and no blanks around it.
// The deletion of an original joins this name to the source folder, so a
// name that fails here is never moved.
bool plainItemName(std::string_view name);

}  // namespace viewerapp
