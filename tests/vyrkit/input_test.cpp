// The text field: kinds with their filters and masks, Escape in a filter
// field, reveal, focus, and the card around the editor.
#include <gtest/gtest.h>

#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "util.hpp"
#include "vyrkit/vyr_input.hpp"

namespace vyrkit {
namespace {

using gui::Color;
using namespace vyrkit::testing;

// Focus is compared by editor address, and the upcast to gui::Editor* gives the pointer that
// focused() is asked about.
gui::Editor* tag(vyrInput& in) { return &in; }

// The vyrInput is moved in once, at construction. After that the Field must stay where it is,
// since focus is checked by the address of `in`.
struct Field {
  gui::test::Frame f{{400, 200}};
  gui::Theme th = themed();
  vyrInput in;
  std::string hint = "Filter\u2026";

  explicit Field(vyrInput i) : in(std::move(i)) {}
  gui::Dimensions frame() {
    return f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& c) { return vyrEditor(th, in, hint, c); });
  }
  // The focus request needs a gui::Context, so it is made inside a layout; a second frame follows
  // before the check. A failed ASSERT_TRUE returns from this helper only, and the calling test
  // runs on.
  void focus() {
    f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& c) {
      in.focus(c);
      return vyrEditor(th, in, hint, c);
    });
    frame();
    ASSERT_TRUE(f.input().focused(tag(in)));
  }
};

// Each row types into a focused field of one kind and compares what is kept. The host kind drops
// the letters of "host 192.168.1.x:9150" but keeps the space and the colon, giving "
// 192.168.1.:9150". The digits kind turns "12ab34 5" into "12345".
TEST(VyrInput, KindsSetTheirFiltersAndMasks) {
  struct Case {
    inputKind kind;
    std::string typed, text;
    char32_t mask;
  } cases[] = {
      {InputPlain, "C:\\Users\\a b", "C:\\Users\\a b", 0},
      {InputFreeText, "héllo, world!", "héllo, world!", 0},
      {InputSecret, "s3cret key", "s3cret key", kSecretMask},
      {InputHostAddress, "host 192.168.1.x:9150", " 192.168.1.:9150", 0},
      {InputDigits, "12ab34 5", "12345", 0},
      {InputFilter, "*.txt", "*.txt", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    Field x{vyrInput(c.kind)};
    EXPECT_TRUE(x.in.singleLine);
    EXPECT_FALSE(x.in.submit);
    EXPECT_EQ(x.in.kind, c.kind);
    EXPECT_EQ(x.in.mask, c.mask);
    x.focus();
    x.f.type(c.typed);
    // Typed text reaches the editor during a layout, so text() is read only after another frame.
    x.frame();
    EXPECT_EQ(x.in.text(), c.text);
    // A masked field shows one bullet per character, never the text.
    auto texts = x.f.texts();
    // One record also means that the hint is gone once the field holds text.
    ASSERT_EQ(texts.size(), 1u);
    if (c.mask) {
      // "s3cret key" has 6 + 1 + 3 = 10 characters, the space included, hence ten bullets.
      EXPECT_EQ(texts[0], "••••••••••");
    } else {
      EXPECT_EQ(texts[0], c.text);
    }
  }
  // The program's own text passes the filter; submit is the owner's choice.
  vyrInput host(InputHostAddress, true);
  // Typed into this kind, the "x" would be dropped, as in the host row above; setText keeps it.
  host.setText("example.org");
  EXPECT_EQ(host.text(), "example.org");
  EXPECT_TRUE(host.submit);
}

// Revealing changes the mask and leaves the text alone. Each switch is followed by a frame,
// because texts() reports what was last drawn.
TEST(VyrInput, RevealTogglesTheMaskOfASecretOnly) {
  Field x{vyrInput(InputSecret)};
  x.in.setText("abc");
  EXPECT_FALSE(x.in.revealed());
  x.in.reveal(true);
  EXPECT_TRUE(x.in.revealed());
  x.frame();
  EXPECT_EQ(x.f.texts(), std::vector<std::string>{"abc"});
  x.in.reveal(false);
  EXPECT_EQ(x.in.mask, kSecretMask);
  x.frame();
  EXPECT_EQ(x.f.texts(), std::vector<std::string>{"•••"});

  // A free-text field masked by its owner (the session's PIN) stays masked.
  vyrInput pin(InputFreeText);
  pin.mask = kSecretMask;
  // The mask equals that of a secret field here, so only the kind can tell reveal() to leave it
  // alone.
  pin.reveal(true);
  EXPECT_EQ(pin.mask, kSecretMask);
}

// The first row is the one that clears. The next two change one condition each, a release instead
// of a press and a missing focus, and the rest change the kind.
TEST(VyrInput, EscapeClearsOnlyAFilterFieldAndOnlyOnPress) {
  struct Case {
    inputKind kind;
    bool releaseOnly;
    bool focused;
    bool cleared;
  } cases[] = {
      {InputFilter, false, true, true},  {InputFilter, true, true, false}, {InputFilter, false, false, false},
      {InputPlain, false, true, false},  {InputFreeText, false, true, false}, {InputSecret, false, true, false},
      {InputHostAddress, false, true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.kind) << " release-only " << c.releaseOnly << " focused "
                                      << c.focused);
    Field x{vyrInput(c.kind)};
    x.in.setText("1.2");
    if (c.focused)
      x.focus();
    else
      x.frame();
    if (c.releaseOnly) {
      // The release is queued by hand with no press before it, so a field that reacted to either
      // half of the keystroke would fail here.
      gui::KeyEvent up;
      up.key = gui::Key::Escape;
      up.press = false;
      x.f.input().queueKey(up);
    } else {
      x.f.key(gui::Key::Escape);
    }
    x.frame();
    EXPECT_EQ(x.in.text(), c.cleared ? "" : "1.2");
  }
  // Escape with a modifier still clears; the field keeps the focus.
  Field x{vyrInput(InputFilter)};
  x.in.setText("abc");
  x.focus();
  x.f.key(gui::Key::Escape, gui::ModShift);
  x.frame();
  EXPECT_EQ(x.in.text(), "");
  EXPECT_TRUE(x.f.input().focused(tag(x.in)));
}

// Covers two contexts that cannot give focus: one built without any input state, and a disabled
// one within a real frame. The null focus at the end shows that the disabled request left nothing
// behind.
TEST(VyrInput, FocusWithoutInputDoesNothing) {
  vyrInput in;
  gui::Ops ops;
  gui::Context ctx(ops, gui::Constraints::loose({100, 100}), {}, {});
  in.focus(ctx);  // no frame state: nothing to do, nothing breaks
  gui::test::Frame f({100, 100});
  f.layout([&](gui::Context& c) {
    gui::Context d = c.disabled();
    in.focus(d);
    return gui::Dimensions{};
  });
  EXPECT_EQ(f.input().focus(), nullptr);
}

// Expected positions are built from the same m.dp() calls as the sizes, so exact comparison also
// holds at scale 1.6, where 14 dp is 22.4 px before rounding.
TEST(VyrInput, CardAtFullWidthAroundEditorAndWidgets) {
  for (float scale : {1.f, 1.6f}) {
    SCOPED_TRACE(scale);
    ModeScope ms(theme::Sunshine);
    const auto& h = theme::homePalette();
    gui::Metric m{scale, scale};
    gui::test::Frame f({m.dp(400), m.dp(200)}, m);
    gui::Theme th = themed();
    vyrInput in(InputSecret);
    const Color lead = Color::rgb(0x00aa00), trail = Color::rgb(0xaa0000);
    // A solid square in a colour of its own, so that withColor() can find where the card placed
    // each widget.
    struct Sq {
      int px;
      Color c;
      gui::Dimensions operator()(gui::Context& x) const {
        gui::fillRect(x.ops, gui::RectF({0, 0}, {float(px), float(px)}), c);
        return {{px, px}};
      }
    };
    Sq l{m.dp(16), lead}, t{m.dp(20), trail};
    gui::Dimensions d = f.layout({{0, 0}, {m.dp(300), m.dp(200)}}, [&](gui::Context& c) {
      return in.layout(th, "Private key", gui::Widget(l), gui::Widget(t), c, h.homeText, h.homeMuted, h.homeField,
                       h.homeFieldLine, Color::rgb(0x1096d7));
    });
    // The constraints allow a narrower card, so this shows that it takes the full width offered
    // instead of shrinking to its content.
    EXPECT_EQ(d.size.w, m.dp(300));
    auto recs = f.inspect();
    EXPECT_EQ(shadowLayers(recs), 0);
    auto border = withColor(recs, h.homeFieldLine);
    ASSERT_EQ(border.size(), 1u);
    EXPECT_FLOAT_EQ(border[0].radii.tl, float(m.dp(14)));
    EXPECT_EQ(border[0].bounds.width(), float(m.dp(300)));
    auto ls = withColor(recs, lead), ts = withColor(recs, trail);
    ASSERT_EQ(ls.size(), 1u);
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ls[0].bounds.min.x, float(m.dp(10)));
    // At scale 1.6 the card is 480 px wide and the padding 16 px, so the trailing square ends at
    // 464.
    EXPECT_EQ(ts[0].bounds.max.x, float(m.dp(300) - m.dp(10)));
    // Centred vertically in the row.
    float midL = (ls[0].bounds.min.y + ls[0].bounds.max.y) / 2, midT = (ts[0].bounds.min.y + ts[0].bounds.max.y) / 2;
    // The squares are 16 and 20 dp high. Aligned at the top, their middles would lie at 8 and 10
    // px at scale 1, which is outside the tolerance of 1.
    EXPECT_NEAR(midL, midT, 1);
    // The hint, in its colour, between the two.
    auto texts = ofKind(recs, gui::DrawKind::Text);
    ASSERT_EQ(texts.size(), 1u);
    // The field is empty, and the secret kind's mask does not apply to the hint.
    EXPECT_EQ(texts[0].text, "Private key");
    EXPECT_EQ(texts[0].color, h.homeMuted);
    EXPECT_GE(texts[0].bounds.min.x, ls[0].bounds.max.x);
    EXPECT_LE(texts[0].bounds.max.x, ts[0].bounds.min.x);
  }
}

TEST(VyrInput, HomeColoursAndSelectionAtAlpha64) {
  ModeScope ms(theme::Nightshine);
  const auto& h = theme::homePalette();
  Field x{vyrInput(InputFreeText)};
  x.in.setText("select me");
  x.focus();
  // Ctrl+A selects all 9 characters of "select me"; the key needs the focus taken just before.
  x.f.key(gui::Key::A, gui::ModCtrl);
  x.frame();
  EXPECT_EQ(x.in.selectionLen(), 9);
  auto recs = x.f.inspect();
  EXPECT_EQ(withColor(recs, h.homeField).size(), 1u);
  EXPECT_EQ(withColor(recs, h.homeFieldLine).size(), 1u);
  // The selection takes its colour from the viewer palette, while the field and its line come from
  // the home palette.
  EXPECT_EQ(withColor(recs, theme::viewerPalette().accent.withAlpha(64)).size(), 1u);
  auto texts = ofKind(recs, gui::DrawKind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].color, h.homeText);

  // vyrEditorWith puts the trailing widget inside the field's card.
  Box eye{{30, 30}};
  gui::Dimensions d = x.f.layout(gui::Constraints::loose(x.f.size()), [&](gui::Context& c) {
    return vyrEditorWith(x.th, x.in, "hint", gui::Widget(eye), c);
  });
  // The card fills the 400 px offered. Its height is the 30 px box plus 20 px of the card's own,
  // so the box must have been laid out inside it.
  EXPECT_EQ(d.size, (gui::Size{400, 30 + 20}));
}

}  // namespace
}  // namespace vyrkit
