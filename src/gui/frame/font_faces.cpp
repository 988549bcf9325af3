#include "gui/frame/font_faces.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <hb-ot.h>
#include <hb.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_truetype.h>
#include <unicode/uchar.h>

#include "platform/app_files.h"
#include "platform/font_lookup.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

// A font file is read whole; one past this is somebody else's file, not a font.
constexpr std::size_t MAX_FONT_FILE_BYTES = std::size_t{64} << 20;

struct Face {
  FontSource source;
  stbtt_fontinfo outlines{};
  bool has_outlines = false;
  bool colour = false;  // PNG strikes (a colour emoji font)
  hb_face_t* hb_face = nullptr;
  hb_font_t* hb_font = nullptr;
  float units_per_em = 1000;
  float ascender = 0, descender = 0;  // from the horizontal header, in font units
  float x_height = 0;                  // font units; 0 when the face does not say
};

struct Registry {
  std::mutex lock;
  std::deque<Face> faces;  // never shrinks, so a face stays where it is
  std::map<std::pair<std::string, int>, FaceId> by_file;
  std::unordered_map<char32_t, FaceId> per_family[2];
  std::vector<FaceId> fallbacks_in_use;  // tried first: a script's characters mostly share one face
  bool primaries_opened = false;
  FaceId primary[2] = {NO_FACE, NO_FACE};
  // Characters the system is asked about off the UI thread (its font list is slow to sort).
  std::unordered_map<char32_t, FaceId> resolved;
  std::deque<char32_t> asked;
  std::unordered_map<char32_t, bool> pending;
  std::condition_variable more;
  std::function<void()> wake;
  std::atomic<std::uint64_t> generation{0};
  bool resolving = false;  // the thread that asks the system runs
  bool ending = false;     // the program ends: that thread stops asking
};

// Never destroyed: what the program's statics hold may still ask for a face while they go.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

FaceId open_face_locked(Registry& r, const FontFace& file) {
  const auto key = std::make_pair(file.file, file.index);
  if (auto it = r.by_file.find(key); it != r.by_file.end()) return it->second;
  FaceId id = NO_FACE;
  std::shared_ptr<const std::string> bytes = font_file_bytes(file.file);
  if (bytes && r.faces.size() < NO_FACE) {
    Face face;
    face.source = FontSource{bytes, file.index};
    hb_blob_t* blob = hb_blob_create(bytes->data(), static_cast<unsigned>(bytes->size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    face.hb_face = hb_face_create(blob, static_cast<unsigned>(file.index));
    hb_blob_destroy(blob);
    face.hb_font = hb_font_create(face.hb_face);
    face.units_per_em = static_cast<float>(std::max(1u, hb_face_get_upem(face.hb_face)));
    hb_font_extents_t extents{};
    hb_font_get_h_extents(face.hb_font, &extents);
    face.ascender = static_cast<float>(extents.ascender);
    face.descender = static_cast<float>(extents.descender);
    hb_position_t x_height = 0;
    if (hb_ot_metrics_get_position(face.hb_font, HB_OT_METRICS_TAG_X_HEIGHT, &x_height)) {
      face.x_height = static_cast<float>(x_height);
    }
    face.colour = hb_ot_color_has_png(face.hb_face) != 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    const int offset = stbtt_GetFontOffsetForIndex(data, file.index);
    face.has_outlines = !face.colour && offset >= 0 && stbtt_InitFont(&face.outlines, data, offset) != 0;
    if (hb_face_get_glyph_count(face.hb_face) > 0 && (face.has_outlines || face.colour)) {
      id = static_cast<FaceId>(r.faces.size());
      r.faces.push_back(std::move(face));
    } else {
      hb_font_destroy(face.hb_font);
      hb_face_destroy(face.hb_face);
    }
  }
  r.by_file.emplace(key, id);
  return id;
}

void open_primaries_locked(Registry& r) {
  if (r.primaries_opened) return;
  r.primaries_opened = true;
  r.primary[0] = open_face_locked(r, FontFace{SANS_FONT_FILE, 0});
  r.primary[1] = open_face_locked(r, FontFace{MONO_FONT_FILE, 0});
}

bool has_locked(const Registry& r, FaceId id, char32_t c) {
  if (id >= r.faces.size()) return false;  // NO_FACE, PENDING_FACE
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(r.faces[id].hb_font, c, &glyph) != 0;
}

// A character asked for in emoji style (followed by VS16 or a skin tone) is looked up under its
// code with this bit set: the answer may differ from its text style's.
constexpr char32_t EMOJI_STYLE_KEY = 0x80000000;

// Characters drawn in colour where a colour font has them: those shown as emoji by default and
// the regional indicators that pair into flags.
bool emoji_presentation(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) ||
         (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// A fallback face already in use that has `c` (a colour one for an emoji).
FaceId in_use_locked(const Registry& r, char32_t c, bool colour) {
  for (FaceId used : r.fallbacks_in_use) {
    if (r.faces[used].colour == colour && has_locked(r, used, c)) return used;
  }
  return NO_FACE;
}

FaceId open_chosen(Registry& r, std::unique_lock<std::mutex>& guard, const std::optional<FontFace>& file, char32_t c) {
  if (!file) return NO_FACE;
  guard.unlock();
  font_file_bytes(file->file);  // read without holding the registry
  guard.lock();
  const FaceId id = open_face_locked(r, *file);
  if (id == NO_FACE || !has_locked(r, id, c)) return NO_FACE;
  if (std::find(r.fallbacks_in_use.begin(), r.fallbacks_in_use.end(), id) == r.fallbacks_in_use.end()) {
    r.fallbacks_in_use.push_back(id);
  }
  return id;
}

// Asks the system for the face of `c` (the registry's lock is let go while it answers): a colour
// font for an emoji, else the family's own face, else the face the system prefers.
FaceId system_face(Registry& r, std::unique_lock<std::mutex>& guard, char32_t key) {
  const char32_t c = key & ~EMOJI_STYLE_KEY;
  if (emoji_presentation(c) || c != key) {
    guard.unlock();
    const std::optional<FontFace> colour = colour_font_face_for_character(c);
    guard.lock();
    if (FaceId id = open_chosen(r, guard, colour, c); id != NO_FACE) return id;
    if (has_locked(r, r.primary[0], c)) return r.primary[0];
    if (FaceId id = in_use_locked(r, c, false); id != NO_FACE) return id;
  }
  guard.unlock();
  const std::optional<FontFace> file = font_face_for_character(c, SANS_FONT_FAMILY);
  guard.lock();
  return open_chosen(r, guard, file, c);
}

void resolve_asked(Registry& r) {
  std::unique_lock guard(r.lock);
  while (!r.ending) {
    if (r.asked.empty()) {
      r.more.wait(guard);
      continue;
    }
    const char32_t c = r.asked.front();
    r.asked.pop_front();
    const FaceId id = system_face(r, guard, c);
    r.resolved[c] = id;
    r.pending.erase(c);
    ++r.generation;
    if (r.asked.empty() && r.wake && !r.ending) {
      const std::function<void()> wake = r.wake;
      guard.unlock();
      wake();
      guard.lock();
    }
  }
}

const Face* face_locked(Registry& r, FaceId id) { return id < r.faces.size() ? &r.faces[id] : nullptr; }

// The toolkit bakes a face at `size` so that its ascent to descent spans `size` pixels.
float toolkit_scale(const Face& face, float size) {
  const float span = face.ascender - face.descender;
  return span > 0 ? size / span : size / face.units_per_em;
}

}  // namespace

std::shared_ptr<const std::string> font_file_bytes(const std::string& path) {
  // Never destroyed, as the faces that read them.
  static auto* lock = new std::mutex;
  static auto* files = new std::map<std::string, std::shared_ptr<const std::string>>;
  const std::lock_guard guard(*lock);
  auto it = files->find(path);
  if (it != files->end()) return it->second;
  std::shared_ptr<const std::string> bytes;
  if (auto read = read_own_file(path, MAX_FONT_FILE_BYTES); read && !read->cut && !read->bytes.empty()) {
    // A copy of exactly its size: the read's buffer has room for the whole cap.
    bytes = std::make_shared<const std::string>(read->bytes.data(), read->bytes.size());
  }
  return files->emplace(path, bytes).first->second;
}

FaceId primary_face(FontFamily family) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  open_primaries_locked(r);
  return r.primary[static_cast<int>(family)];
}

FaceId face_for_character(FontFamily family, char32_t c, bool wait, bool emoji_style) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  open_primaries_locked(r);
  auto& cache = r.per_family[static_cast<int>(family)];
  const char32_t key = emoji_style ? c | EMOJI_STYLE_KEY : c;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const FaceId own = r.primary[static_cast<int>(family)];
  const bool emoji = emoji_style || emoji_presentation(c);
  FaceId id = NO_FACE;
  if (!emoji && has_locked(r, own, c)) {
    id = own;
  } else if (!emoji && has_locked(r, r.primary[0], c)) {
    id = r.primary[0];
  } else {
    id = in_use_locked(r, c, emoji);
  }
  if (id == NO_FACE) {
    if (auto it = r.resolved.find(key); it != r.resolved.end()) {
      id = it->second;
    } else if (wait) {
      id = system_face(r, guard, key);
      r.resolved[key] = id;
    } else {
      if (r.pending.emplace(key, true).second) r.asked.push_back(key);
      if (!r.resolving) {
        r.resolving = true;
        // Lives as long as the program; at its exit the thread ends after the character it asks about.
        static ProgramThread resolver("quarvex-faces", [&r] { resolve_asked(r); }, [&r] {
          const std::lock_guard end_guard(r.lock);
          r.ending = true;
          r.more.notify_all();
        });
      }
      r.more.notify_one();
      return PENDING_FACE;
    }
  }
  cache.emplace(key, id);
  return id;
}

void set_face_lookup_wake(std::function<void()> wake) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  r.wake = std::move(wake);
}

std::uint64_t face_lookup_generation() { return registry().generation.load(std::memory_order_acquire); }

bool face_has_character(FaceId face, char32_t c) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  return has_locked(r, face, c);
}

float face_em_pixels(FaceId id, FontFamily family, float size) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  open_primaries_locked(r);
  const Face* face = face_locked(r, id);
  if (face == nullptr) return size;
  const Face* own = face_locked(r, r.primary[static_cast<int>(family)]);
  if (own == nullptr) own = face_locked(r, r.primary[0]);
  if (own == nullptr) return size;
  const float own_em = toolkit_scale(*own, size) * own->units_per_em;
  if (face == own || face->colour) return own_em;  // an emoji is as high as the family's em
  // Faces with tall ascents (Thai, Devanagari) would look small beside the family's letters when
  // matched by their line span: match the x-height, never drawing smaller than the family's em.
  float em = own_em;
  if (face->x_height > 0 && own->x_height > 0) {
    const float matched = own->x_height / own->units_per_em * own_em / (face->x_height / face->units_per_em);
    em = std::clamp(matched, own_em, own_em * 1.3f);
  }
  return std::round(em * 4.0f) / 4.0f;
}

float family_ascent(FontFamily family, float size) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  open_primaries_locked(r);
  const Face* own = face_locked(r, r.primary[static_cast<int>(family)]);
  if (own == nullptr) own = face_locked(r, r.primary[0]);
  if (own == nullptr) return std::round(size * 0.8f);
  // As the toolkit rounds it.
  return std::floor(own->ascender * toolkit_scale(*own, size) + 1.0f);
}

void* face_shaper(FaceId id) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  const Face* face = face_locked(r, id);
  return face != nullptr ? face->hb_font : nullptr;
}

float face_units_per_em(FaceId id) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  const Face* face = face_locked(r, id);
  return face != nullptr ? face->units_per_em : 1000.0f;
}

namespace {

GlyphBitmap draw_outline(const Face& face, std::uint32_t glyph, float em) {
  GlyphBitmap out;
  const float scale = em / face.units_per_em;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&face.outlines, static_cast<int>(glyph), scale, scale, &x0, &y0, &x1, &y1);
  if (x1 <= x0 || y1 <= y0) return out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.left = static_cast<float>(x0);
  out.top = static_cast<float>(y0);
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  stbtt_MakeGlyphBitmap(&face.outlines, out.pixels.data(), out.width, out.height, out.width, scale, scale,
                        static_cast<int>(glyph));
  return out;
}

// A colour glyph: its PNG strike scaled to the em's size.
GlyphBitmap draw_colour(const Face& face, std::uint32_t glyph, float em) {
  GlyphBitmap out;
  hb_font_t* font = hb_font_create(face.hb_face);
  const auto ppem = static_cast<unsigned>(std::lround(em));
  hb_font_set_ppem(font, ppem, ppem);
  hb_glyph_extents_t extents{};
  const bool known = hb_font_get_glyph_extents(font, glyph, &extents) != 0;
  hb_blob_t* png = hb_ot_color_glyph_reference_png(font, glyph);
  hb_font_destroy(font);
  unsigned length = 0;
  const char* data = hb_blob_get_data(png, &length);
  int w = 0, h = 0, channels = 0;
  unsigned char* rgba = length > 0 && known
                            ? stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data), static_cast<int>(length),
                                                    &w, &h, &channels, 4)
                            : nullptr;
  hb_blob_destroy(png);
  if (rgba == nullptr) return out;
  const float scale = em / face.units_per_em;
  out.width = std::max(1, static_cast<int>(std::lround(static_cast<float>(extents.width) * scale)));
  out.height = std::max(1, static_cast<int>(std::lround(static_cast<float>(-extents.height) * scale)));
  out.left = std::round(static_cast<float>(extents.x_bearing) * scale);
  out.top = -std::round(static_cast<float>(extents.y_bearing) * scale);
  out.colour = true;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
  stbir_resize_uint8(rgba, w, h, 0, out.pixels.data(), out.width, out.height, 0, 4);
  stbi_image_free(rgba);
  return out;
}

}  // namespace

GlyphBitmap draw_glyph(const GlyphKey& key) {
  Face face;
  {
    Registry& r = registry();
    const std::lock_guard guard(r.lock);
    const Face* found = face_locked(r, key.face);
    if (found == nullptr) return {};
    face = *found;  // the handles stay valid: faces are never closed
  }
  const float em = static_cast<float>(key.em_quarters) / 4.0f;
  if (face.colour) return draw_colour(face, key.glyph, em);
  return face.has_outlines ? draw_outline(face, key.glyph, em) : GlyphBitmap{};
}

}  // namespace quarvex
