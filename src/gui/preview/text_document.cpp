/*
 * Loads a file into the text preview's document, with limits, find spans and an optional binary
 * check. build_preview_result works in a fixed order: cancel checks, open, an optional probe of
 * the first bytes, refusal of find modes the preview cannot show, a size check on the open file,
 * query compile, decode, then a second stat by path. decode_preview_text starts from the probe's
 * bytes, then reads on in chunks, sending characters through PreviewLineSink. The sink splits
 * lines at LF and hands each one to add_preview_line, which records spans and stops the load at
 * the first limit reached. load_text_preview runs the whole load on the worker and sends its
 * single result.
 */
#include "gui/preview/text_document.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/decoding.h"
#include "engine/match_spans.h"
#include "engine/unicode_text.h"
#include "platform/file_info.h"

namespace quarvex {

namespace {

// has_binary_signature compares each entry against the start of the file. Each length is given
// explicitly because some entries hold NUL bytes, which a length taken from the literal would cut
// off.
constexpr std::array<std::string_view, 10> BINARY_SIGNATURES = {
    std::string_view("MZ", 2),                                   // DOS and Windows executable
    std::string_view("PK\x03\x04", 4),                           // ZIP local file header
    std::string_view("PK\x05\x06", 4),                           // ZIP, empty archive
    std::string_view("\x7F" "ELF", 4),                           // ELF
    std::string_view("\x89PNG\r\n\x1A\n", 8),                    // PNG
    std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8),     // OLE compound file
    std::string_view("MSWIM\0", 6),                              // Windows imaging
    std::string_view("\xFF\xD8\xFF", 3),                         // JPEG
    std::string_view("7z\xBC\xAF\x27\x1C", 6),                   // 7z
    std::string_view("%PDF-", 5),                                // PDF
};

// An empty flag, such as the nullptr the probe read passes, never cancels.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

PreviewFailed failed(std::string_view text) { return PreviewFailed{std::string(text)}; }

// Display width of valid UTF-8: TAB 4, ASCII 1, any other character 2.
std::uint64_t line_columns(std::string_view text) {
  std::uint64_t columns = 0;
  // For "a\té" this gives 1 + 4 + 2 = 7: é is a lead byte 0xC3 plus one continuation byte.
  for (unsigned char b : text) {
    if (b == '\t') {
      columns += 4;
    } else if (b < 0x80) {
      columns += 1;
    } else if (b >= 0xC0) {
      columns += 2;  // a lead byte: one character; continuation bytes add nothing
    }
  }
  return columns;
}

void drop_one_cr(std::string& line) {
  // Only one CR goes, so "a\r\r" keeps "a\r".
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Reads until `buffer` holds `want` bytes, the file ends or `budget` is used up. The cancel flag
// is checked before every read.
struct BufferFill {
  std::optional<std::string> failure;
  bool ended = false;  // the file gave no more bytes
};

BufferFill fill_buffer(const ReadableFile& file, std::string& buffer, std::size_t want,
                        std::uint64_t& budget, const CancelFlag& cancel) {
  BufferFill out;
  // `budget` is shared across calls, so all reads made with it together never pass its starting
  // value.
  while (buffer.size() < want && budget > 0) {
    if (cancelled(cancel)) {
      out.failure = std::string(PREVIEW_CANCELLED);
      return out;
    }
    // For example, with want 65536, 100 bytes held and budget 10, room is 10.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(want - buffer.size(), budget));
    const std::size_t old = buffer.size();
    buffer.resize(old + room);
    const ReadOutcome read = read_retrying(file, buffer.data() + old, room);
    // Shrinking to the count actually read keeps the buffer free of unread space, even when the
    // read failed.
    buffer.resize(old + read.count);
    if (read.error) {
      out.failure = read.error->text();
      return out;
    }
    // A read of zero bytes marks the end of the file.
    if (read.count == 0) {
      out.ended = true;
      return out;
    }
    budget -= read.count;
  }
  return out;
}

// Opens a path for the preview into `file`: only a regular file, without waiting on it. The
// failure text when it cannot be read.
std::optional<std::string> open_for_preview(const std::string& path, ReadableFile& file) {
  // A non-regular path gets its own message; any other failure reports the error's text.
  OpenedFile opened = open_regular_file(path);
  if (opened.status == OpenStatus::NotRegular) return std::string(PREVIEW_NOT_REGULAR);
  if (opened.status != OpenStatus::Opened) return opened.error.text();
  file = std::move(opened.file);
  return std::nullopt;
}

// A file replaced by another of the same size and time differs in its inode or change time.
bool same_version(const FileInfo& a, const FileInfo& b) {
  // Every field must match; one differing field counts as a changed file.
  return a.size == b.size && a.modified == b.modified && a.changed == b.changed && a.inode == b.inode &&
         a.dev_major == b.dev_major && a.dev_minor == b.dev_minor;
}

}  // namespace

bool add_preview_line(PreviewDocumentBuilder& builder, std::uint64_t line_number, std::string_view text) {
  // Limits are checked in this order: line count, decoded bytes, matches. The first one that
  // refuses sets limit_message and stops the load.
  if (builder.lines.size() >= PREVIEW_MAX_LINES) {
    builder.limit_message = std::string(PREVIEW_TOO_MANY_LINES);
    return false;
  }
  // The refused line's bytes are counted before the check, but the load stops there anyway.
  builder.decoded_bytes += text.size();
  if (builder.decoded_bytes > PREVIEW_MAX_DECODED_BYTES) {
    builder.limit_message = std::string(PREVIEW_DECODED_TOO_LARGE);
    return false;
  }
  std::vector<PreviewSpan> spans;
  if (builder.query) {
    // For example, with 249,998 matches found, up to 3 spans are asked for; getting 3 is more than
    // the 2 left, so the load stops.
    const std::size_t found = builder.match_list.size();
    // One more than the room left: the count is taken before duplicates go.
    const std::vector<MatchSpan> raw = find_match_spans(*builder.query, text, PREVIEW_MAX_MATCHES + 1 - found);
    if (raw.size() > PREVIEW_MAX_MATCHES - found) {
      builder.limit_message = std::string(PREVIEW_TOO_MANY_MATCHES);
      return false;
    }
    spans.reserve(raw.size());
    for (const MatchSpan& s : raw) spans.push_back(PreviewSpan{s.start, s.end});
    std::sort(spans.begin(), spans.end());
    // Each PreviewMatch's `span` indexes these deduplicated, sorted spans, so `k` matches the
    // positions in line.spans.
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    if (!spans.empty()) {
      // The line's index is taken before the push, so it is the index this line gets.
      const std::uint64_t index = builder.lines.size();
      builder.matching_lines.push_back(index);
      for (std::uint64_t k = 0; k < spans.size(); ++k) builder.match_list.push_back(PreviewMatch{index, k});
    }
  }
  if (!text.empty()) builder.max_columns = std::max(builder.max_columns, line_columns(text));
  builder.lines.push_back(PreviewLine{std::string(text), std::move(spans), line_number});
  return true;
}

bool PreviewLineSink::accept_char(char32_t c) {
  // line_number advances even when the line is refused. The return value is `stopped`, so a
  // refusal ends the decoding.
  if (c == U'\n') {
    drop_one_cr(line_buffer);
    const bool go_on = add_preview_line(builder, line_number, line_buffer);
    line_buffer.clear();
    ++line_number;
    stopped = !go_on;
    return stopped;
  }
  // This is the character's UTF-8 length. It is checked before appending, so line_buffer never
  // goes past PREVIEW_MAX_LINE_BYTES. For example, 65535 bytes plus é (2) gives 65537, which stops
  // the load.
  const std::size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if (line_buffer.size() + bytes > PREVIEW_MAX_LINE_BYTES) {
    line_too_long = true;
    stopped = true;
    return true;
  }
  append_utf8(line_buffer, c);
  return false;
}

bool PreviewLineSink::accept_ascii_run(std::string_view run) {
  while (!run.empty()) {
    // With no LF, substr takes the whole rest as the piece.
    const std::size_t lf = run.find('\n');
    const std::string_view piece = run.substr(0, lf);
    if (line_buffer.size() + piece.size() > PREVIEW_MAX_LINE_BYTES) {
      line_too_long = true;
      stopped = true;
      return true;
    }
    line_buffer.append(piece);
    if (lf == std::string_view::npos) return false;
    // The LF goes through accept_char so that line ends follow a single path.
    if (accept_char(U'\n')) return true;
    run.remove_prefix(lf + 1);
  }
  return false;
}

bool has_binary_signature(std::string_view probe) {
  return std::any_of(BINARY_SIGNATURES.begin(), BINARY_SIGNATURES.end(),
                     [&](std::string_view sig) { return probe.substr(0, sig.size()) == sig; });
}

bool probe_looks_binary(std::string_view probe) {
  const DetectedEncoding detected = detect_encoding(probe, TextEncoding::Auto);
  // Signatures count only when no byte-order mark was found. Text with a mark goes straight to the
  // heuristic, on the bytes after the mark.
  if (detected.mark_length == 0 && has_binary_signature(probe)) {
    if (probe.substr(0, 2) != "MZ") return true;
    // "MZ" also begins ordinary words: it counts only with the NUL bytes of an executable header.
    if (probe.size() >= 64 && probe.substr(2, 62).find('\0') != std::string_view::npos) return true;
  }
  return looks_binary(probe.substr(detected.mark_length), detected.encoding);
}

Result<TextEncoding> decode_preview_text(ReadableFile file, bool skip_binary, TextEncoding requested,
                                         const CancelFlag& cancel, PreviewDocumentBuilder& builder,
                                         std::string already_read) {
  // The total read, counting bytes already held, never goes past PREVIEW_MAX_FILE_BYTES + 1.
  std::uint64_t budget = PREVIEW_MAX_FILE_BYTES + 1 - already_read.size();
  std::string buffer = std::move(already_read);
  buffer.reserve(PREVIEW_READ_BYTES);
  // When the caller already holds PREVIEW_PROBE_BYTES bytes, this fill reads nothing.
  BufferFill probe = fill_buffer(file, buffer, PREVIEW_PROBE_BYTES, budget, cancel);
  if (probe.failure) return fail(std::move(*probe.failure));

  const DetectedEncoding detected = detect_encoding(buffer, requested);
  const std::string_view text = std::string_view(buffer).substr(detected.mark_length);
  // The binary test looks only at the probe's bytes, never at later chunks.
  if (skip_binary && looks_binary(text, detected.encoding)) return fail(std::string(PREVIEW_BINARY_REFUSED));

  DecoderState decoder(detected.encoding);
  PreviewLineSink sink(builder);
  // `false` tells the decoder that more input may follow.
  bool stop = decode_into_sink(decoder, text, false, sink);
  bool ended = probe.ended;
  while (!stop) {
    if (cancelled(cancel)) return fail(std::string(PREVIEW_CANCELLED));
    buffer.clear();
    if (!ended && budget > 0) {
      BufferFill chunk = fill_buffer(file, buffer, PREVIEW_READ_BYTES, budget, cancel);
      if (chunk.failure) return fail(std::move(*chunk.failure));
      ended = chunk.ended;
    }
    // An empty buffer, once the file has ended or the budget is spent, makes the final call with
    // `true` so the decoder flushes what it holds.
    if (buffer.empty()) {
      stop = decode_into_sink(decoder, {}, true, sink);
      break;
    }
    stop = decode_into_sink(decoder, buffer, false, sink);
  }
  file.close();
  if (cancelled(cancel)) return fail(std::string(PREVIEW_CANCELLED));
  // A too-long line beats any limit_message, and the caller checks limit_message afterwards.
  if (sink.line_too_long) return fail(std::string(PREVIEW_LINE_TOO_LONG));
  if (!sink.stopped && !sink.line_buffer.empty()) {
    drop_one_cr(sink.line_buffer);
    // The last line, when it has no LF, is added here. If a limit refuses it, add_preview_line
    // sets limit_message, which build_preview_result then reports.
    add_preview_line(builder, sink.line_number, sink.line_buffer);
  }
  return detected.encoding;
}

PreviewLoadResult build_preview_result(const PreviewLoadRequest& request, const CancelFlag& cancel) {
  // The probe's file and bytes stay for the load, which goes on reading after them.
  ReadableFile file;
  std::string probe;
  // The probe read passes no cancel flag. Cancellation is checked before and after it instead.
  if (request.detect_binary) {
    if (cancelled(cancel)) return failed(PREVIEW_CANCELLED);
    if (auto error = open_for_preview(request.path, file)) return failed(*error);
    std::uint64_t budget = PREVIEW_PROBE_BYTES;
    BufferFill read = fill_buffer(file, probe, PREVIEW_PROBE_BYTES, budget, nullptr);
    if (read.failure) return failed(*read.failure);
    if (cancelled(cancel)) return failed(PREVIEW_CANCELLED);
    if (probe_looks_binary(probe)) return PreviewBinary{};
  }
  if (cancelled(cancel)) return failed(PREVIEW_CANCELLED);
  const ContentOptions& find = request.find;
  // The HEX find mode is refused whether or not the find is enabled.
  if (find.mode == ContentMode::Hex) return failed(PREVIEW_HEX_FIND);
  if (find.enabled && find.mode == ContentMode::Text && find.pattern.find_first_of("\r\n") != std::string::npos) {
    return failed(PREVIEW_MULTI_LINE_FIND);
  }

  // The file is opened here only when no probe opened it.
  if (!file.is_open()) {
    if (auto error = open_for_preview(request.path, file)) return failed(*error);
  }
  FileInfo before;
  // Info is taken from the open descriptor, so size and identity belong to the file actually being
  // read.
  if (auto error = read_open_file_info(file.fd(), before)) return failed(error->text());
  if (before.size > PREVIEW_MAX_FILE_BYTES) return failed(PREVIEW_FILE_TOO_LARGE);

  auto query = compile_content_query(find);
  if (!query) return failed(query.error());
  PreviewDocumentBuilder builder;
  builder.query = std::move(*query);

  Result<TextEncoding> encoding =
      decode_preview_text(std::move(file), find.skip_binary, find.encoding, cancel, builder, std::move(probe));
  if (!encoding) return failed(encoding.error());
  // A load stopped by a limit fails, even though decoding returned an encoding.
  if (builder.limit_message) return failed(*builder.limit_message);

  if (cancelled(cancel)) return failed(PREVIEW_CANCELLED);
  FileInfo after;
  // This stat goes by path, so a file replaced at that path shows a different inode or device and
  // fails same_version.
  if (auto error = read_file_info(request.path, after)) return failed(error->text());
  if (!same_version(before, after)) return failed(PREVIEW_FILE_CHANGED);

  PreviewDocument document;
  document.lines = std::move(builder.lines);
  document.match_list = std::move(builder.match_list);
  document.matching_lines = std::move(builder.matching_lines);
  document.max_columns = builder.max_columns;
  // The reported size is the one from before the read.
  document.file_size = before.size;
  document.encoding = *encoding;
  return PreviewLoaded{std::move(document)};
}

void load_text_preview(Sender<PreviewLoadResult> sender, PreviewLoadRequest request, CancelFlag cancel,
                       std::function<void()> repaint) {
  PreviewLoadResult result = build_preview_result(request, cancel);
  sender.send(std::move(result));  // refused once the preview let go of the job: dropped silently
  // The frame draws every window in each frame: one wake serves the main and the preview window.
  if (repaint) repaint();
}

}  // namespace quarvex
