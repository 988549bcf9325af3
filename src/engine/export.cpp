/*
 * Turns result rows into export text: format_row_fields makes each row's six column texts, the
 * cell encoders quote, escape or guard them per format, and one writer per format streams the
 * pieces in order into an ExportOutput. Every writer goes through a PieceWriter, so the first
 * failed write suppresses all later writes and its status is what comes back. A row index outside
 * the view stops the export with the invalid-index message, and rows before it have already
 * reached the output by then. write_export_file flushes only after everything succeeded;
 * export_clipboard_text builds the same tab-separated lines in memory under a byte cap instead.
 */
#include "engine/export.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/row_order.h"
#include "engine/unicode_text.h"
#include "platform/local_time.h"
#include "platform/locale.h"

namespace quarvex {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view CRLF = "\r\n";
constexpr std::array<std::string_view, 6> HEADERS = {"Name",         "Type",     "Location",
                                                     "Size (bytes)", "Modified", "Full path"};
constexpr std::string_view TAB_HEADER_LINE = "Name\tType\tLocation\tSize (bytes)\tModified\tFull path";

constexpr std::string_view HTML_HEAD =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quarvex results</title>"
    "<style>";
constexpr std::string_view HTML_STYLE =
    "body{font:14px system-ui,sans-serif;margin:24px;color:#202631}h1{color:#4169e1}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{padding:6px 10px;border-bottom:1px solid #ddd;text-align:left;overflow-wrap:anywhere}"
    "th{background:#edf1fa}tr:nth-child(even){background:#f6f8fb}"
    "td:nth-child(4){text-align:right;white-space:nowrap}";
constexpr std::string_view HTML_HEAD_END =
    "</style></head><body><h1>Quarvex \xE2\x80\x93 Search results</h1><p>";
constexpr std::string_view HTML_TABLE_START =
    " items (filtered and sorted at export)</p><table><thead><tr>";
constexpr std::string_view HTML_THEAD_END = "</tr></thead><tbody>\n";
constexpr std::string_view HTML_TRAILER = "</tbody></table></body></html>\n";

// C0 controls below 0x20, plus DEL and the C1 range 0x7F through 0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The delimiter as UTF-8 text, so a delimiter outside ASCII can still be searched for and appended
// as bytes.
std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// Zero-padded "YYYY-MM-DD HH:MM" in local time; an empty string when the conversion fails, which
// the JSON writer turns into null.
std::string format_modified(FileTime t) {
  const std::optional<LocalDateTime> local = filetime_to_local(t);
  if (!local) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", local->year, local->month, local->day,
                local->hour, local->minute);
  return buf;
}

// Pointers into `t`, which must outlive the array; the order matches HEADERS, so index 3 is the
// "Size (bytes)" column.
std::array<const std::string*, 6> columns(const ExportRowText& t) {
  return {&t.name, &t.type, &t.location, &t.size, &t.modified, &t.full_path};
}

constexpr std::size_t SIZE_COLUMN = 3;

// Checked before each row is formatted, so one bad index ends the export at that row rather than
// skipping it.
Status check_index(RowsView rows, std::size_t index) {
  if (index >= rows.size()) return fail(INVALID_RESULT_INDEX_MESSAGE);
  return ok_status();
}

// Every column except the size is formula-guarded before it is quoted, so the added apostrophe
// lands inside any quotes.
std::string csv_record(const ExportRowText& t, char32_t delimiter) {
  const std::string sep = utf8_of(delimiter);
  std::string line;
  const auto cols = columns(t);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) line += sep;
    line += i == SIZE_COLUMN ? csv_cell(*cols[i], delimiter)
                             : csv_cell(guard_formula(*cols[i]), delimiter);
  }
  return line;
}

// TXT leaves every cell unguarded; the clipboard guards all but the size.
std::string tab_record(const ExportRowText& t, bool guarded) {
  std::string line;
  const auto cols = columns(t);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) line += '\t';
    line += guarded && i != SIZE_COLUMN ? txt_cell(guard_formula(*cols[i])) : txt_cell(*cols[i]);
  }
  return line;
}

// size_bytes is written as a bare number because t.size holds only decimal digits; a row without a
// size, or without a usable time, gets null.
std::string json_record(const ResultRow& row, const ExportRowText& t) {
  std::string rec = "  {\"name\":";
  rec += json_string(t.name);
  rec += ",\"type\":";
  rec += json_string(t.type);
  rec += ",\"location\":";
  rec += json_string(t.location);
  rec += ",\"size_bytes\":";
  rec += row.size ? t.size : "null";
  rec += ",\"modified\":";
  rec += t.modified.empty() ? "null" : json_string(t.modified);
  rec += ",\"full_path\":";
  rec += json_string(t.full_path);
  rec += '}';
  return rec;
}

std::string html_record(const ExportRowText& t) {
  std::string rec = "<tr>";
  for (const std::string* cell : columns(t)) {
    rec += "<td>";
    rec += html_escape(*cell);
    rec += "</td>";
  }
  rec += "</tr>";
  return rec;
}

// Each helper writes its pieces in order and stops at the first failure.
struct PieceWriter {
  ExportOutput& out;
  Status status = ok_status();

  // Returns false once any write has failed, so callers can chain puts with || and leave at the
  // first failure with w.status.
  bool put(std::string_view piece) {
    if (status.ok()) status = out.write(piece);
    return status.ok();
  }
};

Status write_delimited(PieceWriter& w, ExportFormat format, char32_t delimiter,
                       RowsView rows, const std::vector<std::size_t>& indices) {
  std::string header;
  if (format == ExportFormat::Csv) {
    const std::string sep = utf8_of(delimiter);
    for (std::size_t i = 0; i < HEADERS.size(); ++i) {
      if (i > 0) header += sep;
      header += csv_cell(HEADERS[i], delimiter);
    }
  } else {
    header = TAB_HEADER_LINE;
  }
  // Both CSV and TXT start with the byte-order mark and a CRLF-ended header; TXT always uses tabs,
  // whatever delimiter was passed.
  if (!w.put(UTF8_BOM) || !w.put(header) || !w.put(CRLF)) return w.status;
  for (const std::size_t index : indices) {
    if (Status s = check_index(rows, index); !s.ok()) return s;
    const ExportRowText text = format_row_fields(rows[index]);
    // TXT cells are escaped but never formula-guarded; CSV cells are quoted and guarded.
    const std::string line =
        format == ExportFormat::Csv ? csv_record(text, delimiter) : tab_record(text, false);
    if (!w.put(line) || !w.put(CRLF)) return w.status;
  }
  return w.status;
}

Status write_json(PieceWriter& w, RowsView rows,
                  const std::vector<std::size_t>& indices) {
  // With no indices the output is "[\n" followed by "\n]\n", an empty JSON array.
  if (!w.put("[\n")) return w.status;
  bool first = true;
  for (const std::size_t index : indices) {
    if (Status s = check_index(rows, index); !s.ok()) return s;
    // The separator goes before every record but the first, so no comma follows the last one.
    if (!first && !w.put(",\n")) return w.status;
    first = false;
    const ResultRow& row = rows[index];
    if (!w.put(json_record(row, format_row_fields(row)))) return w.status;
  }
  // Its result is not checked here because w.status already records a failure of this last write.
  w.put("\n]\n");
  return w.status;
}

Status write_html(PieceWriter& w, RowsView rows,
                  const std::vector<std::size_t>& indices) {
  // The item count printed is indices.size(), taken before any index has been checked.
  if (!w.put(HTML_HEAD) || !w.put(HTML_STYLE) || !w.put(HTML_HEAD_END) ||
      !w.put(std::to_string(indices.size())) || !w.put(HTML_TABLE_START))
    return w.status;
  for (const std::string_view header : HEADERS) {
    if (!w.put("<th scope=\"col\">" + html_escape(header) + "</th>")) return w.status;
  }
  if (!w.put(HTML_THEAD_END)) return w.status;
  for (const std::size_t index : indices) {
    if (Status s = check_index(rows, index); !s.ok()) return s;
    if (!w.put(html_record(format_row_fields(rows[index]))) || !w.put("\n")) return w.status;
  }
  w.put(HTML_TRAILER);
  return w.status;
}

// The clipboard text grows only while it stays within the cap; an over-long append fails whole.
class CappedText {
 public:
  Status append(std::string_view piece) {
    if (piece.empty()) return ok_status();
    // Written as a subtraction so the check cannot overflow: text_ never exceeds the cap, so the
    // right side never wraps. With 10 bytes of room left, an 11-byte piece fails and the text
    // stays exactly as it was.
    if (piece.size() > MAX_CLIPBOARD_EXPORT_BYTES - text_.size())
      return fail(CLIPBOARD_TOO_LARGE_MESSAGE);
    text_ += piece;
    return ok_status();
  }
  // Moves the text out; the object holds no useful text afterwards.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

ExportRowText format_row_fields(const ResultRow& row) {
  ExportRowText t;
  t.name = row.name();
  t.type = type_text(row);
  t.location = row.location();
  if (row.size) t.size = std::to_string(*row.size);
  if (row.modified) t.modified = format_modified(*row.modified);
  t.full_path = lossy_utf8(row.full_path());
  return t;
}

// ";" gives ';' and "\t" gives a tab, while an empty text, ", " (two characters), a quote, any
// other control character or a replacement character all give ','.
char32_t delimiter_from_list_separator(std::string_view separator) {
  const std::string text = lossy_utf8(separator);
  std::size_t pos = 0;
  if (text.empty()) return U',';
  const char32_t c = next_utf8_char(text, pos);
  // Anything after the first character means the separator is longer than one character, which a
  // delimiter cannot be.
  if (pos != text.size()) return U',';
  // A tab is accepted here even though is_control would reject it on the next line.
  if (c == U'\t') return c;
  if (is_control(c) || c == U'"' || c == REPLACEMENT_CHAR) return U',';
  return c;
}

char32_t resolve_delimiter(CsvDelimiter choice) {
  switch (choice) {
    case CsvDelimiter::Semicolon: return U';';
    case CsvDelimiter::Comma: return U',';
    case CsvDelimiter::Tab: return U'\t';
    case CsvDelimiter::Auto: break;
  }
  // Only Auto reaches this point; it consults the user's locale list separator.
  return delimiter_from_list_separator(user_list_separator());
}

std::string delimiter_label(char32_t delimiter) {
  switch (delimiter) {
    case U'\t': return "tab";
    case U',': return "comma (,)";
    case U';': return "semicolon (;)";
    // Any other delimiter, such as '|', is shown between apostrophes as "'|'".
    default: {
      std::string label = "'";
      append_utf8(label, delimiter);
      label += '\'';
      return label;
    }
  }
}

std::string csv_cell(std::string_view text, char32_t delimiter) {
  const std::string sep = utf8_of(delimiter);
  // A cell is quoted when it contains the delimiter, a double quote, CR or LF; a"b becomes "a""b"
  // and a plain cell is returned unchanged.
  const bool quote = text.find(sep) != std::string_view::npos ||
                     text.find_first_of("\"\r\n") != std::string_view::npos;
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// Writes tab, CR and LF as the two-character escapes \t, \r and \n, so every record stays on one
// line and keeps its column count.
std::string txt_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // npos is clamped to text.size(), so the final run without a special character is appended and
    // the loop ends.
    const std::size_t special = std::min(text.find_first_of("\t\r\n", pos), text.size());
    out.append(text.substr(pos, special - pos));
    if (special == text.size()) break;
    out += text[special] == '\t' ? "\\t" : text[special] == '\r' ? "\\r" : "\\n";
    pos = special + 1;
  }
  return out;
}

// Adds a leading apostrophe when the first character that is neither white space nor a control is
// =, +, - or @, or when the text starts with a tab, CR or LF. "  =SUM(A1)" becomes "'  =SUM(A1)";
// "abc" stays as it is.
std::string guard_formula(std::string_view text) {
  if (text.empty()) return {};
  std::size_t pos = 0;
  char32_t c = 0;
  bool found = false;
  while (pos < text.size()) {
    c = next_utf8_char(text, pos);
    if (!is_white_space(c) && !is_control(c)) {
      found = true;
      break;
    }
  }
  const bool formula = found && (c == U'=' || c == U'+' || c == U'-' || c == U'@');
  // Checked on the raw first byte, so a leading tab is guarded even when no formula character
  // follows.
  const bool line_start = text[0] == '\t' || text[0] == '\r' || text[0] == '\n';
  if (!formula && !line_start) return std::string(text);
  std::string guarded;
  guarded.reserve(text.size() + 1);
  guarded += '\'';
  guarded.append(text);
  return guarded;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

Status write_export_file(ExportOutput& out, ExportFormat format, char32_t delimiter,
                         RowsView rows,
                         const std::vector<std::size_t>& indices) {
  PieceWriter w{out};
  Status status = ok_status();
  switch (format) {
    case ExportFormat::Csv:
    case ExportFormat::Txt: status = write_delimited(w, format, delimiter, rows, indices); break;
    case ExportFormat::Json: status = write_json(w, rows, indices); break;
    case ExportFormat::Html: status = write_html(w, rows, indices); break;
    // The clipboard format is refused outright, before anything is written or flushed.
    case ExportFormat::Clipboard:
      return fail("The clipboard text is not written to a file.");
  }
  if (!status.ok()) return status;
  // Reached only when every piece was written, so a failed export is never flushed.
  return out.flush();
}

Result<std::string> export_clipboard_text(RowsView rows,
                                          const std::vector<std::size_t>& indices) {
  CappedText text;
  // Each append may fail with the size message; its Status is turned into the Result's error.
  if (Status s = text.append(TAB_HEADER_LINE); !s.ok()) return fail(s.error());
  if (Status s = text.append(CRLF); !s.ok()) return fail(s.error());
  for (const std::size_t index : indices) {
    if (Status s = check_index(rows, index); !s.ok()) return fail(s.error());
    // Clipboard rows are formula-guarded in every column but the size, unlike TXT file exports.
    const std::string line = tab_record(format_row_fields(rows[index]), true);
    if (Status s = text.append(line); !s.ok()) return fail(s.error());
    if (Status s = text.append(CRLF); !s.ok()) return fail(s.error());
  }
  return text.take();
}

}  // namespace quarvex
