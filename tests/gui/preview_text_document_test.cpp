// The text preview's loader: line splitting, every limit at N and N + 1, the open-time probe and
// the binary refusal, find refusals, cancellation, files that are not regular or that change.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/preview/text_document.h"
#include "support/bytes_read.h"
#include "support/compile_query.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::TempFolder;
using test_support::bytes_read_by_process;
using namespace std::chrono_literals;

// Builds the find settings for a load; only `enabled` is derived, so `find_of("")` gives a
// disabled find that still carries its mode, binary skipping and encoding, and binary skipping is
// on unless a test turns it off.
ContentOptions find_of(std::string pattern, ContentMode mode = ContentMode::Text, bool skip_binary = true,
                       TextEncoding encoding = TextEncoding::Auto) {
  ContentOptions o;
  o.pattern = std::move(pattern);
  o.enabled = !o.pattern.empty();
  o.mode = mode;
  o.skip_binary = skip_binary;
  o.encoding = encoding;
  return o;
}

// Calls `build_preview_result` directly on the test's own thread, so each load has finished when
// it returns. `detect_binary` false means no open-time probe, and the default cancel flag is fresh
// and never raised.
PreviewLoadResult load(const std::string& path, const ContentOptions& find = find_of(""), bool detect_binary = false,
                       CancelFlag cancel = make_cancel_flag()) {
  return build_preview_result(PreviewLoadRequest{path, find, detect_binary}, cancel);
}

// The failure text, or "" when the load did not fail.
std::string failure_of(const PreviewLoadResult& result) {
  // Only a `PreviewFailed` yields text; a loaded document and a `PreviewBinary` answer both give
  // "", so a comparison with "" cannot tell those two apart.
  if (const auto* f = std::get_if<PreviewFailed>(&result)) return f->message;
  return "";
}

// A failed or binary result is recorded as a non-fatal failure carrying its message, and an empty
// document is returned so the calling test keeps running and reports its own mismatches too.
PreviewDocument document_of(PreviewLoadResult result) {
  auto* loaded = std::get_if<PreviewLoaded>(&result);
  EXPECT_NE(loaded, nullptr) << "not loaded: " << failure_of(result);
  return loaded ? std::move(loaded->document) : PreviewDocument{};
}

// Flattens the lines to their texts so a whole document can be compared with one expected vector.
std::vector<std::string> texts(const PreviewDocument& d) {
  std::vector<std::string> out;
  for (const auto& line : d.lines) out.push_back(line.text);
  return out;
}

// A file of `size` bytes that holds no data (sparse): the size checks never read it.
std::string sparse_file(const TempFolder& dir, const std::string& name, std::uint64_t size) {
  // `resize_file` sets the length without writing data, so a file of many gigabytes costs no disk
  // space and its content reads as zero bytes.
  const std::string path = dir.file(name);
  std::filesystem::resize_file(path, size);
  return path;
}

// Every case loads with no find and no probe, then checks four things: the split texts, line
// numbers running 1, 2, 3 and so on, `file_size` equal to the raw byte count (line breaks
// included), and UTF-8 reported for each input.
TEST(PreviewLoader, SplitsLinesAtLineFeedsDroppingOneCarriageReturnBeforeIt) {
  struct Case {
    const char* why;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // For example "a\r\r\nb" drops only the CR touching the LF and keeps "a\r", while "a\r" at the
  // end of the file drops its CR with no LF after it; "\n" gives one empty line because a final LF
  // opens no new line.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"CR LF between", "a\r\nb", {"a", "b"}},
      {"final LF adds no line", "a\n", {"a"}},
      {"last line's CR dropped", "a\r", {"a"}},
      {"lone LF is one empty line", "\n", {""}},
      {"CR inside a line stays", "a\rb\n", {"a\rb"}},
      {"only one CR dropped", "a\r\r\nb", {"a\r", "b"}},
      {"empty middle line", "x\n\ny", {"x", "", "y"}},
      {"CR LF cut by the probe's end", std::string(8191, 'a') + "\r\nb", {std::string(8191, 'a'), "b"}},
      {"UTF-8 cut by the probe's end", std::string(8191, 'a') + "\xC3\xA9\n", {std::string(8191, 'a') + "\xC3\xA9"}},
  };
  // One folder serves every case, and each case passes its own bytes under the same name "f.txt".
  TempFolder dir;
  for (const Case& c : cases) {
    const PreviewDocument d = document_of(load(dir.file("f.txt", c.bytes)));
    EXPECT_EQ(texts(d), c.lines) << c.why;
    // Line numbers are 1-based: the entry at index i carries i + 1.
    for (std::size_t i = 0; i < d.lines.size(); ++i) EXPECT_EQ(d.lines[i].line_number, i + 1) << c.why;
    EXPECT_EQ(d.file_size, c.bytes.size()) << c.why;
    EXPECT_EQ(d.encoding, TextEncoding::Utf8) << c.why;
  }
}

TEST(PreviewLoader, DecodesEachEncodingAndReplacesInvalidSequences) {
  TempFolder dir;
  // UTF-16 LE without a mark, found by its zero bytes.
  std::string utf16;
  // Each ASCII character followed by a zero byte is its UTF-16 LE form, so "hello\nworld" becomes
  // 22 bytes; with no byte-order mark, Auto must pick the encoding from the content.
  for (char c : std::string("hello\nworld")) utf16 += std::string{c, '\0'};
  const PreviewDocument a = document_of(load(dir.file("u16.txt", utf16)));
  EXPECT_EQ(texts(a), (std::vector<std::string>{"hello", "world"}));
  EXPECT_EQ(a.encoding, TextEncoding::Utf16Le);

  // Invalid UTF-8: Windows-1252 under Auto, U+FFFD when UTF-8 is asked for.
  const std::string bad = dir.file("bad.txt", "caf\xE9 \x80\n");
  // Under the default Auto encoding the invalid UTF-8 is reread as Windows-1252, and the expected
  // text is that decoding written back out as UTF-8, the form in which line text is stored.
  const PreviewDocument b = document_of(load(bad));
  EXPECT_EQ(b.encoding, TextEncoding::Windows1252);
  EXPECT_EQ(texts(b), (std::vector<std::string>{"caf\xC3\xA9 \xE2\x82\xAC"}));
  // Forcing UTF-8 keeps the bad bytes as bad: each of the two invalid bytes becomes one
  // replacement character.
  const PreviewDocument c = document_of(load(bad, find_of("", ContentMode::Text, true, TextEncoding::Utf8)));
  EXPECT_EQ(texts(c), (std::vector<std::string>{"caf\xEF\xBF\xBD \xEF\xBF\xBD"}));

  // A byte-order mark is skipped and names the encoding.
  const PreviewDocument d = document_of(load(dir.file("bom.txt", "\xEF\xBB\xBFx\n")));
  // The mark's bytes do not show up in the line text; only "x" is left.
  EXPECT_EQ(texts(d), (std::vector<std::string>{"x"}));
}

TEST(PreviewLoader, LineLengthLimitAcceptsExactlySixtyFourKibibytes) {
  TempFolder dir;
  // The LF is not counted: a line of exactly 65536 bytes loads, and its text keeps all 65536.
  EXPECT_EQ(document_of(load(dir.file("n.txt", std::string(65536, 'a') + "\n"))).lines.at(0).text.size(), 65536u);
  // One byte more than the previous case and the whole load fails; no partial document comes back.
  EXPECT_EQ(failure_of(load(dir.file("n1.txt", std::string(65537, 'a') + "\n"))), PREVIEW_LINE_TOO_LONG);
  // Counted in UTF-8 bytes: a two-byte character that does not fit fails the line too.
  EXPECT_EQ(failure_of(load(dir.file("u.txt", std::string(65535, 'a') + "\xC3\xA9"))), PREVIEW_LINE_TOO_LONG);
  // Also a last line without a line feed.
  EXPECT_EQ(document_of(load(dir.file("last.txt", std::string(65536, 'b')))).lines.size(), 1u);
  // One line of 30 MiB stops at its first 64 KiB; one of 100 MiB is refused by its size.
  const ContentOptions decode_all = find_of("", ContentMode::Text, false);
  // 30u << 20 is 31457280 bytes, below the file size limit, so decoding starts and the single line
  // passes 64 KiB long before the end.
  EXPECT_EQ(failure_of(load(sparse_file(dir, "30m.txt", 30u << 20), decode_all)), PREVIEW_LINE_TOO_LONG);
  // 100u << 20 bytes is refused on its size before any line is built, so the size message wins
  // over the line length.
  EXPECT_EQ(failure_of(load(sparse_file(dir, "100m.txt", 100u << 20), decode_all)), PREVIEW_FILE_TOO_LARGE);
}

TEST(PreviewLoader, LineCountLimitAcceptsExactlyHalfAMillionLines) {
  TempFolder dir;
  // 500000 LFs give 500000 empty lines, since the last LF opens no new line.
  EXPECT_EQ(document_of(load(dir.file("n.txt", std::string(500000, '\n')))).lines.size(), 500000u);
  // 499999 empty lines plus the final "x" make exactly 500000 lines, which is also accepted.
  EXPECT_EQ(document_of(load(dir.file("x.txt", std::string(499999, '\n') + "x"))).lines.size(), 500000u);
  EXPECT_EQ(failure_of(load(dir.file("n1.txt", std::string(500001, '\n')))), PREVIEW_TOO_MANY_LINES);
  EXPECT_EQ(failure_of(load(dir.file("x1.txt", std::string(500000, '\n') + "x"))), PREVIEW_TOO_MANY_LINES);
}

TEST(PreviewLoader, FileSizeLimitIsCheckedBeforeAnyDecoding) {
  TempFolder dir;
  // Exactly 32 MiB passes the size check (its zero bytes then fail the binary test instead).
  EXPECT_EQ(failure_of(load(sparse_file(dir, "n.bin", PREVIEW_MAX_FILE_BYTES))), PREVIEW_BINARY_REFUSED);
  EXPECT_EQ(failure_of(load(sparse_file(dir, "n1.bin", PREVIEW_MAX_FILE_BYTES + 1))), PREVIEW_FILE_TOO_LARGE);
  // Refused by its size alone: not one block of its 10 GiB is read.
  const std::string ten = sparse_file(dir, "ten.bin", 10ull << 30);
  // Samples the process's read count from /proc/self/io; an empty result means the count is
  // unavailable and the check cannot run.
  const auto before = bytes_read_by_process();
  ASSERT_TRUE(before) << "no read count in /proc/self/io";
  EXPECT_EQ(failure_of(load(ten)), PREVIEW_FILE_TOO_LARGE);
  // Under 64 KiB read while loading a 10 GiB file shows the refusal came from the file's size
  // alone. The slack also covers other reads the process makes between the two samples.
  EXPECT_LT(*bytes_read_by_process() - *before, 64u << 10);
}

TEST(PreviewLoader, DecodedTextLimitCountsUtf8BytesOfLineText) {
  PreviewDocumentBuilder builder;
  // Starting 3 bytes below the limit, "abc" fills it exactly and is accepted; "d" would go 1 byte
  // over, so it is refused, the message is set, and the line is not appended.
  builder.decoded_bytes = PREVIEW_MAX_DECODED_BYTES - 3;
  EXPECT_TRUE(add_preview_line(builder, 1, "abc"));
  EXPECT_FALSE(builder.limit_message);
  EXPECT_FALSE(add_preview_line(builder, 2, "d"));
  EXPECT_EQ(builder.limit_message, std::string(PREVIEW_DECODED_TOO_LARGE));
  EXPECT_EQ(builder.lines.size(), 1u);

  // A Windows-1252 file under 32 MiB whose text doubles in UTF-8.
  TempFolder dir;
  // 30000 bytes per line: even doubled to 60000 in UTF-8 this stays under the 65536-byte line
  // limit, so only the decoded total can fail.
  std::string line(30000, '\xE9');
  line += '\n';
  std::string bytes;
  while (bytes.size() <= PREVIEW_MAX_DECODED_BYTES / 2) bytes += line;
  // The loop stopped just past half the decoded limit, so doubling in UTF-8 carries the text past
  // the full limit. Windows-1252 is forced and binary skipping is off, so decoding starts at once.
  EXPECT_EQ(failure_of(load(dir.file("wide.txt", bytes), find_of("", ContentMode::Text, false, TextEncoding::Windows1252))),
            PREVIEW_DECODED_TOO_LARGE);
}

TEST(PreviewLoader, MatchLimitAcceptsExactlyAQuarterMillionMatches) {
  TempFolder dir;
  // Four lines of 62500 'x' give 4 × 62500 = 250000 one-byte matches of "x", exactly the limit.
  const std::string quarter(62500, 'x');
  const std::string exact = quarter + "\n" + quarter + "\n" + quarter + "\n" + quarter;
  const PreviewDocument d = document_of(load(dir.file("n.txt", exact), find_of("x")));
  EXPECT_EQ(d.match_list.size(), PREVIEW_MAX_MATCHES);
  // `matching_lines` holds 0-based line indices, unlike the 1-based `line_number`.
  EXPECT_EQ(d.matching_lines, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  // One more 'x' on the last line makes 250001 matches, and the load fails.
  EXPECT_EQ(failure_of(load(dir.file("n1.txt", exact + "x"), find_of("x"))), PREVIEW_TOO_MANY_MATCHES);

  // The limit is taken against the matches already found.
  PreviewDocumentBuilder builder;
  // The builder already holds 249999 matches. "xab" adds one, reaching the limit, and is kept; the
  // second "ab" would make 250001.
  builder.query = test_support::compile("ab");
  builder.match_list.resize(PREVIEW_MAX_MATCHES - 1);
  EXPECT_TRUE(add_preview_line(builder, 1, "xab"));
  EXPECT_FALSE(add_preview_line(builder, 2, "ab"));
  EXPECT_EQ(builder.limit_message, std::string(PREVIEW_TOO_MANY_MATCHES));
}

TEST(PreviewLoader, LimitsStopInLinesDecodedBytesMatchesOrder) {
  // A line that breaks both the line count and the match limit reports the line count.
  PreviewDocumentBuilder builder;
  builder.query = test_support::compile("a");
  // Every limit is met at once, so one more line "a" breaks all three. The line count is reported
  // first.
  builder.lines.resize(PREVIEW_MAX_LINES);
  builder.match_list.resize(PREVIEW_MAX_MATCHES);
  builder.decoded_bytes = PREVIEW_MAX_DECODED_BYTES;
  EXPECT_FALSE(add_preview_line(builder, 1, "a"));
  EXPECT_EQ(builder.limit_message, std::string(PREVIEW_TOO_MANY_LINES));
  // Clearing the lines and the old message leaves decoded bytes and matches at their limits; now
  // the decoded total is reported ahead of the match count.
  builder.lines.clear();
  builder.limit_message.reset();
  EXPECT_FALSE(add_preview_line(builder, 1, "a"));
  EXPECT_EQ(builder.limit_message, std::string(PREVIEW_DECODED_TOO_LARGE));
}

TEST(PreviewLoader, SpansAreSortedPerLineAndListedInDocumentOrder) {
  TempFolder dir;
  // Spans are half-open byte ranges [begin, end). The default text find also matches "AB" on the
  // first line, giving {1, 3} beside {4, 6}. Each `PreviewMatch` is {line index, span index on
  // that line}.
  const std::string path = dir.file("m.txt", "xAB ab\nnone\nab\n\t\xC3\xA4");
  const PreviewDocument d = document_of(load(path, find_of("ab")));
  ASSERT_EQ(d.lines.size(), 4u);
  EXPECT_EQ(d.lines[0].spans, (std::vector<PreviewSpan>{{1, 3}, {4, 6}}));
  EXPECT_TRUE(d.lines[1].spans.empty());
  EXPECT_EQ(d.match_list, (std::vector<PreviewMatch>{{0, 0}, {0, 1}, {2, 0}}));
  EXPECT_EQ(d.matching_lines, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(d.max_columns, 6u);  // "xAB ab" 6; TAB 4 + "ä" 2 = 6

  // Overlapping literal matches all stay; a zero-width expression match is an empty span.
  const PreviewDocument o = document_of(load(dir.file("o.txt", "aaa"), find_of("aa")));
  // In "aaa" the find "aa" matches at offset 0 and again at offset 1; overlaps are kept, not
  // skipped.
  EXPECT_EQ(o.lines[0].spans, (std::vector<PreviewSpan>{{0, 2}, {1, 3}}));
  // The regular expression "^" matches once at the line's start, giving a span whose begin equals
  // its end.
  const PreviewDocument z = document_of(load(dir.file("z.txt", "abc\n"), find_of("^", ContentMode::Regex)));
  EXPECT_EQ(z.lines[0].spans, (std::vector<PreviewSpan>{{0, 0}}));
}

TEST(PreviewLoader, RefusesFindsTheTextViewCannotShow) {
  TempFolder dir;
  const std::string path = dir.file("a.txt", "a\nb\n");
  // A hex find cannot run on decoded lines, so the text load fails with its own message rather
  // than ignoring the find.
  EXPECT_EQ(failure_of(load(path, find_of("41 42", ContentMode::Hex))), PREVIEW_HEX_FIND);
  // A literal pattern holding an LF or a CR could never match inside one split line, so either
  // break is refused.
  EXPECT_EQ(failure_of(load(path, find_of("a\nb"))), PREVIEW_MULTI_LINE_FIND);
  EXPECT_EQ(failure_of(load(path, find_of("a\rb"))), PREVIEW_MULTI_LINE_FIND);
  // A regular expression is never refused for its line breaks.
  EXPECT_EQ(document_of(load(path, find_of("a\\n?", ContentMode::Regex))).match_list.size(), 1u);
}

TEST(PreviewLoader, OpenTimeProbeKnowsBinaryFilesBySignatureOrContent) {
  struct Case {
    const char* why;
    std::string bytes;
    bool binary;
  };
  // Each signature is followed by 100 bytes of text, so the binary answer rests on the leading
  // bytes and not on the file being short.
  const std::string text_tail(100, 't');
  // 73 bytes: "MZ", 10 filler bytes, one NUL and 60 more. Beside the two MZ cases below that lack
  // a NUL and count as text, the NUL is what makes this header binary.
  const std::string mz_header = std::string("MZ") + std::string(10, 'x') + std::string(1, '\0') + std::string(60, 'x');
  const std::vector<Case> cases = {
      {"ZIP", std::string("PK\x03\x04", 4) + text_tail, true},
      {"empty ZIP", std::string("PK\x05\x06", 4) + text_tail, true},
      {"ELF", "\x7F" "ELF" + text_tail, true},
      {"PNG", std::string("\x89PNG\r\n\x1A\n", 8) + text_tail, true},
      {"OLE", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + text_tail, true},
      {"WIM", std::string("MSWIM\0", 6) + text_tail, true},
      {"JPEG", "\xFF\xD8\xFF" + text_tail, true},
      {"7z", std::string("7z\xBC\xAF\x27\x1C", 6) + text_tail, true},
      {"PDF", "%PDF-1.7\n" + text_tail, true},
      {"executable header", mz_header, true},
      {"short text starting MZ", "MZ is a word\n", false},
      {"MZ without a NUL in its header", "MZ" + text_tail, false},
      {"a mark disables the signatures", "\xEF\xBB\xBF%PDF-1.7\n" + text_tail, false},
      {"NUL in text", std::string("abc\0def", 7), true},
      {"plain text", "hello\n", false},
      {"signature cut short", "%PD", false},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    // `probe_looks_binary` is checked on the bytes directly, then through a full load with the
    // probe on; a binary case must come back as `PreviewBinary`, and any other case as text or a
    // failure whose message is printed.
    EXPECT_EQ(probe_looks_binary(c.bytes), c.binary) << c.why;
    // Every case writes the same file name "p.bin"; with the probe on, the load still decodes any
    // file judged text.
    const PreviewLoadResult opened = load(dir.file("p.bin", c.bytes), find_of(""), true);
    EXPECT_EQ(std::holds_alternative<PreviewBinary>(opened), c.binary) << c.why << ": " << failure_of(opened);
  }
  // From the find bar (no probe): a PNG is text with skip binary off, refused with it on.
  const std::string png = dir.file("x.png", std::string("\x89PNG\r\n\x1A\n", 8) + text_tail);
  // No probe and binary skipping off, so the PNG bytes are decoded. The signature's CR LF ends the
  // first line, and its next LF ends the "\x1A" line, leaving three lines.
  EXPECT_EQ(texts(document_of(load(png, find_of("", ContentMode::Text, false)))),
            (std::vector<std::string>{"\xE2\x80\xB0PNG", "\x1A", text_tail}));  // 0x89 is "‰" in Windows-1252
  // A NUL with binary skipping on, and no probe, fails the load through the find path rather than
  // giving a `PreviewBinary` result.
  EXPECT_EQ(failure_of(load(dir.file("nul.bin", std::string("a\0b", 3)))), PREVIEW_BINARY_REFUSED);
}

TEST(PreviewLoader, OpensOnlyRegularFilesAndNeverWaitsOnAPipe) {
  TempFolder dir;
  const std::string fifo = dir.path() + "/pipe";
  // A pipe with no writer, created with owner-only permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open of the pipe would never return (it has no writer); nothing is read from any.
  const auto before = bytes_read_by_process();
  ASSERT_TRUE(before) << "no read count in /proc/self/io";
  // The refusal holds with the probe on and with it off; each returns instead of blocking on the
  // open.
  EXPECT_EQ(failure_of(load(fifo, find_of(""), true)), PREVIEW_NOT_REGULAR);
  EXPECT_EQ(failure_of(load(fifo)), PREVIEW_NOT_REGULAR);
  // A character device that would supply zeros without end is refused as not regular, just as the
  // pipe and the directory are.
  EXPECT_EQ(failure_of(load("/dev/zero")), PREVIEW_NOT_REGULAR);
  EXPECT_EQ(failure_of(load(dir.path())), PREVIEW_NOT_REGULAR);
  // The same 64 KiB slack as the size test: none of the four refusals read content.
  EXPECT_LT(*bytes_read_by_process() - *before, 64u << 10);
  // A missing file fails with the system's error text and its error number, not with a preview
  // message.
  EXPECT_EQ(failure_of(load(dir.path() + "/missing.txt")), "No such file or directory (os error 2)");
}

TEST(PreviewLoader, RaisedCancelFlagEndsTheLoadWithItsText) {
  TempFolder dir;
  const std::string path = dir.file("a.txt", "a\n");
  CancelFlag raised = make_cancel_flag();
  // Raised before the load starts, so both the probe path and the plain path stop with the cancel
  // text.
  raised->store(true);
  EXPECT_EQ(failure_of(load(path, find_of(""), true, raised)), PREVIEW_CANCELLED);
  EXPECT_EQ(failure_of(load(path, find_of(""), false, raised)), PREVIEW_CANCELLED);
  // Cancellation beats a limit met in the same load.
  EXPECT_EQ(failure_of(load(dir.file("n1.txt", std::string(500001, '\n')), find_of(""), false, raised)),
            PREVIEW_CANCELLED);
}

TEST(PreviewLoader, FileChangedDuringTheLoadIsReported) {
  TempFolder dir;
  // A slow decode (UTF-16 of 32 MiB) gives the writer time to append while the load reads.
  std::string bytes;
  bytes.reserve(PREVIEW_MAX_FILE_BYTES);
  // Each line is 1000 'a' and an LF, every byte followed by a zero: 2002 bytes in UTF-16 LE.
  const std::string line = [] {
    std::string l;
    for (char c : std::string(1000, 'a') + "\n") l += std::string{c, '\0'};
    return l;
  }();
  while (bytes.size() + line.size() < PREVIEW_MAX_FILE_BYTES - 16) bytes += line;
  // The loop stops while the file is still under the limit minus 16 bytes. Five attempts add 2
  // bytes each, 10 in all, so the growing file never fails on its size instead.
  const std::string path = dir.file("grow.txt", bytes);
  // UTF-16 LE is forced and binary skipping is off, so the zero bytes are decoded rather than
  // refused.
  const ContentOptions utf16 = find_of("", ContentMode::Text, false, TextEncoding::Utf16Le);
  std::string outcome;
  // Up to five attempts, since the append may land before the load opens the file or after it has
  // read everything; the loop ends at the first attempt that reports the change.
  for (int attempt = 0; attempt < 5 && outcome != PREVIEW_FILE_CHANGED; ++attempt) {
    std::atomic<bool> done{false};
    PreviewLoadResult result;
    std::thread loader([&] {
      result = load(path, utf16);
      done = true;
    });
    // The sleep lets the load get under way before the append.
    std::this_thread::sleep_for(20ms);
    // The temporary stream appends one UTF-16 LE character and closes at the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string("b\0", 2);
    // `result` is written only by the loader thread, so it is read after the join.
    loader.join();
    outcome = failure_of(result);
  }
  EXPECT_EQ(outcome, PREVIEW_FILE_CHANGED);
}

TEST(PreviewLoader, WorkerSendsOneResultAndAsksForARepaintEvenWhenTheSendIsRefused) {
  TempFolder dir;
  const std::string path = dir.file("a.txt", "a\n");
  int repaints = 0;
  {
    auto [tx, rx] = make_channel<PreviewLoadResult>(0);
    // `load_text_preview` has finished when it returns here: the result can be taken at once with
    // `try_recv`, with no waiting.
    load_text_preview(std::move(tx), PreviewLoadRequest{path, find_of(""), false}, make_cancel_flag(),
                      [&] { ++repaints; });
    PreviewLoadResult got;
    // Exactly one value, then `Disconnected`: the worker sends once and lets go of its sender.
    EXPECT_EQ(rx.try_recv(got), RecvStatus::Value);
    EXPECT_EQ(texts(document_of(got)), (std::vector<std::string>{"a"}));
    EXPECT_EQ(rx.try_recv(got), RecvStatus::Disconnected);
  }
  auto [tx, rx] = make_channel<PreviewLoadResult>(0);
  // With the receiver closed first, the worker's send is refused.
  rx.close();
  load_text_preview(std::move(tx), PreviewLoadRequest{path, find_of(""), false}, make_cancel_flag(),
                    [&] { ++repaints; });
  // One repaint from each run: the refused send still asks for its repaint.
  EXPECT_EQ(repaints, 2);
}

}  // namespace
}  // namespace quarvex
