#include "gui/walk.hpp"

#include <vector>

namespace gui {

namespace {

constexpr int kMaxCallDepth = 64;  // a macro that calls itself stops here

struct Pushed {
  const Op* op;
  Affine ctm;  // transform before the push
};

struct Deferred {
  uint32_t begin, end;
  Affine ctm;
};

class Walker {
 public:
  Walker(const Ops& ops, OpVisitor& v, std::vector<Pushed>& stack, std::vector<Deferred>& deferred)
      : ops_(ops), v_(v), stack_(stack), deferred_(deferred) {}

  void run() {
    range(0, uint32_t(ops_.size()), 0);
    // Deferred calls may defer again; those join the end of the queue.
    for (size_t k = 0; k < deferred_.size(); ++k) {
      Deferred d = deferred_[k];
      ctm_ = d.ctm;
      v_.beginDeferred(ctm_);
      range(d.begin, d.end, 1);
      v_.endDeferred();
    }
  }

 private:
  void range(uint32_t begin, uint32_t end, int depth) {
    auto all = ops_.ops();
    end = std::min<uint32_t>(end, uint32_t(all.size()));
    size_t mark = stack_.size();
    for (uint32_t i = begin; i < end; ++i) {
      const Op& op = all[i];
      switch (op.kind) {
        case OpKind::MacroBegin:
          // Skip the body; an unterminated one runs to the end of the list.
          if (op.i0 <= i) return unwind(mark);
          i = std::min(op.i0, end) - 1;
          break;
        case OpKind::Call:
          if (depth < kMaxCallDepth && op.i0 < op.i1) range(op.i0, op.i1, depth + 1);
          break;
        case OpKind::Defer:
          if (op.i0 < op.i1) deferred_.push_back({op.i0, op.i1, ctm_});
          break;
        case OpKind::PushTransform:
          stack_.push_back({&op, ctm_});
          ctm_ = ctm_ * ops_.affine(op);
          v_.push(ops_, op, ctm_);
          break;
        case OpKind::PushClipRect:
        case OpKind::PushClipRRect:
        case OpKind::PushClipPath:
        case OpKind::PushOpacity:
          stack_.push_back({&op, ctm_});
          v_.push(ops_, op, ctm_);
          break;
        case OpKind::Pop:
          // A pop without its push at this level belongs to a caller's
          // misuse (a scope left open across a macro's end): ignore it.
          if (stack_.size() > mark) popOne();
          break;
        default:
          v_.draw(ops_, op, ctm_);
          break;
      }
    }
    unwind(mark);
  }

  void unwind(size_t mark) {
    while (stack_.size() > mark) popOne();
  }

  void popOne() {
    Pushed p = stack_.back();
    stack_.pop_back();
    ctm_ = p.ctm;
    v_.pop(ops_, *p.op);
  }

  const Ops& ops_;
  OpVisitor& v_;
  std::vector<Pushed>& stack_;
  std::vector<Deferred>& deferred_;
  Affine ctm_;
};

}  // namespace

void walk(const Ops& ops, OpVisitor& v) {
  // Per-thread buffers: a steady frame walks without allocating.
  thread_local std::vector<Pushed> stack;
  thread_local std::vector<Deferred> deferred;
  thread_local int active = 0;
  if (active > 0) {
    // A visitor that walks again from inside a walk gets buffers of its own.
    std::vector<Pushed> s;
    std::vector<Deferred> d;
    Walker(ops, v, s, d).run();
    return;
  }
  ++active;
  stack.clear();
  deferred.clear();
  try {
    Walker(ops, v, stack, deferred).run();
  } catch (...) {
    --active;
    throw;
  }
  --active;
}

}  // namespace gui
