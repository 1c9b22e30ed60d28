// The session core's side of the file features: what a rebinding clears.
// The panes, the transfer queue, its runs and the file-system requests live
// in their own files.
#include "viewerapp/session/model.hpp"

namespace viewerapp {

void FileSession::clearForNewHost() {
  remotePath.clear();
  remoteParent.clear();
  remoteEntries.clear();
  remoteErr.clear();
  remotePending = false;
  remoteNote.clear();
  localNote.clear();
  remoteSug.clear();
  ++remoteSeq;
  ++remoteListVer;
  xfers.clear();
  active.reset();
  overPrompt.clear();
  resumeAsked = false;
  resumePrompt.clear();
  totalUp = totalDown = 0;
  dlFile.reset();
  dlHash.reset();
  dlRecv = 0;
  dlBegun = false;
  dropDest.clear();
  dropDestAt = {};
  cutMark.reset();
  moves.clear();
  moveStamp = {};
  driveMsg.clear();
}

void FileSession::renewFsx() {
  ++fsxSeq;
  fsxWaiters.clear();
}

}  // namespace viewerapp
