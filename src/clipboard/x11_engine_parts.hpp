#pragma once
// The engine's per-transfer records, shared by its reading and owning halves.
#include <future>

#include "clipboard/x11_engine.hpp"

namespace clipboard {

struct x11Engine::ReadOp {
  Atom target = None;
  std::promise<base::Result<std::optional<Conversion>>> done;
  bool incr = false;  // past the owner's answer, collecting INCR chunks
  Clock::time_point deadline;
  Conversion collected;
};

struct x11Engine::Transfer {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  std::shared_ptr<const base::Bytes> data;
  std::size_t offset = 0;
  Clock::time_point deadline;
};

}  // namespace clipboard
