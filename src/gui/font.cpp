#include "gui/font.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include "base/strings.hpp"

namespace gui {

namespace {

// One FreeType library for the process. Creating and destroying faces on it
// is serialised; Cairo serialises its own use of each face.
std::mutex& ftMutex() {
  static std::mutex m;
  return m;
}

FT_Library ftLibrary() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) {
      fputs("VYR font invalid: cannot start FreeType\n", stderr);
      std::abort();
    }
    return l;
  }();
  return lib;
}

struct FtErrorText {
  int code;
  const char* text;
};

// FreeType's own table of error texts, expanded from its error list.
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST constexpr FtErrorText kFtErrors[] = {
#define FT_ERROR_END_LIST {0, nullptr}};
#include FT_ERRORS_H

const char* ftErrorText(FT_Error err) {
  for (const auto& e : kFtErrors)
    if (e.text && e.code == err) return e.text;
  return "unknown FreeType error";
}

const cairo_user_data_key_t kFaceKey{};

// What Cairo owns with a face: the FreeType face and the bytes under it,
// released together when Cairo lets go (possibly after the collection).
struct CairoFaceData {
  FT_Face face;
  std::shared_ptr<const void> bytes;
};

void doneFace(void* p) {
  auto* d = static_cast<CairoFaceData*>(p);
  {
    std::lock_guard lock(ftMutex());
    FT_Done_Face(d->face);
  }
  delete d;
}

std::atomic<std::shared_ptr<const FontCollection>>& defaultSlot() {
  static std::atomic<std::shared_ptr<const FontCollection>> slot;
  return slot;
}

}  // namespace

FontFace::~FontFace() {
  if (hb_) hb_font_destroy(hb_);
  // Cairo may hold the face in its caches a while longer; the FreeType face
  // goes when Cairo lets go of it.
  if (cairo_) cairo_font_face_destroy(cairo_);
}

bool FontFace::hasGlyph(char32_t c) const {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(hb_, c, &g) && g != 0;
}

std::expected<std::shared_ptr<const FontCollection>, base::Error> FontCollection::parse(
    std::span<const Source> sources) {
  auto coll = std::shared_ptr<FontCollection>(new FontCollection());
  if (sources.empty()) return std::unexpected(base::Error("no font faces", base::Code::Invalid));
  for (const Source& src : sources) {
    std::unique_ptr<FontFace> face(new FontFace());
    face->desc_ = src.description;
    face->keep_ = src.keepAlive;
    FT_Face ft = nullptr;
    {
      std::lock_guard lock(ftMutex());
      FT_Library lib = ftLibrary();
      // Index -1 asks only how many faces the data holds.
      FT_Error err = FT_New_Memory_Face(lib, src.data.data(), FT_Long(src.data.size()), -1, &ft);
      if (err != 0) return std::unexpected(base::Error(ftErrorText(err), base::Code::Invalid));
      FT_Long count = ft->num_faces;
      FT_Done_Face(ft);
      ft = nullptr;
      if (count < 1) return std::unexpected(base::Error("no face in font data", base::Code::Invalid));
      err = FT_New_Memory_Face(lib, src.data.data(), FT_Long(src.data.size()), 0, &ft);
      if (err != 0) return std::unexpected(base::Error(ftErrorText(err), base::Code::Invalid));
      if (!FT_IS_SCALABLE(ft)) {
        FT_Done_Face(ft);
        return std::unexpected(base::Error("face has no outlines", base::Code::Invalid));
      }
    }
    face->cairo_ = cairo_ft_font_face_create_for_ft_face(ft, 0);
    auto* data = new CairoFaceData{ft, src.keepAlive};
    if (cairo_font_face_set_user_data(face->cairo_, &kFaceKey, data, doneFace) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(face->cairo_);
      face->cairo_ = nullptr;
      doneFace(data);
      return std::unexpected(base::Error("out of memory", base::Code::Other));
    }

    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(src.data.data()), unsigned(src.data.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hbFace = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    face->upem_ = int(hb_face_get_upem(hbFace));
    face->glyphs_ = hb_face_get_glyph_count(hbFace);
    face->hb_ = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    // Positions come out in font units; shapers scale them per size.
    hb_font_set_scale(face->hb_, face->upem_, face->upem_);
    hb_font_make_immutable(face->hb_);
    if (face->glyphs_ == 0) return std::unexpected(base::Error("face has no glyphs", base::Code::Invalid));
    hb_font_extents_t ext{};
    hb_font_get_h_extents(face->hb_, &ext);
    face->ascender_ = ext.ascender;
    face->descender_ = -ext.descender;
    face->lineGap_ = ext.line_gap;
    coll->faces_.push_back(std::move(face));
  }
  return std::shared_ptr<const FontCollection>(std::move(coll));
}

const FontFace& FontCollection::match(const Font& f) const {
  // The requested family when the collection has it, else its first family.
  std::string_view family = faces_.front()->desc_.typeface;
  for (auto& face : faces_)
    if (base::equalFold(face->desc_.typeface, f.typeface)) family = face->desc_.typeface;
  const FontFace* best = nullptr;
  int bestScore = 0;
  for (auto& face : faces_) {
    if (!base::equalFold(face->desc_.typeface, family)) continue;
    // Style first, then the nearest weight; a tie goes to the heavier face.
    int d = std::abs(face->desc_.weight - f.weight);
    int score = (face->desc_.italic != f.italic ? 1 << 20 : 0) + d * 2 + (face->desc_.weight < f.weight ? 1 : 0);
    if (!best || score < bestScore) {
      best = face.get();
      bestScore = score;
    }
  }
  return *best;
}

void setDefaultFontCollection(std::shared_ptr<const FontCollection> fonts) {
  defaultSlot().store(std::move(fonts));
}

std::shared_ptr<const FontCollection> defaultFontCollection() {
  return defaultSlot().load();
}

}  // namespace gui
