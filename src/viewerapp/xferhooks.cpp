// Where the transfer queue tells the features built on it about its rows:
// the moves between the machines count their items' rows, and the
// interrupted-transfers file keeps the queue across restarts. Neither is
// part of this session model yet, so a row belongs to no move and the queue
// lives only as long as the model.
#include "viewerapp/model.hpp"

namespace viewerapp {

void App::stampMoveRowLocked(xfer&) {}

void App::moveProgress(const xferPtr&) {}

void App::persistQueue() {}

}  // namespace viewerapp
