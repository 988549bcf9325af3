#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content_matcher.h"
#include "support/compile_query.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

using std::string_literals::operator""s;
using test_support::compile;
using test_support::TempFolder;

// The least part in these tests: the probe is read before the parts, and a file it holds whole
// is read as one stream (whose reads begin at none of the parts' starts here).
constexpr std::uint64_t PIECE = 5 * CONTENT_PROBE_BYTES;
constexpr std::size_t PIECES = 4;

// Bytes served from memory at any offset; a read that begins at or past `fail_at` fails, one
// before it ends there.
ContentPieceReader memory_reader(const std::string& bytes, std::uint64_t fail_at = UINT64_MAX) {
  return [&bytes, fail_at](std::uint64_t offset, char* buffer, std::size_t size) {
    if (offset >= fail_at) return ReadOutcome{0, OsError{EIO}};
    if (offset >= bytes.size()) return ReadOutcome{};
    const std::size_t count = std::min<std::uint64_t>({size, bytes.size() - offset, fail_at - offset});
    std::memcpy(buffer, bytes.data() + offset, count);
    return ReadOutcome{count, std::nullopt};
  };
}

// The answer of one stream over the same bytes, the reference every split answer must give.
Result<bool> as_one_stream(const ContentQuery& query, const ContentPieceReader& read_at) {
  std::uint64_t pos = 0;
  const std::atomic<bool> cancel{false};
  const ContentReader read = [&](char* buffer, std::size_t size) {
    ReadOutcome r = read_at(pos, buffer, size);
    pos += r.count;
    return r;
  };
  return match_content_stream(query, read, cancel);
}

Result<bool> in_pieces(const ContentQuery& query, const ContentPieceReader& read_at, std::uint64_t size) {
  const std::atomic<bool> cancel{false};
  return match_content_in_pieces(query, read_at, size, PIECES, cancel, PIECE);
}

std::string describe(const Result<bool>& r) { return !r ? "error: " + r.error() : *r ? "match" : "no match"; }

// Lines of 7 bytes, so that part edges fall inside lines and between them.
std::string filler(std::size_t size) {
  std::string out;
  while (out.size() < size) out += "ab cde\n";
  out.resize(size);
  return out;
}

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(ContentPieces, EveryQueryGivesTheAnswerOfOneStreamWhereverTheTextMeetsAPartEdge) {
  struct Case {
    const char* label;
    ContentQuery query;
    std::string planted;  // what is written across an edge
    bool split;           // read in parts (else as one stream)
  };
  const std::vector<Case> cases = {
      {"literal", compile("XyloPhantom", ContentMode::Text, true), "XyloPhantom", true},
      {"literal, either case", compile("xylophantom"), "xYLOphantom", true},
      {"literal, the Kelvin sign as k", compile("kilo"), "\xE2\x84\xAAilo", true},
      {"literal, U+0130 as i", compile("xi"), "x\xC4\xB0", true},
      {"literal, Kelvin signs only", compile("kkkk"), "\xE2\x84\xAA\xE2\x84\xAA\xE2\x84\xAA\xE2\x84\xAA", true},
      {"literal of 40 characters", compile("0123456789abcdefghijklmnopqrstuvwxyzABCD", ContentMode::Text, true),
       "0123456789abcdefghijklmnopqrstuvwxyzABCD", true},
      {"literal, only a prefix planted", compile("XyloPhantom", ContentMode::Text, true), "XyloPhant", true},
      {"literal, whole words", compile("Xylo", ContentMode::Text, true, true), "Xylo", false},
      {"literal, whole words inside a word", compile("Xylo", ContentMode::Text, true, true), "aXylob", false},
      {"literal, non-ASCII", compile("caf\xC3\xA9"), "CAF\xC3\x89", false},
      {"HEX", compile("58 79 ?? 6F 50 68", ContentMode::Hex), "XyloPh", true},
      {"HEX, one byte short", compile("58 79 ?? 6F 50 68", ContentMode::Hex), "XyloP", true},
      {"regex in a line", compile("code [0-9]{4}", ContentMode::Regex, true), "code 1234", true},
      {"regex anchored at a line start", compile("^XyloPhantom", ContentMode::Regex, true), "\nXyloPhantom", true},
      {"regex anchored, mid-line", compile("^XyloPhantom", ContentMode::Regex, true), "zzXyloPhantom", true},
      {"regex anchored at a line end", compile("Phantom\\r?$", ContentMode::Regex, true), "Phantom\r\n", true},
      {"regex, the CR before a line feed", compile("Phantom$", ContentMode::Regex, true), "Phantom\r\n", true},
      {"regex over a whole line", compile("^ab cdeXylo$", ContentMode::Regex, true), "Xylo", true},
  };
  for (const Case& c : cases) {
    for (const std::string& prefix : {""s, "\xEF\xBB\xBF"s}) {
      // The parts split what follows the byte-order mark (HEX: the whole file) evenly, PIECE each.
      const std::uint64_t text_start = c.query.hex ? 0 : prefix.size();
      for (std::size_t edge = 1; edge < PIECES; ++edge) {
        for (int shift = -static_cast<int>(c.planted.size()) - 4; shift <= 3; ++shift) {
          std::string bytes = prefix + filler(PIECES * PIECE);
          const std::size_t at = static_cast<std::size_t>(static_cast<long>(text_start + edge * PIECE) + shift);
          bytes.replace(at, c.planted.size(), c.planted);
          const ContentPieceReader read = memory_reader(bytes);
          const Result<bool> expected = as_one_stream(c.query, read);
          // Whether a read began at the last part's start (a line part one byte before it);
          // only without a match, which may stop the later parts before they read.
          std::atomic<bool> split{false};
          const std::uint64_t last_start = text_start + (PIECES - 1) * PIECE;
          const ContentPieceReader watched = [&](std::uint64_t offset, char* buffer, std::size_t size) {
            if (offset == last_start || offset + 1 == last_start) split = true;
            return read(offset, buffer, size);
          };
          EXPECT_EQ(describe(in_pieces(c.query, watched, bytes.size())), describe(expected))
              << c.label << ", planted at " << at << (prefix.empty() ? "" : ", after a mark");
          if (!expected.ok() || !*expected) {
            EXPECT_EQ(split.load(), c.split) << c.label;
          }
        }
      }
    }
  }
}

TEST(ContentPieces, TextLeftWholeAndFoldedTextGiveTheStreamsAnswer) {
  // UTF-16 and Windows-1252 text, and a line as long as several parts.
  const std::size_t size = PIECES * PIECE + 100;
  const ContentQuery literal = compile("xylophantom");
  const ContentQuery regex = compile("Xylo.*tom", ContentMode::Regex, true);
  std::vector<std::string> texts;
  std::string wide = "\xFF\xFE"s + utf16le(filler(size / 2));
  wide.replace(2 + 2 * PIECE - 6, 22, utf16le("XyloPhantom"));
  texts.push_back(wide);
  std::string windows = filler(size);
  windows[10] = '\x80';  // the euro sign: Windows-1252, not UTF-8
  windows.replace(3 * PIECE - 4, 11, "XyloPhantom");
  texts.push_back(windows);
  std::string long_line(size, 'a');
  long_line.replace(PIECE - 5, 4, "Xylo");
  long_line.replace(3 * PIECE + 2, 3, "tom");
  texts.push_back(long_line);
  for (const std::string& bytes : texts) {
    const ContentPieceReader read = memory_reader(bytes);
    for (const ContentQuery* query : {&literal, &regex}) {
      EXPECT_EQ(describe(in_pieces(*query, read, bytes.size())), describe(as_one_stream(*query, read)))
          << query->pattern << " over " << bytes.substr(0, 8);
    }
  }
}

TEST(ContentPieces, AReadErrorCountsWhereItStandsInTheFile) {
  // A match before the failing read is the answer; a failure before the match is. (Parts of
  // the probe's size: the probe is read before them.)
  const std::uint64_t piece = CONTENT_PROBE_BYTES;
  const std::size_t size = PIECES * piece + 100;
  const std::vector<ContentQuery> queries = {compile("XyloPhantom", ContentMode::Text, true),
                                             compile("Xylo[P]hantom", ContentMode::Regex, true),
                                             compile("58 79 6C 6F", ContentMode::Hex)};
  for (const ContentQuery& query : queries) {
    for (const std::size_t planted : {std::size_t{20}, piece + 20, 3 * piece + 20}) {
      std::string bytes = filler(size);
      bytes.replace(planted, 11, "XyloPhantom");
      const ContentPieceReader read = memory_reader(bytes, 2 * piece + 9);
      const std::atomic<bool> cancel{false};
      const Result<bool> answer = match_content_in_pieces(query, read, size, PIECES, cancel, piece);
      EXPECT_EQ(describe(answer), describe(as_one_stream(query, read))) << query.pattern << " at " << planted;
      EXPECT_EQ(answer.ok(), planted < 2 * piece) << query.pattern << " at " << planted;
    }
  }
}

// A real file changed while its parts are read: cut short once a part reads past the middle,
// or grown once the last part reads. The answer is a clean one, never a crash or a read past
// what the file holds.
TEST(ContentPieces, AFileThatShrinksOrGrowsWhileReadGivesACleanAnswer) {
  TempFolder temp;
  ASSERT_TRUE(temp.ok());
  // Larger than the probe, which is read before the parts.
  const std::size_t size = 16 * CONTENT_PROBE_BYTES;
  const std::uint64_t piece = size / 16;
  struct Case {
    const char* label;
    std::size_t planted;  // where the literal stands; past the end: in what is appended
    bool shrink;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"cut short, match before the cut", size / 8, true, true},
      {"cut short, match after the cut", size / 8 * 7, true, false},
      {"cut short, no match", SIZE_MAX, true, false},
      {"grown, match in what was added", size + 40, false, true},
  };
  const ContentQuery query = compile("XyloPhantom", ContentMode::Text, true);
  for (const Case& c : cases) {
    std::string bytes = filler(size);
    if (c.planted < size) bytes.replace(c.planted, 11, "XyloPhantom");
    const std::string path = temp.file("changing.txt", bytes);
    OpenedFile opened = open_regular_file(path);
    ASSERT_EQ(opened.status, OpenStatus::Opened);
    ASSERT_EQ(opened.size, size);
    const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::atomic<bool> changed{false};
    const ContentPieceReader read = [&](std::uint64_t offset, char* buffer, std::size_t count) {
      if (offset > size / 2 && !changed.exchange(true)) {
        if (c.shrink) {
          EXPECT_EQ(::ftruncate(writer, static_cast<off_t>(size / 3)), 0);
        } else {
          const std::string added = filler(100).replace(40, 11, "XyloPhantom");
          EXPECT_EQ(::write(writer, added.data(), added.size()), static_cast<ssize_t>(added.size()));
        }
      }
      return read_retrying_at(opened.file, offset, buffer, count);
    };
    const std::atomic<bool> cancel{false};
    const Result<bool> answer = match_content_in_pieces(query, read, size, PIECES, cancel, piece);
    ::close(writer);
    // (A match in the first part stops the others before they read.)
    if (!c.matches || !c.shrink) {
      EXPECT_TRUE(changed.load()) << c.label;
    }
    EXPECT_EQ(describe(answer), c.matches ? "match" : "no match") << c.label;
  }
}

}  // namespace
}  // namespace quarvex
