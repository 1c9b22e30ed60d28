#pragma once
// Layout primitives: rows and columns (Flex), layers (Stack), padding
// (Inset), fixed space (Spacer), placement by direction (Centered) and a
// background painted behind its content at the content's size.
#include <initializer_list>
#include <span>

#include "gui/context.hpp"

namespace gui {

enum class Axis : uint8_t { Horizontal, Vertical };
// Where children sit across the main axis of a Flex.
enum class Alignment : uint8_t { Start, End, Middle, Baseline };
// How the free main-axis space of a Flex is distributed.
enum class Spacing : uint8_t { SpaceEnd, SpaceStart, SpaceSides, SpaceAround, SpaceBetween, SpaceEvenly };
enum class Direction : uint8_t { NW, N, NE, E, SE, S, SW, W, Center };

struct FlexChild {
  bool flex = false;
  float weight = 0;
  Widget widget;
};
// A child laid out at its own size, before the flexed ones.
inline FlexChild Rigid(Widget w) { return {false, 0, w}; }
// A child given weight/total of the space the rigid children leave.
inline FlexChild Flexed(float weight, Widget w) { return {true, weight, w}; }

// Lays children out in a row or a column. Rigid children get the space
// still left on the main axis (minimum 0), flexed ones exactly their share;
// across, every child gets the Flex's own cross constraints.
struct Flex {
  Axis axis = Axis::Horizontal;
  Spacing spacing = Spacing::SpaceEnd;
  Alignment alignment = Alignment::Start;
  float weightSum = 0;  // 0: the sum of the children's weights

  Dimensions layout(Context& ctx, std::span<const FlexChild> children) const;
  Dimensions layout(Context& ctx, std::initializer_list<FlexChild> children) const {
    return layout(ctx, std::span<const FlexChild>(children.begin(), children.size()));
  }
};

struct StackChild {
  bool expanded = false;
  Widget widget;
};
// A layer at its own size (minimum 0).
inline StackChild Stacked(Widget w) { return {false, w}; }
// A layer at least as large as the largest stacked layer.
inline StackChild Expanded(Widget w) { return {true, w}; }

// Lays children on top of each other, the first at the bottom.
struct Stack {
  Direction alignment = Direction::NW;

  Dimensions layout(Context& ctx, std::span<const StackChild> children) const;
  Dimensions layout(Context& ctx, std::initializer_list<StackChild> children) const {
    return layout(ctx, std::span<const StackChild>(children.begin(), children.size()));
  }
};

// Padding around a widget, in dp.
struct Inset {
  float top = 0, right = 0, bottom = 0, left = 0;
  static Inset uniform(float v) { return {v, v, v, v}; }
  static Inset symmetric(float vertical, float horizontal) { return {vertical, horizontal, vertical, horizontal}; }
  Dimensions layout(Context& ctx, Widget w) const;
};

// Empty space of the given size in dp (within the constraints).
Dimensions Spacer(Context& ctx, float widthDp, float heightDp);

// Places the widget in the area its minimum constraints span: N and S keep
// the minimum width (the widget is stretched across), E and W the minimum
// height, the others let it take its own size; the area is the widget's
// size grown to the minimum.
Dimensions Centered(Context& ctx, Direction dir, Widget w);

// Lays out content, then paints bg at exactly the content's size behind it.
Dimensions Background(Context& ctx, Widget bg, Widget content);

// Where a box of size inner sits in a box of size outer.
Point position(Direction dir, Size inner, Size outer);

}  // namespace gui
