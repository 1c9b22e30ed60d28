#pragma once
// Walks an operation list in drawing order for the renderer, the inspector
// and the input layer: recorded macro bodies are skipped where they were
// recorded, calls are expanded, pushes are balanced (a push left open at
// the end of a call is popped there), and deferred calls run last, each
// with the transform of the place that deferred it and no enclosing clip.
#include "gui/ops.hpp"

namespace gui {

class OpVisitor {
 public:
  virtual ~OpVisitor() = default;
  // A push; ctm is the full transform after it (changed only by transforms).
  virtual void push(const Ops& ops, const Op& op, const Affine& ctm) = 0;
  // Ends the innermost push, which is passed again.
  virtual void pop(const Ops& ops, const Op& pushed) = 0;
  // A drawing or area operation under the full transform ctm.
  virtual void draw(const Ops& ops, const Op& op, const Affine& ctm) = 0;
  // Brackets each deferred call: clips are gone and ctm is where it was deferred.
  virtual void beginDeferred(const Affine& ctm) = 0;
  virtual void endDeferred() = 0;
};

void walk(const Ops& ops, OpVisitor& v);

}  // namespace gui
