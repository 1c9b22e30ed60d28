#pragma once
// What a host can make the viewer spend through one control message of any
// kind, in a session with the host double (ctrl_kinds.cpp): the goal lines
// of the runs, printed by the benchmark's main.
namespace ctrlbench {

void printGoalLines();

}  // namespace ctrlbench
