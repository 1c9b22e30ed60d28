#pragma once
// The viewer's line icons: 38 single-colour icons, each a few strokes on a
// 24-unit grid, drawn as vector paths at any size. There are no bitmaps.
#include "gui/context.hpp"

namespace uiicon {

// An icon's number, 1 to 38; any other value draws nothing.
using Kind = int;

inline constexpr Kind iconLock = 1, iconMonitor = 2, iconChat = 3, iconWindow = 4, iconSun = 5, iconMoon = 6,
                      iconSunrise = 7, iconSpeaker = 8, iconSpeakerMuted = 9, iconCollapse = 10, iconPeople = 11,
                      iconRefresh = 12, iconEye = 13, iconEyeOff = 14, iconCheck = 15, iconCancel = 16,
                      iconClose = 17, iconWarning = 18, iconStar = 19, iconStarOff = 20, iconPencil = 21,
                      iconClock = 22, iconUnlock = 23, iconPopOut = 24, iconArrowLeft = 25, iconKey = 26,
                      iconArrowRight = 27, iconNetwork = 28, iconPulse = 29, iconCircles = 30, iconAperture = 31,
                      iconPower = 32, iconPanelTop = 33, iconPanelSide = 34, iconKeyboard = 35, iconFolder = 36,
                      iconFloppy = 37, iconLanguage = 38;
inline constexpr Kind kFirstKind = 1, kLastKind = 38;

// Draws the icon at the current origin into a square of sizeDp (the
// frame's metric applies); returns that square, S x S px, for any kind.
gui::Dimensions Draw(gui::Context& ctx, Kind kind, gui::Color color, float sizeDp);

// The icon as a layout widget.
struct IconWidget {
  Kind kind = 0;
  gui::Color color;
  float sizeDp = 0;
  gui::Dimensions operator()(gui::Context& ctx) const { return Draw(ctx, kind, color, sizeDp); }
};
inline IconWidget Widget(Kind kind, gui::Color color, float sizeDp) { return {kind, color, sizeDp}; }

// Where a grid value lies in an icon of S px: c/24 of S, the fraction
// rounded to three decimals.
float gridToPx(float c, int S);

}  // namespace uiicon
