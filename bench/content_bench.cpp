// Throughput of the content matchers over generated text held in memory (no file system), so the
// figures show decoding and matching alone: bytes per second for literal, RegEx and HEX tests,
// and the time a pathological expression takes on one long line to end in its match-limit error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>

#include "engine/content_matcher.h"
#include "engine/unicode_text.h"

namespace quarvex {
namespace {

constexpr std::size_t CORPUS_BYTES = 32 * 1024 * 1024;

// Lines of words, mostly ASCII with some accented words; the needle is never present, so every
// matcher reads the whole buffer.
const std::string& text_corpus() {
  static const std::string corpus = [] {
    const char* words[] = {"the", "value", "buffer", "index", "return", "static", "search", "folder",
                           "pattern", "caf\u00E9", "na\u00EFve", "stream", "decode", "window", "Thread"};
    std::mt19937 rng(20240601);
    std::string s;
    s.reserve(CORPUS_BYTES + 256);
    while (s.size() < CORPUS_BYTES) {
      const int n = 3 + static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) {
        s += words[rng() % std::size(words)];
        s += i + 1 < n ? ' ' : '\n';
      }
    }
    return s;
  }();
  return corpus;
}

std::string to_utf16le(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (char32_t c : utf8_to_u32(utf8)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

const std::string& utf16_corpus() {
  static const std::string corpus = to_utf16le(text_corpus());
  return corpus;
}

const std::string& binary_corpus() {
  static const std::string corpus = [] {
    std::mt19937 rng(7);
    std::string s(CORPUS_BYTES, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }();
  return corpus;
}

ContentQuery query(const char* pattern, ContentMode mode, bool whole_words = false) {
  ContentOptions o;
  o.pattern = pattern;
  o.enabled = true;
  o.mode = mode;
  o.whole_words = whole_words;
  return std::move(**compile_content_query(o));
}

// One content test over bytes held in memory, read in the search's own read sizes.
Result<bool> match_in_memory(const ContentQuery& q, const std::string& bytes) {
  static const std::atomic<bool> cancel{false};
  std::size_t pos = 0;
  const ContentReader read = [&](char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, bytes.size() - pos);
    std::copy_n(bytes.data() + pos, n, buffer);
    pos += n;
    return ReadOutcome{n, std::nullopt};
  };
  return match_content_stream(q, read, cancel);
}

void run(benchmark::State& state, const ContentQuery& q, const std::string& bytes) {
  for (auto _ : state) {
    auto r = match_in_memory(q, bytes);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_LiteralUtf8(benchmark::State& s) { run(s, query("XyloPhantom", ContentMode::Text), text_corpus()); }
void BM_LiteralWholeWords(benchmark::State& s) { run(s, query("XyloPhantom", ContentMode::Text, true), text_corpus()); }
void BM_LiteralFrequentFirst(benchmark::State& s) { run(s, query("thx", ContentMode::Text), text_corpus()); }
void BM_LiteralUtf16(benchmark::State& s) { run(s, query("XyloPhantom", ContentMode::Text), utf16_corpus()); }
void BM_LiteralBinary(benchmark::State& s) { run(s, query("XyloPhantom", ContentMode::Text), binary_corpus()); }
void BM_RegexLines(benchmark::State& s) { run(s, query("FatalException: code \\d{4}", ContentMode::Regex), text_corpus()); }
void BM_RegexUtf16(benchmark::State& s) { run(s, query("FatalException: code \\d{4}", ContentMode::Regex), utf16_corpus()); }
// No literal that every match holds: a search over whole blocks of lines.
void BM_RegexAlternatives(benchmark::State& s) { run(s, query("XyloPhantom|QuuxWidget", ContentMode::Regex, false), text_corpus()); }
void BM_RegexDenseStarts(benchmark::State& s) { run(s, query("\\b(\\w+)\\s\\1\\d", ContentMode::Regex), text_corpus()); }

// One line of a million characters on which every start position of the expression is costly:
// the time is how long the test takes to give up with the match-limit error.
void BM_RegexLongLineToTheError(benchmark::State& state, const char* pattern, char fill) {
  const ContentQuery q = query(pattern, ContentMode::Regex);
  const std::string line(1'000'000, fill);
  for (auto _ : state) {
    if (match_in_memory(q, line).ok()) state.SkipWithError("expected the match-limit error");
  }
}
// (Without a literal that every match must hold: one the line lacks would answer it at once.)
BENCHMARK_CAPTURE(BM_RegexLongLineToTheError, a_or_b_star_c, "(a|b)*[cd]", 'a')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegexLongLineToTheError, x_or_y_plus_z, "(x|y)+[zw]", 'x')->Unit(benchmark::kMillisecond);

void BM_HexPlain(benchmark::State& s) { run(s, query("50 4B 03 04 14 00", ContentMode::Hex), binary_corpus()); }
void BM_HexWildcards(benchmark::State& s) { run(s, query("50 ?? ?? 04 ?? ?? ?? ?? 08 09 0A", ContentMode::Hex), binary_corpus()); }

BENCHMARK(BM_LiteralUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralWholeWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralFrequentFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexAlternatives)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexDenseStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexWildcards)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvex

BENCHMARK_MAIN();
