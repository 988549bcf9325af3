/*
 * Finds the installed font face that draws a character by asking fontconfig, and tells whether a
 * known face covers a character. A lookup sorts the system's fonts for a family and the character,
 * then keeps the first scalable TrueType or CFF face of the wanted colour kind whose charset has
 * it. A coverage check copies a face's charset once from fontconfig's list into a cache that lives
 * for the whole process, keyed by file and index. Every fontconfig call runs under one
 * process-wide lock; on a cache miss that lock is taken inside the cache lock, and never the other
 * way round.
 */
#include "platform/font_lookup.h"

#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <fontconfig/fontconfig.h>

namespace quarvex {

namespace {

bool is_colour(FcPattern* font) {
  FcBool colour = FcFalse;
  // A face whose pattern has no FC_COLOR value counts as not colour.
  return FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour;
}

// The baker reads TrueType and CFF outlines, or (`colour`) the PNG strikes of a colour font.
bool bakeable(FcPattern* font, bool colour = false) {
  FcBool scalable = FcFalse;
  if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
  // The kinds must match exactly: a colour face is rejected for a plain lookup, and a plain face
  // for a colour one.
  if (is_colour(font) != colour) return false;
  FcChar8* format = nullptr;
  if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  const std::string_view f(reinterpret_cast<const char*>(format));
  return f == "TrueType" || f == "CFF";
}

bool has_character(FcPattern* font, char32_t c) {
  FcCharSet* set = nullptr;
  return FcPatternGetCharSet(font, FC_CHARSET, 0, &set) == FcResultMatch && FcCharSetHasChar(set, c);
}

std::optional<FontFace> face_of(FcPattern* font) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  int index = 0;
  // A pattern with no FC_INDEX keeps index 0, the file's first face.
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  return FontFace{reinterpret_cast<const char*>(file), index};
}

// The coverage of each face asked about, copied once from the system's list.
struct CoverageCache {
  std::mutex lock;
  std::map<std::pair<std::string, int>, FcCharSet*> sets;  // null: the system lists no such face
};

// Never destroyed: a lookup on another thread may still be at work when the program ends.
CoverageCache& coverage_cache() {
  static auto* cache = new CoverageCache;
  return *cache;
}

// Declared here so the coverage code can name the lock that is defined further down.
std::mutex& fontconfig_lock();

FcCharSet* listed_coverage(const FontFace& face) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(face.file.c_str()));
  FcPatternAddInteger(pattern, FC_INDEX, face.index);
  FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  FcCharSet* found = nullptr;
  if (fonts != nullptr) {
    for (int i = 0; i < fonts->nfont && found == nullptr; ++i) {
      FcCharSet* set = nullptr;
      // The charset is copied so it outlives FcFontSetDestroy; the first match with a charset
      // wins, and the cache owns the copy.
      if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &set) == FcResultMatch) found = FcCharSetCopy(set);
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

namespace {

// The system's font configuration is asked from one thread at a time.
std::mutex& fontconfig_lock() {
  static auto* lock = new std::mutex;  // never destroyed, as the coverage cache
  return *lock;
}

std::optional<FontFace> sorted_face_for(char32_t c, const std::string& family, bool colour) {
  const std::lock_guard guard(fontconfig_lock());
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcCharSetDestroy(wanted);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // The configuration and default substitutions are applied before sorting, as FcFontSort expects.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Trim is off, so fonts that add no coverage stay in the list, best match first.
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  std::optional<FontFace> chosen;
  if (fonts != nullptr) {
    for (int i = 0; i < fonts->nfont && !chosen; ++i) {
      FcPattern* font = fonts->fonts[i];
      // The sort ranks fonts without dropping those that lack `c`, so the charset is checked again
      // here.
      if (bakeable(font, colour) && has_character(font, c)) chosen = face_of(font);
    }
    FcFontSetDestroy(fonts);
  }
  FcPatternDestroy(pattern);
  return chosen;
}

}  // namespace

std::optional<FontFace> font_face_for_character(char32_t c, const std::string& family) {
  return sorted_face_for(c, family, false);
}

std::optional<FontFace> colour_font_face_for_character(char32_t c) { return sorted_face_for(c, "emoji", true); }

bool font_face_has_character(const FontFace& face, char32_t c) {
  CoverageCache& cache = coverage_cache();
  const std::lock_guard guard(cache.lock);
  auto key = std::make_pair(face.file, face.index);
  auto it = cache.sets.find(key);
  if (it == cache.sets.end()) {
    const std::lock_guard fc_guard(fontconfig_lock());
    // A null result is stored too, so a face the system does not list is asked about only once.
    it = cache.sets.emplace(std::move(key), listed_coverage(face)).first;
  }
  return it->second != nullptr && FcCharSetHasChar(it->second, c);
}

}  // namespace quarvex
