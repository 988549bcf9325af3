/*
 * Tests how compile_criteria turns a SearchOptions request into name, exclusion, property and
 * content filters, and how validate_criteria reports errors for the same request. Each test starts
 * from plain_request and changes only the fields under test. compile_criteria is given the time
 * explicitly, so date filters are measured from NOON and not from the clock. The error cases fix
 * an order of checks: name pattern, then size, then date, then content. The folders-only rule is
 * applied only after compilation succeeds.
 */
#include "engine/criteria.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quarvex {
namespace {

// One day in FileTime ticks, so entry times and compile times can be set a known distance from
// NOON.
constexpr FileTime DAY = 86'400LL * FILETIME_TICKS_PER_SECOND;
// 2024-03-01 12:00 UTC.
constexpr FileTime NOON = FILETIME_UNIX_EPOCH + 1'709'294'400LL * FILETIME_TICKS_PER_SECOND;

// The smallest request the tests build on: one root, with every other option at its default.
SearchOptions plain_request() {
  SearchOptions options;
  options.roots = {"/tmp"};
  return options;
}

// Text made only of spaces counts as empty. The name pattern then accepts any name, and an
// exclusion list holding only ';' and spaces yields no exclusions at all.
TEST(CompileCriteria, EmptyRequestAcceptsEveryNameAndExcludesNothing) {
  SearchOptions options = plain_request();
  options.name_pattern = "   ";
  options.exclude_files_text = " ; ";
  // Auto and Regex must both turn the blank pattern into the same match-all filter.
  for (NameMatchMode mode : {NameMatchMode::Auto, NameMatchMode::Regex}) {
    options.match_mode = mode;
    auto criteria = compile_criteria(options, NOON);
    ASSERT_TRUE(criteria.ok()) << criteria.error();
    EXPECT_TRUE(name_matches(criteria->name_filter, "anything", false));
    EXPECT_FALSE(name_matches(criteria->exclude_files, "anything", false));
    EXPECT_FALSE(name_matches(criteria->exclude_folders, "anything", false));
    // Content search is off by default, so no content matcher is built.
    EXPECT_FALSE(criteria->content.has_value());
  }
}

TEST(CompileCriteria, ExclusionsUseAutoModeWithTheRequestCase) {
  SearchOptions options = plain_request();
  options.match_mode = NameMatchMode::Exact;  // applies to the name pattern only
  options.exclude_folders_text = "Build";
  options.case_sensitive = true;
  auto criteria = compile_criteria(options, NOON);
  ASSERT_TRUE(criteria.ok());
  // Exclusions match anywhere in the name here, so "Build" inside "my-Build-dir" is excluded. With
  // case_sensitive set, "build" is not.
  EXPECT_TRUE(name_matches(criteria->exclude_folders, "my-Build-dir", true));
  EXPECT_FALSE(name_matches(criteria->exclude_folders, "build", true));
}

// Each case breaks one or two steps, and the expected prefix names the step that must report.
TEST(CompileCriteria, FirstFailingStepGivesTheMessage) {
  struct Case {
    const char* why;
    std::function<void(SearchOptions&)> set;
    std::string prefix;
  };
  auto bad_regex = [](SearchOptions& o) {
    o.match_mode = NameMatchMode::Regex;
    o.name_pattern = "(";
  };
  auto bad_size = [](SearchOptions& o) {
    o.properties.size_mode = SizeMode::AtLeast;
    o.properties.size_text = "lots";
  };
  auto bad_date = [](SearchOptions& o) {
    o.properties.date_field = DateField::Modified;
    o.properties.date_mode = DateMode::Before;
    o.properties.date_text = "yesterday";
  };
  auto bad_content = [](SearchOptions& o) {
    o.content.enabled = true;
    o.content.pattern = "";
  };
  // In each pair the earlier step must win. For example, a bad regex together with a bad size
  // reports only the regex error.
  const Case cases[] = {
      {"regex before size", [&](SearchOptions& o) { bad_regex(o), bad_size(o); }, "Invalid regular expression: "},
      {"size before date", [&](SearchOptions& o) { bad_size(o), bad_date(o); }, "Invalid file size: lots."},
      {"date alone", bad_date, "Invalid local date/time: yesterday."},
      {"properties before content", [&](SearchOptions& o) { bad_date(o), bad_content(o); }, "Invalid local date/time"},
      {"content alone", bad_content, "Enter a file content search pattern."},
  };
  for (const Case& c : cases) {
    SearchOptions options = plain_request();
    c.set(options);
    auto criteria = compile_criteria(options, NOON);
    ASSERT_FALSE(criteria.ok()) << c.why;
    EXPECT_TRUE(criteria.error().starts_with(c.prefix)) << c.why << ": " << criteria.error();
    // validate_criteria must return exactly the message compile_criteria gave, so the two cannot
    // report different errors.
    auto status = validate_criteria(options);
    ASSERT_FALSE(status.ok()) << c.why;
    EXPECT_EQ(status.error(), criteria.error()) << c.why;
  }
}

// The entry is modified half a day before NOON. "Within 1 day" measured from NOON includes it.
// Measured from NOON + 2 days, the window starts one day after NOON, so the entry falls outside
// it.
TEST(CompileCriteria, DateFiltersMeasureFromTheTimeGiven) {
  SearchOptions options = plain_request();
  options.properties.date_field = DateField::Modified;
  options.properties.date_mode = DateMode::WithinLast;
  options.properties.within_days_text = "1";
  EntryMetadata entry;
  entry.info.kind = FileKind::Regular;
  entry.info.modified = NOON - DAY / 2;

  auto at_noon = compile_criteria(options, NOON);
  ASSERT_TRUE(at_noon.ok()) << at_noon.error();
  EXPECT_TRUE(entry_passes_filters(at_noon->properties, false, &entry));
  auto two_days_later = compile_criteria(options, NOON + 2 * DAY);
  ASSERT_TRUE(two_days_later.ok());
  EXPECT_FALSE(entry_passes_filters(two_days_later->properties, false, &entry));
}

// Only FoldersOnly refuses, and only filters that need file data: size, named streams, mark of the
// web either way, and an enabled content search. Date and attribute filters are allowed for
// folders.
TEST(ValidateCriteria, FoldersOnlyRefusesFileOnlyFilters) {
  const std::string refusal(FOLDERS_WITH_FILE_FILTERS_MESSAGE);
  // Pins the message length, so any edit to its text is caught here.
  EXPECT_EQ(refusal.size(), 125u);
  struct Case {
    const char* why;
    std::function<void(SearchOptions&)> set;
    bool refused;
  };
  const Case cases[] = {
      {"no filters", [](SearchOptions&) {}, false},
      {"date filter",
       [](SearchOptions& o) {
         o.properties.date_field = DateField::Created;
         o.properties.within_days_text = "3";
       },
       false},
      {"attribute rules",
       [](SearchOptions& o) {
         o.properties.attribute_rules[ATTR_HIDDEN] = AttributeRule::Required;
         o.properties.attribute_rules[ATTR_READ_ONLY] = AttributeRule::Excluded;
       },
       false},
      {"size at least",
       [](SearchOptions& o) {
         o.properties.size_mode = SizeMode::AtLeast;
         o.properties.size_text = "1";
       },
       true},
      {"named streams", [](SearchOptions& o) { o.properties.ads_only = true; }, true},
      {"mark of the web required", [](SearchOptions& o) { o.properties.motw_rule = AttributeRule::Required; }, true},
      {"mark of the web excluded", [](SearchOptions& o) { o.properties.motw_rule = AttributeRule::Excluded; }, true},
      {"content search",
       [](SearchOptions& o) {
         o.content.enabled = true;
         o.content.pattern = "needle";
       },
       true},
      {"content pattern while content is off", [](SearchOptions& o) { o.content.pattern = "needle"; }, false},
  };
  for (const Case& c : cases) {
    for (ObjectType type : {ObjectType::FoldersOnly, ObjectType::FilesAndFolders, ObjectType::FilesOnly}) {
      SearchOptions options = plain_request();
      options.object_type = type;
      c.set(options);
      auto status = validate_criteria(options);
      // A refusal is expected only for a file-only filter under FoldersOnly. FilesOnly and
      // FilesAndFolders accept every case.
      bool expect_refusal = c.refused && type == ObjectType::FoldersOnly;
      ASSERT_EQ(status.ok(), !expect_refusal) << c.why << " type " << static_cast<int>(type);
      if (expect_refusal) {
        EXPECT_EQ(status.error(), refusal) << c.why;
      }
    }
  }
}

// A size that fails to parse keeps its own message even under FoldersOnly, where a valid size
// filter would be refused instead.
TEST(ValidateCriteria, CompilationFailureComesBeforeTheFoldersRule) {
  SearchOptions options = plain_request();
  options.object_type = ObjectType::FoldersOnly;
  options.properties.size_mode = SizeMode::AtLeast;
  options.properties.size_text = "-1";
  auto status = validate_criteria(options);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Invalid file size: -1. Enter a non-negative number (e.g. 1.5).");
}

}  // namespace
}  // namespace quarvex
