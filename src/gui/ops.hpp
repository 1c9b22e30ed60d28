#pragma once
// The operation list of a frame and the scoped state that views push on it.
//
// A view draws by appending operations; the list is replayed into Cairo
// after layout (render.hpp), walked by the input layer for its areas, or
// flattened into draw records for tests (inspect.hpp). The list is reused
// frame after frame: reset() keeps every buffer's capacity, so a steady
// frame costs no heap allocation.
//
// State is pushed by RAII scopes (offset, transform, clip, opacity) that
// append a push now and the matching pop when they end, so a frame that
// throws half-way still leaves a balanced list behind.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "gui/color.hpp"
#include "gui/geometry.hpp"
#include "gui/path.hpp"

namespace gui {

enum class OpKind : uint8_t {
  // Scoped state; each push is balanced by one Pop.
  PushTransform,
  PushClipRect,
  PushClipRRect,
  PushClipPath,
  PushOpacity,
  Pop,
  // Drawing.
  Paint,      // fill the current clip
  FillRect,
  FillRRect,
  FillPath,
  StrokePath,
  Image,      // scaled into its rectangle by Cairo
  Picture,    // pre-scaled pixels blitted 1:1 in device space
  Glyphs,     // a shaped run of text
  // Structure.
  MacroBegin,  // a recorded body follows up to index i0; skipped where recorded
  Call,        // replay [i0, i1)
  Defer,       // replay [i0, i1) after everything else
  // Input and window areas, read by the input layer and ignored when drawing.
  PointerArea,
  CursorArea,
  KeyArea,
  SystemMoveArea,
  DropTarget,
};

enum class Cap : uint8_t { Butt, Round, Square };
enum class Join : uint8_t { Miter, Round, Bevel };
enum class Filter : uint8_t { Linear, Nearest };

struct StrokeStyle {
  float width = 1;
  Cap cap = Cap::Butt;
  Join join = Join::Miter;
  float miterLimit = 10;
};

// A glyph of a shaped run, positioned relative to the run's origin.
struct GlyphPos {
  uint32_t id;
  float x, y;
};

// One operation. Variable-sized data (paths, glyphs, text, shared objects)
// lives in the list's side buffers and is named by index.
struct Op {
  OpKind kind{};
  uint8_t u8a = 0, u8b = 0;  // stroke cap/join, image filter, area flags
  Color color{};
  RectF rect{};              // shape, clip or area rectangle; glyph origin in rect.min
  Radii radii{};
  float f = 0;               // stroke width, opacity, font size
  float g = 0;               // miter limit
  uint32_t i0 = 0, i1 = 0, i2 = 0, i3 = 0;
  const void* tag = nullptr;  // input areas
};

class Ops;

// A recorded range of operations, replayed by add(); valid until reset().
class CallOp {
 public:
  CallOp() = default;
  void add(Ops& ops) const;
  bool empty() const { return begin_ >= end_; }
  uint32_t begin() const { return begin_; }
  uint32_t end() const { return end_; }

 private:
  friend class Macro;
  CallOp(const Ops* ops, uint32_t b, uint32_t e) : ops_(ops), begin_(b), end_(e) {}
  const Ops* ops_ = nullptr;
  uint32_t begin_ = 0, end_ = 0;
};

// Records what is appended from record() to stop() as a macro: it is not
// drawn where it was recorded, only where its CallOp is added. A macro that
// is never stopped (a measurement, or a frame that threw) is dropped.
class Macro {
 public:
  static Macro record(Ops& ops);
  CallOp stop();
  Macro(Macro&& o) noexcept : ops_(o.ops_), index_(o.index_) { o.ops_ = nullptr; }
  Macro& operator=(Macro&&) = delete;
  ~Macro();

 private:
  Macro(Ops* ops, uint32_t index) : ops_(ops), index_(index) {}
  Ops* ops_;
  uint32_t index_;
};

class Ops {
 public:
  Ops();
  Ops(const Ops&) = delete;
  Ops& operator=(const Ops&) = delete;

  // Empties the list for a new frame, keeping the buffers.
  void reset();

  std::span<const Op> ops() const { return ops_; }
  size_t size() const { return ops_.size(); }
  // Scopes still open: 0 between frames and after any frame that unwound.
  int depth() const { return depth_; }

  PathView path(const Op& op) const {
    return {{verbs_.data() + op.i0, op.i1}, {args_.data() + op.i2, op.i3}};
  }
  std::span<const GlyphPos> glyphs(const Op& op) const { return {glyphs_.data() + op.i0, op.i1}; }
  std::string_view text(const Op& op) const { return {text_.data() + op.i2, op.i3}; }
  const Affine& affine(const Op& op) const { return affines_[op.i0]; }
  const void* ref(uint32_t index) const { return refs_[index].get(); }

  // Building blocks for the drawing functions and the scopes.
  Op& append(OpKind kind);
  void appendPath(Op& op, PathView p);
  uint32_t appendAffine(const Affine& a);
  // Keeps a shared object alive until reset(); returns its index.
  uint32_t keep(std::shared_ptr<const void> obj);
  // For glyph runs: stores glyphs and (for inspection) the text they show.
  void appendGlyphs(Op& op, std::span<const GlyphPos> glyphs, std::string_view text);
  Op& at(uint32_t index) { return ops_[index]; }
  void opened() { ++depth_; }
  void closed() { --depth_; }
  // While muted (a measurement, a drag preview), input areas of every kind
  // (pointer, cursor, key, move, drop) are not recorded.
  bool inputMuted() const { return inputMuted_ > 0; }
  void muteInput() { ++inputMuted_; }
  void unmuteInput() {
    if (inputMuted_ > 0) --inputMuted_;
  }

 private:
  std::vector<Op> ops_;
  std::vector<PathVerb> verbs_;
  std::vector<float> args_;
  std::vector<GlyphPos> glyphs_;
  std::vector<char> text_;
  std::vector<Affine> affines_;
  std::vector<std::shared_ptr<const void>> refs_;
  int depth_ = 0;
  int inputMuted_ = 0;
};

// Records no input areas while it lives (see Ops::inputMuted).
class ScopedInputMute {
 public:
  explicit ScopedInputMute(Ops& ops) : ops_(ops) { ops_.muteInput(); }
  ~ScopedInputMute() { ops_.unmuteInput(); }
  ScopedInputMute(const ScopedInputMute&) = delete;
  ScopedInputMute& operator=(const ScopedInputMute&) = delete;

 private:
  Ops& ops_;
};

// --- scoped state

class Scope {
 public:
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope();

 protected:
  explicit Scope(Ops& ops) : ops_(ops) { ops_.opened(); }
  Ops& ops_;
};

// Moves what is drawn inside by an integer offset.
struct ScopedOffset : Scope {
  ScopedOffset(Ops& ops, Point d);
};
struct ScopedTransform : Scope {
  ScopedTransform(Ops& ops, const Affine& a);
};
// Clips what is drawn inside, in the current coordinates.
struct ScopedClip : Scope {
  ScopedClip(Ops& ops, RectF r);
  ScopedClip(Ops& ops, RectF r, Radii radii);
  ScopedClip(Ops& ops, const Path& path);
};
// Draws what is inside into a group and blends it with the given alpha.
struct ScopedOpacity : Scope {
  ScopedOpacity(Ops& ops, float alpha);
};

// --- drawing

void paint(Ops& ops, Color c);
void fillRect(Ops& ops, RectF r, Color c);
void fillRRect(Ops& ops, RectF r, Radii radii, Color c);
void fill(Ops& ops, const Path& path, Color c);
void stroke(Ops& ops, const Path& path, const StrokeStyle& style, Color c);
// Draws the call after every other operation of the frame, with the
// transform in force here and none of the enclosing clips (popovers).
void defer(Ops& ops, const CallOp& call);

}  // namespace gui
