#include "gui/frame/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <stb_truetype.h>

#include "engine/unicode_text.h"
#include "gui/frame/frame.h"
#include "platform/app_files.h"
#include "platform/font_lookup.h"

namespace quarvex {

namespace {

constexpr const char* SANS_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* MONO_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* SANS_FAMILY = "DejaVu Sans";
// The atlas knows each font of ours by its family tag (ImFontConfig::Name) and its size.
constexpr const char* REGULAR_TAG = "quarvex-regular";
constexpr const char* MONO_TAG = "quarvex-mono";
// A font file is read whole; one past this is somebody else's file, not a font.
constexpr std::size_t MAX_FONT_FILE_BYTES = std::size_t{64} << 20;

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

// The toolkit's characters are 16 bits wide: a character beyond the first plane (emoji, rare
// ideographs) is baked under a private-use code of its own, given when it is first met. Genuine
// private-use characters are not baked, so the two never meet.
constexpr char32_t FIRST_PRIVATE_CODE = 0xE000;
constexpr char32_t LAST_PRIVATE_CODE = 0xF8FF;

bool is_private_use(char32_t c) { return c >= FIRST_PRIVATE_CODE && c <= LAST_PRIVATE_CODE; }

bool bakeable(char32_t c) { return c >= 0x80 && c <= 0x10FFFF && !is_private_use(c) && !in_fixed_ranges(c); }

// A character beyond the first plane and the private-use code it is baked under.
struct BeyondPlaneChar {
  char32_t c = 0;
  ImWchar code = 0;
};

// ---- the baker's caches (any thread, under one lock) ----

// A face opened for drawing glyphs ourselves (the toolkit bakes only the first plane).
struct OpenedFace {
  std::shared_ptr<const std::string> bytes;
  stbtt_fontinfo info{};
};

struct FontCaches {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<const std::string>> files;  // null: unreadable
  std::unordered_map<char32_t, std::optional<FontFace>> fallback;   // the face chosen per character
  std::vector<FontFace> faces_in_use;  // tried first: a script's characters mostly share one face
  // The glyph ranges of the last atlases baked (each font keeps a pointer to its ranges).
  std::deque<std::vector<std::vector<ImWchar>>> ranges;
  // The faces whose glyphs beyond the first plane we draw ourselves; stbtt reads the bytes that
  // `files` holds.
  std::deque<OpenedFace> opened;
};

FontCaches& caches() {
  static FontCaches c;
  return c;
}

std::shared_ptr<const std::string> font_file(FontCaches& c, const std::string& path) {
  auto it = c.files.find(path);
  if (it != c.files.end()) return it->second;
  std::shared_ptr<const std::string> bytes;
  if (auto read = read_own_file(path, MAX_FONT_FILE_BYTES); read && !read->cut && !read->bytes.empty()) {
    bytes = std::make_shared<const std::string>(std::move(read->bytes));
  }
  return c.files.emplace(path, bytes).first->second;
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
  if (!face) face = font_face_for_character(ch, SANS_FAMILY);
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

// A glyph we draw into the atlas after it is packed.
struct DrawnGlyph {
  int rect = 0;
  const OpenedFace* face = nullptr;
  int glyph = 0;
  float scale = 0;
};

std::optional<OpenedFace> open_face(const std::shared_ptr<const std::string>& bytes, int index) {
  if (!bytes) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
  const int offset = stbtt_GetFontOffsetForIndex(data, index);
  OpenedFace face{bytes, {}};
  if (offset < 0 || stbtt_InitFont(&face.info, data, offset) == 0) return std::nullopt;
  return face;
}

// The ascent the toolkit gives a font baked from `face` at `size`, in whole pixels.
float toolkit_ascent(const OpenedFace& face, float size) {
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&face.info, &ascent, &descent, &gap);
  const float scale = stbtt_ScaleForPixelHeight(&face.info, size);
  return std::floor(static_cast<float>(ascent) * scale + (ascent > 0 ? 1.0f : -1.0f));
}

// A font that carries met characters: the DejaVu face it was started from, at its size.
struct MetFont {
  ImFont* font = nullptr;
  const FaceBytes* own = nullptr;
  float size = 0;
};

// Rectangles in the atlas for each met character beyond the first plane, in every font that
// carries met characters: from the font's own DejaVu face, else DejaVu Sans, else the face the
// system offers.
std::vector<DrawnGlyph> reserve_beyond_plane_glyphs(FontCaches& c, ImFontAtlas& atlas, const std::vector<MetFont>& fonts,
                                                    const FaceBytes& sans, const std::vector<BeyondPlaneChar>& chars) {
  const auto face_of = [&](const std::shared_ptr<const std::string>& bytes, int index) -> const OpenedFace* {
    if (!bytes) return nullptr;
    for (const OpenedFace& f : c.opened) {
      if (f.bytes == bytes) return &f;
    }
    std::optional<OpenedFace> f = open_face(bytes, index);
    return f ? &c.opened.emplace_back(std::move(*f)) : nullptr;
  };
  const auto glyph_in = [](const OpenedFace* face, char32_t ch) {
    return face != nullptr ? stbtt_FindGlyphIndex(&face->info, static_cast<int>(ch)) : 0;
  };
  std::vector<DrawnGlyph> drawn;
  for (const BeyondPlaneChar& ch : chars) {
    for (const MetFont& met : fonts) {
      const OpenedFace* own = face_of(met.own->bytes, met.own->index);
      if (own == nullptr) continue;
      const OpenedFace* from = own;
      int glyph = glyph_in(from, ch.c);
      if (glyph == 0) glyph = glyph_in(from = face_of(sans.bytes, sans.index), ch.c);
      if (glyph == 0) {
        if (std::optional<FontFace> other = fallback_face(c, ch.c)) {
          glyph = glyph_in(from = face_of(font_file(c, other->file), other->index), ch.c);
        }
      }
      if (glyph == 0) continue;
      const float scale = stbtt_ScaleForPixelHeight(&from->info, met.size);
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, bearing = 0;
      stbtt_GetGlyphBitmapBox(&from->info, glyph, scale, scale, &x0, &y0, &x1, &y1);
      stbtt_GetGlyphHMetrics(&from->info, glyph, &advance, &bearing);
      const int rect = atlas.AddCustomRectFontGlyph(
          met.font, ch.code, std::max(x1 - x0, 1), std::max(y1 - y0, 1),
          std::round(static_cast<float>(advance) * scale),
          ImVec2(static_cast<float>(x0), toolkit_ascent(*own, met.size) + static_cast<float>(y0)));
      drawn.push_back(DrawnGlyph{rect, from, glyph, scale});
    }
  }
  return drawn;
}

bool holds_met_text(const float* sizes, std::size_t count, float size) {
  return std::find(sizes, sizes + count, size) != sizes + count;
}

// Fills `atlas` with our fonts, the met characters added at the met-text sizes: each from DejaVu
// when it has them (Sans Mono, then Sans, for the mono family), else from the face the system
// offers. Builds the atlas and its RGBA texture data.
void fill_atlas(ImFontAtlas& atlas, const std::vector<char32_t>& met_chars,
                const std::vector<BeyondPlaneChar>& beyond_plane) {
  FontCaches& c = caches();
  const std::lock_guard guard(c.lock);
  std::vector<char32_t> met;
  for (char32_t ch : met_chars) {
    if (bakeable(ch) && ch <= 0xFFFF) met.push_back(ch);
  }
  std::sort(met.begin(), met.end());
  met.erase(std::unique(met.begin(), met.end()), met.end());

  const FontFace sans_face{SANS_FONT, 0}, mono_face{MONO_FONT, 0};
  const FaceBytes sans{font_file(c, SANS_FONT), 0}, mono{font_file(c, MONO_FONT), 0};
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
    if (auto bytes = font_file(c, face.first)) {
      fallbacks.emplace_back(FaceBytes{bytes, face.second}, ranges.emplace_back(ranges_of(chars, false)).data());
    }
  }
  const auto add_fallbacks = [&](const char* tag, float size) {
    for (const auto& [face, r] : fallbacks) add_font(atlas, face, tag, size, r, true);
  };

  // The fonts that carry met characters, with the DejaVu face each was started from.
  std::vector<MetFont> met_fonts;
  const auto add_regular = [&](float size) {
    const bool met_here = holds_met_text(std::begin(MET_TEXT_REGULAR_SIZES), std::size(MET_TEXT_REGULAR_SIZES), size);
    ImFont* font = add_font(atlas, sans, REGULAR_TAG, size, met_here ? sans_ranges : GLYPH_RANGES, false);
    if (met_here) {
      add_fallbacks(REGULAR_TAG, size);
      met_fonts.push_back(MetFont{font, &sans, size});
    }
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
      met_fonts.push_back(MetFont{add_font(atlas, mono, MONO_TAG, size, mono_ranges, false), &mono, size});
      if (sans.bytes && !mono_from_sans.empty()) add_font(atlas, sans, MONO_TAG, size, mono_sans_ranges, true);
      add_fallbacks(MONO_TAG, size);
    }
  }
  // The met characters' glyphs do not use the whole width of a wide texture: grow it by height.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  const std::vector<DrawnGlyph> drawn = reserve_beyond_plane_glyphs(c, atlas, met_fonts, sans, beyond_plane);
  atlas.Build();
  for (const DrawnGlyph& g : drawn) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(g.rect);
    if (r->X == 0xFFFF) continue;  // not packed
    stbtt_MakeGlyphBitmap(&g.face->info, atlas.TexPixelsAlpha8 + r->Y * atlas.TexWidth + r->X, r->Width, r->Height,
                          atlas.TexWidth, g.scale, g.scale, g.glyph);
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);  // converted here, not on the UI thread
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

// ---- the characters met on screen (UI thread) ----

struct MetCharacter {
  std::uint64_t last_frame = 0;  // the frame count when it was last shown
  bool asked = false;            // in the atlas shown or in the one baking
};

struct GlyphDemand {
  std::uint64_t frame = 0;
  // The private-use code of each character beyond the first plane met so far; never reused, so
  // an atlas baked earlier never shows one character for another.
  std::unordered_map<char32_t, ImWchar> private_codes;
  char32_t next_private_code = FIRST_PRIVATE_CODE;
  std::unordered_map<char32_t, MetCharacter> met;
  bool unmet = false;  // a met character is not asked for yet
  std::future<ImFontAtlas*> baking;
};

GlyphDemand& demand() {
  static GlyphDemand d;
  return d;
}

// The code `c` is baked under: a new private-use code for a character beyond the first plane
// met for the first time while codes are left; none once they are all given.
std::optional<ImWchar> private_code_for(GlyphDemand& d, char32_t c) {
  if (auto it = d.private_codes.find(c); it != d.private_codes.end()) return it->second;
  if (d.next_private_code > LAST_PRIVATE_CODE) return std::nullopt;
  const auto code = static_cast<ImWchar>(d.next_private_code++);
  d.private_codes.emplace(c, code);
  return code;
}

// The met characters as the baker takes them: the first plane's, and the others with their codes.
std::pair<std::vector<char32_t>, std::vector<BeyondPlaneChar>> split_by_plane(GlyphDemand& d,
                                                                              const std::vector<char32_t>& met) {
  std::pair<std::vector<char32_t>, std::vector<BeyondPlaneChar>> out;
  for (char32_t c : met) {
    if (c <= 0xFFFF) {
      out.first.push_back(c);
    } else if (std::optional<ImWchar> code = private_code_for(d, c)) {
      out.second.push_back(BeyondPlaneChar{c, *code});
    }
  }
  return out;
}

ImFontAtlas* bake_split_atlas(const std::vector<char32_t>& first_plane, const std::vector<BeyondPlaneChar>& beyond) {
  // The toolkit's allocator counts its blocks in the current context, if any; this may run on a
  // thread of its own, so that count (a statistic only) can be off.
  ImFontAtlas* atlas = IM_NEW(ImFontAtlas)();
  fill_atlas(*atlas, first_plane, beyond);
  return atlas;
}

}  // namespace

void load_frame_fonts(ImFontAtlas& atlas) { fill_atlas(atlas, {}, {}); }

ImFontAtlas* bake_font_atlas(const std::vector<char32_t>& met) {
  const auto [first_plane, beyond] = split_by_plane(demand(), met);
  return bake_split_atlas(first_plane, beyond);
}

void note_shown_char(char32_t c) {
  if (!bakeable(c)) return;
  GlyphDemand& d = demand();
  MetCharacter& m = d.met[c];
  m.last_frame = d.frame;
  if (!m.asked) d.unmet = true;
}

void note_shown_text(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t pos = ascii_run_length(p, p + utf8.size());
  while (pos < utf8.size()) {
    note_shown_char(next_utf8_char(utf8, pos));
    pos += ascii_run_length(p + pos, p + utf8.size());
  }
}

unsigned short atlas_code_of(char32_t c) {
  if (c <= 0xFFFF) return static_cast<unsigned short>(c);
  const GlyphDemand& d = demand();
  const auto it = d.private_codes.find(c);
  return it != d.private_codes.end() ? it->second : 0xFFFD;
}

void use_atlas_codes(std::string& text) {
  // Only four-byte sequences are beyond the first plane.
  const auto beyond = [](char b) { return static_cast<unsigned char>(b) >= 0xF0; };
  if (std::none_of(text.begin(), text.end(), beyond)) return;
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_utf8_char(text, pos);
    if (c > 0xFFFF) {
      append_utf8(out, atlas_code_of(c));
    } else {
      out.append(text, start, pos - start);
    }
  }
  text = std::move(out);
}

ImFontAtlas* take_rebuilt_font_atlas(const std::function<void()>& wake) {
  GlyphDemand& d = demand();
  ++d.frame;
  if (d.baking.valid()) {
    if (d.baking.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
    return d.baking.get();
  }
  if (!d.unmet) return nullptr;
  d.unmet = false;
  std::vector<std::pair<std::uint64_t, char32_t>> by_recency;
  by_recency.reserve(d.met.size());
  for (const auto& [c, m] : d.met) by_recency.emplace_back(m.last_frame, c);
  if (by_recency.size() > MAX_MET_CHARACTERS) {
    // The atlas stays bounded: the characters not seen for longest are dropped.
    std::nth_element(by_recency.begin(), by_recency.begin() + MAX_MET_CHARACTERS, by_recency.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto it = by_recency.begin() + MAX_MET_CHARACTERS; it != by_recency.end(); ++it) {
      // One left out while it is still on screen stays known, or it would ask for the next bake
      // at once and push out another shown one, bake after bake.
      if (it->first + 1 >= d.frame) {
        d.met[it->second].asked = true;
      } else {
        d.met.erase(it->second);
      }
    }
    by_recency.resize(MAX_MET_CHARACTERS);
  }
  std::vector<char32_t> chars;
  chars.reserve(by_recency.size());
  for (const auto& [frame, c] : by_recency) {
    chars.push_back(c);
    d.met[c].asked = true;
  }
  d.baking = std::async(std::launch::async, [split = split_by_plane(d, chars), wake] {
    ImFontAtlas* atlas = bake_split_atlas(split.first, split.second);
    if (wake) wake();
    return atlas;
  });
  return nullptr;
}

void drop_font_baking() {
  GlyphDemand& d = demand();
  if (d.baking.valid()) IM_DELETE(d.baking.get());
  // The next windows start from an atlas without met characters: the next bake takes them all.
  d.unmet = !d.met.empty();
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
