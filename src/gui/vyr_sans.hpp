#pragma once
// The product's font family "VYR Sans": three faces (Regular, Medium, Bold)
// built from Inter narrowed to 92 % of its width, compiled into the program
// as read-only data. Nothing is loaded from disk.
#include <memory>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "gui/font.hpp"
#include "gui/theme.hpp"

namespace gui::vyrsans {

inline constexpr std::string_view kTypeface = "VYR Sans";

// The embedded faces in the order Regular, Medium, Bold, with their
// descriptions (weights 0, 100 and 300 on the toolkit's scale).
std::span<const FontCollection::Source> embeddedFaces();

// The parsed family, built once per process on first use and shared
// read-only; concurrent first callers wait for the one parse. A face that
// does not parse is a defect of the build: the program stops at once with
// "VYR font invalid: " and the parser's text.
std::shared_ptr<const FontCollection> Collection();

// Gives a theme the family: its face becomes "VYR Sans" and its shaper a new
// one over Collection().
void ApplyTypography(Theme& theme);

// Stops the program for a broken embedded face (what Collection does).
[[noreturn]] void fontInvalid(const base::Error& err);

}  // namespace gui::vyrsans
