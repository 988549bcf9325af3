/*
 * Tests how a semicolon-separated location text becomes absolute folder paths and how
 * quote_location and shown_location write a path back out. It also checks when location_key makes
 * two spellings one folder, and how %NAME% variables expand. parse_locations splits with quotes
 * and trimming, refuses relative paths, and drops later spellings whose key matches an earlier
 * one. expand_location_vars returns nullopt when the text has nothing to expand. The
 * ExpandLocationVars fixture sets, clears and restores environment variables around each of its
 * tests.
 */
#include "engine/locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace quarvex {
namespace {

using Paths = std::vector<std::string>;

// Messages are compared verbatim with the parser's errors.
constexpr const char* UNCLOSED = "Unclosed quote in search locations.";
constexpr const char* NOTHING = "Enter at least one absolute folder path (local or UNC).";

// Duplicates are judged by location_key, which ignores trailing, repeated and "." separators but
// keeps letter case and ".."; the first spelling of a folder is the one kept.
TEST(ParseLocations, AcceptedTexts) {
  struct Case {
    const char* text;
    Paths expected;
    const char* why;
  } cases[] = {
      {"/data; /backup", {"/data", "/backup"}, "two locations, trimmed"},
      {"/data;/data", {"/data"}, "exact duplicate"},
      {"/data;/data/", {"/data"}, "trailing separator: the first spelling stays"},
      {"/data/;/data", {"/data/"}, "the first spelling stays as typed"},
      {"/a//b;/a/./b;/a/b/.", {"/a//b"}, "repeated separators and dot components"},
      {"/data;/Data", {"/data", "/Data"}, "letter case counts"},
      {"/a/../b;/b", {"/a/../b", "/b"}, "parent components are not resolved"},
      {"\"/My;Folder\"", {"/My;Folder"}, "quotes protect a semicolon"},
      {"/My\";\"Folder", {"/My;Folder"}, "quotes may stand inside a token"},
      {"\" /spaced \"", {"/spaced"}, "trimmed after the quotes are removed"},
      {";; /x ;;", {"/x"}, "empty tokens are skipped"},
      {"\xE2\x80\x83/x\xC2\xA0", {"/x"}, "Unicode white space is trimmed"},
      {"/", {"/"}, "the root"},
      {"/a\\b", {"/a\\b"}, "a backslash is an ordinary character"},
  };
  for (const Case& c : cases) {
    auto got = parse_locations(c.text);
    ASSERT_TRUE(got.ok()) << c.why << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.why;
  }
}

TEST(ParseLocations, RefusedTexts) {
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"\"/unclosed", UNCLOSED},
      {"/a; \"/b;", UNCLOSED},
      {"", NOTHING},
      {" ; ;  ", NOTHING},
      {"\"\"", NOTHING},
      {"Docs", "Enter an absolute folder path: Docs"},
      {"/ok; relative/dir", "Enter an absolute folder path: relative/dir"},
      {"C:\\Data", "Enter an absolute folder path: C:\\Data"},
      {"~/docs", "Enter an absolute folder path: ~/docs"},
  };
  for (const Case& c : cases) {
    auto got = parse_locations(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), c.message) << c.text;
  }
  // split_locations only splits and unquotes; relative tokens pass it and are refused later by
  // parse_locations.
  EXPECT_EQ(split_locations("\"x").error(), UNCLOSED);
  EXPECT_EQ(*split_locations("relative; b "), (Paths{"relative", "b"})) << "splitting does not judge paths";
}

TEST(QuoteLocation, RoundTripsThroughParsing) {
  EXPECT_EQ(quote_location("/plain"), "/plain");
  EXPECT_EQ(quote_location("/My;Folder"), "\"/My;Folder\"");
  // For display, bytes that are not valid UTF-8 become U+FFFD, written as EF BF BD, and a path
  // holding a semicolon is also quoted.
  EXPECT_EQ(shown_location("/bad\xFFname"), "/bad\xEF\xBF\xBDname") << "shown, invalid bytes become U+FFFD";
  EXPECT_EQ(shown_location("/bad;\xFF"), "\"/bad;\xEF\xBF\xBD\"");

  // Names that are not valid UTF-8 come back byte for byte, also two that would show alike.
  const Paths folders = {"/My;Folder", "/plain dir", "/x;y;z", "/x\xFF", "/x\xFE", "/x\xEF\xBF\xBD",
                         "/caf\xE9;\xC3", "/cut\xE2\x82"};
  std::string text;
  for (const std::string& f : folders) text += (text.empty() ? "" : "; ") + quote_location(f);
  EXPECT_EQ(*parse_locations(text), folders);
}

TEST(LocationKey, EqualExactlyForOneFolder) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/data", "/data/", true},        {"/a//b", "/a/./b/.", true},
      {"/", "//", true},                {"/", "/.", true},
      {"/data", "/Data", false},        {"/a/b", "/a/b/c", false},
      {"/a/b", "/ab", false},           {"/a/../b", "/b", false},
      {"/a b", "/a/b", false},          {"/a\\b", "/a/b", false},
  };
  // Only equality of keys is tested, never their text.
  for (const Case& c : cases) {
    EXPECT_EQ(location_key(c.a) == location_key(c.b), c.same) << c.a << " vs " << c.b;
  }
}

// Thousands of locations in one text keep the first spelling of each folder, in text order.
TEST(ParseLocations, ManyLocationsWithDuplicates) {
  // Tokens 15000 to 19999 repeat the folders of tokens 0 to 4999, and odd tokens carry a trailing
  // slash. Token 15001 writes "/data/f1/" again, so the 15,000 first spellings are expected in
  // order.
  std::string text;
  Paths expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string folder = "/data/f" + std::to_string(i % 15000);
    text += (i % 2 ? folder + "/;" : folder + ";");
    if (i < 15000) expected.push_back(i % 2 ? folder + "/" : folder);
  }
  auto got = parse_locations(text);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, expected);
}

class ExpandLocationVars : public ::testing::Test {
 protected:
  // HOME, TMPDIR and the Windows-style names are saved and then unset, so each test starts with
  // them absent and sets only what it needs.
  void SetUp() override {
    setenv("QVX_HOME", "/home/tester", 1);
    setenv("QVX_SEMI", "/a;b", 1);
    setenv("QVX_QUOTE", "/a\"b", 1);
    setenv("QVX_BAD_UTF8", "/a\xFF", 1);
    unsetenv("QVX_UNSET");
    // Lowercase names stay unset so that lookups are seen to be case-sensitive.
    unsetenv("qvx_home");
    for (const char* name : {"HOME", "TMPDIR", "USERPROFILE", "TEMP", "TMP"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  // The test variables are removed, then any saved values are put back.
  void TearDown() override {
    for (const char* name : {"QVX_HOME", "QVX_SEMI", "QVX_QUOTE", "QVX_BAD_UTF8", "HOME", "TMPDIR",
                             "USERPROFILE", "TEMP", "TMP"}) {
      unsetenv(name);
    }
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Linux sets no USERPROFILE, TEMP or TMP: unset, they name the home and the temporary folder;
// set, their own value wins.
TEST_F(ExpandLocationVars, WindowsFolderNamesWithoutTheirVariables) {
  // Folds the three outcomes into one string: the expansion, "(no change)" for nullopt, or the
  // error message.
  auto expand = [](const char* text) {
    auto got = expand_location_vars(text);
    return got.ok() ? got->value_or("(no change)") : got.error();
  };
  // With HOME unset, %USERPROFILE% is unknown, while %TEMP% and %TMP% fall back to /tmp when
  // TMPDIR is unset.
  EXPECT_EQ(expand("%USERPROFILE%"), "Unknown environment variable: %USERPROFILE%") << "no HOME";
  EXPECT_EQ(expand("%TEMP%/x; %TMP%"), "/tmp/x; /tmp");
  setenv("HOME", "/home/tester", 1);
  setenv("TMPDIR", "/var/tmp/me", 1);
  EXPECT_EQ(expand("%USERPROFILE%/Documents"), "/home/tester/Documents");
  EXPECT_EQ(expand("%TEMP%; %TMP%/y"), "/var/tmp/me; /var/tmp/me/y");
  // An empty TMPDIR is treated like an unset one.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(expand("%TMP%"), "/tmp") << "an empty TMPDIR is no folder";
  // Once USERPROFILE and TEMP are set, their own values win over HOME and TMPDIR.
  setenv("USERPROFILE", "/profiles/me", 1);
  setenv("TEMP", "/t", 1);
  EXPECT_EQ(expand("%USERPROFILE%;%TEMP%"), "/profiles/me; /t");
  EXPECT_EQ(expand("%HOMEPATH%"), "Unknown environment variable: %HOMEPATH%");
  EXPECT_EQ(expand("%userprofile%"), "Unknown environment variable: %userprofile%");
}

// An expanded text is rebuilt token by token, trimmed, requoted where needed and joined with "; ".
// A "%%" holds an empty name and is copied as it stands.
TEST_F(ExpandLocationVars, Answers) {
  struct Case {
    const char* text;
    std::optional<std::string> expanded;  // nullopt: no change
    const char* why;
  } cases[] = {
      {"/plain", std::nullopt, "no percent sign"},
      {"\"unclosed", std::nullopt, "no percent sign: nothing else is checked"},
      {"%QVX_HOME%/Documents", "/home/tester/Documents", "one variable"},
      {"/a; %QVX_HOME%", "/a; /home/tester", "joined by a semicolon and a space"},
      {"/a;/b;%QVX_HOME%", "/a; /b; /home/tester", "separators normalised"},
      {"/100%", std::nullopt, "a lone percent sign"},
      {"/a%%b", std::nullopt, "two adjacent percent signs"},
      {"/x%%%QVX_HOME%", "/x%%/home/tester", "an empty name is copied, the next one expands"},
      {"%QVX_HOME%/50%", "/home/tester/50%", "a trailing lone percent sign is kept"},
      {"%QVX_SEMI%", "\"/a;b\"", "a value with a semicolon stays one location, quoted"},
      {"\" /q;r \"; %QVX_HOME%", "\"/q;r\"; /home/tester", "tokens are trimmed and requoted"},
  };
  for (const Case& c : cases) {
    auto got = expand_location_vars(c.text);
    ASSERT_TRUE(got.ok()) << c.why << ": " << got.error();
    EXPECT_EQ(*got, c.expanded) << c.why;
  }
}

// A variable whose value is not valid UTF-8 counts as unknown, and so does a name containing '='.
TEST_F(ExpandLocationVars, Failures) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"%QVX_UNSET%", "Unknown environment variable: %QVX_UNSET%"},
      {"%qvx_home%", "Unknown environment variable: %qvx_home%"},  // names are case-sensitive here
      {"%QVX_BAD_UTF8%", "Unknown environment variable: %QVX_BAD_UTF8%"},
      {"/a=%B=C%", "Unknown environment variable: %B=C%"},
      {"%QVX_QUOTE%", "Expanded search location contains an invalid quote."},
      {"\"%QVX_HOME%", UNCLOSED},
  };
  for (const Case& c : cases) {
    auto got = expand_location_vars(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace quarvex
