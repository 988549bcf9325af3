// The layout pipeline: a text decoded, ordered by the bidirectional algorithm, split into face
// and script runs, shaped, and placed on the grid where asked; printable ASCII straight from the
// family's table; layouts cached per text; a long line's pieces.
#include "gui/frame/text_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "engine/unicode_text.h"

namespace quarvex {

namespace {

// A box for a character no font draws is this many ems wide.
constexpr float BOX_EMS = 0.6f;
constexpr std::size_t MAX_CACHED_LAYOUTS = 8192;

// Printable ASCII only (on the grid a tab too): what the family's ASCII table lays out alone.
bool ascii_layout_will_do(std::string_view text, bool grid) {
  return std::all_of(text.begin(), text.end(), [grid](char c) { return (c >= 0x20 && c < 0x7F) || (grid && c == '\t'); });
}

// What a character is drawn as: a control character as its picture (U+2400 onwards); on the
// grid a tab as the blank it is.
char32_t shown_char(char32_t c, bool grid) {
  if (c == U'\t' && grid) return U' ';
  return control_picture(c);
}

// Characters that stay with the face of the one before them: marks, joiners, variation
// selectors, emoji modifiers and tags.
bool joins_previous(char32_t c) {
  if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
  if ((c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) || c == 0x20E3) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_COMBINING_SPACING_MARK;
}

bool may_be_rtl(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B ||
         c == 0x202E || c == 0x2067 || c == 0x061C;
}

// The text as the layout takes it: one entry per character.
struct Decoded {
  std::vector<char32_t> original;
  std::vector<char32_t> shown;
  std::vector<std::uint32_t> byte;  // where each character starts; one more entry: the end
  bool any_rtl = false;
};

Decoded decode(std::string_view text, bool grid) {
  Decoded d;
  d.original.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    d.byte.push_back(static_cast<std::uint32_t>(pos));
    const char32_t c = next_utf8_char(text, pos);
    d.original.push_back(c);
    d.shown.push_back(shown_char(c, grid));
    d.any_rtl = d.any_rtl || may_be_rtl(c);
  }
  d.byte.push_back(static_cast<std::uint32_t>(text.size()));
  return d;
}

// A run of characters [begin, end) in one direction, in screen order.
struct DirectionRun {
  std::size_t begin = 0, end = 0;
  bool rtl = false;
};

struct BidiOrder {
  std::vector<DirectionRun> runs;
  bool rtl_paragraph = false;
};

BidiOrder bidi_order(const Decoded& d) {
  BidiOrder order;
  const std::size_t n = d.shown.size();
  if (!d.any_rtl || n == 0) {
    order.runs.push_back(DirectionRun{0, n, false});
    return order;
  }
  std::vector<UChar> utf16;
  std::vector<std::size_t> char_of_unit;
  utf16.reserve(n + 8);
  for (std::size_t i = 0; i < n; ++i) {
    UChar units[2];
    int32_t length = 0;
    UBool error = false;
    U16_APPEND(units, length, 2, static_cast<UChar32>(d.shown[i]), error);
    (void)error;  // two units always hold one character
    for (int32_t u = 0; u < length; ++u) {
      utf16.push_back(units[u]);
      char_of_unit.push_back(i);
    }
  }
  char_of_unit.push_back(n);
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(utf16.size()), 0, &status);
  ubidi_setPara(bidi, utf16.data(), static_cast<int32_t>(utf16.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
  const int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
  if (U_FAILURE(status) || count <= 0) {
    if (bidi != nullptr) ubidi_close(bidi);
    order.runs.push_back(DirectionRun{0, n, false});
    return order;
  }
  order.rtl_paragraph = (ubidi_getParaLevel(bidi) & 1) != 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t start = 0, length = 0;
    const UBiDiDirection dir = ubidi_getVisualRun(bidi, i, &start, &length);
    const std::size_t begin = char_of_unit[static_cast<std::size_t>(start)];
    const std::size_t end = char_of_unit[static_cast<std::size_t>(start + length)];
    if (end > begin) order.runs.push_back(DirectionRun{begin, end, dir == UBIDI_RTL});
  }
  ubidi_close(bidi);
  return order;
}

// Characters HarfBuzz takes along with the run they stand in, whatever its face: joiners,
// variation selectors and tags.
bool sequence_glue(char32_t c) {
  return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

// An emoji asked for in emoji style: followed by VS16 or a skin tone (a keycap's digit, the white
// flag of the rainbow flag).
bool emoji_style_at(const Decoded& d, std::size_t i, std::size_t end) {
  if (i + 1 >= end || !u_hasBinaryProperty(static_cast<UChar32>(d.shown[i]), UCHAR_EMOJI)) return false;
  const char32_t next = d.shown[i + 1];
  return next == 0xFE0F || (next >= 0x1F3FB && next <= 0x1F3FF);
}

std::uint32_t script_tag(UScriptCode script) {
  if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) return HB_SCRIPT_COMMON;
  return hb_script_from_string(uscript_getShortName(script), -1);
}

// Whether `face` draws every character of [begin, end) but the glue HarfBuzz takes anyway.
bool face_draws(FaceId face, const Decoded& d, std::size_t begin, std::size_t end) {
  if (face == NO_FACE || face == PENDING_FACE) return false;
  for (std::size_t k = begin; k < end; ++k) {
    if (!sequence_glue(d.shown[k]) && !face_has_character(face, d.shown[k])) return false;
  }
  return true;
}

// The runs of one direction run, each drawn by one face: a character its run's face lacks starts
// a run of the face that has it; a sequence (a base with its marks, an emoji with its modifiers,
// joiners and the characters they join) stays in one face, the first that draws all of it.
std::vector<FaceRun> face_runs(const Decoded& d, const DirectionRun& run, FontFamily family, bool wait) {
  std::vector<FaceRun> runs;
  UScriptCode script = USCRIPT_COMMON;
  std::size_t sequence = run.begin;  // where the sequence the next character may join began
  UScriptCode sequence_script = USCRIPT_COMMON;  // the script of the run it began in
  const auto start_run = [&](std::size_t from, std::size_t to, FaceId face, UScriptCode s) {
    script = s == USCRIPT_INHERITED ? USCRIPT_COMMON : s;
    runs.push_back(FaceRun{from, to, face, script_tag(script)});
  };
  for (std::size_t i = run.begin; i < run.end; ++i) {
    const char32_t c = d.shown[i];
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode s = uscript_getScript(static_cast<UChar32>(c), &status);
    const bool neutral = s == USCRIPT_COMMON || s == USCRIPT_INHERITED;
    const bool after_joiner = i > run.begin && d.shown[i - 1] == 0x200D;
    if (!runs.empty() && (joins_previous(c) || after_joiner)) {
      FaceRun& last = runs.back();
      if (sequence_glue(c) || face_draws(last.face, d, i, i + 1) || last.face == PENDING_FACE) {
        last.end = i + 1;
        continue;
      }
      // The face that has the character takes the whole sequence when it draws all of it.
      const FaceId other = face_for_character(family, c, wait, after_joiner && emoji_style_at(d, i, run.end));
      if (other == PENDING_FACE || (other != NO_FACE && !face_draws(other, d, sequence, i))) {
        start_run(i, i + 1, other, s);  // a mark after all in a face of its own
        continue;
      }
      if (other != NO_FACE) {
        // The runs the sequence began in (a mark may have taken a face of its own) end before it.
        while (!runs.empty() && runs.back().begin >= sequence) runs.pop_back();
        if (!runs.empty() && runs.back().end > sequence) runs.back().end = sequence;
        start_run(sequence, i + 1, other, sequence_script);
        continue;
      }
      if (!after_joiner) {
        last.end = i + 1;  // no face has it: drawn as its base's face draws a missing glyph
        continue;
      }
    }
    sequence = i;
    const FaceId face = face_for_character(family, c, wait, emoji_style_at(d, i, run.end));
    // A run goes on while its face draws the next character in the same script (or a neutral
    // one: spaces, digits, punctuation); a space in an emoji font is far wider than the text's.
    if (!runs.empty() && runs.back().face != NO_FACE && runs.back().face != PENDING_FACE &&
        face == runs.back().face && (neutral || s == script || script == USCRIPT_COMMON)) {
      runs.back().end = i + 1;
      if (!neutral) {
        script = s;
        runs.back().script = script_tag(s);
      }
      sequence_script = script;
      continue;
    }
    start_run(i, i + 1, face, neutral ? USCRIPT_COMMON : s);
    sequence_script = script;
  }
  return runs;
}

// Appends the glyphs of `run` at `pen`, in screen order, with one cluster per HarfBuzz cluster.
void shape_run(const Decoded& d, const FaceRun& run, bool rtl, const TextStyle& style, hb_buffer_t* buffer,
               LaidOutText& out, float& pen) {
  if (run.face == NO_FACE || run.face == PENDING_FACE) {
    const float w = std::round(style.size * BOX_EMS);
    out.provisional = out.provisional || run.face == PENDING_FACE;
    for (std::size_t k = 0; k < run.end - run.begin; ++k) {
      const std::size_t i = rtl ? run.end - 1 - k : run.begin + k;
      LaidOutGlyph g;
      g.x = pen;
      g.box_width = run.face == NO_FACE ? w : 0;  // nothing is drawn while the system is asked
      g.byte = d.byte[i];
      out.glyphs.push_back(g);
      out.clusters.push_back(LaidOutCluster{d.byte[i], d.byte[i + 1], pen, pen + w, rtl});
      pen += w;
    }
    return;
  }
  auto* font = static_cast<hb_font_t*>(face_shaper(run.face));
  const float em = face_em_pixels(run.face, style.family, style.size);
  const float scale = em / face_units_per_em(run.face);
  const auto em_quarters = static_cast<std::uint16_t>(std::lround(em * 4.0f));
  // The family's own face draws a character alone as the toolkit's font does: from there.
  const bool primary = run.face == primary_face(style.family);
  hb_buffer_clear_contents(buffer);
  hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(d.shown.data()), static_cast<int>(d.shown.size()),
                      static_cast<unsigned>(run.begin), static_cast<int>(run.end - run.begin));
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, static_cast<hb_script_t>(run.script));
  hb_buffer_guess_segment_properties(buffer);  // the language, from the locale
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
  // A cluster ends where the next one (in logical order) starts.
  std::vector<std::uint32_t> starts;
  starts.reserve(count);
  for (unsigned i = 0; i < count; ++i) starts.push_back(info[i].cluster);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  const auto end_of = [&](std::uint32_t start) {
    const auto it = std::upper_bound(starts.begin(), starts.end(), start);
    return it == starts.end() ? run.end : *it;
  };
  for (unsigned i = 0; i < count;) {
    const std::uint32_t cluster = info[i].cluster;
    const std::uint32_t end = end_of(cluster);
    const float left = pen;
    for (; i < count && info[i].cluster == cluster; ++i) {
      LaidOutGlyph g;
      g.key = GlyphKey{run.face, em_quarters, info[i].codepoint};
      if (primary && end == cluster + 1 && d.shown[cluster] <= 0xFFFF) {
        hb_codepoint_t nominal = 0;
        if (hb_font_get_nominal_glyph(font, d.shown[cluster], &nominal) && nominal == info[i].codepoint) {
          g.code = static_cast<std::uint16_t>(d.shown[cluster]);
        }
      }
      g.x = pen + static_cast<float>(position[i].x_offset) * scale;
      g.y = -static_cast<float>(position[i].y_offset) * scale;
      g.byte = d.byte[cluster];
      out.glyphs.push_back(g);
      pen += static_cast<float>(position[i].x_advance) * scale;
    }
    out.clusters.push_back(LaidOutCluster{d.byte[cluster], d.byte[end], left, pen, rtl});
  }
}

// A cluster may reach this far past its cells into the half-empty cells beside it (an emoji's
// glyph is a little wider than two cells).
constexpr float GRID_OVERHANG_CELLS = 0.25f;

// Whether a font draws `c` against the letters beside it: a letter of a script whose letters join
// (Arabic, Syriac, N'Ko, Mongolian) or build syllables and conjuncts (Devanagari, Bengali, Tamil,
// Thai, Khmer, Tibetan and the other Brahmic scripts); its script then, else none.
std::optional<UScriptCode> joined_script(char32_t c) {
  if (c < 0x0600) return std::nullopt;  // Latin to Hebrew: letters apart
  const auto u = static_cast<UChar32>(c);
  const int joining = u_getIntPropertyValue(u, UCHAR_JOINING_TYPE);
  const bool joins = joining == U_JT_DUAL_JOINING || joining == U_JT_RIGHT_JOINING || joining == U_JT_LEFT_JOINING;
  if (!joins && u_getIntPropertyValue(u, UCHAR_INDIC_SYLLABIC_CATEGORY) == U_INSC_OTHER) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(u, &status);
  // Digits, dashes and the dotted circle take part in syllables of many scripts: none of them.
  if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) return std::nullopt;
  return script;
}

// On the grid each cluster takes the whole cells its shaped width needs, at least its first
// character's (a wide character's two, a tab's four), its glyphs centred in them. A word of a
// script whose letters are drawn against each other (Devanagari's conjuncts and headline,
// Arabic's joined letters) takes the cells as one, its clusters touching as shaped: क्षत्रिय and
// हिन्दी stay closed, as a proportional renderer draws them, and what follows stays on the grid.
// A cluster of no width (a mark drawn in a face of its own) stands over the middle of the cell
// before it.
void place_on_grid(const Decoded& d, const TextStyle& style, LaidOutText& out) {
  float x = 0;
  std::size_t g = 0;
  std::vector<LaidOutCluster>& clusters = out.clusters;
  const auto first_char = [&](const LaidOutCluster& c) {
    return static_cast<std::size_t>(std::lower_bound(d.byte.begin(), d.byte.end(), c.begin) - d.byte.begin());
  };
  const auto word_script = [&](const LaidOutCluster& c) -> std::optional<UScriptCode> {
    if (c.right <= c.left) return std::nullopt;
    return joined_script(d.original[first_char(c)]);
  };
  for (std::size_t i = 0; i < clusters.size();) {
    std::size_t j = i + 1;
    if (const std::optional<UScriptCode> word = word_script(clusters[i])) {
      while (j < clusters.size() && clusters[j].rtl == clusters[i].rtl && word_script(clusters[j]) == word) ++j;
    }
    const float start = clusters[i].left;
    const float natural = clusters[j - 1].right - start;
    const int own = j == i + 1 && style.cells_of != nullptr ? style.cells_of(d.original[first_char(clusters[i])]) : 1;
    const int needed = natural > 0 ? static_cast<int>(std::ceil(natural / style.cell - GRID_OVERHANG_CELLS)) : 0;
    const int cells = std::max({own, needed, natural > 0 ? 1 : 0});
    const float width = static_cast<float>(cells) * style.cell;
    const float shift = cells > 0 ? x + (width - natural) * 0.5f - start : x - style.cell * 0.5f - natural * 0.5f - start;
    // The clusters tile the cells: each edge where shaping put it, kept inside them and in order.
    float edge = x;
    for (std::size_t k = i; k < j; ++k) {
      LaidOutCluster& c = clusters[k];
      c.left = edge;
      edge = k + 1 == j ? x + width : std::clamp(c.right + shift, edge, x + width);
      c.right = edge;
      for (; g < out.glyphs.size() && out.glyphs[g].byte == c.begin; ++g) {
        LaidOutGlyph& glyph = out.glyphs[g];
        glyph.x += shift;
        if (glyph.key.face == NO_FACE && glyph.box_width > 0) {
          glyph.x = c.left;  // a box fills its cells
          glyph.box_width = c.right - c.left;
        }
      }
    }
    x += width;
    i = j;
  }
  out.width = x;
}

struct CacheKey {
  std::string text;
  FontFamily family;
  float size;
  float cell;
  int direction;
};
// A key looked up without copying its text (a preview line is up to 64 KiB).
struct CacheKeyView {
  std::string_view text;
  FontFamily family;
  float size;
  float cell;
  int direction;
  bool operator==(const CacheKeyView&) const = default;
};
CacheKeyView view_of(const CacheKey& k) { return {k.text, k.family, k.size, k.cell, k.direction}; }
CacheKeyView view_of(const CacheKeyView& k) { return k; }
struct CacheKeyHash {
  using is_transparent = void;
  std::size_t operator()(const CacheKeyView& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.text);
    h ^= std::hash<float>{}(k.size) * 31 + std::hash<float>{}(k.cell) * 131 + static_cast<std::size_t>(k.family) +
         static_cast<std::size_t>(k.direction + 1) * 7919;
    return h;
  }
  std::size_t operator()(const CacheKey& k) const noexcept { return (*this)(view_of(k)); }
};
struct CacheKeyEqual {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return view_of(a) == view_of(b);
  }
};
struct CachedLayout {
  LaidOutText text;
  std::uint64_t last_use = 0;
  std::uint64_t faces = 0;  // the face lookups' generation it was laid out with
};
struct LayoutCache {
  std::unordered_map<CacheKey, CachedLayout, CacheKeyHash, CacheKeyEqual> layouts;
  std::uint64_t frame = 0;
  hb_buffer_t* buffer = nullptr;
};
LayoutCache& cache() {
  static LayoutCache c;
  return c;
}

}  // namespace

namespace {

// The family's glyph and advance of each ASCII character at one size, asked of the face once.
struct AsciiGlyphs {
  FaceId face = NO_FACE;
  std::uint16_t em_quarters = 0;
  std::uint32_t glyph[128] = {};
  float advance[128] = {};
  bool all = true;  // the face has every printable character
  float ascent = 0;  // the family's baseline below the top, as the toolkit rounds it
};

const AsciiGlyphs& ascii_glyphs(const TextStyle& style) {
  static std::map<std::pair<int, float>, AsciiGlyphs> tables;
  auto [it, made] = tables.try_emplace({static_cast<int>(style.family), style.size});
  AsciiGlyphs& t = it->second;
  if (!made) return t;
  t.ascent = family_ascent(style.family, style.size);
  t.face = primary_face(style.family);
  if (t.face == NO_FACE) return t;
  auto* font = static_cast<hb_font_t*>(face_shaper(t.face));
  const float em = face_em_pixels(t.face, style.family, style.size);
  const float scale = em / face_units_per_em(t.face);
  t.em_quarters = static_cast<std::uint16_t>(std::lround(em * 4.0f));
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    hb_codepoint_t glyph = 0;
    t.all = t.all && hb_font_get_nominal_glyph(font, c, &glyph);
    t.glyph[c] = glyph;
    t.advance[c] = static_cast<float>(hb_font_get_glyph_h_advance(font, glyph)) * scale;
  }
  return t;
}

// Printable ASCII (and tabs on the grid) needs no shaping: one glyph per character, each its own
// cluster, from the family's own face; on the grid each in its cells (a tab in four, blank).
bool lay_out_ascii(std::string_view text, const TextStyle& style, LaidOutText& out) {
  const AsciiGlyphs& t = ascii_glyphs(style);
  if (t.face == NO_FACE || !t.all) return false;
  const bool grid = style.cell > 0;
  float pen = 0;
  out.glyphs.reserve(text.size());
  out.clusters.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint32_t>(i);
    const char32_t c = text[i] == '\t' ? U' ' : static_cast<char32_t>(text[i]);
    const float width = grid ? style.cell * (text[i] == '\t' ? 4.0f : 1.0f) : t.advance[c];
    LaidOutGlyph g;
    g.key = GlyphKey{t.face, t.em_quarters, t.glyph[c]};
    g.x = grid ? pen + (style.cell - t.advance[c]) * 0.5f : pen;
    g.byte = byte;
    g.code = static_cast<std::uint16_t>(c);
    if (c != U' ') out.glyphs.push_back(g);
    out.clusters.push_back(LaidOutCluster{byte, byte + 1, pen, pen + width, false});
    pen += width;
  }
  out.width = pen;
  return true;
}

}  // namespace

float layout_ascent(const TextStyle& style) { return ascii_glyphs(style).ascent; }

namespace {

LaidOutText lay_out(std::string_view text, const TextStyle& style, bool wait) {
  LaidOutText out;
  const bool grid = style.cell > 0;
  if (style.direction >= 0 && ascii_layout_will_do(text, grid)) {
    if (lay_out_ascii(text, style, out)) return out;
    out = LaidOutText{};
  }
  const Decoded d = decode(text, grid);
  BidiOrder order;
  if (style.direction == 0) {
    order = bidi_order(d);
  } else {
    order.rtl_paragraph = style.direction < 0;
    order.runs.push_back(DirectionRun{0, d.shown.size(), order.rtl_paragraph});
  }
  out.rtl_paragraph = order.rtl_paragraph;
  LayoutCache& c = cache();
  if (c.buffer == nullptr) c.buffer = hb_buffer_create();
  float pen = 0;
  for (const DirectionRun& run : order.runs) {
    std::vector<FaceRun> runs = face_runs(d, run, style.family, wait);
    if (run.rtl) std::reverse(runs.begin(), runs.end());
    for (const FaceRun& r : runs) shape_run(d, r, run.rtl, style, c.buffer, out, pen);
  }
  out.width = pen;
  out.any_rtl = std::any_of(out.clusters.begin(), out.clusters.end(),
                            [](const LaidOutCluster& cluster) { return cluster.rtl; });
  if (grid) place_on_grid(d, style, out);
  return out;
}

}  // namespace

LaidOutText lay_out_uncached(std::string_view text, const TextStyle& style) { return lay_out(text, style, true); }

std::vector<FaceRun> face_runs_of(std::string_view text, FontFamily family) {
  const Decoded d = decode(text, false);
  std::vector<FaceRun> runs;
  for (const DirectionRun& run : bidi_order(d).runs) {
    const std::vector<FaceRun> more = face_runs(d, run, family, true);
    runs.insert(runs.end(), more.begin(), more.end());
  }
  std::sort(runs.begin(), runs.end(), [](const FaceRun& a, const FaceRun& b) { return a.begin < b.begin; });
  return runs;
}

const LaidOutText& lay_out_text(std::string_view text, const TextStyle& style) {
  LayoutCache& c = cache();
  auto it = c.layouts.find(CacheKeyView{text, style.family, style.size, style.cell, style.direction});
  if (it == c.layouts.end()) {
    const std::uint64_t faces = face_lookup_generation();
    LaidOutText laid = lay_out(text, style, false);
    CacheKey key{std::string(text), style.family, style.size, style.cell, style.direction};
    it = c.layouts.emplace(std::move(key), CachedLayout{std::move(laid), c.frame, faces}).first;
  } else if (it->second.text.provisional && it->second.faces != face_lookup_generation()) {
    it->second.faces = face_lookup_generation();
    it->second.text = lay_out(text, style, false);
  }
  it->second.last_use = c.frame;
  return it->second.text;
}

namespace {

// Where a piece may end: between grapheme clusters (a base and its marks, a flag's two letters,
// a Hangul syllable's jamo and an emoji sequence stay whole), not inside a conjunct (after a
// virama, a joiner between them or not) and not between two letters that join each other.
class PieceCuts {
 public:
  // `d` is `text` decoded. The iterator reads the UTF-8 itself: its indexes are the text's bytes.
  PieceCuts(std::string_view text, const Decoded& d) : d_(d) {
    UErrorCode status = U_ZERO_ERROR;
    utf8_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (graphemes() != nullptr) ubrk_setUText(graphemes(), utf8_, &status);
    usable_ = U_SUCCESS(status) && graphemes() != nullptr;
  }
  ~PieceCuts() {
    UErrorCode status = U_ZERO_ERROR;
    if (graphemes() != nullptr) ubrk_setText(graphemes(), nullptr, 0, &status);
    utext_close(utf8_);
  }
  PieceCuts(const PieceCuts&) = delete;
  PieceCuts& operator=(const PieceCuts&) = delete;

  // Whether a piece may end before character `i` (0 < i < the text's characters).
  bool before(std::size_t i) const {
    if (!usable_ || !ubrk_isBoundary(graphemes(), static_cast<int32_t>(d_.byte[i]))) return false;
    std::size_t last = i - 1;
    while (last > 0 && (d_.original[last] == 0x200D || d_.original[last] == 0x200C)) --last;
    if (u_getCombiningClass(static_cast<UChar32>(d_.original[last])) == 9) return false;
    // The last letter of the cluster before (its marks are transparent to joining).
    while (last > 0 && joining(d_.original[last]) == U_JT_TRANSPARENT) --last;
    const int before = joining(d_.original[last]), after = joining(d_.original[i]);
    const bool joins_on = before == U_JT_DUAL_JOINING || before == U_JT_LEFT_JOINING || before == U_JT_JOIN_CAUSING;
    const bool joins_back = after == U_JT_DUAL_JOINING || after == U_JT_RIGHT_JOINING || after == U_JT_JOIN_CAUSING;
    return !(joins_on && joins_back);
  }

 private:
  static int joining(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE); }
  // Opening one costs more than cutting a line: one for the program's life (UI thread only).
  static UBreakIterator* graphemes() {
    static UBreakIterator* const iterator = [] {
      UErrorCode status = U_ZERO_ERROR;
      UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
      return U_SUCCESS(status) ? it : nullptr;
    }();
    return iterator;
  }

  const Decoded& d_;
  UText* utf8_ = nullptr;
  bool usable_ = false;
};

std::vector<LinePieceBytes> cut_long_line(std::string_view text, std::size_t piece_bytes) {
  std::vector<LinePieceBytes> pieces;
  if (text.empty()) return pieces;
  const Decoded d = decode(text, false);
  const PieceCuts cuts(text, d);
  for (const DirectionRun& run : bidi_order(d).runs) {
    const std::size_t first = pieces.size();
    std::size_t begin = run.begin;
    for (std::size_t i = run.begin + 1; i < run.end; ++i) {
      const std::size_t bytes = d.byte[i] - d.byte[begin];
      // After a space; text without spaces between any characters that stand apart.
      if (bytes < piece_bytes || (bytes < piece_bytes * 4 && d.original[i - 1] != U' ') || !cuts.before(i)) continue;
      pieces.push_back(LinePieceBytes{d.byte[begin], d.byte[i], run.rtl});
      begin = i;
    }
    pieces.push_back(LinePieceBytes{d.byte[begin], d.byte[run.end], run.rtl});
    // A right-to-left run's pieces stand from its logical end on the left.
    if (run.rtl) std::reverse(pieces.begin() + static_cast<std::ptrdiff_t>(first), pieces.end());
  }
  return pieces;
}

}  // namespace

const std::vector<LinePieceBytes>& long_line_pieces(std::string_view text) {
  struct Entry {
    std::vector<LinePieceBytes> pieces;
    std::uint64_t last_use = 0;
  };
  // Every row in view looks its line up every frame, and hashing a whole 64 KiB line takes some
  // 20 µs: a long line is hashed by its length, its ends and windows spread over it; lines alike
  // in those are told apart by the comparison, which stops at their first difference.
  struct SampledTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      constexpr std::size_t END_BYTES = 256, WINDOWS = 64, WINDOW_BYTES = 16;
      const std::hash<std::string_view> hash;
      if (text.size() <= 2 * END_BYTES + WINDOWS * WINDOW_BYTES) return hash(text);
      std::size_t h = text.size() ^ (hash(text.substr(0, END_BYTES)) * 31) ^ hash(text.substr(text.size() - END_BYTES));
      const std::size_t step = (text.size() - WINDOW_BYTES) / (WINDOWS - 1);
      for (std::size_t i = 0; i < WINDOWS; ++i) h = h * 1099511628211u ^ hash(text.substr(i * step, WINDOW_BYTES));
      return h;
    }
  };
  static std::unordered_map<std::string, Entry, SampledTextHash, std::equal_to<>> plans;
  LayoutCache& c = cache();
  // Lines in view are few: past a few hundred, those not used in the last frames go.
  if (plans.size() > 256) {
    for (auto it = plans.begin(); it != plans.end();) {
      it = it->second.last_use + 2 < c.frame ? plans.erase(it) : std::next(it);
    }
  }
  auto it = plans.find(text);
  if (it == plans.end()) {
    it = plans.emplace(std::string(text), Entry{cut_long_line(text, LONG_LINE_PIECE_BYTES), c.frame}).first;
  }
  it->second.last_use = c.frame;
  return it->second.pieces;
}

std::vector<LinePieceBytes> long_line_pieces_of(std::string_view text, std::size_t piece_bytes) {
  return cut_long_line(text, piece_bytes);
}

void age_text_layouts() {
  LayoutCache& c = cache();
  ++c.frame;
  if (c.layouts.size() <= MAX_CACHED_LAYOUTS) return;
  // The layouts not used for longest go; those of the last two frames stay.
  std::vector<std::uint64_t> uses;
  uses.reserve(c.layouts.size());
  for (const auto& [key, entry] : c.layouts) uses.push_back(entry.last_use);
  std::nth_element(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(uses.size() / 2), uses.end());
  const std::uint64_t cut = std::min(uses[uses.size() / 2], c.frame - 2);
  for (auto it = c.layouts.begin(); it != c.layouts.end();) {
    it = it->second.last_use < cut ? c.layouts.erase(it) : std::next(it);
  }
}

}  // namespace quarvex
