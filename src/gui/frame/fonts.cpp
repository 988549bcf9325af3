#include "gui/frame/fonts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "engine/unicode_text.h"
#include "gui/frame/frame.h"
#include "platform/font_lookup.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

// The atlas knows each font of ours by its family tag (ImFontConfig::Name) and its size.
constexpr const char* REGULAR_TAG = "quarvex-regular";
constexpr const char* MONO_TAG = "quarvex-mono";
// What the toolkit's fonts draw for a character they lack: a box, not the replacement character
// (which marks bytes that are not text).
constexpr ImWchar MISSING_GLYPH_BOX = 0x25A1;

// Latin with its extensions, Greek, Cyrillic, General Punctuation (dashes, ellipsis), arrows,
// geometric shapes (sort triangles) and the replacement character shown for undecodable names.
const ImWchar GLYPH_RANGES[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F,
    0x2190, 0x21FF, 0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0,
};

bool in_fixed_ranges(char32_t c) {
  for (std::size_t i = 0; GLYPH_RANGES[i] != 0; i += 2) {
    if (c >= GLYPH_RANGES[i] && c <= GLYPH_RANGES[i + 1]) return true;
  }
  return false;
}

// Characters the widgets that draw text themselves (a field being edited) show: every plane, as
// the toolkit is built with 32-bit characters.
bool bakeable(char32_t c) { return c >= 0x80 && c <= 0x10FFFF && !in_fixed_ranges(c); }

// ---- the baker's caches (any thread, under one lock) ----

struct FontCaches {
  std::mutex lock;
  std::unordered_map<char32_t, std::optional<FontFace>> fallback;   // the face chosen per character
  std::vector<FontFace> faces_in_use;  // tried first: a script's characters mostly share one face
  // The glyph ranges of the last atlases baked (each font keeps a pointer to its ranges).
  std::deque<std::vector<std::vector<ImWchar>>> ranges;
};

FontCaches& caches() {
  static FontCaches c;
  return c;
}

std::optional<FontFace> fallback_face(FontCaches& c, char32_t ch) {
  if (auto it = c.fallback.find(ch); it != c.fallback.end()) return it->second;
  std::optional<FontFace> face;
  for (const FontFace& used : c.faces_in_use) {
    if (font_face_has_character(used, ch)) {
      face = used;
      break;
    }
  }
  if (!face) face = font_face_for_character(ch, SANS_FONT_FAMILY);
  if (face && std::find(c.faces_in_use.begin(), c.faces_in_use.end(), *face) == c.faces_in_use.end()) {
    c.faces_in_use.push_back(*face);
  }
  c.fallback.emplace(ch, face);
  return face;
}

// Runs of `chars` (sorted) as the toolkit's zero-ended range pairs, after the fixed ranges
// when `with_fixed`.
std::vector<ImWchar> ranges_of(const std::vector<char32_t>& chars, bool with_fixed) {
  std::vector<ImWchar> out;
  if (with_fixed) out.assign(std::begin(GLYPH_RANGES), std::end(GLYPH_RANGES) - 1);
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t j = i;
    while (j + 1 < chars.size() && chars[j + 1] == chars[j] + 1) ++j;
    out.push_back(static_cast<ImWchar>(chars[i]));
    out.push_back(static_cast<ImWchar>(chars[j]));
    i = j + 1;
  }
  out.push_back(0);
  return out;
}

struct FaceBytes {
  std::shared_ptr<const std::string> bytes;
  int index = 0;
};

ImFont* add_font(ImFontAtlas& atlas, const FaceBytes& face, const char* tag, float size, const ImWchar* ranges,
                 bool merge) {
  ImFontConfig config;
  // The bytes stay in the caches for the program's life; the atlas only reads them.
  config.FontDataOwnedByAtlas = false;
  config.FontNo = face.index;
  config.OversampleH = merge ? 1 : 2;  // wide fallback glyphs gain little from it and cost twice
  config.OversampleV = 1;
  config.MergeMode = merge;
  std::strncpy(config.Name, tag, sizeof config.Name - 1);
  return atlas.AddFontFromMemoryTTF(const_cast<char*>(face.bytes->data()), static_cast<int>(face.bytes->size()),
                                    size, &config, ranges);
}

// The shaped glyphs an atlas holds, by key.
using GlyphTable = std::unordered_map<GlyphKey, AtlasGlyph, GlyphKeyHash>;

struct GlyphTables {
  std::mutex lock;
  // The last atlases baked: the shown one, the one it replaced, one baking.
  std::map<const ImFontAtlas*, std::shared_ptr<const GlyphTable>> of_atlas;
  std::deque<const ImFontAtlas*> order;
  std::atomic<std::uint64_t> generation{0};  // one more for each table registered
};

GlyphTables& glyph_tables() {
  static GlyphTables t;
  return t;
}

// A shaped glyph's pixels and the rectangle reserved for them.
struct PendingGlyph {
  GlyphKey key;
  GlyphBitmap bitmap;
  int rect = -1;
};

std::vector<PendingGlyph> reserve_shaped_glyphs(ImFontAtlas& atlas, const std::vector<GlyphKey>& keys) {
  std::vector<PendingGlyph> pending;
  pending.reserve(keys.size());
  for (const GlyphKey& key : keys) {
    PendingGlyph g{key, draw_glyph(key), -1};
    if (g.bitmap.width > 0) g.rect = atlas.AddCustomRectRegular(g.bitmap.width, g.bitmap.height);
    pending.push_back(std::move(g));
  }
  return pending;
}

// Copies the shaped glyphs into the built atlas: coverage before the RGBA texture is made from
// it, colour after.
void copy_shaped_pixels(ImFontAtlas& atlas, const std::vector<PendingGlyph>& pending, bool colour) {
  for (const PendingGlyph& g : pending) {
    if (g.rect < 0 || g.bitmap.colour != colour) continue;
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(g.rect);
    if (r->X == 0xFFFF) continue;  // not packed
    const auto w = static_cast<std::size_t>(g.bitmap.width);
    for (int y = 0; y < g.bitmap.height; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * w;
      if (colour) {
        std::memcpy(atlas.TexPixelsRGBA32 + (r->Y + y) * atlas.TexWidth + r->X, g.bitmap.pixels.data() + row * 4, w * 4);
      } else {
        std::memcpy(atlas.TexPixelsAlpha8 + (r->Y + y) * atlas.TexWidth + r->X, g.bitmap.pixels.data() + row, w);
      }
    }
  }
}

// Where each shaped glyph landed; a glyph without pixels is known with an empty box.
std::shared_ptr<const GlyphTable> table_of(ImFontAtlas& atlas, const std::vector<PendingGlyph>& pending) {
  auto table = std::make_shared<GlyphTable>();
  for (const PendingGlyph& g : pending) {
    AtlasGlyph placed;
    if (g.rect >= 0) {
      const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(g.rect);
      if (r->X == 0xFFFF) continue;
      ImVec2 uv0, uv1;
      atlas.CalcCustomRectUV(r, &uv0, &uv1);
      placed = AtlasGlyph{g.bitmap.left, g.bitmap.top, g.bitmap.left + static_cast<float>(g.bitmap.width),
                          g.bitmap.top + static_cast<float>(g.bitmap.height), uv0.x, uv0.y, uv1.x, uv1.y,
                          g.bitmap.colour};
    }
    table->emplace(g.key, placed);
  }
  return table;
}

// The toolkit's fonts draw a box for a character they lack.
void use_box_for_missing(ImFontAtlas& atlas) {
  for (ImFont* font : atlas.Fonts) {
    const ImFontGlyph* box = font->FindGlyphNoFallback(MISSING_GLYPH_BOX);
    if (box == nullptr) continue;
    const float old_advance = font->FallbackAdvanceX;
    font->FallbackChar = MISSING_GLYPH_BOX;
    font->FallbackGlyph = box;
    font->FallbackAdvanceX = box->AdvanceX;
    for (int i = 0; i < font->IndexLookup.Size; ++i) {
      if (font->IndexLookup[i] == static_cast<ImWchar>(-1) && font->IndexAdvanceX[i] == old_advance) {
        font->IndexAdvanceX[i] = box->AdvanceX;
      }
    }
  }
}

bool holds_met_text(const float* sizes, std::size_t count, float size) {
  return std::find(sizes, sizes + count, size) != sizes + count;
}

// Fills `atlas` with our fonts, the met characters added at the met-text sizes: each from DejaVu
// when it has them (Sans Mono, then Sans, for the mono family), else from the face the system
// offers. Builds the atlas and its RGBA texture data.
void fill_atlas(ImFontAtlas& atlas, const std::vector<char32_t>& met_chars, const std::vector<GlyphKey>& shaped) {
  FontCaches& c = caches();
  const std::lock_guard guard(c.lock);
  std::vector<char32_t> met;
  for (char32_t ch : met_chars) {
    if (bakeable(ch)) met.push_back(ch);
  }
  std::sort(met.begin(), met.end());
  met.erase(std::unique(met.begin(), met.end()), met.end());

  const FontFace sans_face{SANS_FONT_FILE, 0}, mono_face{MONO_FONT_FILE, 0};
  const FaceBytes sans{font_file_bytes(SANS_FONT_FILE), 0}, mono{font_file_bytes(MONO_FONT_FILE), 0};
  std::vector<char32_t> in_sans, in_mono, mono_from_sans;
  std::map<std::pair<std::string, int>, std::vector<char32_t>> from_fallback;
  for (char32_t ch : met) {
    const bool has_sans = sans.bytes && font_face_has_character(sans_face, ch);
    const bool has_mono = mono.bytes && font_face_has_character(mono_face, ch);
    if (has_sans) in_sans.push_back(ch);
    if (has_mono) in_mono.push_back(ch);
    if (!has_mono && has_sans) mono_from_sans.push_back(ch);
    if (!has_sans) {
      if (std::optional<FontFace> face = fallback_face(c, ch)) from_fallback[{face->file, face->index}].push_back(ch);
    }
  }
  std::vector<std::vector<ImWchar>> ranges;
  ranges.reserve(4 + from_fallback.size());
  const ImWchar* sans_ranges = ranges.emplace_back(ranges_of(in_sans, true)).data();
  const ImWchar* mono_ranges = ranges.emplace_back(ranges_of(in_mono, true)).data();
  const ImWchar* mono_sans_ranges = ranges.emplace_back(ranges_of(mono_from_sans, false)).data();
  std::vector<std::pair<FaceBytes, const ImWchar*>> fallbacks;
  for (const auto& [face, chars] : from_fallback) {
    if (auto bytes = font_file_bytes(face.first)) {
      fallbacks.emplace_back(FaceBytes{bytes, face.second}, ranges.emplace_back(ranges_of(chars, false)).data());
    }
  }
  const auto add_fallbacks = [&](const char* tag, float size) {
    for (const auto& [face, r] : fallbacks) add_font(atlas, face, tag, size, r, true);
  };

  const auto add_regular = [&](float size) {
    const bool met_here = holds_met_text(std::begin(MET_TEXT_REGULAR_SIZES), std::size(MET_TEXT_REGULAR_SIZES), size);
    add_font(atlas, sans, REGULAR_TAG, size, met_here ? sans_ranges : GLYPH_RANGES, false);
    if (met_here) add_fallbacks(REGULAR_TAG, size);
  };
  if (sans.bytes) {
    add_regular(NORMAL_TEXT_SIZE);
    for (float size : REGULAR_FONT_SIZES) {
      if (size != NORMAL_TEXT_SIZE) add_regular(size);
    }
  }
  if (atlas.Fonts.empty()) atlas.AddFontDefault();
  if (mono.bytes) {
    for (float size : MONO_FONT_SIZES) {
      add_font(atlas, mono, MONO_TAG, size, mono_ranges, false);
      if (sans.bytes && !mono_from_sans.empty()) add_font(atlas, sans, MONO_TAG, size, mono_sans_ranges, true);
      add_fallbacks(MONO_TAG, size);
    }
  }
  // The met characters' glyphs do not use the whole width of a wide texture: grow it by height.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  const std::vector<PendingGlyph> pending = reserve_shaped_glyphs(atlas, shaped);
  atlas.Build();
  use_box_for_missing(atlas);
  copy_shaped_pixels(atlas, pending, false);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);  // converted here, not on the UI thread
  copy_shaped_pixels(atlas, pending, true);
  {
    GlyphTables& tables = glyph_tables();
    const std::lock_guard table_guard(tables.lock);
    if (tables.of_atlas.insert_or_assign(&atlas, table_of(atlas, pending)).second) tables.order.push_back(&atlas);
    while (tables.order.size() > 4) {
      tables.of_atlas.erase(tables.order.front());
      tables.order.pop_front();
    }
    ++tables.generation;
  }
  c.ranges.push_back(std::move(ranges));
  while (c.ranges.size() > 3) c.ranges.pop_front();  // the shown atlas, the one it replaces, one baking
}

ImFont* nearest_tagged(const char* tag, float size) {
  if (size <= 0) size = NORMAL_TEXT_SIZE;
  ImFont* best = nullptr;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    if (font->ConfigData == nullptr || std::strcmp(font->ConfigData->Name, tag) != 0) continue;
    if (best == nullptr || std::fabs(font->FontSize - size) < std::fabs(best->FontSize - size)) best = font;
  }
  return best;
}

// ---- the characters and glyphs met on screen (UI thread) ----

struct MetEntry {
  std::uint64_t last_frame = 0;  // the frame count when it was last shown
  bool asked = false;            // in the atlas shown or in the one baking
};

// What was shown, by when it was last seen, so that a bounded atlas keeps the most recent.
template <typename Key, typename Hash = std::hash<Key>>
struct MetSet {
  std::unordered_map<Key, MetEntry, Hash> met;
  bool unmet = false;  // one is not asked for yet

  // True when this makes the set ask for a bake.
  bool note(const Key& key, std::uint64_t frame) {
    MetEntry& m = met[key];
    m.last_frame = frame;
    if (m.asked || unmet) return false;
    unmet = true;
    return true;
  }
  // The `cap` seen last, all marked asked; those seen before them are forgotten, so their
  // places go to others.
  std::vector<Key> take(std::size_t cap, std::uint64_t frame) {
    unmet = false;
    std::vector<std::pair<std::uint64_t, Key>> by_recency;
    by_recency.reserve(met.size());
    for (const auto& [key, m] : met) by_recency.emplace_back(m.last_frame, key);
    if (by_recency.size() > cap) {
      std::nth_element(by_recency.begin(), by_recency.begin() + static_cast<std::ptrdiff_t>(cap), by_recency.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      for (auto it = by_recency.begin() + static_cast<std::ptrdiff_t>(cap); it != by_recency.end(); ++it) {
        // One left out while it is still on screen stays known, or it would ask for the next bake
        // at once and push out another shown one, bake after bake.
        if (it->first + 1 >= frame) {
          met[it->second].asked = true;
        } else {
          met.erase(it->second);
        }
      }
      by_recency.resize(cap);
    }
    std::vector<Key> keys;
    keys.reserve(by_recency.size());
    for (const auto& [seen, key] : by_recency) {
      keys.push_back(key);
      met[key].asked = true;
    }
    return keys;
  }
};

struct GlyphDemand {
  std::uint64_t frame = 0;
  MetSet<char32_t> chars;
  MetSet<GlyphKey, GlyphKeyHash> glyphs;
  // The atlas being baked, ready before the baker wakes the frame that takes it.
  ThreadResult<ImFontAtlas*> baking;
  // Asks for the next frame, which starts the bake: a screen that met something new may be the
  // last one drawn for a while.
  std::function<void()> wake;
  // The table of the atlas last drawn from, as of a generation of the tables.
  const ImFontAtlas* table_atlas = nullptr;
  std::uint64_t table_generation = 0;
  std::shared_ptr<const GlyphTable> table;
};

GlyphDemand& demand() {
  static GlyphDemand d;
  return d;
}

// May run on a thread of its own: the toolkit's current context is per thread, and that thread
// has none, so nothing here touches a context the UI thread switches or destroys meanwhile.
ImFontAtlas* bake_atlas(const std::vector<char32_t>& chars, const std::vector<GlyphKey>& glyphs) {
  ImFontAtlas* atlas = IM_NEW(ImFontAtlas)();
  fill_atlas(*atlas, chars, glyphs);
  return atlas;
}

}  // namespace

void load_frame_fonts(ImFontAtlas& atlas) { fill_atlas(atlas, {}, {}); }

ImFontAtlas* bake_font_atlas(const std::vector<char32_t>& met, const std::vector<GlyphKey>& glyphs) {
  return bake_atlas(met, glyphs);
}

void note_shown_char(char32_t c) {
  if (!bakeable(c)) return;
  GlyphDemand& d = demand();
  if (d.chars.note(c, d.frame) && d.wake) d.wake();
}

void note_shown_text(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t pos = ascii_run_length(p, p + utf8.size());
  while (pos < utf8.size()) {
    note_shown_char(next_utf8_char(utf8, pos));
    pos += ascii_run_length(p + pos, p + utf8.size());
  }
}

const AtlasGlyph* atlas_glyph(const GlyphKey& key) {
  GlyphDemand& d = demand();
  if (d.glyphs.note(key, d.frame) && d.wake) d.wake();
  const ImFontAtlas* atlas = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().Fonts : nullptr;
  GlyphTables& tables = glyph_tables();
  // A new atlas may stand where an old one was: the generation tells.
  if (atlas != d.table_atlas || tables.generation.load(std::memory_order_relaxed) != d.table_generation) {
    const std::lock_guard guard(tables.lock);
    d.table_atlas = atlas;
    d.table_generation = tables.generation.load(std::memory_order_relaxed);
    const auto it = tables.of_atlas.find(atlas);
    d.table = it != tables.of_atlas.end() ? it->second : nullptr;
  }
  if (!d.table) return nullptr;
  const auto it = d.table->find(key);
  return it != d.table->end() ? &it->second : nullptr;
}

bool is_mono_font(const ImFont* font) {
  return font->ConfigData != nullptr && std::strcmp(font->ConfigData->Name, MONO_TAG) == 0;
}

ImFontAtlas* take_rebuilt_font_atlas(const std::function<void()>& wake) {
  GlyphDemand& d = demand();
  ++d.frame;
  if (wake && !d.wake) set_face_lookup_wake(wake);
  d.wake = wake;
  if (d.baking.valid()) {
    if (!d.baking.ready()) return nullptr;
    return d.baking.get();
  }
  if (!d.chars.unmet && !d.glyphs.unmet) return nullptr;
  d.baking = ThreadResult<ImFontAtlas*>(
      "quarvex-fonts",
      [chars = d.chars.take(MAX_MET_CHARACTERS, d.frame), glyphs = d.glyphs.take(MAX_SHAPED_GLYPHS, d.frame)] {
        return bake_atlas(chars, glyphs);
      },
      wake);
  return nullptr;
}

void drop_font_baking() {
  GlyphDemand& d = demand();
  if (d.baking.valid()) IM_DELETE(d.baking.get());
  // The next windows start from an atlas without met characters: the next bake takes them all.
  d.chars.unmet = !d.chars.met.empty();
  d.glyphs.unmet = !d.glyphs.met.empty();
  d.table_atlas = nullptr;
  d.table.reset();
  // The windows that asked go: the next ones give their own wake.
  d.wake = nullptr;
  set_face_lookup_wake({});
}

FontAtlasFigures font_atlas_figures(const ImFontAtlas& atlas) {
  FontAtlasFigures figures;
  figures.width = atlas.TexWidth;
  figures.height = atlas.TexHeight;
  for (const ImFont* font : atlas.Fonts) figures.glyphs += static_cast<std::size_t>(font->Glyphs.Size);
  // The first font is the normal text's: every met character with a glyph anywhere is in it.
  if (!atlas.Fonts.empty()) {
    for (const ImFontGlyph& glyph : atlas.Fonts[0]->Glyphs) figures.met_characters += bakeable(glyph.Codepoint) ? 1 : 0;
  }
  return figures;
}

ImFont* baked_regular_font(float size) {
  if (ImFont* font = nearest_tagged(REGULAR_TAG, size)) return font;
  return ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
}

ImFont* baked_mono_font(float size) {
  if (ImFont* font = nearest_tagged(MONO_TAG, size)) return font;
  return baked_regular_font(size);
}

void set_window_icons(GLFWwindow* window, const std::vector<IconImage>& icons) {
  if (icons.empty()) return;
  std::vector<GLFWimage> images;
  for (const IconImage& icon : icons) {
    images.push_back(GLFWimage{icon.width, icon.height, const_cast<unsigned char*>(icon.rgba.data())});
  }
  glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}

}  // namespace quarvex
