// The editor driven by injected keys, text, clicks and clipboard answers.
#include <gtest/gtest.h>

#include <chrono>

#include "gui/editor.hpp"
#include "gui/vyr_sans.hpp"
#include "util.hpp"

using namespace gui;
using namespace std::chrono_literals;

namespace {

struct Fixture {
  test::Frame f{{300, 200}};
  Shaper shaper{vyrsans::Collection()};
  Editor ed;
  EditorStyle style;
  std::vector<EditorEvent> events;
  bool read = true;

  Dimensions frame() {
    return f.layout([&](Context& ctx) {
      if (read)
        for (auto& e : ed.events(ctx)) events.push_back(e);
      return ed.layout(ctx, shaper, style, "hint");
    });
  }
  // Focuses the editor by clicking it.
  void focus() {
    frame();
    f.click(f.centreOf(&ed));
    frame();
    ASSERT_TRUE(f.input().focused(&ed));
  }
  int count(EditorEvent::Kind k) const {
    return int(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.kind == k; }));
  }
};

}  // namespace

TEST(Editor, TypingCaretMovesAndSelectionOverMultiByteText) {
  Fixture x;
  x.ed.singleLine = true;
  x.focus();
  x.f.type("héllo wörld €");
  x.frame();
  EXPECT_EQ(x.ed.text(), "héllo wörld €");
  EXPECT_EQ(x.ed.len(), 13);
  EXPECT_EQ(x.count(EditorEvent::Change), 1);
  struct Step {
    Key k;
    Mods m;
    std::pair<int, int> sel;  // caret, anchor
  } steps[] = {
      {Key::Left, ModNone, {12, 12}},       {Key::Left, ModShift, {11, 12}},
      {Key::Left, ModCtrl | ModShift, {6, 12}}, {Key::Home, ModShift, {0, 12}},
      {Key::Right, ModNone, {12, 12}},      {Key::Home, ModNone, {0, 0}},
      {Key::Right, ModCtrl, {5, 5}},        {Key::Right, ModShift, {6, 5}},
      {Key::End, ModNone, {13, 13}},
  };
  for (auto& s : steps) {
    x.f.key(s.k, s.m);
    x.frame();
    EXPECT_EQ(x.ed.selection(), s.sel) << keyName(s.k) << " " << int(s.m);
  }
  x.ed.setCaret(1, 3);
  EXPECT_EQ(x.ed.selectedText(), "él");
  EXPECT_EQ(x.ed.selectionLen(), 2);
  x.f.key(Key::Backspace);
  x.frame();
  EXPECT_EQ(x.ed.text(), "hlo wörld €");
  x.f.key(Key::Delete);
  x.f.key(Key::Backspace, ModCtrl);
  x.frame();
  EXPECT_EQ(x.ed.text(), "o wörld €");
  x.f.key(Key::A, ModCtrl);
  x.f.type("x");
  x.frame();
  EXPECT_EQ(x.ed.text(), "x");
}

TEST(Editor, ClipboardCopyCutPasteAndMask) {
  Fixture x;
  x.ed.singleLine = true;
  x.focus();
  x.f.type("secret words");
  x.frame();
  x.ed.setCaret(0, 6);
  x.f.key(Key::C, ModCtrl);
  x.frame();
  EXPECT_EQ(x.f.clipboard, "secret");
  x.f.key(Key::X, ModCtrl);
  x.frame();
  EXPECT_EQ(x.ed.text(), " words");
  x.f.key(Key::End);
  x.f.key(Key::V, ModCtrl);
  x.frame();
  x.frame();  // the clipboard's answer arrives in the next frame
  EXPECT_EQ(x.ed.text(), " wordssecret");
  // Pasted newlines become spaces on a single line.
  x.f.clipboard = "a\nb\r\n";
  x.f.key(Key::V, ModCtrl);
  x.frame();
  x.frame();
  EXPECT_EQ(x.ed.text(), " wordssecreta b ");
  // A masked field shows the mask and refuses copy and cut.
  x.ed.mask = U'•';
  x.f.clipboard = "before";
  x.ed.selectAll();
  x.f.key(Key::C, ModCtrl);
  x.f.key(Key::X, ModCtrl);
  x.frame();
  EXPECT_EQ(x.f.clipboard, "before");
  EXPECT_EQ(x.ed.text(), " wordssecreta b ");
  auto texts = x.f.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "••••••••••••••••");
}

TEST(Editor, FilterAppliesToUserInputButNotToTheProgram) {
  Fixture x;
  x.ed.singleLine = true;
  x.ed.filter = U"0123456789";
  x.ed.maxLen = 6;
  x.focus();
  x.f.type("12ab3");
  x.frame();
  EXPECT_EQ(x.ed.text(), "123");
  x.f.clipboard = "4-5-6-7-8";
  x.f.key(Key::V, ModCtrl);
  x.frame();
  x.frame();
  EXPECT_EQ(x.ed.text(), "123456");  // cut at maxLen
  x.f.compose("x9");
  x.frame();
  EXPECT_EQ(x.ed.composing(), "9");
  x.ed.setText("abc");
  EXPECT_EQ(x.ed.text(), "abc");
}

TEST(Editor, SubmitMultiLineAndUnreadEventsDropped) {
  Fixture x;
  x.ed.singleLine = true;
  x.ed.submit = true;
  x.focus();
  x.f.type("go");
  x.f.key(Key::KeypadEnter);
  x.frame();
  ASSERT_EQ(x.count(EditorEvent::Submit), 1);
  EXPECT_EQ(x.events.back().text, "go");
  EXPECT_EQ(x.ed.text(), "go");
  // Without submit, Return on a single line is left to others.
  x.ed.submit = false;
  x.f.key(Key::Return);
  x.frame();
  x.frame();
  EXPECT_EQ(x.count(EditorEvent::Submit), 1);

  Fixture m;
  m.focus();
  m.f.type("one");
  m.f.key(Key::Return);
  m.f.type("two");
  m.frame();  // vertical moves go by the last layout
  m.f.key(Key::Up);
  m.f.key(Key::End, ModShift);
  m.frame();
  EXPECT_EQ(m.ed.text(), "one\ntwo");
  EXPECT_EQ(m.ed.selectedText(), "");  // up from the end of "two" lands at the end of "one"
  EXPECT_EQ(m.ed.selection().first, 3);
  m.f.key(Key::Down, ModShift);
  m.frame();
  EXPECT_EQ(m.ed.selectedText(), "\ntwo");
  // Events that the view does not read are dropped with their frame.
  m.read = false;
  m.events.clear();
  m.f.type("!");
  m.frame();
  m.read = true;
  m.frame();
  EXPECT_TRUE(m.events.empty());
}

TEST(Editor, CompositionCaretBlinkAndClicks) {
  Fixture x;
  x.ed.singleLine = true;
  x.focus();
  x.f.type("ab");
  x.f.compose("にほ");
  x.frame();
  EXPECT_EQ(x.ed.text(), "ab");
  EXPECT_EQ(x.ed.composing(), "にほ");
  auto texts = x.f.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "abにほ");
  x.f.type("日本");
  x.frame();
  EXPECT_EQ(x.ed.text(), "ab日本");
  EXPECT_TRUE(x.ed.composing().empty());
  // Text input is on, at the caret.
  EXPECT_TRUE(x.f.input().textInput().on);
  // The caret blinks through timed redraws.
  ASSERT_TRUE(x.f.state().redrawAt);
  auto caretShown = [&] {
    for (auto& r : x.f.inspect())
      if (r.kind == DrawKind::Rect && r.bounds.width() <= 2 && r.bounds.height() > 5) return true;
    return false;
  };
  EXPECT_TRUE(caretShown());
  x.f.now = *x.f.state().redrawAt;
  x.frame();
  EXPECT_FALSE(caretShown());
  // A click puts the caret at the character; a double click selects a word.
  x.ed.setText("alpha beta");
  x.frame();
  auto r = *x.f.rectOf(&x.ed);
  x.f.now += 10s;
  x.f.click({r.min.x + 1, r.min.y + 5});
  x.frame();
  EXPECT_EQ(x.ed.selection(), (std::pair<int, int>{0, 0}));
  x.f.now += 10s;
  x.f.click({r.min.x + 80, r.min.y + 5});
  x.f.click({r.min.x + 80, r.min.y + 5});
  x.frame();
  EXPECT_EQ(x.ed.selectedText(), "beta");
  // Focus leaves: text input goes off.
  x.f.layout([&](Context& ctx) {
    ctx.clearFocus();
    return x.ed.layout(ctx, x.shaper, x.style);
  });
  x.frame();
  EXPECT_FALSE(x.f.input().textInput().on);
}
