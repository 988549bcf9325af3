#include "cli/cli_options.h"

#include <array>
#include <set>
#include <utility>

#include "engine/criteria.h"
#include "engine/locations.h"
#include "engine/properties.h"
#include "engine/unicode_text.h"

namespace quarvex {

namespace {

constexpr std::string_view HELP_BODY = R"HELP(
Usage: quarvex-cli --path <folder> [options]
       quarvex-cli --help | --version

Search locations and names:
  --path <folder>          Absolute local/UNC folder; repeat for multiple roots.
                           Also accepts a semicolon list (quote literal semicolons).
                           Windows %VARIABLE% expansion is supported.
  --name <pattern>         Name pattern; semicolon-separated alternatives (OR).
  --files-only             Files only.
  --folders-only           Folders only (default: files and folders).
  --no-recursion           Direct children only.
  --depth <n>              Additional subfolder levels (0 = direct children).
  --case-sensitive         Case-sensitive names and exclusions.
  --match <mode>           auto (default), contains, exact, wildcard, regex.
  --exclude-files <pat>    Exclude file names (Auto matching).
  --exclude-folders <pat>  Exclude folders and their subtrees (Auto matching).

File properties:
  --min-size <size>        Inclusive minimum, e.g. 100MB.
  --max-size <size>        Inclusive maximum, e.g. 2GB; may combine with minimum.
  --exact-size <size>      Exact size; cannot combine with min/max.
                           Units: B, KB, MB, GB, TB (1024-based); default B.
  --modified-after <date>  Inclusive start, local YYYY-MM-DD [HH:MM].
  --modified-before <date> Exclusive end when alone; inclusive day/minute
                           when combined with after (same as GUI Between).
  --modified-within <Nd>   Last N x 24 hours, e.g. 7d.
  --created-after / --created-before / --created-within
  --accessed-after / --accessed-before / --accessed-within
                           Choose one date field; within cannot combine with bounds.
  --attribute <name>       Required Windows attribute; repeat as needed.
  --exclude-attribute <name> Excluded Windows attribute; repeat as needed.
                           hidden, system, readonly, archive, compressed,
                           encrypted, temporary, offline, motw.
  --ads                    Require at least one named alternate data stream.
  --motw                   Require Zone.Identifier.
  --no-motw                Exclude Zone.Identifier.

File content (choose at most one mode):
  --contains <text>        Literal text.
  --regex <pattern>        Line-oriented regular expression.
  --hex <pattern>          Raw bytes, e.g. "50 4B ?? 04"; ?? or ** = any byte.
  --encoding <encoding>    auto (default), utf-8, utf-16le, utf-16be, windows-1252.
  --whole-words            Literal text only.
  --content-case-sensitive Case-sensitive text or regex.
  --include-binary         Do not skip detected binary files in text/regex mode.

Output:
  --txt <file>             Tab-separated TXT (UTF-8 BOM).
  --csv <file>             CSV (UTF-8 BOM).
  --json <file>            JSON array.
  --html <file>            HTML report.
                           Choose one export; destination must not exist.
  --delimiter <type>       auto (Windows default), comma, semicolon, tab (CSV only).
  --sort <column>          name, type, location, size, modified.
  --descending             Reverse primary sort (default column: name).
  --count                  Print only the number of hits (no export or sort).
  --silent                 No progress or summary; data and errors still emitted.
  --help, -h               Display help.
  --version, -V            Display version.

Default: stream full paths to stdout. File exports default to Name ascending.
Progress, warnings and errors go to stderr. Ctrl+C / Ctrl+Break cancel a search.
Exit codes: 0 matches, 1 no matches, 2 invalid arguments, 3 incomplete search,
            4 fatal search/output error, 130 cancelled.
)HELP";

constexpr std::array<std::string_view, 17> SWITCHES = {
    "-h", "-V", "--help", "--version", "--files-only", "--folders-only", "--no-recursion",
    "--case-sensitive", "--ads", "--motw", "--no-motw", "--whole-words",
    "--content-case-sensitive", "--include-binary", "--descending", "--count", "--silent"};

bool is_switch(std::string_view name) {
  for (std::string_view s : SWITCHES) {
    if (s == name) return true;
  }
  return false;
}

bool is_repeatable(std::string_view name) {
  return name == "--path" || name == "--attribute" || name == "--exclude-attribute";
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A value option's value: the inline text after '=' (even when empty), else the next argument
// unless it is missing or looks like a long option ("--" and longer).
Result<std::string> take_option_value(const std::optional<std::string>& inline_value,
                                      const std::vector<std::string>& args, std::size_t& index,
                                      std::string_view name) {
  if (inline_value) return *inline_value;
  if (index + 1 < args.size()) {
    const std::string& next = args[index + 1];
    if (!(next.size() >= 2 && next.starts_with("--"))) {
      ++index;
      return next;
    }
  }
  return fail("Missing value for " + std::string(name));
}

Result<std::uint64_t> parse_depth(std::string_view value, std::string_view name) {
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fail(invalid_value_message(name, value));
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(invalid_value_message(name, value));
    if (__builtin_mul_overflow(n, std::uint64_t{10}, &n) ||
        __builtin_add_overflow(n, static_cast<std::uint64_t>(c - '0'), &n)) {
      return fail(invalid_value_message(name, value));
    }
  }
  return n;
}

template <typename T, std::size_t N>
std::optional<T> lookup_choice(std::string_view value,
                               const std::array<std::pair<std::string_view, T>, N>& table) {
  const std::string lowered = ascii_lower(value);
  for (const auto& [word, choice] : table) {
    if (word == lowered) return choice;
  }
  return std::nullopt;
}

// Option names are compared exactly.
template <typename T, std::size_t N>
std::optional<T> lookup_option(std::string_view name,
                               const std::array<std::pair<std::string_view, T>, N>& table) {
  for (const auto& [option, value] : table) {
    if (option == name) return value;
  }
  return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, NameMatchMode>, 5> MATCH_MODES = {{
    {"auto", NameMatchMode::Auto},
    {"contains", NameMatchMode::Contains},
    {"exact", NameMatchMode::Exact},
    {"wildcard", NameMatchMode::Wildcard},
    {"regex", NameMatchMode::Regex},
}};

constexpr std::array<std::pair<std::string_view, TextEncoding>, 11> ENCODINGS = {{
    {"auto", TextEncoding::Auto},
    {"utf8", TextEncoding::Utf8},
    {"utf-8", TextEncoding::Utf8},
    {"utf16le", TextEncoding::Utf16Le},
    {"utf-16le", TextEncoding::Utf16Le},
    {"utf-16-le", TextEncoding::Utf16Le},
    {"utf16be", TextEncoding::Utf16Be},
    {"utf-16be", TextEncoding::Utf16Be},
    {"utf-16-be", TextEncoding::Utf16Be},
    {"cp1252", TextEncoding::Windows1252},
    {"windows-1252", TextEncoding::Windows1252},
}};

constexpr std::array<std::pair<std::string_view, CsvDelimiter>, 7> DELIMITERS = {{
    {"auto", CsvDelimiter::Auto},
    {"automatic", CsvDelimiter::Auto},
    {"semicolon", CsvDelimiter::Semicolon},
    {";", CsvDelimiter::Semicolon},
    {"comma", CsvDelimiter::Comma},
    {",", CsvDelimiter::Comma},
    {"tab", CsvDelimiter::Tab},
}};

constexpr std::array<std::pair<std::string_view, SortColumn>, 5> SORT_COLUMNS = {{
    {"name", SortColumn::Name},
    {"type", SortColumn::Type},
    {"location", SortColumn::Location},
    {"size", SortColumn::Size},
    {"modified", SortColumn::Modified},
}};

constexpr std::array<std::pair<std::string_view, ExportFormat>, 4> EXPORT_OPTIONS = {{
    {"--csv", ExportFormat::Csv},
    {"--txt", ExportFormat::Txt},
    {"--json", ExportFormat::Json},
    {"--html", ExportFormat::Html},
}};

constexpr std::array<std::pair<std::string_view, ContentMode>, 3> CONTENT_OPTIONS = {{
    {"--contains", ContentMode::Text},
    {"--regex", ContentMode::Regex},
    {"--hex", ContentMode::Hex},
}};

constexpr std::array<std::pair<std::string_view, DateField>, 3> DATE_FIELDS = {{
    {"--modified-", DateField::Modified},
    {"--created-", DateField::Created},
    {"--accessed-", DateField::Accessed},
}};

constexpr std::array<std::string_view, 3> DATE_KINDS = {"after", "before", "within"};

// The date field a name like "--created-before" selects, when it is a date option.
std::optional<DateField> date_option_field(std::string_view name) {
  for (const auto& [prefix, field] : DATE_FIELDS) {
    if (!name.starts_with(prefix)) continue;
    for (std::string_view kind : DATE_KINDS) {
      if (name.substr(prefix.size()) == kind) return field;
    }
  }
  return std::nullopt;
}

// Everything collected while the arguments are walked; turned into CliOptions at the end.
struct ParseState {
  SearchOptions search = default_cli_search_options();
  std::set<std::string, std::less<>> seen;
  std::set<std::string> root_keys;  // location_key of every root, for the duplicate test
  std::optional<std::uint64_t> min_size, max_size, exact_size;
  std::optional<std::string> after_text, before_text, within_text;
  bool content_chosen = false;
  SortColumn sort_column = SortColumn::Name;
  CsvDelimiter delimiter = CsvDelimiter::Auto;
  std::optional<ExportFormat> export_format;
  std::optional<std::string> export_path;

  bool given(std::string_view name) const { return seen.find(name) != seen.end(); }
};

Status add_path_option(ParseState& state, std::string value) {
  auto expanded = expand_location_vars(value);
  if (!expanded.ok()) return fail(expanded.error());
  if (expanded.value()) value = std::move(*expanded.value());
  auto folders = parse_locations(value);
  if (!folders.ok()) return fail(folders.error());
  for (std::string& folder : folders.value()) {
    if (state.root_keys.insert(location_key(folder)).second) {
      state.search.roots.push_back(std::move(folder));
    }
  }
  return ok_status();
}

// The checks that relate options to each other, after the last argument.
Result<CliCommand> finish(ParseState& state) {
  SearchOptions& search = state.search;
  PropertyOptions& props = search.properties;
  if (search.roots.empty()) return fail("At least one --path is required.");
  if (state.given("--no-recursion") && state.given("--depth")) {
    return fail("Choose --no-recursion or --depth, not both.");
  }

  props.size_unit = SizeUnit::Bytes;
  if (state.exact_size) {
    if (state.min_size || state.max_size) {
      return fail("--exact-size cannot combine with --min-size or --max-size.");
    }
    props.size_mode = SizeMode::Exactly;
    props.size_text = std::to_string(*state.exact_size);
  } else if (state.min_size && state.max_size) {
    props.size_mode = SizeMode::Between;
    props.size_text = std::to_string(*state.min_size);
    props.size_max_text = std::to_string(*state.max_size);
  } else if (state.min_size) {
    props.size_mode = SizeMode::AtLeast;
    props.size_text = std::to_string(*state.min_size);
  } else if (state.max_size) {
    props.size_mode = SizeMode::AtMost;
    props.size_text = std::to_string(*state.max_size);
  }

  if (state.within_text) {
    if (state.after_text || state.before_text) {
      return fail("--*-within cannot combine with date bounds.");
    }
    props.date_mode = DateMode::WithinLast;
    std::string days = *state.within_text;
    if (days.ends_with('d') || days.ends_with('D')) days.pop_back();
    props.within_days_text = std::move(days);
  } else if (state.after_text && state.before_text) {
    props.date_mode = DateMode::Between;
    props.date_text = *state.after_text;
    props.date_end_text = *state.before_text;
  } else if (state.after_text) {
    props.date_mode = DateMode::OnOrAfter;
    props.date_text = *state.after_text;
  } else if (state.before_text) {
    props.date_mode = DateMode::Before;
    props.date_text = *state.before_text;
  }

  const bool text_options = state.given("--encoding") || state.given("--whole-words") ||
                            state.given("--content-case-sensitive") ||
                            state.given("--include-binary");
  if (text_options) {
    const bool text_mode = search.content.enabled && (search.content.mode == ContentMode::Text ||
                                                      search.content.mode == ContentMode::Regex);
    if (!text_mode) return fail("Text options require --contains or --regex.");
    if (search.content.whole_words && search.content.mode == ContentMode::Regex) {
      return fail("--whole-words requires --contains (use \\b in regex).");
    }
  }

  if (state.given("--delimiter") && state.export_format != ExportFormat::Csv) {
    return fail("--delimiter requires --csv.");
  }
  const bool sorting = state.given("--sort") || state.given("--descending");
  if (state.given("--count") && (state.export_format || sorting)) {
    return fail("--count cannot combine with export or sorting.");
  }

  CliCommand command;
  command.kind = CliCommand::Kind::Run;
  CliOptions& options = command.options;
  if (state.export_format || sorting) {
    options.order = state.given("--descending") ? OutputOrder::Descending : OutputOrder::Ascending;
  }
  options.sort_column = state.sort_column;
  options.count_only = state.given("--count");
  options.silent = state.given("--silent");
  options.delimiter = state.delimiter;
  options.export_format = state.export_format;
  options.export_path = std::move(state.export_path);

  Status valid = validate_criteria(search);
  if (!valid.ok()) return fail(valid.error());
  options.search = std::move(search);
  return command;
}

}  // namespace

const std::string& cli_help_text() {
  static const std::string text = std::string(PRODUCT_NAME) + " CLI - " +
                                  std::string(PRODUCT_TAGLINE) + std::string(HELP_BODY);
  return text;
}

std::string cli_version_line() {
  return std::string(PRODUCT_NAME) + " " + std::string(PRODUCT_VERSION) + "\n";
}

SearchOptions default_cli_search_options() {
  SearchOptions search;
  search.match_mode = NameMatchMode::Auto;
  search.include_subfolders = true;
  search.case_sensitive = false;
  search.object_type = ObjectType::FilesAndFolders;
  search.properties = default_property_options();
  search.content = ContentOptions{};
  search.content.skip_binary = true;
  return search;
}

Result<std::vector<std::string>> collect_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!is_valid_utf8(arg)) return fail("Arguments must be valid Unicode.");
    args.emplace_back(arg);
  }
  return args;
}

std::string invalid_value_message(std::string_view option, std::string_view value) {
  return "Invalid value for " + std::string(option) + ": " + std::string(value);
}

std::string strip_char(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch != c) out.push_back(ch);
  }
  return out;
}

Result<std::uint64_t> parse_size_value(std::string_view value) {
  const std::string_view trimmed = trim_white_space(value);
  std::size_t split = 0;
  while (split < trimmed.size() &&
         ((trimmed[split] >= '0' && trimmed[split] <= '9') || trimmed[split] == '.')) {
    ++split;
  }
  const std::string_view number = trimmed.substr(0, split);
  const std::string unit_word = ascii_lower(trim_white_space(trimmed.substr(split)));
  SizeUnit unit;
  if (unit_word.empty() || unit_word == "b" || unit_word == "bytes") {
    unit = SizeUnit::Bytes;
  } else if (unit_word == "kb" || unit_word == "kib") {
    unit = SizeUnit::KB;
  } else if (unit_word == "mb" || unit_word == "mib") {
    unit = SizeUnit::MB;
  } else if (unit_word == "gb" || unit_word == "gib") {
    unit = SizeUnit::GB;
  } else if (unit_word == "tb" || unit_word == "tib") {
    unit = SizeUnit::TB;
  } else {
    return fail(invalid_value_message("file size", trimmed));
  }
  return parse_size(number, unit);
}

Status parse_attribute_rule(PropertyOptions& properties, std::string_view name,
                            AttributeRule rule) {
  const std::string normalised = strip_char(strip_char(ascii_lower(name), '-'), '_');
  // Labels in attribute_rules order, lower-cased with their hyphen removed.
  static constexpr std::array<std::string_view, ATTRIBUTE_RULE_COUNT> LABELS = {
      "hidden", "system", "readonly", "archive", "compressed", "encrypted", "temporary", "offline"};
  AttributeRule* slot = nullptr;
  if (normalised == "motw" || normalised == "markoftheweb") {
    slot = &properties.motw_rule;
  } else {
    for (std::size_t i = 0; i < LABELS.size(); ++i) {
      if (LABELS[i] == normalised) slot = &properties.attribute_rules[i];
    }
  }
  if (slot == nullptr) return fail(invalid_value_message("attribute", normalised));
  if (*slot != AttributeRule::Any && *slot != rule) {
    return fail("Conflicting attribute rules: " + normalised);
  }
  *slot = rule;
  return ok_status();
}

Result<CliCommand> parse_cli_arguments(const std::vector<std::string>& args) {
  if (args.empty()) return CliCommand{CliCommand::Kind::Help, {}};
  ParseState state;
  SearchOptions& search = state.search;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    std::optional<std::string> inline_value;
    if (eq != std::string::npos) inline_value = arg.substr(eq + 1);

    if (!is_repeatable(name) && !state.seen.insert(name).second) {
      return fail("Repeated option: " + name);
    }
    if (is_switch(name) && inline_value) return fail(name + " does not take a value");

    auto value = [&]() { return take_option_value(inline_value, args, i, name); };

    if (name == "-h" || name == "--help") return CliCommand{CliCommand::Kind::Help, {}};
    if (name == "-V" || name == "--version") return CliCommand{CliCommand::Kind::Version, {}};

    if (name == "--path") {
      auto v = value();
      if (!v.ok()) return fail(v.error());
      Status added = add_path_option(state, std::move(v.value()));
      if (!added.ok()) return fail(added.error());
    } else if (name == "--name" || name == "--exclude-files" || name == "--exclude-folders") {
      auto v = value();
      if (!v.ok()) return fail(v.error());
      std::string& field = name == "--name"            ? search.name_pattern
                           : name == "--exclude-files" ? search.exclude_files_text
                                                       : search.exclude_folders_text;
      field = std::move(v.value());
    } else if (name == "--files-only" || name == "--folders-only") {
      if (search.object_type != ObjectType::FilesAndFolders) {
        return fail("Choose files-only or folders-only, not both.");
      }
      search.object_type =
          name == "--files-only" ? ObjectType::FilesOnly : ObjectType::FoldersOnly;
    } else if (name == "--no-recursion") {
      search.include_subfolders = false;
    } else if (name == "--depth") {
      auto v = value();
      if (!v.ok()) return fail(v.error());
      auto depth = parse_depth(v.value(), name);
      if (!depth.ok()) return fail(depth.error());
      search.level_limit = depth.value();
    } else if (name == "--case-sensitive") {
      search.case_sensitive = true;
    } else if (name == "--match") {
      auto v = value();
      if (!v.ok()) return fail(v.error());
      auto mode = lookup_choice(v.value(), MATCH_MODES);
      if (!mode) return fail(invalid_value_message(name, v.value()));
      search.match_mode = *mode;
    } else if (name == "--min-size" || name == "--max-size" || name == "--exact-size") {
      auto v = value();
      if (!v.ok()) return fail(v.error());
      auto bytes = parse_size_value(v.value());
      if (!bytes.ok()) return fail(bytes.error());
      (name == "--min-size"   ? state.min_size
       : name == "--max-size" ? state.max_size
                              : state.exact_size) = bytes.value();
    } else if (auto field = date_option_field(name)) {
      DateField& current = search.properties.date_field;
      if (current != DateField::Any && current != *field) {
        return fail("Choose only one date field: modified, created or accessed.");
      }
      auto v = value();
      if (!v.ok()) return fail(v.error());
      current = *field;
      (name.ends_with("-after")    ? state.after_text
       : name.ends_with("-before") ? state.before_text
                                   : state.within_text) = std::move(v.value());
    } else if (name == "--attribute" || name == "--exclude-attribute") {
      auto v = value();
      if (!v.ok()) return fail(v.error());
      Status rule = parse_attribute_rule(
          search.properties, v.value(),
          name == "--attribute" ? AttributeRule::Required : AttributeRule::Excluded);
      if (!rule.ok()) return fail(rule.error());
    } else if (name == "--ads") {
      search.properties.ads_only = true;
    } else if (name == "--motw" || name == "--no-motw") {
      Status rule = parse_attribute_rule(
          search.properties, "motw",
          name == "--motw" ? AttributeRule::Required : AttributeRule::Excluded);
      if (!rule.ok()) return fail(rule.error());
    } else if (auto mode = lookup_option(name, CONTENT_OPTIONS)) {
      if (state.content_chosen) {
        return fail("Choose exactly one content mode: --contains, --regex or --hex.");
      }
      auto v = value();
      if (!v.ok()) return fail(v.error());
      state.content_chosen = true;
      search.content.enabled = true;
      search.content.mode = *mode;
      search.content.pattern = std::move(v.value());
    } else if (name == "--encoding") {
      auto v = value();
      if (!v.ok()) return fail(v.error());
      auto encoding = lookup_choice(v.value(), ENCODINGS);
      if (!encoding) return fail(invalid_value_message(name, v.value()));
      search.content.encoding = *encoding;
    } else if (name == "--whole-words") {
      search.content.whole_words = true;
    } else if (name == "--content-case-sensitive") {
      search.content.case_sensitive = true;
    } else if (name == "--include-binary") {
      search.content.skip_binary = false;
    } else if (auto format = lookup_option(name, EXPORT_OPTIONS)) {
      if (state.export_format) return fail("Choose only one export format.");
      auto v = value();
      if (!v.ok()) return fail(v.error());
      if (trim_white_space(v.value()).empty()) return fail("Export filename cannot be empty.");
      state.export_format = *format;
      state.export_path = std::move(v.value());
    } else if (name == "--delimiter") {
      auto v = value();
      if (!v.ok()) return fail(v.error());
      auto delimiter = lookup_choice(v.value(), DELIMITERS);
      if (!delimiter) return fail(invalid_value_message(name, v.value()));
      state.delimiter = *delimiter;
    } else if (name == "--sort") {
      auto v = value();
      if (!v.ok()) return fail(v.error());
      auto column = lookup_choice(v.value(), SORT_COLUMNS);
      if (!column) return fail(invalid_value_message(name, v.value()));
      state.sort_column = *column;
    } else if (name == "--descending" || name == "--count" || name == "--silent") {
      // Switches read from the seen set after the last argument.
    } else {
      return fail("Unknown option: " + name);
    }
  }
  return finish(state);
}

}  // namespace quarvex
