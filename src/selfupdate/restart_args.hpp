#pragma once
// The command line a replaced program is restarted with: the same options,
// less the end-to-end key, which must not be shown on a command line again
// (other users of the machine can read it there).
#include <string>
#include <vector>

namespace selfupdate {

// args without the program name, read the way the program's option parser
// reads them (one or two dashes, values after a blank or "=", parsing ends
// at "--" or the first argument that is no option); every "-e2e <key>" and
// "-e2e=<key>" among the options is dropped. Everything else keeps its
// place.
std::vector<std::string> withoutE2EKey(const std::vector<std::string>& args);

}  // namespace selfupdate
