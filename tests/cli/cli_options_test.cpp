/*
 * Unit tests for the command-line front end. parse_cli_arguments turns an argument vector into a
 * CliCommand (Help, Version, or Run with filled-in CliOptions) or into an error string. Three
 * helpers serve most tests: with_path prepends a root so a case reaches the option under test,
 * refusal flattens any result to its error text, and run_options unwraps an accepted Run.
 * Table-driven cases fix the exact error messages and which problem is reported first, the option
 * grammar against cli_option_names, and the help text against that same table. The value parsers
 * parse_size_value, parse_attribute_rule and collect_arguments are also tested on their own.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quarvex {
namespace {

using Args = std::vector<std::string>;

// Maps any result to one string so a table can compare it directly: the error text on refusal, or
// the marker "<accepted>", which no expected message equals, so a case that is wrongly accepted
// fails with a readable diff.
std::string refusal(const Args& args) {
  auto parsed = parse_cli_arguments(args);
  return parsed.ok() ? std::string("<accepted>") : parsed.error();
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions returning
// void. On failure it returns default CliOptions so the caller's checks still run, while the
// failure itself is already recorded.
CliOptions run_options(const Args& args) {
  auto parsed = parse_cli_arguments(args);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  if (!parsed.ok()) return {};
  EXPECT_EQ(parsed->kind, CliCommand::Kind::Run);
  return parsed->options;
}

// Puts "--path /data" first so a case is not refused for lacking a root. Because the root comes
// first and is valid, any error a case expects must come from the arguments after it.
Args with_path(Args rest) {
  rest.insert(rest.begin(), {"--path", "/data"});
  return rest;
}

// why labels the row in failure output, args is the whole argument list, and message is the exact
// expected error or the marker "<engine>", which is checked by prefix only.
struct RefusalCase {
  const char* why;
  Args args;
  std::string message;
};

// Each row fixes a precedence rule. "--count --count=1" reports the repeat, not a value on a
// switch, so repeats are checked before the inline-value test. "--modified-after ...
// --created-before" reports the second date field although its value is missing, so such conflicts
// are found when the name is seen. The two "exact with min" rows show combination rules run only
// after every argument is read: with a later unknown option, the unknown option is reported
// instead.
TEST(CliArguments, RefusalsNameTheFirstProblem) {
  const std::vector<RefusalCase> cases = {
      {"repeat of a switch", with_path({"--count", "--count"}), "Repeated option: --count"},
      {"repeat checked before the value test", with_path({"--count", "--count=1"}),
       "Repeated option: --count"},
      {"repeat of an unknown name", {"--bogus", "--bogus"}, "Unknown option: --bogus"},
      {"repeat of a value option", with_path({"--name", "a", "--name", "b"}),
       "Repeated option: --name"},
      {"switch with a value", {"--help=1"}, "--help does not take a value"},
      {"switch with an empty value", with_path({"--files-only="}),
       "--files-only does not take a value"},
      {"names are case-sensitive", {"--Path", "/data"}, "Unknown option: --Path"},
      {"bare word", with_path({"foo"}), "Unknown option: foo"},
      {"empty name", with_path({"=x"}), "Unknown option: "},
      {"missing value at the end", with_path({"--name"}), "Missing value for --name"},
      {"a long option is no value", with_path({"--name", "--files-only"}),
       "Missing value for --name"},
      {"a lone -- is no value", with_path({"--name", "--"}), "Missing value for --name"},
      {"both object types", with_path({"--files-only", "--folders-only"}),
       "Choose files-only or folders-only, not both."},
      {"negative depth", with_path({"--depth", "-1"}), "Invalid value for --depth: -1"},
      {"fractional depth", with_path({"--depth", "1.5"}), "Invalid value for --depth: 1.5"},
      {"empty depth", with_path({"--depth="}), "Invalid value for --depth: "},
      {"lone plus depth", with_path({"--depth", "+"}), "Invalid value for --depth: +"},
      {"depth above 64 bits", with_path({"--depth", "18446744073709551616"}),
       "Invalid value for --depth: 18446744073709551616"},
      {"unknown match mode", with_path({"--match", "fuzzy"}), "Invalid value for --match: fuzzy"},
      {"choices are not trimmed", with_path({"--contains", "x", "--encoding", " utf-8"}),
       "Invalid value for --encoding:  utf-8"},
      {"unknown size unit", with_path({"--max-size", "10 zb"}),
       "Invalid value for file size: 10 zb"},
      {"size without integer part", with_path({"--min-size", ".5MB"}),
       "Invalid file size: .5. Enter a non-negative number (e.g. 1.5)."},
      {"unknown attribute", with_path({"--attribute", "Shiny"}),
       "Invalid value for attribute: shiny"},
      {"attribute names are not trimmed", with_path({"--attribute", "hidden "}),
       "Invalid value for attribute: hidden "},
      {"attribute required and excluded",
       with_path({"--attribute", "hidden", "--exclude-attribute", "Hidden"}),
       "Conflicting attribute rules: hidden"},
      {"motw both ways", with_path({"--motw", "--no-motw"}), "Conflicting attribute rules: motw"},
      {"second date field, before its value", with_path({"--modified-after", "2024-01-01",
                                                          "--created-before"}),
       "Choose only one date field: modified, created or accessed."},
      {"second content mode, before its value", with_path({"--contains", "a", "--hex"}),
       "Choose exactly one content mode: --contains, --regex or --hex."},
      {"second export, before its value", with_path({"--csv", "/tmp/a.csv", "--json"}),
       "Choose only one export format."},
      {"empty inline export name", with_path({"--csv="}), "Export filename cannot be empty."},
      {"white-space export name", with_path({"--txt", " \t"}), "Export filename cannot be empty."},
      {"relative path", {"--path", "data"}, "Enter an absolute folder path: data"},
      {"unclosed quote in path", {"--path", "\"/data"}, "Unclosed quote in search locations."},
      {"unknown variable in path", {"--path", "%QUARVEX_NO_SUCH_VAR%/x"},
       "Unknown environment variable: %QUARVEX_NO_SUCH_VAR%"},
      {"no path", {"--files-only"}, "At least one --path is required."},
      {"no-recursion with depth", with_path({"--no-recursion", "--depth", "2"}),
       "Choose --no-recursion or --depth, not both."},
      {"exact with min, found after the last argument",
       with_path({"--exact-size", "1", "--min-size", "1", "--bogus-later"}),
       "Unknown option: --bogus-later"},
      {"exact with min", with_path({"--exact-size", "1", "--min-size", "1"}),
       "--exact-size cannot combine with --min-size or --max-size."},
      {"within with a bound", with_path({"--modified-within", "7d", "--modified-after",
                                         "2024-01-01"}),
       "--*-within cannot combine with date bounds."},
      {"text option with hex", with_path({"--hex", "50 4B", "--encoding", "utf-8"}),
       "Text options require --contains or --regex."},
      {"text option without content", with_path({"--include-binary"}),
       "Text options require --contains or --regex."},
      {"whole words with regex", with_path({"--regex", "a+", "--whole-words"}),
       "--whole-words requires --contains (use \\b in regex)."},
      {"delimiter without export", with_path({"--delimiter", "tab"}),
       "--delimiter requires --csv."},
      {"delimiter with another format", with_path({"--delimiter", "tab", "--txt", "/tmp/x.txt"}),
       "--delimiter requires --csv."},
      {"count with descending", with_path({"--count", "--descending"}),
       "--count cannot combine with export or sorting."},
      {"count with export", with_path({"--count", "--json", "/tmp/x.json"}),
       "--count cannot combine with export or sorting."},
      {"engine validation: bad name regex", with_path({"--match", "regex", "--name", "("}),
       "<engine>"},
      {"engine validation: folders with content", with_path({"--folders-only", "--contains", "x"}),
       "File size, ADS, MOTW and content filters apply to files only. Choose Files only or Files "
       "& Folders, or disable those filters."},
      {"an earlier error wins over --help", with_path({"--bogus", "--help"}),
       "Unknown option: --bogus"},
  };
  for (const RefusalCase& c : cases) {
    const std::string got = refusal(c.args);
    // Errors from the search engine's own validation carry the regular-expression library's detail
    // text, so only their stable prefix is compared.
    if (c.message == "<engine>") {
      EXPECT_TRUE(got.starts_with("Invalid regular expression: ")) << c.why << ": " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.why;
    }
  }
}

// The grammar written out by hand, apart from the parser's table: which names are switches,
// which take a value and which may repeat.
TEST(CliArguments, EachOptionTakesAValueOrNotAndRepeatsOrNot) {
  // Every name that takes no value, short forms included. Given "=x", each must be refused with
  // its own name in the message, so short names are also split at '='.
  const std::vector<std::string> switches = {
      "-h", "-V", "--help", "--version", "--files-only", "--folders-only", "--no-recursion",
      "--case-sensitive", "--ads", "--motw", "--no-motw", "--whole-words",
      "--content-case-sensitive", "--include-binary", "--descending", "--count", "--silent"};
  // Every name that needs a value. Placed last with nothing after it, each must report a missing
  // value.
  const std::vector<std::string> value_options = {
      "--path", "--name", "--depth", "--match", "--exclude-files", "--exclude-folders",
      "--min-size", "--max-size", "--exact-size", "--modified-after", "--modified-before",
      "--modified-within", "--created-after", "--created-before", "--created-within",
      "--accessed-after", "--accessed-before", "--accessed-within", "--attribute",
      "--exclude-attribute", "--contains", "--regex", "--hex", "--encoding", "--txt", "--csv",
      "--json", "--html", "--delimiter", "--sort"};
  for (const std::string& name : switches) {
    EXPECT_EQ(refusal(with_path({name + "=x"})), name + " does not take a value");
  }
  for (const std::string& name : value_options) {
    EXPECT_EQ(refusal(with_path({name})), "Missing value for " + name);
  }
  // Each of these options appears a third time with no value. Getting "Missing value" rather than
  // "Repeated option" proves the second occurrence was accepted.
  const std::vector<std::pair<std::string, std::string>> repeatable = {
      {"--path", "/other"}, {"--attribute", "hidden"}, {"--exclude-attribute", "system"}};
  for (const auto& [name, value] : repeatable) {
    EXPECT_EQ(refusal(with_path({name, value, name})), "Missing value for " + name)
        << name << " may repeat";
  }
  // Here the third occurrence is reported as a repeat before its missing value is noticed. For
  // --hex this also shows the repeat check runs before the content-mode conflict check.
  const std::vector<std::pair<std::string, std::string>> once = {
      {"--name", "a"}, {"--depth", "1"}, {"--sort", "name"}, {"--hex", "00"}, {"--min-size", "1"}};
  for (const auto& [name, value] : once) {
    EXPECT_EQ(refusal(with_path({name, value, name})), "Repeated option: " + name);
  }
  // Together these are every option the parser knows.
  std::vector<std::string> known(switches);
  // Both lists are sorted before comparing, so table order does not matter. A duplicate or a
  // missing name on either side still fails, because vectors, unlike sets, keep duplicates.
  known.insert(known.end(), value_options.begin(), value_options.end());
  const std::vector<std::string_view> names = cli_option_names();
  std::vector<std::string> table(names.begin(), names.end());
  std::sort(known.begin(), known.end());
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table, known);
}

// The help text and the option table are kept apart; an option added to one must reach the other.
TEST(CliArguments, HelpNamesEveryOptionAndNoOther) {
  // Collects every help word that looks like an option name. That set must equal the option table
  // exactly, so a documented name the parser lacks fails, and so does a parsed name the help
  // omits.
  std::set<std::string> in_help;
  const std::string& help = cli_help_text();
  for (std::size_t i = 0; i < help.size(); ++i) {
    // A candidate starts only at a '-' that opens the text or follows a space or line feed, so a
    // hyphen inside a word such as utf-8 never starts one.
    const bool starts_word = i == 0 || help[i - 1] == ' ' || help[i - 1] == '\n';
    if (!starts_word || help[i] != '-') continue;
    std::size_t end = i;
    // The word runs over letters, digits and hyphens, so the comma in "--help," or a closing
    // parenthesis ends it.
    while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) ||
                                 help[end] == '-')) {
      ++end;
    }
    const std::string word = help.substr(i, end - i);
    // Keeps only words longer than one character that end in a letter, so a lone "-" or a word
    // ending in a hyphen or digit is dropped.
    if (word.size() > 1 && std::isalpha(static_cast<unsigned char>(word.back()))) {
      in_help.insert(word);
    }
  }
  const std::vector<std::string_view> names = cli_option_names();
  EXPECT_EQ(in_help, std::set<std::string>(names.begin(), names.end()));
}

// Help and Version are returned as soon as their name is met. Later unknown or repeated options
// and a missing --path are then never reported. An earlier error still wins, as the last refusal
// case shows.
TEST(CliArguments, HelpAndVersionStopParsing) {
  struct Case {
    Args args;
    CliCommand::Kind kind;
  };
  // An empty argument list means Help. The third row's later unknown and repeated options are
  // never reported.
  const std::vector<Case> cases = {
      {{}, CliCommand::Kind::Help},
      {{"-h"}, CliCommand::Kind::Help},
      {with_path({"--help", "--bogus", "--count", "--count"}), CliCommand::Kind::Help},
      {{"-V"}, CliCommand::Kind::Version},
      {{"--version", "anything"}, CliCommand::Kind::Version},
      {{"--files-only", "-V"}, CliCommand::Kind::Version},  // no --path needed
  };
  for (const Case& c : cases) {
    auto parsed = parse_cli_arguments(c.args);
    // ASSERT ends the test at the first refused row, since its kind would be meaningless.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->kind, c.kind);
  }
}

// Twenty thousand --path options, a quarter of them other spellings of earlier folders: each
// folder once, first spelling, in option order.
TEST(CliArguments, ManyPathOptionsKeepTheFirstSpellingOfEachFolder) {
  std::vector<std::string> args;
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    // i % 15000 makes i from 15000 to 19999 reuse folders dir0 to dir4999 with "//." appended. For
    // example, i=15000 gives "/data/dir0//.", which must fold into the root "/data/dir0" already
    // kept.
    const std::string folder = "/data/dir" + std::to_string(i % 15000);
    args.push_back("--path");
    args.push_back(i < 15000 ? folder : folder + "//.");
    // Only the first, plain spelling of each folder is expected, in option order.
    if (i < 15000) expected.push_back(folder);
  }
  EXPECT_EQ(run_options(args).search.roots, expected);
}

// Lists every default the parser sets when only a root is given. Two are easy to miss: skip_binary
// starts true, and output streams unsorted (Stream) while Name sits as the idle sort column.
TEST(CliArguments, DefaultsOfAPlainRun) {
  const CliOptions o = run_options({"--path", "/data"});
  EXPECT_EQ(o.search.roots, std::vector<std::string>{"/data"});
  EXPECT_EQ(o.search.name_pattern, "");
  EXPECT_EQ(o.search.match_mode, NameMatchMode::Auto);
  EXPECT_TRUE(o.search.include_subfolders);
  EXPECT_FALSE(o.search.level_limit.has_value());
  EXPECT_FALSE(o.search.case_sensitive);
  EXPECT_EQ(o.search.object_type, ObjectType::FilesAndFolders);
  EXPECT_EQ(o.search.properties.size_mode, SizeMode::Any);
  EXPECT_EQ(o.search.properties.size_unit, SizeUnit::Bytes);
  EXPECT_EQ(o.search.properties.date_field, DateField::Any);
  EXPECT_FALSE(o.search.content.enabled);
  EXPECT_TRUE(o.search.content.skip_binary);
  EXPECT_EQ(o.search.content.encoding, TextEncoding::Auto);
  EXPECT_EQ(o.order, OutputOrder::Stream);
  EXPECT_EQ(o.sort_column, SortColumn::Name);
  EXPECT_FALSE(o.export_format.has_value());
  EXPECT_FALSE(o.export_path.has_value());
  EXPECT_FALSE(o.count_only);
  EXPECT_FALSE(o.silent);
  EXPECT_EQ(o.delimiter, CsvDelimiter::Auto);
}

// check receives the parsed options and makes its own expectations, so each row can look at
// different fields.
struct AcceptCase {
  const char* why;
  Args args;
  std::function<void(const CliOptions&)> check;
};

// An inline value splits at the first '=' only. A following word starting with one hyphen, or a
// lone "-", is taken as a value, while a following long option or a lone "--" is not (see the
// refusal table); "--x" is accepted inline. Patterns and export names are kept untrimmed, and
// several size or date options merge into one mode.
TEST(CliArguments, OptionsFillTheRequest) {
  const std::vector<AcceptCase> cases = {
      {"inline value keeps later '='", {"--path=/data/A=B"},
       [](const CliOptions& o) { EXPECT_EQ(o.search.roots[0], "/data/A=B"); }},
      {"empty inline name pattern", with_path({"--name="}),
       [](const CliOptions& o) { EXPECT_EQ(o.search.name_pattern, ""); }},
      {"a short-looking value is taken", with_path({"--name", "-x"}),
       [](const CliOptions& o) { EXPECT_EQ(o.search.name_pattern, "-x"); }},
      {"a lone hyphen is a value", with_path({"--name", "-"}),
       [](const CliOptions& o) { EXPECT_EQ(o.search.name_pattern, "-"); }},
      {"inline value may begin with --", with_path({"--name=--x"}),
       [](const CliOptions& o) { EXPECT_EQ(o.search.name_pattern, "--x"); }},
      {"pattern kept as typed", with_path({"--name", " *.TXT ", "--match", "WILDCARD"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.name_pattern, " *.TXT ");
         // The --match word is matched without regard to case: WILDCARD selects Wildcard.
         EXPECT_EQ(o.search.match_mode, NameMatchMode::Wildcard);
       }},
      {"files only, case, exclusions",
       with_path({"--files-only", "--case-sensitive", "--exclude-files", "*.o",
                  "--exclude-folders", ".git;build"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.object_type, ObjectType::FilesOnly);
         EXPECT_TRUE(o.search.case_sensitive);
         EXPECT_EQ(o.search.exclude_files_text, "*.o");
         EXPECT_EQ(o.search.exclude_folders_text, ".git;build");
       }},
      {"no recursion", with_path({"--no-recursion"}),
       [](const CliOptions& o) { EXPECT_FALSE(o.search.include_subfolders); }},
      {"depth with a plus sign", with_path({"--depth", "+3"}),
       [](const CliOptions& o) { EXPECT_EQ(o.search.level_limit, 3u); }},
      {"largest depth", with_path({"--depth", "18446744073709551615"}),
       [](const CliOptions& o) { EXPECT_EQ(o.search.level_limit, 18446744073709551615ull); }},
      {"paths repeat and merge", {"--path", "/data", "--path", "/data/", "--path", "/b;/data/./"},
       [](const CliOptions& o) {
         // "/data/" and "/data/./" fold into "/data". The semicolon list "/b;/data/./" splits into
         // two roots, of which only "/b" is new, so roots keep order of first appearance.
         EXPECT_EQ(o.search.roots, (std::vector<std::string>{"/data", "/b"}));
       }},
      {"quoted semicolon in a path", {"--path", "\"/my;dir\""},
       [](const CliOptions& o) { EXPECT_EQ(o.search.roots, std::vector<std::string>{"/my;dir"}); }},
      {"min alone", with_path({"--min-size", "1.5 GB"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.properties.size_mode, SizeMode::AtLeast);
         // size_text holds the converted byte count, 1.5 x 1024^3 = 1610612736. The unit is left
         // at Bytes so the value is not scaled again.
         EXPECT_EQ(o.search.properties.size_text, "1610612736");
         EXPECT_EQ(o.search.properties.size_unit, SizeUnit::Bytes);
       }},
      {"max alone", with_path({"--max-size", "100mib"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.properties.size_mode, SizeMode::AtMost);
         // "mib" is read as the same 1024-based megabyte: 100 x 1024 x 1024 = 104857600.
         EXPECT_EQ(o.search.properties.size_text, "104857600");
       }},
      {"min and max", with_path({"--min-size", "1KB", "--max-size", "2kb"}),
       [](const CliOptions& o) {
         // Min and max together give Between: 1KB goes to size_text as 1024 and 2kb to
         // size_max_text as 2048.
         EXPECT_EQ(o.search.properties.size_mode, SizeMode::Between);
         EXPECT_EQ(o.search.properties.size_text, "1024");
         EXPECT_EQ(o.search.properties.size_max_text, "2048");
       }},
      {"exact", with_path({"--exact-size", "12"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.properties.size_mode, SizeMode::Exactly);
         EXPECT_EQ(o.search.properties.size_text, "12");
       }},
      {"within days drop one d", with_path({"--created-within", "30D"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.properties.date_field, DateField::Created);
         EXPECT_EQ(o.search.properties.date_mode, DateMode::WithinLast);
         // The trailing D, in either case, is dropped from the day count. The folders-only row
         // below shows a bare "7" is also accepted.
         EXPECT_EQ(o.search.properties.within_days_text, "30");
       }},
      {"after and before make a range",
       with_path({"--accessed-before", "2024-05-02", "--accessed-after", "2024-05-01 10:00"}),
       [](const CliOptions& o) {
         // before came first on the command line, yet date_text holds the after value and
         // date_end_text the before value, so the range is built by role, not by order.
         EXPECT_EQ(o.search.properties.date_field, DateField::Accessed);
         EXPECT_EQ(o.search.properties.date_mode, DateMode::Between);
         EXPECT_EQ(o.search.properties.date_text, "2024-05-01 10:00");
         EXPECT_EQ(o.search.properties.date_end_text, "2024-05-02");
       }},
      {"before alone", with_path({"--modified-before", "2024-05-10"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.properties.date_field, DateField::Modified);
         EXPECT_EQ(o.search.properties.date_mode, DateMode::Before);
         EXPECT_EQ(o.search.properties.date_text, "2024-05-10");
       }},
      {"after alone", with_path({"--modified-after", "2024-05-10"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.properties.date_mode, DateMode::OnOrAfter);
       }},
      {"attributes by any spelling",
       with_path({"--attribute", "READ_ONLY", "--exclude-attribute", "sys-tem", "--attribute",
                  "markOfTheWeb", "--motw", "--ads"}),
       [](const CliOptions& o) {
         // Attribute names ignore case, '-' and '_': READ_ONLY, sys-tem and markOfTheWeb all
         // resolve. markOfTheWeb and --motw both require MOTW, which is not a conflict, and an
         // attribute never named stays Any.
         const auto& r = o.search.properties.attribute_rules;
         EXPECT_EQ(r[ATTR_READ_ONLY], AttributeRule::Required);
         EXPECT_EQ(r[ATTR_SYSTEM], AttributeRule::Excluded);
         EXPECT_EQ(r[ATTR_HIDDEN], AttributeRule::Any);
         EXPECT_EQ(o.search.properties.motw_rule, AttributeRule::Required);
         EXPECT_TRUE(o.search.properties.ads_only);
       }},
      {"no-motw", with_path({"--no-motw"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.properties.motw_rule, AttributeRule::Excluded);
       }},
      {"literal content with text options",
       with_path({"--contains", "needle", "--whole-words", "--content-case-sensitive",
                  "--include-binary", "--encoding", "UTF-16-LE"}),
       [](const CliOptions& o) {
         const ContentOptions& c = o.search.content;
         EXPECT_TRUE(c.enabled);
         EXPECT_EQ(c.mode, ContentMode::Text);
         EXPECT_EQ(c.pattern, "needle");
         EXPECT_TRUE(c.whole_words);
         EXPECT_TRUE(c.case_sensitive);
         EXPECT_FALSE(c.skip_binary);
         EXPECT_EQ(c.encoding, TextEncoding::Utf16Le);
         // stashed_pattern stays empty when only one content mode is given.
         EXPECT_EQ(c.stashed_pattern, "");
       }},
      {"regex content", with_path({"--regex", "a.+b", "--encoding", "cp1252"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.content.mode, ContentMode::Regex);
         // "cp1252" is accepted as a spelling of Windows1252.
         EXPECT_EQ(o.search.content.encoding, TextEncoding::Windows1252);
       }},
      {"hex content", with_path({"--hex", "50 4B ?? 04"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.search.content.mode, ContentMode::Hex);
         EXPECT_EQ(o.search.content.pattern, "50 4B ?? 04");
       }},
      {"folders only with a date filter", with_path({"--folders-only", "--modified-within", "7"}),
       [](const CliOptions& o) { EXPECT_EQ(o.search.object_type, ObjectType::FoldersOnly); }},
      {"export sorts by name ascending", with_path({"--csv", " out.csv", "--delimiter", ";"}),
       [](const CliOptions& o) {
         EXPECT_EQ(o.export_format, ExportFormat::Csv);
         // The export path keeps its leading space; only an all-white-space name is refused.
         // Choosing an export moves output from Stream to Ascending by Name.
         EXPECT_EQ(o.export_path, " out.csv");
         EXPECT_EQ(o.order, OutputOrder::Ascending);
         EXPECT_EQ(o.sort_column, SortColumn::Name);
         EXPECT_EQ(o.delimiter, CsvDelimiter::Semicolon);
       }},
      {"descending alone sorts by name", with_path({"--descending"}),
       [](const CliOptions& o) {
         // --descending alone sorts by Name without needing an export.
         EXPECT_EQ(o.order, OutputOrder::Descending);
         EXPECT_EQ(o.sort_column, SortColumn::Name);
         EXPECT_FALSE(o.export_path.has_value());
       }},
      {"sort choice ignores case", with_path({"--sort", "Size", "--html", "r.html"}),
       [](const CliOptions& o) {
         // "Size" matches its column in any case, and a sort with an export gives Ascending.
         EXPECT_EQ(o.order, OutputOrder::Ascending);
         EXPECT_EQ(o.sort_column, SortColumn::Size);
         EXPECT_EQ(o.export_format, ExportFormat::Html);
       }},
      {"count and silent", with_path({"--count", "--silent"}),
       [](const CliOptions& o) {
         EXPECT_TRUE(o.count_only);
         EXPECT_TRUE(o.silent);
         // --count leaves the order at Stream, since it cannot combine with sorting.
         EXPECT_EQ(o.order, OutputOrder::Stream);
       }},
  };
  for (const AcceptCase& c : cases) {
    // SCOPED_TRACE labels every failure inside check with the row's why.
    SCOPED_TRACE(c.why);
    c.check(run_options(c.args));
  }
}

// Choice words in mixed case and with or without hyphens, each mapped to its enum value.
TEST(CliArguments, ChoiceWordsMapOntoTheirValues) {
  struct Case {
    const char* option;
    const char* word;
    std::function<bool(const CliOptions&)> check;
  };
  // Each factory returns a predicate that compares one field of the options to the captured
  // expected value.
  auto encoding = [](TextEncoding e) {
    return [e](const CliOptions& o) { return o.search.content.encoding == e; };
  };
  auto delimiter = [](CsvDelimiter d) {
    return [d](const CliOptions& o) { return o.delimiter == d; };
  };
  auto sort = [](SortColumn s) { return [s](const CliOptions& o) { return o.sort_column == s; }; };
  auto match = [](NameMatchMode m) {
    return [m](const CliOptions& o) { return o.search.match_mode == m; };
  };
  const std::vector<Case> cases = {
      {"--encoding", "auto", encoding(TextEncoding::Auto)},
      {"--encoding", "utf8", encoding(TextEncoding::Utf8)},
      {"--encoding", "UTF-8", encoding(TextEncoding::Utf8)},
      {"--encoding", "utf16le", encoding(TextEncoding::Utf16Le)},
      {"--encoding", "utf-16be", encoding(TextEncoding::Utf16Be)},
      {"--encoding", "utf-16-be", encoding(TextEncoding::Utf16Be)},
      {"--encoding", "windows-1252", encoding(TextEncoding::Windows1252)},
      {"--delimiter", "automatic", delimiter(CsvDelimiter::Auto)},
      {"--delimiter", ",", delimiter(CsvDelimiter::Comma)},
      {"--delimiter", "Semicolon", delimiter(CsvDelimiter::Semicolon)},
      {"--delimiter", "TAB", delimiter(CsvDelimiter::Tab)},
      {"--sort", "type", sort(SortColumn::Type)},
      {"--sort", "location", sort(SortColumn::Location)},
      {"--sort", "MODIFIED", sort(SortColumn::Modified)},
      {"--match", "contains", match(NameMatchMode::Contains)},
      {"--match", "Exact", match(NameMatchMode::Exact)},
      {"--match", "REGEX", match(NameMatchMode::Regex)},
  };
  for (const Case& c : cases) {
    Args args = with_path({c.option, c.word});
    // --encoding is refused without --contains or --regex, and --delimiter without --csv, so the
    // needed partner option is appended.
    if (std::string(c.option) == "--encoding") args.insert(args.end(), {"--contains", "x"});
    if (std::string(c.option) == "--delimiter") args.insert(args.end(), {"--csv", "x.csv"});
    EXPECT_TRUE(c.check(run_options(args))) << c.option << " " << c.word;
  }
}

// Tests parse_size_value directly. The result is shown as a decimal byte count or as the error
// text.
TEST(CliArguments, SizeValues) {
  struct Case {
    const char* text;
    std::string expected;  // decimal bytes, or the message
  };
  // Units are 1024-based: 1 TB is 1024^4 = 1099511627776. Surrounding spaces are trimmed, also in
  // the error text (" 5 kbit " reports "5 kbit"), and 0.5 yields 1 rather than 0. "10 zb" and "-5"
  // get the "Invalid value for file size" form. A bad or too-large number part gets the "Invalid
  // file size" form, and "MB" alone shows an empty number part. 18446744073709551615, the largest
  // 64-bit unsigned value, passes; one more fails.
  const std::vector<Case> cases = {
      {"0", "0"},
      {" 12 ", "12"},
      {"12b", "12"},
      {"12 Bytes", "12"},
      {"1.5 GB", "1610612736"},
      {"1.5gib", "1610612736"},
      {"100mib", "104857600"},
      {"1 TB", "1099511627776"},
      {"0.5", "1"},
      {"18446744073709551615", "18446744073709551615"},
      {"10 zb", "Invalid value for file size: 10 zb"},
      {" 5 kbit ", "Invalid value for file size: 5 kbit"},
      {"-5", "Invalid value for file size: -5"},
      {"MB", "Invalid file size: . Enter a non-negative number (e.g. 1.5)."},
      {"1.2.3", "Invalid file size: 1.2.3. Enter a non-negative number (e.g. 1.5)."},
      {"18446744073709551616", "Invalid file size: 18446744073709551616. Enter a non-negative "
                               "number (e.g. 1.5)."},
  };
  for (const Case& c : cases) {
    auto bytes = parse_size_value(c.text);
    // Both outcomes become one string, so a single table column holds either bytes or a message.
    EXPECT_EQ(bytes.ok() ? std::to_string(bytes.value()) : bytes.error(), c.expected) << c.text;
  }
}

TEST(CliArguments, AttributeRules) {
  // props is shared across the next calls, so each rule is checked against the earlier ones.
  PropertyOptions props{};
  EXPECT_TRUE(parse_attribute_rule(props, "Read-Only", AttributeRule::Excluded).ok());
  // Setting the same rule twice under two spellings is accepted.
  EXPECT_TRUE(parse_attribute_rule(props, "readonly", AttributeRule::Excluded).ok());
  EXPECT_EQ(props.attribute_rules[ATTR_READ_ONLY], AttributeRule::Excluded);
  // The opposite rule on an attribute already set is refused. The message uses the canonical name
  // readonly, not the spelling given.
  EXPECT_EQ(parse_attribute_rule(props, "READ_ONLY", AttributeRule::Required).error(),
            "Conflicting attribute rules: readonly");
  const std::vector<std::pair<const char*, std::size_t>> names = {
      {"hidden", ATTR_HIDDEN},         {"SYSTEM", ATTR_SYSTEM},
      {"archive", ATTR_ARCHIVE},       {"Compressed", ATTR_COMPRESSED},
      {"en-crypted", ATTR_ENCRYPTED},  {"temporary", ATTR_TEMPORARY},
      {"off_line", ATTR_OFFLINE}};
  for (const auto& [name, index] : names) {
    // A fresh PropertyOptions for each name means each check sees only its own rule. motw_rule
    // stays Any because these names touch only attribute_rules.
    PropertyOptions p{};
    ASSERT_TRUE(parse_attribute_rule(p, name, AttributeRule::Required).ok()) << name;
    EXPECT_EQ(p.attribute_rules[index], AttributeRule::Required) << name;
    EXPECT_EQ(p.motw_rule, AttributeRule::Any);
  }
  PropertyOptions p{};
  // Mark-Of-The-Web sets motw_rule, not an entry of attribute_rules.
  EXPECT_TRUE(parse_attribute_rule(p, "Mark-Of-The-Web", AttributeRule::Excluded).ok());
  EXPECT_EQ(p.motw_rule, AttributeRule::Excluded);
}

TEST(CliArguments, OnlyValidUtf8Arguments) {
  // Arrays are laid out like argv: collect_arguments skips element 0 and returns the rest in
  // order.
  const char* good[] = {"quarvex-cli", "--name", "caf\xc3\xa9"};
  auto args = collect_arguments(3, good);
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args.value(), (std::vector<std::string>{"--name", "caf\xc3\xa9"}));
  // The program name is never looked at; an invalid argument ends the collection.
  const char* bad[] = {"\xff", "--name", "caf\xe9", "\xff"};
  auto refused = collect_arguments(4, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Arguments must be valid Unicode.");
}

// The version line carries its own trailing line feed.
TEST(CliArguments, VersionLine) { EXPECT_EQ(cli_version_line(), "Quarvex 1.0.0\n"); }

TEST(CliArguments, HelpTextIsExact) {
  // The raw literal's first line feed ends the product line.
  const std::string expected = std::string("Quarvex CLI - ") + std::string(PRODUCT_TAGLINE) + R"HELP(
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
  // The help text must match byte for byte, including the product line built from PRODUCT_TAGLINE.
  EXPECT_EQ(cli_help_text(), expected);
  std::size_t lines = 0;
  for (char c : cli_help_text()) lines += c == '\n';
  // Counting line feeds separately makes a failure caused by an added or lost line easy to spot.
  EXPECT_EQ(lines, 65u);
  // The text ends with the exit-code line and a single line feed, with no blank line after it.
  EXPECT_TRUE(cli_help_text().ends_with("cancelled.\n"));
}

}  // namespace
}  // namespace quarvex
