#pragma once
// The texts the primary window drew, written for tests of the whole program
// (QEV_TEXTLOG; text_log.cpp). Nothing happens without it.
#include "gui/ops.hpp"

namespace viewerapp {

// Called by the primary window's loop after each frame.
void logDrawnTexts(const gui::Ops& ops);

}  // namespace viewerapp
