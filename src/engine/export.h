// The export formats: a row's six export texts, the cell encoders, the CSV delimiter choice,
// the one writer of CSV, TXT, JSON and HTML into an output stream, and the clipboard text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "engine/result_row.h"

namespace quarvex {

enum class ExportFormat : std::uint8_t { Csv = 0, Txt = 1, Json = 2, Html = 3, Clipboard = 4 };
enum class CsvDelimiter : std::uint8_t { Auto = 0, Semicolon = 1, Comma = 2, Tab = 3 };

inline constexpr std::size_t MAX_CLIPBOARD_EXPORT_BYTES = 33'554'432;  // 32 MiB
inline constexpr char INVALID_RESULT_INDEX_MESSAGE[] = "Invalid result index";
inline constexpr char CLIPBOARD_TOO_LARGE_MESSAGE[] =
    "Clipboard export exceeds 32 MiB. Export to a file instead.";

// Where a writer's bytes go. Each call carries one piece of the export (the byte-order mark,
// a header line, one record, one line end...), so an output that can be cancelled refuses
// the next piece; a failure is returned by the writers unchanged.
class ExportOutput {
 public:
  virtual ~ExportOutput() = default;
  virtual Status write(std::string_view bytes) = 0;
  virtual Status flush() = 0;
};

// The six texts of one row in column order.
struct ExportRowText {
  std::string name;
  std::string type;
  std::string location;
  std::string size;       // decimal digits; empty without a size
  std::string modified;   // local "YYYY-MM-DD HH:MM"; empty without a time
  std::string full_path;  // lossy UTF-8

  bool operator==(const ExportRowText&) const = default;
};

ExportRowText format_row_fields(const ResultRow& row);

// Semicolon, Comma and Tab give their character; Auto the user's list separator.
char32_t resolve_delimiter(CsvDelimiter choice);
// The delimiter a list separator text stands for: exactly one acceptable character, else ','.
char32_t delimiter_from_list_separator(std::string_view separator);
// "tab", "comma (,)", "semicolon (;)", or the character between two apostrophes.
std::string delimiter_label(char32_t delimiter);

std::string csv_cell(std::string_view text, char32_t delimiter);
std::string txt_cell(std::string_view text);
std::string guard_formula(std::string_view text);
std::string json_string(std::string_view text);
std::string html_escape(std::string_view text);

// Writes `format` (Csv, Txt, Json or Html) for rows[indices[0]], rows[indices[1]]... and
// flushes. Stops at the first failure: the output's own, or "Invalid result index".
Status write_export_file(ExportOutput& out, ExportFormat format, char32_t delimiter,
                         RowsView rows,
                         const std::vector<std::size_t>& indices);

// The tab-separated clipboard text of the given rows, at most MAX_CLIPBOARD_EXPORT_BYTES.
Result<std::string> export_clipboard_text(RowsView rows,
                                          const std::vector<std::size_t>& indices);

}  // namespace quarvex
