/*
 * Checks the export formatter and its cell helpers. write_export_file sends a header, one record
 * per index and a trailer to an ExportOutput and then flushes once, while export_clipboard_text
 * builds TAB-separated text in memory under a size cap. Golden tests compare the exact bytes of
 * CSV, TXT, JSON, HTML and clipboard output for rows full of quotes, delimiters, line breaks, HTML
 * specials, formula starts and bad UTF-8. RecordingOutput collects what is written and can fail a
 * chosen write or the flush, which shows the first failure stopping the export. ExportParsers
 * reads the files back with Python's csv, json and html.parser modules, and a global environment
 * sets TZ to UTC so the expected times hold.
 */
#include "engine/export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;

// Every expected time below is written for UTC.
class UtcEnvironment : public ::testing::Environment {
 public:
  // tzset makes the C library read TZ again; without it, a time zone loaded earlier would stay in
  // use.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
// Registered during static initialisation, so gtest runs SetUp before any test; gtest takes
// ownership of the object.
const auto* const utc_environment = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

// FileTime counts 100-nanosecond units, so 9,999,999 of them are the 0.9999999 s of the comment. A
// time this close to the next minute shows that Modified is cut to the minute rather than rounded,
// printing 14:07.
constexpr FileTime T_2024_03_05_14_07_59 = 133541212790000000LL + 9'999'999;  // + 0.9999999 s
constexpr FileTime T_1999_12_31_23_59_30 = 125911583700000000LL;

// The hostile row set: quotes and delimiters, CR/LF and TAB, HTML specials, formula starts
// after spaces, a control character, a backslash and a path that is not valid UTF-8.
std::vector<ResultRow> hostile_rows() {
  // Row 1 has size 0 while row 2 has none, so both a 0 and an empty cell appear. Row 3's full path
  // ends in a byte that is not valid UTF-8, and every golden output writes it as U+FFFD, the same
  // bytes the name already holds.
  std::vector<ResultRow> rows(5);
  rows[0] = {"a \"q\",b;c.CSV", "/data/q", "/data/q/a \"q\",b;c.CSV", false, 1234,
             T_2024_03_05_14_07_59};
  rows[1] = {"=SUM(A1)<&>'x'", "-dash", "-dash/=SUM(A1)<&>'x'", false, 0, std::nullopt};
  rows[2] = {"line\r\nbreak\ttab", "/data", "/data/line\r\nbreak\ttab", true, std::nullopt,
             T_1999_12_31_23_59_30};
  rows[3] = {"  @ctl\x01\\end\xEF\xBF\xBD", "/data", "/data/  @ctl\x01\\end\xFF", false, 7,
             std::nullopt};
  rows[4] = {"\ttabbed", "/data", "/data/\ttabbed", false, 3, std::nullopt};
  return rows;
}

// Indices 0 to n-1 in order, so the records follow the rows as given.
std::vector<std::size_t> all_indices(const std::vector<ResultRow>& rows) {
  std::vector<std::size_t> v(rows.size());
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// Collects every piece; optionally fails the write numbered `fail_at` (counted from 0).
class RecordingOutput final : public ExportOutput {
 public:
  // fail_at numbers the writes from 0; without it every write succeeds.
  explicit RecordingOutput(std::optional<std::size_t> fail_at = {}, bool fail_flush = false)
      : fail_at_(fail_at), fail_flush_(fail_flush) {}

  Status write(std::string_view bytes) override {
    // The failing write still counts, so writes tells how many calls were made, and its bytes are
    // not kept.
    if (fail_at_ && writes == *fail_at_) {
      ++writes;
      return fail("No space left on device (os error 28)");
    }
    ++writes;
    bytes_.append(bytes);
    return ok_status();
  }
  Status flush() override {
    // Every flush is counted, including one that fails.
    ++flushes;
    if (fail_flush_) return fail("Cancelled");
    return ok_status();
  }
  const std::string& bytes() const { return bytes_; }

  std::size_t writes = 0;
  std::size_t flushes = 0;

 private:
  std::optional<std::size_t> fail_at_;
  bool fail_flush_;
  std::string bytes_;
};

// Fails the test unless the export succeeds and flushes exactly once, then returns every byte
// written.
std::string export_bytes(ExportFormat format, char32_t delimiter,
                         const std::vector<ResultRow>& rows,
                         const std::vector<std::size_t>& indices) {
  RecordingOutput out;
  const Status status = write_export_file(out, format, delimiter, rows, indices);
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(out.flushes, 1u);
  return out.bytes();
}

const std::string BOM = "\xEF\xBB\xBF";
// The row count goes between HTML_START and HTML_HEADER_ROW, as in "5" for five rows.
const std::string HTML_START =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quarvex results</title>"
    "<style>body{font:14px system-ui,sans-serif;margin:24px;color:#202631}h1{color:#4169e1}"
    "table{border-collapse:collapse;width:100%}th,td{padding:6px 10px;border-bottom:1px solid "
    "#ddd;text-align:left;overflow-wrap:anywhere}th{background:#edf1fa}tr:nth-child(even)"
    "{background:#f6f8fb}td:nth-child(4){text-align:right;white-space:nowrap}</style></head>"
    "<body><h1>Quarvex \xE2\x80\x93 Search results</h1><p>";
const std::string HTML_HEADER_ROW =
    " items (filtered and sorted at export)</p><table><thead><tr><th scope=\"col\">Name</th>"
    "<th scope=\"col\">Type</th><th scope=\"col\">Location</th><th scope=\"col\">Size (bytes)"
    "</th><th scope=\"col\">Modified</th><th scope=\"col\">Full path</th></tr></thead><tbody>\n";
const std::string HTML_END = "</tbody></table></body></html>\n";

TEST(ExportGolden, Csv) {
  // CSV quotes a field that holds the delimiter, a quote or a line break, and doubles the quotes
  // inside it; ';' stays bare when the delimiter is ','. A leading =, +, - or @, even after spaces
  // or control characters, gets an apostrophe, and so does a leading TAB. A full path starting
  // with '/' needs no guard.
  const std::string expected =
      BOM + "Name,Type,Location,Size (bytes),Modified,Full path\r\n"
      "\"a \"\"q\"\",b;c.CSV\",CSV,/data/q,1234,2024-03-05 14:07,\"/data/q/a \"\"q\"\",b;c.CSV\"\r\n"
      "'=SUM(A1)<&>'x',File,'-dash,0,,'-dash/=SUM(A1)<&>'x'\r\n"
      "\"line\r\nbreak\ttab\",Folder,/data,,1999-12-31 23:59,\"/data/line\r\nbreak\ttab\"\r\n"
      "'  @ctl\x01\\end\xEF\xBF\xBD,File,/data,7,,/data/  @ctl\x01\\end\xEF\xBF\xBD\r\n"
      "'\ttabbed,File,/data,3,,/data/\ttabbed\r\n";
  const auto rows = hostile_rows();
  EXPECT_EQ(export_bytes(ExportFormat::Csv, U',', rows, all_indices(rows)), expected);
}

TEST(ExportGolden, Txt) {
  // TXT writes a TAB, CR or LF inside a field as a backslash followed by t, r or n, leaves an
  // existing backslash alone and adds no formula guard.
  const std::string expected =
      BOM + "Name\tType\tLocation\tSize (bytes)\tModified\tFull path\r\n"
      "a \"q\",b;c.CSV\tCSV\t/data/q\t1234\t2024-03-05 14:07\t/data/q/a \"q\",b;c.CSV\r\n"
      "=SUM(A1)<&>'x'\tFile\t-dash\t0\t\t-dash/=SUM(A1)<&>'x'\r\n"
      "line\\r\\nbreak\\ttab\tFolder\t/data\t\t1999-12-31 23:59\t/data/line\\r\\nbreak\\ttab\r\n"
      "  @ctl\x01\\end\xEF\xBF\xBD\tFile\t/data\t7\t\t/data/  @ctl\x01\\end\xEF\xBF\xBD\r\n"
      "\\ttabbed\tFile\t/data\t3\t\t/data/\\ttabbed\r\n";
  const auto rows = hostile_rows();
  // The delimiter is CSV's alone; TXT ignores it.
  EXPECT_EQ(export_bytes(ExportFormat::Txt, U';', rows, all_indices(rows)), expected);
}

TEST(ExportGolden, Json) {
  const std::string expected =
      "[\n"
      "  {\"name\":\"a \\\"q\\\",b;c.CSV\",\"type\":\"CSV\",\"location\":\"/data/q\","
      "\"size_bytes\":1234,\"modified\":\"2024-03-05 14:07\","
      "\"full_path\":\"/data/q/a \\\"q\\\",b;c.CSV\"},\n"
      "  {\"name\":\"=SUM(A1)<&>'x'\",\"type\":\"File\",\"location\":\"-dash\",\"size_bytes\":0,"
      "\"modified\":null,\"full_path\":\"-dash/=SUM(A1)<&>'x'\"},\n"
      "  {\"name\":\"line\\r\\nbreak\\ttab\",\"type\":\"Folder\",\"location\":\"/data\","
      "\"size_bytes\":null,\"modified\":\"1999-12-31 23:59\","
      "\"full_path\":\"/data/line\\r\\nbreak\\ttab\"},\n"
      "  {\"name\":\"  @ctl\\u0001\\\\end\xEF\xBF\xBD\",\"type\":\"File\",\"location\":\"/data\","
      "\"size_bytes\":7,\"modified\":null,\"full_path\":\"/data/  @ctl\\u0001\\\\end\xEF\xBF\xBD\"},\n"
      "  {\"name\":\"\\ttabbed\",\"type\":\"File\",\"location\":\"/data\",\"size_bytes\":3,"
      "\"modified\":null,\"full_path\":\"/data/\\ttabbed\"}\n"
      "]\n";
  const auto rows = hostile_rows();
  EXPECT_EQ(export_bytes(ExportFormat::Json, U',', rows, all_indices(rows)), expected);
}

TEST(ExportGolden, Html) {
  // HTML turns &, <, >, " and ' into entities but keeps CR, LF and TAB raw inside cells, and it
  // puts the record count 5 in the paragraph above the table.
  const std::string expected =
      HTML_START + "5" + HTML_HEADER_ROW +
      "<tr><td>a &quot;q&quot;,b;c.CSV</td><td>CSV</td><td>/data/q</td><td>1234</td>"
      "<td>2024-03-05 14:07</td><td>/data/q/a &quot;q&quot;,b;c.CSV</td></tr>\n"
      "<tr><td>=SUM(A1)&lt;&amp;&gt;&#39;x&#39;</td><td>File</td><td>-dash</td><td>0</td><td></td>"
      "<td>-dash/=SUM(A1)&lt;&amp;&gt;&#39;x&#39;</td></tr>\n"
      "<tr><td>line\r\nbreak\ttab</td><td>Folder</td><td>/data</td><td></td>"
      "<td>1999-12-31 23:59</td><td>/data/line\r\nbreak\ttab</td></tr>\n"
      "<tr><td>  @ctl\x01\\end\xEF\xBF\xBD</td><td>File</td><td>/data</td><td>7</td><td></td>"
      "<td>/data/  @ctl\x01\\end\xEF\xBF\xBD</td></tr>\n"
      "<tr><td>\ttabbed</td><td>File</td><td>/data</td><td>3</td><td></td>"
      "<td>/data/\ttabbed</td></tr>\n" +
      HTML_END;
  const auto rows = hostile_rows();
  EXPECT_EQ(export_bytes(ExportFormat::Html, U',', rows, all_indices(rows)), expected);
}

TEST(ExportGolden, ClipboardGuardsAllButTheSize) {
  // Clipboard text has no byte order mark and guards formula starts in every column except the
  // size. The guard comes before the TXT escapes, so row 4 begins with an apostrophe followed by
  // the escaped TAB.
  const std::string expected =
      "Name\tType\tLocation\tSize (bytes)\tModified\tFull path\r\n"
      "a \"q\",b;c.CSV\tCSV\t/data/q\t1234\t2024-03-05 14:07\t/data/q/a \"q\",b;c.CSV\r\n"
      "'=SUM(A1)<&>'x'\tFile\t'-dash\t0\t\t'-dash/=SUM(A1)<&>'x'\r\n"
      "line\\r\\nbreak\\ttab\tFolder\t/data\t\t1999-12-31 23:59\t/data/line\\r\\nbreak\\ttab\r\n"
      "'  @ctl\x01\\end\xEF\xBF\xBD\tFile\t/data\t7\t\t/data/  @ctl\x01\\end\xEF\xBF\xBD\r\n"
      "'\\ttabbed\tFile\t/data\t3\t\t/data/\\ttabbed\r\n";
  const auto rows = hostile_rows();
  const Result<std::string> text = export_clipboard_text(rows, all_indices(rows));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, expected);
}

// Indices may repeat and come in any order, and the records follow the list as given: row 4, row
// 1, row 4.
TEST(ExportGolden, RecordsFollowTheIndexListAndAnEmptyListGivesHeaderAndTrailerOnly) {
  const auto rows = hostile_rows();
  const std::string txt = export_bytes(ExportFormat::Txt, U',', rows, {4, 1, 4});
  EXPECT_EQ(txt, BOM + "Name\tType\tLocation\tSize (bytes)\tModified\tFull path\r\n"
                       "\\ttabbed\tFile\t/data\t3\t\t/data/\\ttabbed\r\n"
                       "=SUM(A1)<&>'x'\tFile\t-dash\t0\t\t-dash/=SUM(A1)<&>'x'\r\n"
                       "\\ttabbed\tFile\t/data\t3\t\t/data/\\ttabbed\r\n");

  EXPECT_EQ(export_bytes(ExportFormat::Csv, U';', rows, {}),
            BOM + "Name;Type;Location;Size (bytes);Modified;Full path\r\n");
  // With no records each format writes only its header and trailer; a space delimiter quotes the
  // two header cells that contain a space.
  EXPECT_EQ(export_bytes(ExportFormat::Csv, U' ', rows, {}),
            BOM + "Name Type Location \"Size (bytes)\" Modified \"Full path\"\r\n");
  EXPECT_EQ(export_bytes(ExportFormat::Txt, U',', rows, {}),
            BOM + "Name\tType\tLocation\tSize (bytes)\tModified\tFull path\r\n");
  // The empty JSON list still has the blank line between its brackets.
  EXPECT_EQ(export_bytes(ExportFormat::Json, U',', rows, {}), "[\n\n]\n");
  EXPECT_EQ(export_bytes(ExportFormat::Html, U',', rows, {}),
            HTML_START + "0" + HTML_HEADER_ROW + HTML_END);
  const Result<std::string> clip = export_clipboard_text(rows, {});
  ASSERT_TRUE(clip.ok());
  EXPECT_EQ(*clip, "Name\tType\tLocation\tSize (bytes)\tModified\tFull path\r\n");
}

TEST(ExportCells, FormulaGuard) {
  struct Case {
    std::string in, out;
  };
  // A field is guarded when its first character after any whitespace and control characters is =,
  // +, - or @, or when a TAB, CR or LF is its very first character.
  const std::vector<Case> cases = {
      {"", ""},
      {"=1+1", "'=1+1"},
      {"+x", "'+x"},
      {"-x", "'-x"},
      {"@x", "'@x"},
      {"  =x", "'  =x"},                         // the apostrophe precedes the spaces
      {"\x01\x7F=x", "'\x01\x7F=x"},             // control characters are skipped too
      {"\xC2\x85\xE3\x80\x80+x", "'\xC2\x85\xE3\x80\x80+x"},  // U+0085, ideographic space
      {"\tplain", "'\tplain"},                   // a leading TAB, CR or LF alone is guarded
      {"\nplain", "'\nplain"},
      {" \tplain", " \tplain"},                  // ... but only as the very first character
      {"a=b", "a=b"},
      {"\xEF\xBC\x9D" "x", "\xEF\xBC\x9D" "x"},  // a full-width '=' is not a formula start
      {"   ", "   "},
  };
  for (const Case& c : cases) EXPECT_EQ(guard_formula(c.in), c.out) << c.in;
}

TEST(ExportCells, CsvQuotesOnlyForTheDelimiterQuotesAndLineBreaks) {
  struct Case {
    std::string in;
    char32_t delimiter;
    std::string out;
  };
  // A cell is quoted for the delimiter in use, a double quote, a CR or an LF; spaces and other
  // delimiters leave it bare, and a two-byte delimiter is matched by its UTF-8 bytes.
  const std::vector<Case> cases = {
      {"a;b", U';', "\"a;b\""},
      {"a,b", U';', "a,b"},
      {"a,b", U',', "\"a,b\""},
      {"a;b", U',', "a;b"},
      {"a\tb", U'\t', "\"a\tb\""},
      {"a\tb", U',', "a\tb"},
      {"say \"x\"", U';', "\"say \"\"x\"\"\""},
      {"cr\r", U',', "\"cr\r\""},
      {" padded ", U',', " padded "},
      {"x\xC2\xA6y", U'\u00A6', "\"x\xC2\xA6y\""},  // a delimiter of two UTF-8 bytes
      {"", U',', ""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_cell(c.in, c.delimiter), c.out) << c.in;
}

TEST(ExportCells, TxtJsonAndHtmlEscapes) {
  // The input's final backslash and t are two plain characters and stay unchanged; only a real
  // TAB, CR or LF is escaped.
  EXPECT_EQ(txt_cell("a\tb\rc\nd\\t"), "a\\tb\\rc\\nd\\t");
  EXPECT_EQ(json_string("/\x1F\x7F\xC3\xA9\"\\\b"), "\"/\\u001f\x7F\xC3\xA9\\\"\\\\\\u0008\"");
  // The & of text that already looks like an entity is escaped again, so a name containing &lt;
  // shows as written.
  EXPECT_EQ(html_escape("&lt;<>\"'"), "&amp;lt;&lt;&gt;&quot;&#39;");
}

TEST(ExportRowFields, ConvertsToTheLocalOffsetAtThatInstant) {
  ResultRow row{"f", "/d", "/d/f", false, 0, std::nullopt};
  struct Case {
    FileTime time;
    std::string text;
  };
  // A POSIX TZ rule: one hour ahead of UTC in winter and two in summer, from the last Sunday of
  // March to the last Sunday of October.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const std::vector<Case> cases = {
      {133643088000000000LL, "2024-07-01 14:00"},  // 12:00 UTC in summer time
      {133485840000000000LL, "2024-01-01 13:00"},  // 12:00 UTC in winter time
  };
  // The offset used is the one in force at each instant, so the same 12:00 UTC prints as 14:00 in
  // July and 13:00 in January.
  for (const Case& c : cases) {
    row.modified = c.time;
    EXPECT_EQ(format_row_fields(row).modified, c.text);
  }
  // Restores UTC so the later tests see the global setting again.
  setenv("TZ", "UTC", 1);
  tzset();
  const ExportRowText t = format_row_fields(row);
  // A size of 0 is printed rather than left empty, and a file without an extension has the type
  // File.
  EXPECT_EQ(t.size, "0");
  EXPECT_EQ(t.type, "File");
  // A missing size or time gives an empty string.
  row.size.reset();
  row.modified.reset();
  EXPECT_EQ(format_row_fields(row).size, "");
  EXPECT_EQ(format_row_fields(row).modified, "");
}

TEST(ExportDelimiter, FromListSeparatorAndLabels) {
  struct Case {
    std::string separator;
    char32_t delimiter;
  };
  // A single character becomes the delimiter unless it is a quote, a control character such as
  // U+0085, or U+FFFD. Empty, longer or invalid UTF-8 separators fall back to ','. Other non-ASCII
  // characters, such as U+00A6, are accepted.
  const std::vector<Case> cases = {
      {";", U';'},  {",", U','},   {" ", U' '},       {"\t", U'\t'},       {"", U','},
      {";;", U','}, {"\"", U','},  {"\x01", U','},    {"\xC2\x85", U','},  {"\xFF", U','},
      {"\xEF\xBF\xBD", U','},      {"\xC2\xA6", U'\u00A6'},               {"|", U'|'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delimiter_from_list_separator(c.separator), c.delimiter) << c.separator;
  }
  EXPECT_EQ(resolve_delimiter(CsvDelimiter::Semicolon), U';');
  EXPECT_EQ(resolve_delimiter(CsvDelimiter::Comma), U',');
  EXPECT_EQ(resolve_delimiter(CsvDelimiter::Tab), U'\t');
  // Tab, comma and semicolon have names; any other delimiter is shown between apostrophes as
  // UTF-8.
  EXPECT_EQ(delimiter_label(U'\t'), "tab");
  EXPECT_EQ(delimiter_label(U','), "comma (,)");
  EXPECT_EQ(delimiter_label(U';'), "semicolon (;)");
  EXPECT_EQ(delimiter_label(U'|'), "'|'");
  EXPECT_EQ(delimiter_label(U'\u00A6'), "'\xC2\xA6'");
}

// Restores one environment variable when the test ends.
class EnvGuard {
 public:
  // The value is copied because a later setenv may overwrite the string getenv returned; name must
  // outlive the guard, as the string literals used here do.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // Restores the old value, or removes the variable if it had none.
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ExportDelimiter, AutoFollowsTheUserNumericLocale) {
  EnvGuard all("LC_ALL"), path("LOCPATH");
  // The C locale's decimal mark is '.', so Auto gives ','.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(resolve_delimiter(CsvDelimiter::Auto), U',');

  // A locale that writes the decimal mark as ',' gives ';'. Build one where the sources exist.
  const test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const fs::path dir = folder.path();
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() +
                          "' >/dev/null 2>&1";
  // A nonzero exit still counts as built when LC_NUMERIC was written.
  const bool built = std::system(cmd.c_str()) == 0 || fs::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC");
  if (built) {
    // LOCPATH makes glibc look for locales in the folder just built.
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(resolve_delimiter(CsvDelimiter::Auto), U';');
  }
  // The skip comes only after the C-locale check has run; the EnvGuards restore both variables
  // either way.
  if (!built) GTEST_SKIP() << "localedef could not build de_DE";
}

TEST(ExportFailures, StopAtTheFirstFailureAndReturnItUnchanged) {
  const auto rows = hostile_rows();
  for (const ExportFormat format :
       {ExportFormat::Csv, ExportFormat::Txt, ExportFormat::Json, ExportFormat::Html}) {
    // The fifth write, number 4, fails, and with five rows every format reaches it.
    RecordingOutput out(/*fail_at=*/4);
    const Status status = write_export_file(out, format, U',', rows, all_indices(rows));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "No space left on device (os error 28)");
    EXPECT_EQ(out.writes, 5u) << "no write after the failing one";
    // A failed write ends the export before the flush.
    EXPECT_EQ(out.flushes, 0u);

    // A failing flush comes last, and its error is returned unchanged.
    RecordingOutput cancelled(std::nullopt, /*fail_flush=*/true);
    const Status flushed = write_export_file(cancelled, format, U',', rows, all_indices(rows));
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.error(), "Cancelled");
  }
}

TEST(ExportFailures, InvalidIndexStopsBeforeItsRecord) {
  const auto rows = hostile_rows();
  RecordingOutput out;
  // Index 5 is one past the last of the five rows, so the header and row 1 are written, and the
  // export then stops before row 0 without flushing.
  const Status status = write_export_file(out, ExportFormat::Txt, U',', rows, {1, 5, 0});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Invalid result index");
  EXPECT_EQ(out.bytes(), BOM + "Name\tType\tLocation\tSize (bytes)\tModified\tFull path\r\n"
                               "=SUM(A1)<&>'x'\tFile\t-dash\t0\t\t-dash/=SUM(A1)<&>'x'\r\n");
  EXPECT_EQ(out.flushes, 0u);

  // The clipboard text fails the same way and returns the error instead of text.
  const Result<std::string> clip = export_clipboard_text(rows, {0, 5});
  ASSERT_FALSE(clip.ok());
  EXPECT_EQ(clip.error(), "Invalid result index");
}

TEST(ExportClipboard, CapAllowsExactly32MiB) {
  // Header line and its CRLF: 52 bytes; a folder row without location, time or path adds
  // name + "\tFolder\t\t\t\t" + CRLF = name + 13 bytes.
  const std::size_t name_len = MAX_CLIPBOARD_EXPORT_BYTES - 52 - 13;
  // A folder row with empty location and path, whose name length makes the total exactly the cap;
  // the cap is inclusive.
  std::vector<ResultRow> rows = {ResultRow(std::string(name_len, 'n'), "", "", true)};
  const Result<std::string> exact = export_clipboard_text(rows, {0});
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->size(), MAX_CLIPBOARD_EXPORT_BYTES);

  // One byte more than the cap is refused, with a message pointing to a file export.
  rows[0] = ResultRow(std::string(name_len + 1, 'n'), "", "", true);
  const Result<std::string> over = export_clipboard_text(rows, {0});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Clipboard export exceeds 32 MiB. Export to a file instead.");
}

// Independent parsers read what we wrote: Python's csv, json and html.parser modules.
class ExportParsers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped when python3 or any of the three modules is missing.
    if (std::system("python3 -c 'import csv, json, html.parser' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "python3 is missing";
    ASSERT_TRUE(folder_.ok());
    dir_ = folder_.path();
  }

  // Writes the bytes unchanged in binary mode and returns the path.
  fs::path write_file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Runs the Python `script` with the export file as its argument; true when it exits 0.
  bool python_accepts(const std::string& script, const fs::path& file) {
    const fs::path py = write_file("check.py", script);
    const std::string cmd = "python3 '" + py.string() + "' '" + file.string() + "'";
    return std::system(cmd.c_str()) == 0;
  }

  const test_support::TempFolder folder_;
  fs::path dir_;
};

// The rows as Python should read them back, in Python syntax.
const char* const PY_EXPECTED_CSV = R"PY(
exp = [["Name", "Type", "Location", "Size (bytes)", "Modified", "Full path"],
       ['a "q",b;c.CSV', 'CSV', '/data/q', '1234', '2024-03-05 14:07', '/data/q/a "q",b;c.CSV'],
       ["'=SUM(A1)<&>'x'", 'File', "'-dash", '0', '', "'-dash/=SUM(A1)<&>'x'"],
       ['line\r\nbreak\ttab', 'Folder', '/data', '', '1999-12-31 23:59', '/data/line\r\nbreak\ttab'],
       ["'  @ctl\x01\\end\ufffd", 'File', '/data', '7', '', '/data/  @ctl\x01\\end\ufffd'],
       ["'\ttabbed", 'File', '/data', '3', '', '/data/\ttabbed']]
)PY";

TEST_F(ExportParsers, CsvReadsBackWithPythonsCsvModuleForEveryDelimiter) {
  const auto rows = hostile_rows();
  // Python reads the escapes in PY_EXPECTED_CSV back into the real characters, so the same
  // expected rows hold for all three delimiters.
  for (const char32_t delimiter : {U',', U';', U'\t'}) {
    // A TAB delimiter is passed as a Python escape so that the script's source stays on one line.
    const std::string d = delimiter == U'\t' ? "\\t" : std::string(1, static_cast<char>(delimiter));
    // utf-8-sig drops the byte order mark, and newline='' leaves CRLF and quoted line breaks to
    // the csv reader.
    const std::string script = std::string("import csv, sys\n") + PY_EXPECTED_CSV +
                               "got = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', "
                               "newline=''), delimiter='" + d + "'))\n"
                               "if got != exp:\n    print(got)\n    sys.exit(1)\n";
    const fs::path file =
        write_file("out.csv", export_bytes(ExportFormat::Csv, delimiter, rows, all_indices(rows)));
    EXPECT_TRUE(python_accepts(script, file)) << "delimiter " << d;
  }
}

TEST_F(ExportParsers, JsonReadsBackWithPythonsJsonModule) {
  const auto rows = hostile_rows();
  // Comparing the key lists as well checks that keys come in the written order, which dict
  // equality alone ignores.
  const std::string script = R"PY(
import json, sys
exp = [
  {"name": 'a "q",b;c.CSV', "type": "CSV", "location": "/data/q", "size_bytes": 1234,
   "modified": "2024-03-05 14:07", "full_path": '/data/q/a "q",b;c.CSV'},
  {"name": "=SUM(A1)<&>'x'", "type": "File", "location": "-dash", "size_bytes": 0,
   "modified": None, "full_path": "-dash/=SUM(A1)<&>'x'"},
  {"name": "line\r\nbreak\ttab", "type": "Folder", "location": "/data", "size_bytes": None,
   "modified": "1999-12-31 23:59", "full_path": "/data/line\r\nbreak\ttab"},
  {"name": "  @ctl\x01\\end\ufffd", "type": "File", "location": "/data", "size_bytes": 7,
   "modified": None, "full_path": "/data/  @ctl\x01\\end\ufffd"},
  {"name": "\ttabbed", "type": "File", "location": "/data", "size_bytes": 3,
   "modified": None, "full_path": "/data/\ttabbed"}]
with open(sys.argv[1], encoding="utf-8", newline="") as f:
    got = json.load(f)
if got != exp or [list(r) for r in got] != [list(r) for r in exp]:
    print(got)
    sys.exit(1)
)PY";
  const fs::path file =
      write_file("out.json", export_bytes(ExportFormat::Json, U',', rows, all_indices(rows)));
  EXPECT_TRUE(python_accepts(script, file));
  // An export of no rows must parse as an empty list.
  const fs::path empty = write_file("empty.json", export_bytes(ExportFormat::Json, U',', rows, {}));
  EXPECT_TRUE(python_accepts("import json, sys\nsys.exit(json.load(open(sys.argv[1])) != [])\n",
                             empty));
}

TEST_F(ExportParsers, HtmlParsesWithBalancedTagsAndItsCellsReadBack) {
  const auto rows = hostile_rows();
  // The parser keeps a stack of open tags, leaving out the void meta tag, records every end tag
  // that does not close the tag on top, and collects each cell's text with entities decoded. Six
  // header cells plus five rows of six make 36 cells, and every sixth cell from the seventh on is
  // a name.
  const std::string script = R"PY(
import sys
from html.parser import HTMLParser
VOID = {"meta"}
class Strict(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.cells, self.cell, self.errors = [], [], None, []
    def handle_starttag(self, tag, attrs):
        if tag not in VOID:
            self.stack.append(tag)
        if tag in ("td", "th"):
            self.cell = ""
    def handle_endtag(self, tag):
        if not self.stack or self.stack.pop() != tag:
            self.errors.append("unbalanced " + tag)
        if tag in ("td", "th"):
            self.cells.append(self.cell)
            self.cell = None
    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
p = Strict()
p.feed(open(sys.argv[1], encoding="utf-8", newline="").read())
p.close()
names = p.cells[6::6]
exp = ['a "q",b;c.CSV', "=SUM(A1)<&>'x'", "line\r\nbreak\ttab", "  @ctl\x01\\end\ufffd", "\ttabbed"]
if p.errors or p.stack or len(p.cells) != 36 or names != exp or p.cells[3] != "Size (bytes)":
    print(p.errors, p.stack, p.cells)
    sys.exit(1)
)PY";
  const fs::path file =
      write_file("out.html", export_bytes(ExportFormat::Html, U',', rows, all_indices(rows)));
  EXPECT_TRUE(python_accepts(script, file));
  // xmllint adds a second check, run only where it is installed.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    const std::string cmd = "xmllint --html --noout '" + file.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

}  // namespace
}  // namespace quarvex
