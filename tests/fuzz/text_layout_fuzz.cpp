// libFuzzer driver for the text layout: any bytes as a text (as they are, or read as characters
// drawn from the scripts and sequences that shape in more than one face), laid out in both
// families, in its own order and as one run each way, on the grid and off it. Every character
// lies in exactly one face run and every byte in exactly one cluster, each of them non-empty;
// clusters stand left to right; each glyph starts a cluster; the pointer lands on a cluster's
// edge; a long line's pieces tile the text and cut only between grapheme clusters outside a
// conjunct. A broken rule aborts with the text in hexadecimal.
//   cmake --build build --target text_layout_fuzzer && build/text_layout_fuzzer -max_total_time=300
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "engine/unicode_text.h"
#include "gui/frame/text_layout.h"

namespace {

using namespace quarvex;

std::string_view fuzzed_text;

[[noreturn]] void fail(const char* rule, const std::string& detail) {
  std::fprintf(stderr, "broken: %s (%s)\ntext:", rule, detail.c_str());
  for (unsigned char c : fuzzed_text) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// Characters from ranges where runs, faces and clusters meet: two input bytes each, the first
// choosing the range, the second the character in it.
struct Range {
  char32_t first;
  char32_t count;
};
constexpr Range RANGES[] = {
    {0x20, 0x5F},     {0x00, 0x20},     {0x300, 0x70},   {0x590, 0x80},   {0x600, 0x100},  {0x900, 0x80},
    {0x980, 0x80},    {0xE00, 0x80},    {0x1100, 0x100}, {0xAC00, 0x100}, {0x4E00, 0x40},  {0x200B, 0x05},
    {0x200E, 0x02},   {0x202A, 0x05},   {0x2066, 0x04},  {0xFE00, 0x10},  {0x20D0, 0x20},  {0x2400, 0x22},
    {0x1F1E6, 0x1A},  {0x1F300, 0x100}, {0x1F3FB, 0x05}, {0xE0020, 0x60}, {0xE000, 0x10},  {0x20000, 0x10},
    {0x0E0F0, 0x10},  {0x1F900, 0x100}, {0xA8E0, 0x20},  {0x0F00, 0x80},  {0x1780, 0x80},  {0x0D80, 0x80},
    {0x0A80, 0x80},   {0x0700, 0x50},   {0x2600, 0x100}, {0x0030, 0x0A},  {0x00A0, 0x60},  {0x0B80, 0x80},
};

std::string text_of(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  if ((data[0] & 1) == 0) return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    const Range& r = RANGES[data[i] % (sizeof RANGES / sizeof RANGES[0])];
    append_utf8(text, r.first + data[i + 1] % r.count);
  }
  return text;
}

// Where each character starts, as the layout reads the bytes; one more entry: the end.
std::vector<std::uint32_t> character_starts(std::string_view text) {
  std::vector<std::uint32_t> starts;
  for (std::size_t pos = 0; pos < text.size();) {
    starts.push_back(static_cast<std::uint32_t>(pos));
    next_utf8_char(text, pos);
  }
  starts.push_back(static_cast<std::uint32_t>(text.size()));
  return starts;
}

bool is_start(const std::vector<std::uint32_t>& starts, std::uint32_t byte) {
  return std::binary_search(starts.begin(), starts.end(), byte);
}

void check_face_runs(std::string_view text, FontFamily family, std::size_t characters) {
  std::size_t at = 0;
  for (const FaceRun& run : face_runs_of(text, family)) {
    if (run.begin != at || run.end <= run.begin) {
      fail("face runs tile the characters", std::to_string(run.begin) + ".." + std::to_string(run.end) + " after " +
                                                std::to_string(at));
    }
    at = run.end;
  }
  if (at != characters) fail("face runs reach the end", std::to_string(at) + " of " + std::to_string(characters));
}

void check_layout(std::string_view text, const TextStyle& style, const std::vector<std::uint32_t>& starts) {
  const LaidOutText laid = lay_out_uncached(text, style);
  const std::string how = std::string(style.family == FontFamily::Mono ? "mono" : "regular") + " direction " +
                          std::to_string(style.direction) + (style.cell > 0 ? " grid" : "");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bytes;
  float right = 0;
  for (const LaidOutCluster& c : laid.clusters) {
    const std::string at = how + ", cluster " + std::to_string(c.begin) + ".." + std::to_string(c.end);
    if (c.begin >= c.end) fail("a cluster begins before it ends", at);
    if (!is_start(starts, c.begin) || !is_start(starts, c.end)) fail("a cluster holds whole characters", at);
    if (!(c.left <= c.right) || c.left < right - 0.01f) fail("clusters stand left to right", at);
    right = c.right;
    bytes.emplace_back(c.begin, c.end);
  }
  std::sort(bytes.begin(), bytes.end());
  std::uint32_t at = 0;
  for (const auto& [begin, end] : bytes) {
    if (begin != at) fail("clusters tile the text", how + ": " + std::to_string(begin) + " after " + std::to_string(at));
    at = end;
  }
  if (at != text.size()) fail("clusters reach the end", how + ": " + std::to_string(at));
  if (std::fabs(laid.width - right) > 0.01f) fail("the width is the clusters' extent", how);
  for (const LaidOutGlyph& g : laid.glyphs) {
    const bool starts_cluster = std::binary_search(bytes.begin(), bytes.end(), std::pair{g.byte, 0u},
                                                   [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!starts_cluster) fail("a glyph names its cluster's first byte", how + ": " + std::to_string(g.byte));
  }
  const auto edge = [&](std::size_t byte) {
    return byte == 0 || byte == text.size() ||
           std::any_of(bytes.begin(), bytes.end(), [byte](const auto& b) { return b.first == byte || b.second == byte; });
  };
  for (float x = -3; x < laid.width + 6; x += std::max(1.0f, laid.width / 64)) {
    const std::size_t byte = byte_at_x(laid, x, text.size());
    if (byte > text.size() || !edge(byte)) fail("the pointer lands on a cluster's edge", how + ": x " + std::to_string(x));
  }
}

// Cuts a line's pieces may make: between grapheme clusters, and not after a virama (with or
// without a joiner after it), where a conjunct goes on.
void check_pieces(std::string_view text, const std::vector<std::uint32_t>& starts) {
  constexpr std::size_t PIECE_BYTES = 24;
  const std::vector<LinePieceBytes> pieces = long_line_pieces_of(text, PIECE_BYTES);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bytes;
  for (const LinePieceBytes& p : pieces) {
    if (p.begin >= p.end) fail("a piece holds bytes", std::to_string(p.begin) + ".." + std::to_string(p.end));
    bytes.emplace_back(p.begin, p.end);
  }
  std::sort(bytes.begin(), bytes.end());
  std::uint32_t at = 0;
  for (const auto& [begin, end] : bytes) {
    if (begin != at) fail("pieces tile the line", std::to_string(begin) + " after " + std::to_string(at));
    at = end;
  }
  if (at != text.size()) fail("pieces reach the end", std::to_string(at));
  // The direction runs: the pieces of a size nothing reaches.
  std::vector<std::uint32_t> run_starts;
  for (const LinePieceBytes& p : long_line_pieces_of(text, std::size_t{1} << 40)) run_starts.push_back(p.begin);
  std::sort(run_starts.begin(), run_starts.end());
  // The grapheme boundaries, by ICU over the characters as the layout reads them.
  std::u16string utf16;
  std::vector<std::uint32_t> byte_of_unit;
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    std::size_t pos = starts[i];
    const char32_t c = next_utf8_char(text, pos);
    chars.push_back(c);
    UChar units[2];
    int32_t length = 0;
    UBool error = false;
    U16_APPEND(units, length, 2, static_cast<UChar32>(c), error);
    for (int32_t u = 0; u < length; ++u) {
      utf16.push_back(units[u]);
      byte_of_unit.push_back(starts[i]);
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* graphemes = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(utf16.data()),
                                        static_cast<int32_t>(utf16.size()), &status);
  if (U_FAILURE(status)) return;
  for (const auto& [begin, end] : bytes) {
    if (begin == 0) continue;
    const auto unit = static_cast<std::size_t>(std::lower_bound(byte_of_unit.begin(), byte_of_unit.end(), begin) -
                                               byte_of_unit.begin());
    const auto ch = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), begin) - starts.begin());
    // Only a cut inside a direction run is the pieces' own choice: the runs end where they end.
    if (std::binary_search(run_starts.begin(), run_starts.end(), begin)) continue;
    if (!ubrk_isBoundary(graphemes, static_cast<int32_t>(unit))) {
      fail("a piece ends between grapheme clusters", "at byte " + std::to_string(begin));
    }
    std::size_t k = ch - 1;
    while (k > 0 && (chars[k] == 0x200D || chars[k] == 0x200C)) --k;
    if (u_getCombiningClass(static_cast<UChar32>(chars[k])) == 9) fail("a piece ends inside a conjunct", std::to_string(begin));
  }
  ubrk_close(graphemes);
}

}  // namespace

// The system's font configuration keeps the coverage it was asked for until the program ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = text_of(data, size);
  fuzzed_text = text;
  const std::vector<std::uint32_t> starts = character_starts(text);
  for (const FontFamily family : {FontFamily::Regular, FontFamily::Mono}) {
    check_face_runs(text, family, starts.size() - 1);
    for (const int direction : {0, 1, -1}) {
      for (const float cell : {0.0f, 8.0f}) {
        TextStyle style;
        style.family = family;
        style.size = 13;
        style.cell = cell;
        style.cells_of = [](char32_t c) { return c == U'\t' ? 4 : char_cell_width(c); };
        style.direction = direction;
        check_layout(text, style, starts);
      }
    }
  }
  check_pieces(text, starts);
  return 0;
}
