#pragma once
// Editor: the state of a text field that a view keeps between frames, single
// or multi-line, with caret and selection, clipboard copy, cut and paste, a
// mask for secrets, a character filter, submit, and input-method text.
//
// Positions in the API count characters (code points), not bytes. The
// filter applies to what the user types, pastes or composes, never to text
// the program sets. Events that the view does not read in the frame they
// arise in are dropped.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/input.hpp"
#include "gui/text.hpp"

namespace gui {

struct EditorEvent {
  enum Kind : uint8_t { Change, Submit, Select } kind = Change;
  std::string text;  // Submit: the text submitted
};

struct EditorStyle {
  Font font;
  float sizeSp = 16;
  Color text = Color::rgb(0x000000);
  Color selection = Color{0x3f, 0x51, 0xb5, 0x60};
  Color hint = Color::rgb(0x8a8f98);
  Color caret = Color::rgb(0x000000);
  float caretWidthDp = 1;
};

class Editor {
 public:
  bool singleLine = false;
  bool submit = false;       // Return submits (single-line) instead of being ignored
  bool readOnly = false;
  char32_t mask = 0;         // shown in place of every character; copy and cut are refused
  std::u32string filter;     // the characters the user may enter; empty: all
  int maxLen = 0;            // characters; 0: no limit
  std::chrono::milliseconds blink{500};

  std::string text() const { return text_; }
  std::string_view view() const { return text_; }
  void setText(std::string_view s);
  int len() const;
  // Inserts at the caret, replacing the selection (the program's own text:
  // no filter, no Change event).
  void insert(std::string_view s);
  std::string selectedText() const;
  int selectionLen() const;
  // The caret is at start; end is the other end of the selection.
  std::pair<int, int> selection() const;
  void setCaret(int start, int end);
  void moveCaret(int startDelta, int endDelta);
  void clearSelection();
  void selectAll();
  // The text being composed by the input method (not part of text()).
  std::string_view composing() const { return compose_; }

  // Handles the frame's input and returns the events it caused, with any
  // that earlier calls in this frame caused and nobody read.
  std::span<const EditorEvent> events(Context& ctx);
  bool focused(const Context& ctx) const { return ctx.focused(this); }
  void focus(Context& ctx) { ctx.requestFocus(this); }

  Dimensions layout(Context& ctx, Shaper& shaper, const EditorStyle& style, std::string_view hint = {});

 private:
  void update(Context& ctx);
  void key(Context& ctx, const KeyEvent& e);
  void userInsert(std::string_view s);
  void replaceSelection(std::string_view s);
  std::string filtered(std::string_view s) const;
  void changed();
  void selectionChanged(size_t oldCaret, size_t oldAnchor);
  size_t wordLeft(size_t i) const;
  size_t wordRight(size_t i) const;
  size_t hitByte(PointF local) const;
  size_t lineOf(size_t byte) const;
  float caretX(size_t byte, size_t line) const;
  size_t byteAt(size_t line, float x) const;
  // Display text and the mapping between its bytes and text_'s.
  size_t toShown(size_t b) const;
  size_t fromShown(size_t b) const;

  std::string text_;
  size_t caret_ = 0, anchor_ = 0;  // bytes
  std::string compose_;
  std::vector<EditorEvent> events_, taken_;
  std::vector<KeyEvent> keys_;
  uint64_t serial_ = ~uint64_t(0);
  Time blinkStart_{};
  bool dragging_ = false;
  int clicks_ = 0;
  Time lastPress_{};
  float scrollX_ = 0;
  float desiredX_ = -1;  // kept across vertical moves
  // Of the last layout, for hit testing and vertical moves.
  std::string shown_;
  std::vector<CaretStop> stops_;
  struct Line {
    uint32_t caretBegin, caretEnd;
    int top, bottom, baseline;
  };
  std::vector<Line> lines_;
  PointF origin_;  // where the layout's top-left is, local to the area
};

}  // namespace gui
