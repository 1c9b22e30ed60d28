#pragma once
// The program's identity: the product mark drawn as vector shapes, the
// product font family "VYR Sans", and the page of open-source notices.
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "gui/context.hpp"
#include "gui/font.hpp"
#include "gui/theme.hpp"

namespace brand {

// Draws the product mark into a square of sizeDp at the current origin: a
// rounded square in squareColor with a white monitor and three strokes in
// accentColor. Returns the square's size (0 x 0 for size 0).
gui::Dimensions Mark(gui::Color squareColor, gui::Color accentColor, float sizeDp, gui::Context& ctx);

// The parsed font family, shared by every shaper (built once, on first use).
std::shared_ptr<const gui::FontCollection> Collection();
// Gives a toolkit theme the family: face "VYR Sans" and a new shaper over
// Collection().
void ApplyTypography(gui::Theme& theme);

// The embedded notices page (HTML, UTF-8).
std::string_view LicencesPage();

// Writes the notices page as "third-party-licenses.html" in the folder VYR
// of the user's cache folder (made 0700 when missing), or in the temporary
// folder itself when there is no cache folder, and returns its path. The
// page is written to a temporary file and renamed over the old copy, so a
// failure leaves the previous page as it was and no temporary file behind.
base::Result<std::string> WriteLicencesFile();

}  // namespace brand
