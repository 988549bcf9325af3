// Text laid out as its readers read it: ordered by the Unicode Bidirectional Algorithm (the
// paragraph's direction from its first strong character), split into runs by script and by the
// face that draws them, shaped with HarfBuzz, control characters shown as their pictures and a
// character no font draws as a box. Positions map back to the logical text's bytes, so selection
// and copy stay logical. Layouts are cached per text; UI thread only.
// In stages: text_layout.cpp lays out (itemize, then shape); the caller's side
// draws and fits what it was handed (text_drawing.cpp) and maps positions to bytes
// (text_hit_test.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/frame/font_faces.h"

struct ImDrawList;
struct ImFont;
struct ImVec2;

namespace quarvex {

struct LaidOutGlyph {
  GlyphKey key;          // key.face == NO_FACE: a box for a character no font draws
  float x = 0, y = 0;    // the pen on the baseline, from the text's left edge
  float box_width = 0;   // a box's width
  std::uint32_t byte = 0;  // the logical byte its cluster starts at
  std::uint16_t code = 0;  // the character, when the toolkit's font may draw it alone
};

// A cluster: logical bytes [begin, end) drawn in [left, right) from the text's left edge.
struct LaidOutCluster {
  std::uint32_t begin = 0, end = 0;
  float left = 0, right = 0;
  bool rtl = false;
};

struct LaidOutText {
  std::vector<LaidOutGlyph> glyphs;      // left to right on screen
  std::vector<LaidOutCluster> clusters;  // left to right on screen
  float width = 0;
  bool rtl_paragraph = false;
  bool any_rtl = false;      // some cluster runs right to left (else clusters stand in logical order)
  bool provisional = false;  // laid out while the system was still asked for a face
};

// How a text is laid out: the family and pixel size of its font; with `cell` > 0 on a grid
// where each cluster takes the whole cells it needs, at least `cells_of` its first character,
// centred in them (a word of letters drawn against each other, as Devanagari's, takes them as
// one, closed as shaped).
struct TextStyle {
  FontFamily family = FontFamily::Regular;
  float size = 14;
  float cell = 0;
  int (*cells_of)(char32_t) = nullptr;
  ImFont* font = nullptr;  // the toolkit's font of the family at that size, for what it holds
  // 0: ordered by the text's own bidi analysis; +1 / -1: the text is one run left to right / right
  // to left (a piece of a long line whose order was read whole).
  int direction = 0;
};
TextStyle style_of(const ImFont* font, float size = 0);

// The layout of `text` (cached; the reference holds until the next frame's first call).
const LaidOutText& lay_out_text(std::string_view text, const TextStyle& style);
// Uncached, waiting for the system's answers: for tests and measurements.
LaidOutText lay_out_uncached(std::string_view text, const TextStyle& style);

// A line too long to shape whole in one frame (a 64 KiB line takes some 20 ms), cut where neither
// the bidi order nor shaping can change: its direction runs, read from the whole line, cut after
// a space into pieces of about LONG_LINE_PIECE_BYTES (text without spaces at four times that),
// always between grapheme clusters, outside a conjunct and not between letters that join; in
// screen order; each piece is laid out on its own with its run's direction
// (TextStyle::direction), so only the pieces up to the view need shaping.
inline constexpr std::size_t LONG_LINE_PIECE_BYTES = 2048;
struct LinePieceBytes {
  std::uint32_t begin = 0, end = 0;
  bool rtl = false;
};
// Cached; the reference holds until the next frame's first call.
const std::vector<LinePieceBytes>& long_line_pieces(std::string_view text);
// Uncached, cut at about `piece_bytes`: for tests.
std::vector<LinePieceBytes> long_line_pieces_of(std::string_view text, std::size_t piece_bytes);

// The family's baseline below the top of a line at the style's size (from a table of the
// layout's own: asking the faces would take their lock on every draw).
float layout_ascent(const TextStyle& style);

// The width `text` takes in `font` at `size` (0 = the font's own).
float text_width(std::string_view text, ImFont* font, float size = 0);

// Draws a laid-out text with its top-left corner at `origin`, glyphs of bytes in each
// [begin, end) of `inks` (in order, apart) in that colour and the rest in `colour`; only glyphs
// that reach into [clip_left, clip_right) are drawn.
struct InkRange {
  std::size_t begin = 0, end = 0;
  std::uint32_t colour = 0;
};
void draw_laid_out(ImDrawList* draw, const LaidOutText& text, const TextStyle& style, const ImVec2& origin,
                   std::uint32_t colour, const std::vector<InkRange>& inks = {}, float clip_left = -1e30f,
                   float clip_right = 1e30f);
// Draws `text` in `font` at its size, its top-left corner at `origin`.
void draw_text(ImDrawList* draw, ImFont* font, const ImVec2& origin, std::uint32_t colour, std::string_view text);

// The logical byte nearest to `x` (from the text's left edge): the side of a cluster the
// pointer is nearer to, its logical start or end by the cluster's direction.
std::size_t byte_at_x(const LaidOutText& text, float x, std::size_t text_size);
// The screen spans [left, right) of the clusters holding bytes of [begin, end), merged where
// they touch, left to right; with a view, only of the clusters that reach into [view_left,
// view_right) (a long line costs only what is in view).
std::vector<std::pair<float, float>> spans_of_bytes(const LaidOutText& text, std::size_t begin, std::size_t end,
                                                    float view_left = -1e30f, float view_right = 1e30f);
// The clusters that reach into [left, right) from the text's left edge, left to right.
std::span<const LaidOutCluster> clusters_between(const LaidOutText& text, float left, float right);

// One line of `text` no wider than `max_width` in the style's font: whole when it fits, else cut
// at a cluster's start (logical order) and ended with "…". The shown text is drawn laid out
// (draw_text), control characters as their pictures; the width is the shown text's.
struct FittedText {
  std::string shown;
  float width = 0;
  bool cut = false;
};
FittedText fit_text(std::string_view text, const TextStyle& style, float max_width);

// Characters [begin, end) (indices of the text's characters, not bytes) of one direction run,
// shaped together in one face and one script (an ISO 15924 tag as HarfBuzz takes it; Zyyy for a
// run of neutral characters only).
struct FaceRun {
  std::size_t begin = 0, end = 0;
  FaceId face = NO_FACE;
  std::uint32_t script = 0;
};
// The face runs of `text` in logical order, waiting for the system's answers: for tests.
std::vector<FaceRun> face_runs_of(std::string_view text, FontFamily family);

// A text of one line as ImGui::TextUnformatted places it, drawn laid out.
void laid_out_label(std::string_view text);

// Called by the frame once per frame: layouts unused for long are dropped.
void age_text_layouts();

}  // namespace quarvex
