#pragma once
// Whether a downloaded program file can run on this machine: an ELF
// executable of the same word size, byte order and machine as the program
// that runs now. A correctly signed build for another platform would
// otherwise replace the program and then fail to start.
#include "base/bytes.hpp"
#include "base/error.hpp"

namespace selfupdate {

// Error: "the update is not a program for this machine (%s)" with the
// reason: "not an ELF file", "ELF header cut short", "word size %d-bit,
// this machine %d-bit", "byte order …", "not an executable (ELF type %d)",
// "built for machine %d, this machine is %d", or "this machine's own
// program cannot be read".
base::Status programForThisMachine(base::ByteView program);

}  // namespace selfupdate
