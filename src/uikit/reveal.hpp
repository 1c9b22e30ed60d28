#pragma once
// Hover popovers: a card shown above an anchor after the pointer has rested
// on it for a second, or at once on request, fading in and out.
#include <cstdint>

#include "gui/context.hpp"
#include "uikit/card.hpp"

namespace uikit {

// Embedded once per popover by the view that owns it; its address keys the
// popover's state and tags the popover's pointer areas.
struct RevealTag {
  uint8_t b = 0;
};

// Opens the popover at once (it stays open until the pointer leaves it).
void RevealOpen(const RevealTag& tag, gui::Context& ctx);

// The popover's opacity this frame, 0 to 1: its state machine (dwell,
// open, linger, fade), stepped by the frame's enter and leave events.
float RevealFade(const RevealTag& tag, gui::Context& ctx);

// Draws the anchor and, while visible, the popover: the card around the
// body, centred 4 dp above the anchor (never past the right edge of the
// anchor's maximum width), drawn after everything else of the frame.
// Returns the anchor's size.
gui::Dimensions Reveal(gui::Context& ctx, const RevealTag& tag, gui::Widget anchor, gui::Widget body,
                       const Card& card);

namespace detail {
// Entries in the reveal table (tests).
std::size_t revealEntries();
}  // namespace detail

}  // namespace uikit
