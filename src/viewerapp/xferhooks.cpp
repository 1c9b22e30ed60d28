// Where the transfer queue tells the interrupted-transfers file about its
// rows. That file is not part of this session model yet, so the queue lives
// only as long as the model. (The moves' hooks are in move.cpp.)
#include "viewerapp/model.hpp"

namespace viewerapp {

void App::persistQueue() {}

}  // namespace viewerapp
