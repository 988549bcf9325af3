/*
 * Turns the console program's arguments into a CliCommand: help, version, or a run that carries
 * search options and output settings. One pass walks the arguments. Each one is split at its first
 * '=', looked up in the CLI_OPTIONS table, and checked for repeats. Its optional check_first
 * refusal runs next, then its value is taken and its apply function writes into a shared
 * ParseState. After the last argument, finish runs the checks that relate options to each other in
 * a fixed order. It turns the collected sizes and date texts into PropertyOptions and passes the
 * whole search to validate_criteria. The file also supplies the help and version text, the option
 * names, the default search, argument collection, and size and attribute parsing used elsewhere.
 */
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

// A raw string, so quotes and %VARIABLE% appear literally. It starts with a newline so that,
// appended after the product name and tagline in cli_help_text, the usage begins on a line of its
// own.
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

// Only ASCII A-Z are lowered and every other byte passes unchanged, so UTF-8 text is never split
// and no locale is involved; "UTF-16LE" becomes "utf-16le".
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
  // An inline value wins even when empty: "--name=" yields "" and never consumes the next
  // argument.
  if (inline_value) return *inline_value;
  // The next argument is taken unless it starts with "--", so "-5" or "-" can be values, while
  // "--name --files-only" fails with "Missing value for --name" and "--" itself counts as an
  // option.
  if (index + 1 < args.size()) {
    const std::string& next = args[index + 1];
    if (!(next.size() >= 2 && next.starts_with("--"))) {
      // Advancing the caller's index makes the parse loop skip the consumed value.
      ++index;
      return next;
    }
  }
  return fail("Missing value for " + std::string(name));
}

// Accepts one optional '+' and then digits only, so empty text, a lone '+', '-', spaces and
// decimals fail. Checked multiply and add reject anything past 2^64-1, and the message quotes the
// original text: "+3" gives 3, "18446744073709551616" fails.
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

// A linear scan of the ASCII-lowered value against the table words, so every table word must be
// written in lowercase to be reachable; the first equal word wins.
template <typename T, std::size_t N>
std::optional<T> lookup_choice(std::string_view value,
                               const std::array<std::pair<std::string_view, T>, N>& table) {
  const std::string lowered = ascii_lower(value);
  for (const auto& [word, choice] : table) {
    if (word == lowered) return choice;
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

// Several spellings map to one encoding, and because the lookup lowers its input, "CP1252" or
// "UTF8" also match.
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

// ";" and "," are accepted as words in their own right, as are "auto" and "automatic".
constexpr std::array<std::pair<std::string_view, CsvDelimiter>, 7> DELIMITERS = {{
    {"auto", CsvDelimiter::Auto},
    {"automatic", CsvDelimiter::Auto},
    {"semicolon", CsvDelimiter::Semicolon},
    {";", CsvDelimiter::Semicolon},
    {"comma", CsvDelimiter::Comma},
    {",", CsvDelimiter::Comma},
    {"tab", CsvDelimiter::Tab},
}};

constexpr std::array<std::pair<std::string_view, SortColumn>, SORT_COLUMN_COUNT> SORT_COLUMNS = {{
    {"name", SortColumn::Name},
    {"type", SortColumn::Type},
    {"location", SortColumn::Location},
    {"size", SortColumn::Size},
    {"modified", SortColumn::Modified},
}};
// The array is sized SORT_COLUMN_COUNT, so a missing row would be value-initialised with an empty
// name and the first column; the build fails if names_each_column_once rejects the columns.
static_assert(names_each_column_once(SORT_COLUMNS, [](const auto& entry) { return entry.second; }),
              "every column has its --sort name");


// Everything collected while the arguments are walked; turned into CliOptions at the end.
struct ParseState {
  // Starts from the CLI defaults, so each option only changes what it names.
  SearchOptions search = default_cli_search_options();
  // Holds the name of each non-repeatable option met so far; repeatable ones such as --path or
  // --attribute are never inserted, so given() is false for them. std::less<> lets given() look up
  // a string_view without building a string.
  std::set<std::string, std::less<>> seen;
  std::set<std::string> root_keys;  // location_key of every root, for the duplicate test
  // Sizes stay as raw byte counts until apply_sizes picks exact, between, at least or at most from
  // which of them are set.
  std::optional<std::uint64_t> min_size, max_size, exact_size;
  // One set of slots serves all three date fields; search.properties.date_field records which
  // field they belong to.
  std::optional<std::string> after_text, before_text, within_text;
  // Set by any content option, so check_content_mode can refuse a second one.
  bool content_chosen = false;
  SortColumn sort_column = SortColumn::Name;
  CsvDelimiter delimiter = CsvDelimiter::Auto;
  std::optional<ExportFormat> export_format;
  std::optional<std::string> export_path;

  bool given(std::string_view name) const { return seen.find(name) != seen.end(); }
};

// Expands %VARIABLE% first, keeping the original text when expansion yields nothing, then splits
// it into locations. A root whose location_key is already present is dropped silently, keeping the
// first spelling and the order roots were given in.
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

// The option table. Each argument is checked in a fixed order: the repeat check (for every
// name, known or not), the unknown-name check, the inline-value check of a switch, then Help or
// Version end parsing, then the option's own refusal that precedes its value, then the value is
// taken and applied.

enum class Takes : std::uint8_t { Nothing, Value };  // a switch, or an option with a value
// Only --path, --attribute and --exclude-attribute are Allowed; every other option is Once.
enum class Repeat : std::uint8_t { Once, Allowed };  // Once: a second use is "Repeated option"

// A refusal tested when the option is met, before its value is taken.
using CheckOption = Status (*)(const ParseState& state);
// What the option sets; `value` is empty for a switch.
using ApplyOption = Status (*)(ParseState& state, std::string_view name, std::string value);

// One row of the option table. A null apply with Run means a switch whose effect is read later
// through given(), and a Help or Version row needs neither apply nor check.
struct CliOption {
  std::string_view name;  // compared exactly
  Takes takes;
  Repeat repeat;
  ApplyOption apply;  // null: read through the seen names after the last argument
  // Runs before the value is taken, so "--csv a.csv --json" fails with "Choose only one export
  // format." rather than "Missing value for --json".
  CheckOption check_first = nullptr;
  CliCommand::Kind ends_with = CliCommand::Kind::Run;  // Help or Version: parsing stops here
};

// Field is a pointer to a string member; its text replaces the default as given, with no trimming
// or checks here.
template <auto Field>  // a text member of SearchOptions or of its FilterOptions part
Status set_search_text(ParseState& state, std::string_view, std::string value) {
  state.search.*Field = std::move(value);
  return ok_status();
}

// On an unknown word the field keeps its old value and the message quotes the user's text, not the
// lowered one.
template <typename T, std::size_t N>
Status set_choice(T& field, const std::array<std::pair<std::string_view, T>, N>& words,
                  std::string_view name, const std::string& value) {
  auto choice = lookup_choice(value, words);
  if (!choice) return fail(invalid_value_message(name, value));
  field = *choice;
  return ok_status();
}

// Both switches are Once, so the only way to find object_type changed is the other switch:
// "--files-only --folders-only" fails here.
template <ObjectType Type>
Status set_object_type(ParseState& state, std::string_view, std::string) {
  if (state.search.object_type != ObjectType::FilesAndFolders) {
    return fail("Choose files-only or folders-only, not both.");
  }
  state.search.object_type = Type;
  return ok_status();
}

// Stores the level limit only; the clash with --no-recursion is tested after the last argument in
// check_locations.
Status set_depth(ParseState& state, std::string_view name, std::string value) {
  auto depth = parse_depth(value, name);
  if (!depth.ok()) return fail(depth.error());
  state.search.level_limit = depth.value();
  return ok_status();
}

// The size is parsed to bytes at its own argument, so a bad size fails before any later argument
// is read.
template <std::optional<std::uint64_t> ParseState::*Bytes>
Status set_size(ParseState& state, std::string_view, std::string value) {
  auto bytes = parse_size_value(value);
  if (!bytes.ok()) return fail(bytes.error());
  state.*Bytes = bytes.value();
  return ok_status();
}

// Any means no date option has been met yet. A second option on the same field passes, so
// --modified-after with --modified-before is allowed, while --modified-after followed by
// --created-before fails.
template <DateField Field>
Status check_date_field(const ParseState& state) {
  const DateField current = state.search.properties.date_field;
  if (current != DateField::Any && current != Field) {
    return fail("Choose only one date field: modified, created or accessed.");
  }
  return ok_status();
}

// Safe to share the after, before and within slots between fields because check_date_field has
// already refused any other field.
template <DateField Field, std::optional<std::string> ParseState::*Text>
Status set_date_text(ParseState& state, std::string_view, std::string value) {
  state.search.properties.date_field = Field;
  state.*Text = std::move(value);
  return ok_status();
}

template <AttributeRule Rule>
Status set_attribute_rule(ParseState& state, std::string_view, std::string value) {
  return parse_attribute_rule(state.search.properties, value, Rule);
}

// --motw and --no-motw write the same slot as "--attribute motw", so "--attribute motw --no-motw"
// fails as conflicting while "--attribute motw --motw" passes.
template <AttributeRule Rule>
Status set_motw_rule(ParseState& state, std::string_view, std::string) {
  return parse_attribute_rule(state.search.properties, "motw", Rule);
}

Status check_content_mode(const ParseState& state) {
  if (state.content_chosen) {
    return fail("Choose exactly one content mode: --contains, --regex or --hex.");
  }
  return ok_status();
}

template <ContentMode Mode>
Status set_content(ParseState& state, std::string_view, std::string value) {
  state.content_chosen = true;
  state.search.content.enabled = true;
  state.search.content.mode = Mode;
  state.search.content.pattern = std::move(value);
  return ok_status();
}

Status check_export_format(const ParseState& state) {
  if (state.export_format) return fail("Choose only one export format.");
  return ok_status();
}

// A name of only white space is refused, but a non-empty value is stored untrimmed.
template <ExportFormat Format>
Status set_export(ParseState& state, std::string_view, std::string value) {
  if (trim_white_space(value).empty()) return fail("Export filename cannot be empty.");
  state.export_format = Format;
  state.export_path = std::move(value);
  return ok_status();
}

// A date option: its field is tested before its value is taken, as one search tests one field.
template <DateField Field, std::optional<std::string> ParseState::*Text>
constexpr CliOption date_option(std::string_view name) {
  return {name, Takes::Value, Repeat::Once, set_date_text<Field, Text>, check_date_field<Field>};
}

// Short aliases that keep the table rows readable.
constexpr Takes SWITCH = Takes::Nothing;
constexpr Takes VALUE = Takes::Value;
constexpr Repeat ONCE = Repeat::Once;
constexpr Repeat ANY_NUMBER = Repeat::Allowed;

// Lookups compare names exactly, so row order only sets the order cli_option_names reports. No
// name can contain '=', because the argument is split at its first '=' before lookup.
constexpr CliOption CLI_OPTIONS[] = {
    // Search locations and names.
    {"--path", VALUE, ANY_NUMBER,
     [](ParseState& s, std::string_view, std::string v) {
       return add_path_option(s, std::move(v));
     }},
    {"--name", VALUE, ONCE, set_search_text<&SearchOptions::name_pattern>},
    {"--files-only", SWITCH, ONCE, set_object_type<ObjectType::FilesOnly>},
    {"--folders-only", SWITCH, ONCE, set_object_type<ObjectType::FoldersOnly>},
    {"--no-recursion", SWITCH, ONCE,
     [](ParseState& s, std::string_view, std::string) {
       s.search.include_subfolders = false;
       return ok_status();
     }},
    {"--depth", VALUE, ONCE, set_depth},
    {"--case-sensitive", SWITCH, ONCE,
     [](ParseState& s, std::string_view, std::string) {
       s.search.case_sensitive = true;
       return ok_status();
     }},
    {"--match", VALUE, ONCE,
     [](ParseState& s, std::string_view name, std::string v) {
       return set_choice(s.search.match_mode, MATCH_MODES, name, v);
     }},
    {"--exclude-files", VALUE, ONCE, set_search_text<&SearchOptions::exclude_files_text>},
    {"--exclude-folders", VALUE, ONCE, set_search_text<&SearchOptions::exclude_folders_text>},

    // File properties. Sizes and date texts become PropertyOptions after the last argument.
    {"--min-size", VALUE, ONCE, set_size<&ParseState::min_size>},
    {"--max-size", VALUE, ONCE, set_size<&ParseState::max_size>},
    {"--exact-size", VALUE, ONCE, set_size<&ParseState::exact_size>},
    date_option<DateField::Modified, &ParseState::after_text>("--modified-after"),
    date_option<DateField::Modified, &ParseState::before_text>("--modified-before"),
    date_option<DateField::Modified, &ParseState::within_text>("--modified-within"),
    date_option<DateField::Created, &ParseState::after_text>("--created-after"),
    date_option<DateField::Created, &ParseState::before_text>("--created-before"),
    date_option<DateField::Created, &ParseState::within_text>("--created-within"),
    date_option<DateField::Accessed, &ParseState::after_text>("--accessed-after"),
    date_option<DateField::Accessed, &ParseState::before_text>("--accessed-before"),
    date_option<DateField::Accessed, &ParseState::within_text>("--accessed-within"),
    {"--attribute", VALUE, ANY_NUMBER, set_attribute_rule<AttributeRule::Required>},
    {"--exclude-attribute", VALUE, ANY_NUMBER, set_attribute_rule<AttributeRule::Excluded>},
    {"--ads", SWITCH, ONCE,
     [](ParseState& s, std::string_view, std::string) {
       s.search.properties.ads_only = true;
       return ok_status();
     }},
    {"--motw", SWITCH, ONCE, set_motw_rule<AttributeRule::Required>},
    {"--no-motw", SWITCH, ONCE, set_motw_rule<AttributeRule::Excluded>},

    // File content. A second content mode is refused before its value is taken.
    {"--contains", VALUE, ONCE, set_content<ContentMode::Text>, check_content_mode},
    {"--regex", VALUE, ONCE, set_content<ContentMode::Regex>, check_content_mode},
    {"--hex", VALUE, ONCE, set_content<ContentMode::Hex>, check_content_mode},
    {"--encoding", VALUE, ONCE,
     [](ParseState& s, std::string_view name, std::string v) {
       return set_choice(s.search.content.encoding, ENCODINGS, name, v);
     }},
    {"--whole-words", SWITCH, ONCE,
     [](ParseState& s, std::string_view, std::string) {
       s.search.content.whole_words = true;
       return ok_status();
     }},
    {"--content-case-sensitive", SWITCH, ONCE,
     [](ParseState& s, std::string_view, std::string) {
       s.search.content.case_sensitive = true;
       return ok_status();
     }},
    {"--include-binary", SWITCH, ONCE,
     [](ParseState& s, std::string_view, std::string) {
       s.search.content.skip_binary = false;
       return ok_status();
     }},

    // Output. A second export is refused before its value is taken.
    {"--txt", VALUE, ONCE, set_export<ExportFormat::Txt>, check_export_format},
    {"--csv", VALUE, ONCE, set_export<ExportFormat::Csv>, check_export_format},
    {"--json", VALUE, ONCE, set_export<ExportFormat::Json>, check_export_format},
    {"--html", VALUE, ONCE, set_export<ExportFormat::Html>, check_export_format},
    {"--delimiter", VALUE, ONCE,
     [](ParseState& s, std::string_view name, std::string v) {
       return set_choice(s.delimiter, DELIMITERS, name, v);
     }},
    {"--sort", VALUE, ONCE,
     [](ParseState& s, std::string_view name, std::string v) {
       return set_choice(s.sort_column, SORT_COLUMNS, name, v);
     }},
    {"--descending", SWITCH, ONCE, nullptr},
    {"--count", SWITCH, ONCE, nullptr},
    {"--silent", SWITCH, ONCE, nullptr},
    {"--help", SWITCH, ONCE, nullptr, nullptr, CliCommand::Kind::Help},
    {"-h", SWITCH, ONCE, nullptr, nullptr, CliCommand::Kind::Help},
    {"--version", SWITCH, ONCE, nullptr, nullptr, CliCommand::Kind::Version},
    {"-V", SWITCH, ONCE, nullptr, nullptr, CliCommand::Kind::Version},
};

// An exact, case-sensitive match, so "--PATH" is an unknown option.
const CliOption* find_cli_option(std::string_view name) {
  for (const CliOption& option : CLI_OPTIONS) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The checks that relate options to each other, after the last argument, one step per group in
// the order their messages take precedence: locations, sizes, dates, text options, output.

Status check_locations(const ParseState& state) {
  // Roots stays empty when no --path supplied any location, and this message then precedes every
  // other cross-option error.
  if (state.search.roots.empty()) return fail("At least one --path is required.");
  if (state.given("--no-recursion") && state.given("--depth")) {
    return fail("Choose --no-recursion or --depth, not both.");
  }
  return ok_status();
}

// The size options as one size test: exact, between, at least or at most, counted in bytes.
Status apply_sizes(const ParseState& state, PropertyOptions& props) {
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
  return ok_status();
}

// The date texts of the one chosen field as one date test; a within value may end in "d".
Status apply_dates(const ParseState& state, PropertyOptions& props) {
  // Within excludes both bounds, and one trailing 'd' or 'D' is removed, so "7d" and "7" both give
  // "7". The number itself is not checked here, nor are the after and before texts, which pass
  // through unparsed.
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
  return ok_status();
}

// Encoding, whole words, content case and binary files only mean something to a text search.
Status check_text_options(const ParseState& state) {
  const bool text_options = state.given("--encoding") || state.given("--whole-words") ||
                            state.given("--content-case-sensitive") ||
                            state.given("--include-binary");
  if (!text_options) return ok_status();
  const ContentOptions& content = state.search.content;
  const bool text_mode = content.enabled &&
                         (content.mode == ContentMode::Text || content.mode == ContentMode::Regex);
  if (!text_mode) return fail("Text options require --contains or --regex.");
  if (content.whole_words && content.mode == ContentMode::Regex) {
    return fail("--whole-words requires --contains (use \\b in regex).");
  }
  return ok_status();
}

// What is written and where: stream, count, sorted output or an export. The search is not set.
Result<CliOptions> output_options(ParseState& state) {
  if (state.given("--delimiter") && state.export_format != ExportFormat::Csv) {
    return fail("--delimiter requires --csv.");
  }
  const bool sorting = state.given("--sort") || state.given("--descending");
  if (state.given("--count") && (state.export_format || sorting)) {
    return fail("--count cannot combine with export or sorting.");
  }
  CliOptions options;
  if (state.export_format || sorting) {
    options.order = state.given("--descending") ? OutputOrder::Descending : OutputOrder::Ascending;
  }
  options.sort_column = state.sort_column;
  options.count_only = state.given("--count");
  options.silent = state.given("--silent");
  options.delimiter = state.delimiter;
  options.export_format = state.export_format;
  options.export_path = std::move(state.export_path);
  return options;
}

// The order of steps decides which message is reported when several options are wrong;
// validate_criteria sees the search only after sizes and dates are filled in.
Result<CliCommand> finish(ParseState& state) {
  SearchOptions& search = state.search;
  if (Status s = check_locations(state); !s.ok()) return fail(s.error());
  if (Status s = apply_sizes(state, search.properties); !s.ok()) return fail(s.error());
  if (Status s = apply_dates(state, search.properties); !s.ok()) return fail(s.error());
  if (Status s = check_text_options(state); !s.ok()) return fail(s.error());
  auto output = output_options(state);
  if (!output.ok()) return fail(output.error());
  if (Status s = validate_criteria(search); !s.ok()) return fail(s.error());

  CliCommand command;
  command.kind = CliCommand::Kind::Run;
  command.options = std::move(output.value());
  // The search is moved in last, after output_options built everything else without touching it.
  command.options.search = std::move(search);
  return command;
}

}  // namespace

// Built once on the first call as a function-local static and returned by reference.
const std::string& cli_help_text() {
  static const std::string text = std::string(PRODUCT_NAME) + " CLI - " +
                                  std::string(PRODUCT_TAGLINE) + std::string(HELP_BODY);
  return text;
}

std::string cli_version_line() {
  return std::string(PRODUCT_NAME) + " " + std::string(PRODUCT_VERSION) + "\n";
}

// Reports names in table order, including the short aliases -h and -V.
std::vector<std::string_view> cli_option_names() {
  std::vector<std::string_view> names;
  for (const CliOption& option : CLI_OPTIONS) names.push_back(option.name);
  return names;
}

// Binary files are skipped by default; --include-binary is the only option that clears it.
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

// argv[0] is skipped, and one invalid UTF-8 argument rejects the whole command line. With argc of
// 1 the vector is empty, which parse_cli_arguments answers with Help.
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

// The leading run of digits and dots is the number, and the trimmed, lowered rest is the unit:
// "1.5 GB" gives "1.5" and "gb". "-5" has no number run, so "-5" is read as the unit and fails. A
// bare "MB" passes an empty number to parse_size.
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
  // Lowers the name and removes '-' and '_', so "Read_Only" becomes "readonly" and
  // "mark-of-the-web" reaches the motw slot.
  const std::string normalised = strip_char(strip_char(ascii_lower(name), '-'), '_');
  AttributeRule* slot = nullptr;
  if (normalised == "motw" || normalised == "markoftheweb") {
    slot = &properties.motw_rule;
  } else {
    // The loop does not stop at a match, so if two labels normalise alike the last one decides the
    // slot.
    for (const AttributeRuleInfo& attribute : ATTRIBUTE_RULES) {
      if (strip_char(ascii_lower(attribute.label), '-') == normalised) {
        slot = &properties.attribute_rules[attribute.index];
      }
    }
  }
  // The message quotes the normalised name, not the user's spelling.
  if (slot == nullptr) return fail(invalid_value_message("attribute", normalised));
  // Only the opposite rule conflicts; "--attribute hidden --attribute HIDDEN" sets Required twice
  // and passes.
  if (*slot != AttributeRule::Any && *slot != rule) {
    return fail("Conflicting attribute rules: " + normalised);
  }
  *slot = rule;
  return ok_status();
}

Result<CliCommand> parse_cli_arguments(const std::vector<std::string>& args) {
  // No arguments at all means help, not a missing --path error.
  if (args.empty()) return CliCommand{CliCommand::Kind::Help, {}};
  ParseState state;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Split at the first '=', so "--name=a=b" gives value "a=b". A positional word like "foo" or
    // "=x" becomes an unknown option, the latter with an empty name.
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    std::optional<std::string> inline_value;
    if (eq != std::string::npos) inline_value = arg.substr(eq + 1);

    const CliOption* option = find_cli_option(name);
    const bool repeatable = option != nullptr && option->repeat == Repeat::Allowed;
    // The repeat test comes first, so "--count --count=x" reports "Repeated option" rather than
    // the value error.
    if (!repeatable && !state.seen.insert(name).second) return fail("Repeated option: " + name);
    if (option == nullptr) return fail("Unknown option: " + name);
    // A switch refuses any inline value, even an empty one as in "--count=".
    if (option->takes == Takes::Nothing && inline_value) {
      return fail(name + " does not take a value");
    }
    if (option->ends_with != CliCommand::Kind::Run) return CliCommand{option->ends_with, {}};

    if (option->check_first != nullptr) {
      Status allowed = option->check_first(state);
      if (!allowed.ok()) return fail(allowed.error());
    }
    // Stays empty for switches, matching the apply contract that value is empty for a switch.
    std::string value;
    if (option->takes == Takes::Value) {
      auto taken = take_option_value(inline_value, args, i, name);
      if (!taken.ok()) return fail(taken.error());
      value = std::move(taken.value());
    }
    if (option->apply != nullptr) {
      Status applied = option->apply(state, name, std::move(value));
      if (!applied.ok()) return fail(applied.error());
    }
  }
  // Reached only when every argument applied cleanly; finish does all cross-option checks.
  return finish(state);
}

}  // namespace quarvex
