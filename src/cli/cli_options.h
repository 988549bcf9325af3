// The console program's command line: the option grammar, the value parsers, the checks between
// options, and the help and version texts. Nothing here prints; a refusal is one message text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export.h"
#include "engine/product.h"
#include "platform/result.h"
#include "engine/row_order.h"
#include "engine/search_options.h"

namespace quarvex {

// How result rows reach the output: streamed as they arrive, or kept and sorted at the end.
enum class OutputOrder : std::uint8_t { Stream = 0, Ascending = 1, Descending = 2 };

struct CliOptions {
  SearchOptions search;
  std::optional<ExportFormat> export_format;  // Csv, Txt, Json or Html; set with export_path
  std::optional<std::string> export_path;     // as typed, not trimmed
  OutputOrder order = OutputOrder::Stream;
  SortColumn sort_column = SortColumn::Name;
  bool count_only = false;
  bool silent = false;
  CsvDelimiter delimiter = CsvDelimiter::Auto;
};

struct CliCommand {
  enum class Kind : std::uint8_t { Run, Help, Version };
  Kind kind = Kind::Help;
  CliOptions options;  // meaningful for Run only
};


// The full help text (65 lines, each ending with a line feed) and the version line.
const std::string& cli_help_text();
std::string cli_version_line();

// The process arguments after the program name, or "Arguments must be valid Unicode." at the
// first argument that is not valid UTF-8.
Result<std::vector<std::string>> collect_arguments(int argc, const char* const* argv);

Result<CliCommand> parse_cli_arguments(const std::vector<std::string>& args);

// Value parsers, exposed for their own tests.
Result<std::uint64_t> parse_size_value(std::string_view value);
Status parse_attribute_rule(PropertyOptions& properties, std::string_view name,
                            AttributeRule rule);
std::string invalid_value_message(std::string_view option, std::string_view value);
std::string strip_char(std::string_view text, char c);

// Every option name the parser knows, in its table's order (for the check against the help).
std::vector<std::string_view> cli_option_names();

// The starting request of every command line, before any option is applied.
SearchOptions default_cli_search_options();

}  // namespace quarvex
