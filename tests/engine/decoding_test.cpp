/*
 * Tests the streaming text decoder. detect_encoding picks an encoding and a mark length from a
 * probe. looks_binary judges bytes by NULs and by their share of control characters.
 * decode_into_sink turns byte chunks into code points through a DecoderState, which carries an
 * unfinished sequence in pending and pending_size from one call to the next. A final call with the
 * end flag set flushes that sequence as U+FFFD. Sinks take one character at a time and may also
 * take ASCII runs or let the decoder skip ahead; a sink returning true stops the call.
 */
#include "engine/decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quarvex {
namespace {

using std::string_literals::operator""s;

// Collects through the virtual interface, one character at a time.
struct CollectingSink final : CharSink {
  // Number of collected characters at which accept_char asks to stop. SIZE_MAX means it never
  // asks.
  std::u32string chars;
  std::size_t stop_after = SIZE_MAX;
  // The character that reaches stop_after is still stored before true is returned.
  bool accept_char(char32_t c) override {
    chars.push_back(c);
    return chars.size() >= stop_after;
  }
};

// Also takes ASCII runs, so the decoder's run path is exercised.
struct RunSink {
  std::u32string chars;
  // Never asks to stop, so every character of the input is collected.
  bool accept_char(char32_t c) {
    chars.push_back(c);
    return false;
  }
  // Bytes are widened through unsigned char so each ASCII byte becomes its own code point.
  bool accept_ascii_run(std::string_view run) {
    for (char ch : run) chars.push_back(static_cast<unsigned char>(ch));
    return false;
  }
};

// Feeds every chunk with the end flag clear, then one empty call with the flag set, so a sequence
// still held is flushed before the result is read.
template <typename Sink>
std::u32string decode_chunks(const std::vector<std::string>& chunks, TextEncoding encoding) {
  DecoderState state(encoding);
  Sink sink;
  for (const auto& chunk : chunks) decode_into_sink(state, chunk, false, sink);
  decode_into_sink(state, {}, true, sink);
  return sink.chars;
}

// One chunk through the virtual sink. This is the reference that the split and skipping tests
// compare against.
std::u32string decode_whole(const std::string& bytes, TextEncoding encoding) {
  return decode_chunks<CollectingSink>({bytes}, encoding);
}

// Byte order marks, zero-byte statistics, and the fallback to Windows1252 for probes that are not
// valid UTF-8. A mark length is reported only when Auto is requested or the mark agrees with the
// request. A chosen encoding is never replaced.
TEST(DetectEncoding, MarksStatisticsAndFallback) {
  const std::string zeros(8192, '\0');
  // 40 pairs 41 00, of which those at `at` are 00 00: LE needs fewer than 4 such pairs.
  auto le_with_zero_pairs = [](std::initializer_list<int> at) {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "A\0"s;
    // Zeroing the 'A' of pair i turns it into 00 00, adding one pair whose first byte is zero.
    for (int i : at) s[2 * i] = '\0';
    return s;
  };
  struct Case {
    const char* why;
    std::string probe;
    TextEncoding requested;
    DetectedEncoding expected;
  };
  // Worked bounds: 3 zeroed pairs in 40 still read as UTF-16 LE, while 4 fall back to UTF-8. A
  // UTF-8 sequence cut at the probe's end keeps UTF-8, but a stray C0 or a lone E9 gives
  // Windows1252.
  const Case cases[] = {
      {"empty probe", "", TextEncoding::Auto, {TextEncoding::Utf8, 0}},
      {"UTF-8 mark", "\xEF\xBB\xBFhi", TextEncoding::Auto, {TextEncoding::Utf8, 3}},
      {"UTF-8 mark, UTF-8 asked", "\xEF\xBB\xBF", TextEncoding::Utf8, {TextEncoding::Utf8, 3}},
      {"only FF FE", "\xFF\xFE", TextEncoding::Auto, {TextEncoding::Utf16Le, 2}},
      {"FE FF", "\xFE\xFF\x00\x41"s, TextEncoding::Auto, {TextEncoding::Utf16Be, 2}},
      {"EF BB then not BF falls through", "\xEF\xBB\x41", TextEncoding::Auto, {TextEncoding::Windows1252, 0}},
      {"chosen LE keeps a UTF-8 mark as text", "\xEF\xBB\xBF", TextEncoding::Utf16Le, {TextEncoding::Utf16Le, 0}},
      {"chosen UTF-8 keeps FF FE as text", "\xFF\xFE", TextEncoding::Utf8, {TextEncoding::Utf8, 0}},
      {"chosen BE keeps an LE mark", "\xFF\xFE", TextEncoding::Utf16Be, {TextEncoding::Utf16Be, 0}},
      {"chosen 1252 is never replaced", "abc", TextEncoding::Windows1252, {TextEncoding::Windows1252, 0}},
      {"3 bytes skip the zero statistics", "A\0B"s, TextEncoding::Auto, {TextEncoding::Utf8, 0}},
      {"41 00 42 00", "A\0B\0"s, TextEncoding::Auto, {TextEncoding::Utf16Le, 0}},
      {"00 41 00 42", "\0A\0B"s, TextEncoding::Auto, {TextEncoding::Utf16Be, 0}},
      {"odd last byte is not counted", "A\0B\0\0"s, TextEncoding::Auto, {TextEncoding::Utf16Le, 0}},
      {"3 of 40 first bytes zero", le_with_zero_pairs({1, 6, 38}), TextEncoding::Auto, {TextEncoding::Utf16Le, 0}},
      {"4 of 40 first bytes zero", le_with_zero_pairs({1, 6, 13, 38}), TextEncoding::Auto, {TextEncoding::Utf8, 0}},
      {"all zeros is UTF-8", zeros, TextEncoding::Auto, {TextEncoding::Utf8, 0}},
      {"cut 3-byte sequence at the end", "ab\xE2\x82", TextEncoding::Auto, {TextEncoding::Utf8, 0}},
      {"stray C0", "ab\xC0zz", TextEncoding::Auto, {TextEncoding::Windows1252, 0}},
      {"Latin-1 e acute mid-text", "caf\xE9 au lait", TextEncoding::Auto, {TextEncoding::Windows1252, 0}},
      {"valid UTF-8", "caf\xC3\xA9", TextEncoding::Auto, {TextEncoding::Utf8, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_encoding(c.probe, c.requested), c.expected) << c.why;
}

// A NUL makes the bytes binary, as do more than 10% control characters among decoded characters:
// 10 in 100 passes and 11 fails. TAB, LF, FF and CR are not controls. VT, DEL and C1 controls are.
// U+FFFD and the 1252 euro at 0x80 are not.
TEST(LooksBinary, ControlRatioNulAndIncompleteTail) {
  // count UTF-16 LE units of 'a', none of them a control.
  auto utf16le_units = [](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += "a\0"s;
    return s;
  };
  // 100 bytes, the last `controls` of them set to the control byte.
  auto text_with_controls = [](int controls, char control = '\x01') {
    std::string s(100 - controls, 'a');
    s.append(controls, control);
    return s;
  };
  struct Case {
    const char* why;
    std::string bytes;
    TextEncoding encoding;
    bool binary;
  };
  const Case cases[] = {
      {"no bytes", "", TextEncoding::Utf8, false},
      {"all zeros", std::string(8192, '\0'), TextEncoding::Utf8, true},
      {"one NUL", "hello\0world"s, TextEncoding::Utf8, true},
      {"10 of 100 controls", text_with_controls(10), TextEncoding::Utf8, false},
      {"11 of 100 controls", text_with_controls(11), TextEncoding::Utf8, true},
      {"VT counts", text_with_controls(11, '\x0B'), TextEncoding::Utf8, true},
      {"FF does not", text_with_controls(50, '\x0C'), TextEncoding::Utf8, false},
      {"TAB CR LF do not", text_with_controls(50, '\t') + "\r\n\r\n", TextEncoding::Utf8, false},
      {"DEL counts", text_with_controls(11, '\x7F'), TextEncoding::Utf8, true},
      {"1252 byte 81 counts", text_with_controls(11, '\x81'), TextEncoding::Windows1252, true},
      {"1252 byte 80 is the euro", text_with_controls(50, '\x80'), TextEncoding::Windows1252, false},
      {"U+FFFD is no control", std::string(50, 'a') + std::string(50, '\xFF'), TextEncoding::Utf8, false},
      {"UTF-8 C1 controls count", std::string(20, 'a') + "\xC2\x85\xC2\x85\xC2\x85", TextEncoding::Utf8, true},
      {"UTF-16 LE text", "h\0i\0"s, TextEncoding::Utf16Le, false},
      {"UTF-16 NUL unit", "h\0\0\0"s, TextEncoding::Utf16Le, true},
      // 1 control in 9 characters is binary; were the cut tail a tenth character, it would not be.
      {"cut UTF-8 tail ignored", std::string(8, 'a') + "\x01\xE2\x82", TextEncoding::Utf8, true},
      {"held surrogate ignored", utf16le_units(8) + "\x01\0\x00\xD8"s, TextEncoding::Utf16Le, true},
      {"odd UTF-16 byte ignored", utf16le_units(8) + "\x01\0\x41"s, TextEncoding::Utf16Le, true},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_binary(c.bytes, c.encoding), c.binary) << c.why;
}

TEST(LooksBinary, EveryAsciiByteCountsAsItsOwnKindAtAnyPlace) {
  // The ASCII runs are counted several bytes at a time: each byte value, at every position of
  // such a word, must count exactly as it does alone. Beside eight letters one control is binary
  // (1 in 9 is above 10 %), so the answer shows whether the byte counted.
  for (int b = 1; b < 0x80; ++b) {
    // The control set the decoder is held to: below 0x20 except TAB, LF, FF and CR, plus DEL.
    const bool control = (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D) || b == 0x7F;
    for (std::size_t at = 0; at < 9; ++at) {
      std::string bytes(8, 'a');
      bytes.insert(at, 1, static_cast<char>(b));
      EXPECT_EQ(looks_binary(bytes, TextEncoding::Utf8), control) << "byte " << b << " at " << at;
    }
  }
  // Long runs: 100 controls in 1000 characters is not binary, 101 is, however they are spread.
  for (const std::size_t stride : {1u, 3u, 7u, 8u, 9u}) {
    for (const std::size_t controls : {100u, 101u}) {
      std::string bytes(1000, 'z');
      // Strides up to 9 spread the controls across word boundaries. The last index used, 100 × 9 =
      // 900, still fits in the 1000 bytes.
      for (std::size_t placed = 0; placed < controls; ++placed) bytes[placed * stride] = '\x1B';
      EXPECT_EQ(looks_binary(bytes, TextEncoding::Utf8), controls == 101) << "stride " << stride;
    }
  }
}

// Invalid UTF-8 yields one U+FFFD per maximal subpart. E2 82 followed by 'A' gives a single
// replacement. Bytes that cannot begin a valid sequence, such as C0, F0 80, E0 80, ED A0 and F4
// 90, give one per byte. The per-character sink and the run sink must agree on every case.
TEST(DecodeIntoSink, ReplacementAndMappingTable) {
  struct Case {
    const char* why;
    std::string bytes;
    TextEncoding encoding;
    std::u32string expected;
  };
  const Case cases[] = {
      {"two-byte maximal subpart", "\xE2\x82\x41", TextEncoding::Utf8, U"\uFFFDA"},
      {"F0 80 80 is three subparts", "\xF0\x80\x80", TextEncoding::Utf8, U"\uFFFD\uFFFD\uFFFD"},
      {"overlong C0 AF", "\xC0\xAF", TextEncoding::Utf8, U"\uFFFD\uFFFD"},
      {"overlong E0 80 80", "\xE0\x80\x80", TextEncoding::Utf8, U"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", TextEncoding::Utf8, U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", TextEncoding::Utf8, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lone continuation", "a\x80" "b", TextEncoding::Utf8, U"a\uFFFDb"},
      {"incomplete at the end", "a\xF0\x9F\x98", TextEncoding::Utf8, U"a\uFFFD"},
      {"four-byte character", "\xF0\x9F\x98\x80", TextEncoding::Utf8, U"\U0001F600"},
      {"Auto decodes as UTF-8", "\xC3\xA9", TextEncoding::Auto, U"\u00E9"},
      {"LE pair", "\x3D\xD8\x00\xDE"s, TextEncoding::Utf16Le, U"\U0001F600"},
      {"BE pair", "\xD8\x3D\xDE\x00"s, TextEncoding::Utf16Be, U"\U0001F600"},
      {"lone low surrogate", "\x00\xDC" "A\0"s, TextEncoding::Utf16Le, U"\uFFFDA"},
      {"high then 0041", "\x00\xD8" "A\0"s, TextEncoding::Utf16Le, U"\uFFFDA"},
      {"held high and odd byte at the end", "A\0\x00\xD8\x41"s, TextEncoding::Utf16Le, U"A\uFFFD\uFFFD"},
      {"odd byte alone", "A\0B"s, TextEncoding::Utf16Le, U"A\uFFFD"},
      {"1252 high table", "\x80\x81\x82\x8D\x8F\x90\x9D\x9F", TextEncoding::Windows1252,
       U"\u20AC\u0081\u201A\u008D\u008F\u0090\u009D\u0178"},
      {"1252 Latin-1 half", "\xA0\xE9\xFF", TextEncoding::Windows1252, U"\u00A0\u00E9\u00FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_whole(c.bytes, c.encoding), c.expected) << c.why;
    EXPECT_EQ(decode_chunks<RunSink>({c.bytes}, c.encoding), c.expected) << c.why << " (run sink)";
  }
}

// A sample per encoding with every kind of sequence, valid and not.
std::vector<std::pair<TextEncoding, std::string>> split_samples() {
  // Each sample mixes valid characters, maximal subparts, surrogate halves in and out of pairs,
  // and, except for 1252, a sequence or unit cut at the end. This lets every split land inside
  // each kind.
  return {
      {TextEncoding::Utf8, "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x\xE2\x82\x41\xF0\x80\x80\xC0"
                           "\xED\xA0\x80z\xF4\x8F\xBF\xBF\xE2"},
      {TextEncoding::Utf16Le, "a\0\x3D\xD8\x00\xDE\x00\xDC\x00\xD8" "b\0\xAC\x20\x00\xD8\x00\xDC\x00\xD8\x41"s},
      {TextEncoding::Utf16Be, "\0a\xD8\x3D\xDE\x00\xDC\x00\xD8\x00\0b\x20\xAC\xD8\x00\xDC\x00\xD8\x00\x41"s},
      {TextEncoding::Windows1252, "a\x80\x81\xE9\x9F z"},
  };
}

// Splits at every position into two chunks, at every pair of positions into three, and finally
// into single bytes. Each must decode exactly like the whole, which shows pending bytes carry
// across calls.
TEST(DecodeIntoSink, EverySplitDecodesLikeTheWhole) {
  for (const auto& [encoding, bytes] : split_samples()) {
    const std::u32string whole = decode_whole(bytes, encoding);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      const std::vector<std::string> two = {bytes.substr(0, cut), bytes.substr(cut)};
      EXPECT_EQ(decode_chunks<CollectingSink>(two, encoding), whole)
          << "encoding " << int(encoding) << " cut at " << cut;
      for (std::size_t cut2 = cut; cut2 <= bytes.size(); ++cut2) {
        const std::vector<std::string> three = {bytes.substr(0, cut), bytes.substr(cut, cut2 - cut),
                                                bytes.substr(cut2)};
        // ASSERT ends the test at the first failing pair of cuts, rather than repeating one fault
        // across every later pair.
        ASSERT_EQ(decode_chunks<RunSink>(three, encoding), whole)
            << "encoding " << int(encoding) << " cuts at " << cut << ", " << cut2;
      }
    }
    std::vector<std::string> single_bytes;
    for (char b : bytes) single_bytes.emplace_back(1, b);
    EXPECT_EQ(decode_chunks<CollectingSink>(single_bytes, encoding), whole);
  }
}

// UTF-16 the plain way, one unit at a time: pairs joined, lone halves and an odd last byte
// replaced.
std::u32string reference_utf16(const std::string& bytes, bool little_endian) {
  std::u32string out;
  std::optional<char16_t> high;
  std::size_t i = 0;
  // Only whole units are read. An odd last byte leaves i one below the size, and that is checked
  // after the loop.
  for (; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    const auto u = static_cast<char16_t>(little_endian ? a | (b << 8) : (a << 8) | b);
    // A held high half joins a following low half. For example, D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (high) {
      const char16_t h = *high;
      high.reset();
      if (u >= 0xDC00 && u <= 0xDFFF) {
        out.push_back(0x10000 + ((char32_t(h) - 0xD800) << 10) + (char32_t(u) - 0xDC00));
        continue;
      }
      // Any other unit after a held high half replaces that half, and the unit itself is then
      // handled as usual.
      out.push_back(0xFFFD);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
    } else {
      out.push_back(u >= 0xDC00 && u <= 0xDFFF ? char32_t(0xFFFD) : char32_t(u));
    }
  }
  // A high half still held at the end and an odd last byte each add one U+FFFD, in that order.
  if (high) out.push_back(0xFFFD);
  if (i < bytes.size()) out.push_back(0xFFFD);
  return out;
}

TEST(DecodeIntoSink, Utf16AsciiRunsOfAnyLengthAndPlaceDecodeLikeOneUnitAtATime) {
  // ASCII runs of 0 to 40 units between other units: 0x80, 0xFF, 0x100, 0x4180 (an ASCII low
  // byte under a high byte), surrogate halves in and out of pairs, and a NUL.
  const std::vector<char16_t> others = {0x80, 0xFF, 0x100, 0x4180, 0xD83D, 0xDE00, 0xDC00, 0xD800, 0x0};
  std::vector<char16_t> units;
  std::uint32_t seed = 1;
  // A fixed-seed linear congruential generator, so the units and chunk sizes repeat on every run.
  // It returns the upper 16 bits of the state.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int run = 0; run < 400; ++run) {
    // Up to 40 printable ASCII units, 0x20 to 0x7E, form the run before the next other unit.
    for (std::uint32_t k = next() % 41; k > 0; --k) units.push_back(static_cast<char16_t>(0x20 + next() % 0x5F));
    units.push_back(others[next() % others.size()]);
    if (run % 7 == 0) units.push_back(0xDE00);  // after a high half: a pair
  }
  for (const bool little_endian : {true, false}) {
    std::string bytes;
    for (const char16_t u : units) {
      const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      bytes += little_endian ? std::string{lo, hi} : std::string{hi, lo};
    }
    bytes += 'x';  // an odd last byte
    const TextEncoding encoding = little_endian ? TextEncoding::Utf16Le : TextEncoding::Utf16Be;
    const std::u32string expected = reference_utf16(bytes, little_endian);
    EXPECT_EQ(decode_whole(bytes, encoding), expected) << little_endian;
    // Chunks cut at odd and even places, some inside a run.
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < bytes.size();) {
      // Chunk sizes of 1 to 97 bytes, clamped to what remains, put cuts at both odd and even
      // offsets.
      const std::size_t size = std::min<std::size_t>(1 + next() % 97, bytes.size() - at);
      chunks.push_back(bytes.substr(at, size));
      at += size;
    }
    EXPECT_EQ(decode_chunks<RunSink>(chunks, encoding), expected) << little_endian;
    EXPECT_EQ(decode_chunks<CollectingSink>(chunks, encoding), expected) << little_endian;
  }
}

// Idle throughout, it lets the decoder skip everything up to the next 'z'.
struct SkippingSink {
  std::u32string chars;
  // Allows the decoder to skip ahead in UTF-8 and single-byte text, since this sink reports itself
  // idle at every point.
  bool skips_utf8() const { return true; }
  bool skips_single_byte() const { return true; }
  bool idle() const { return true; }
  // Returns the first 'z' at or after p, or end if there is none. The bytes before it need not
  // reach the sink.
  const unsigned char* next_candidate(const unsigned char* p, const unsigned char* end) const {
    while (p < end && *p != 'z') ++p;
    return p;
  }
  bool accept_char(char32_t c) {
    chars.push_back(c);
    return false;
  }
};

// Runs only for UTF-8 and Windows1252, the encodings this sink lets the decoder skip. After the
// first chunk, the skipping state must hold the same pending bytes as a plain decode, and every
// 'z' of the whole decode must still arrive.
TEST(DecodeIntoSink, SkippingKeepsTheCarryOverAndTheCandidates) {
  for (const auto& [encoding, bytes] : split_samples()) {
    if (encoding != TextEncoding::Utf8 && encoding != TextEncoding::Windows1252) continue;
    const std::u32string whole = decode_whole(bytes, encoding);
    const auto zs = std::count(whole.begin(), whole.end(), U'z');
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      DecoderState skipping(encoding), plain(encoding);
      SkippingSink sink;
      CollectingSink all;
      decode_into_sink(skipping, bytes.substr(0, cut), false, sink);
      decode_into_sink(plain, bytes.substr(0, cut), false, all);
      ASSERT_EQ(skipping.pending_size, plain.pending_size) << "cut at " << cut;
      EXPECT_TRUE(std::equal(skipping.pending.begin(), skipping.pending.begin() + skipping.pending_size,
                             plain.pending.begin()));
      decode_into_sink(skipping, bytes.substr(cut), false, sink);
      decode_into_sink(skipping, {}, true, sink);
      EXPECT_EQ(std::count(sink.chars.begin(), sink.chars.end(), U'z'), zs) << "cut at " << cut;
    }
  }
  // What a skipping sink still receives: the candidate and a sequence cut at the very end.
  DecoderState state(TextEncoding::Utf8);
  SkippingSink sink;
  decode_into_sink(state, "ab\xC3\xA9z\xC3\xA9" "cd\xE2\x82", false, sink);
  decode_into_sink(state, {}, true, sink);
  // Both é and the letters between are skipped. Only the 'z' and the U+FFFD flushed from the cut
  // E2 82 arrive.
  EXPECT_EQ(sink.chars, U"z\uFFFD");
}

// When the sink returns true, decode_into_sink returns true at once, leaving the rest of the chunk
// undecoded.
TEST(DecodeIntoSink, StopEndsTheCallAtOnce) {
  for (const auto& [encoding, bytes] : split_samples()) {
    DecoderState state(encoding);
    CollectingSink sink;
    sink.stop_after = 1;
    // A limit of one character means the call returns true with exactly one character collected,
    // whatever follows in the sample.
    EXPECT_TRUE(decode_into_sink(state, bytes, false, sink));
    EXPECT_EQ(sink.chars.size(), 1u);
  }
  // A stop on a pending-completed character, and on the final replacement.
  DecoderState state(TextEncoding::Utf8);
  CollectingSink sink;
  sink.stop_after = 2;
  // The first call delivers 'a' and holds C3, so it does not stop. The second call's A9 completes
  // é as the second character, so the call stops before any 'z'.
  EXPECT_FALSE(decode_into_sink(state, "a\xC3", false, sink));
  EXPECT_TRUE(decode_into_sink(state, "\xA9zzz", false, sink));
  EXPECT_EQ(sink.chars, U"a\u00E9");
  DecoderState tail(TextEncoding::Utf16Le);
  CollectingSink tail_sink;
  tail_sink.stop_after = 1;
  // The held D800 and the odd byte 41 wait for the end call. That call would give two U+FFFD, but
  // the first one reaches the limit, so only one arrives.
  EXPECT_FALSE(decode_into_sink(tail, "\x00\xD8\x41"s, false, tail_sink));
  EXPECT_TRUE(decode_into_sink(tail, {}, true, tail_sink));
  EXPECT_EQ(tail_sink.chars, U"\uFFFD");
}

// The final call of a stream carries no bytes (a null view): a cut sequence still pending is
// turned into one U+FFFD from the carried bytes alone, with nothing read from the empty chunk.
template <typename Sink>
std::u32string decode_then_end_without_bytes(const std::string& bytes) {
  DecoderState state(TextEncoding::Utf8);
  Sink sink;
  decode_into_sink(state, bytes, false, sink);
  // The cut sequence must be pending here; otherwise the end call would have nothing to flush.
  EXPECT_GT(state.pending_size, 0) << bytes.size();
  // The end call returns false: one replacement does not reach either sink's stop condition.
  EXPECT_FALSE(decode_into_sink(state, std::string_view(), true, sink));
  EXPECT_EQ(state.pending_size, 0);
  return sink.chars;
}

TEST(DecodeIntoSink, FinalCallWithoutBytesEndsACutSequence) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  } cases[] = {
      {"abc\xE2\x82", U"abc\uFFFD"},  // two bytes of a three-byte sequence
      {"\xF0\x9F\x98", U"\uFFFD"},    // three bytes of a four-byte sequence
      {"x\xC3", U"x\uFFFD"},           // a lone lead byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_then_end_without_bytes<CollectingSink>(c.bytes), c.expected) << c.bytes.size();
    EXPECT_EQ(decode_then_end_without_bytes<RunSink>(c.bytes), c.expected) << c.bytes.size();
  }
}

TEST(DecodeIntoSink, PendingStaysSmall) {
  DecoderState state(TextEncoding::Utf8);
  CollectingSink sink;
  decode_into_sink(state, "\xF0\x9F\x98", false, sink);
  // F0 announces four bytes, so three are held and nothing is emitted. The fourth byte completes
  // U+1F600 and empties pending.
  EXPECT_EQ(state.pending_size, 3);
  EXPECT_TRUE(sink.chars.empty());
  decode_into_sink(state, "\x80", false, sink);
  EXPECT_EQ(state.pending_size, 0);
  EXPECT_EQ(sink.chars, U"\U0001F600");
}

}  // namespace
}  // namespace quarvex
