// The uncompiled search request (what a form or a command line holds) and the shared
// enumerations with their fixed values. Nothing here is checked; compiling is validating.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarvex {

enum class NameMatchMode : std::uint8_t { Auto = 0, Contains = 1, Exact = 2, Wildcard = 3, Regex = 4 };
enum class ObjectType : std::uint8_t { FilesAndFolders = 0, FilesOnly = 1, FoldersOnly = 2 };
enum class AttributeRule : std::uint8_t { Any = 0, Required = 1, Excluded = 2 };
enum class DateField : std::uint8_t { Any = 0, Created = 1, Modified = 2, Accessed = 3 };
enum class DateMode : std::uint8_t { WithinLast = 0, Before = 1, OnOrAfter = 2, Between = 3 };
enum class SizeMode : std::uint8_t { Any = 0, AtLeast = 1, AtMost = 2, Between = 3, Exactly = 4 };
enum class SizeUnit : std::uint8_t { Bytes = 0, KB = 1, MB = 2, GB = 3, TB = 4 };
enum class ContentMode : std::uint8_t { Text = 0, Regex = 1, Hex = 2 };
enum class TextEncoding : std::uint8_t { Auto = 0, Utf8 = 1, Utf16Le = 2, Utf16Be = 3, Windows1252 = 4 };

// Index of each attribute's rule in PropertyOptions::attribute_rules.
enum AttributeIndex : std::size_t {
  ATTR_HIDDEN = 0, ATTR_SYSTEM, ATTR_READ_ONLY, ATTR_ARCHIVE,
  ATTR_COMPRESSED, ATTR_ENCRYPTED, ATTR_TEMPORARY, ATTR_OFFLINE,
  ATTRIBUTE_RULE_COUNT
};

struct PropertyOptions {
  std::string size_text;
  std::string size_max_text;
  std::string within_days_text;
  std::string date_text;
  std::string date_end_text;
  std::array<AttributeRule, ATTRIBUTE_RULE_COUNT> attribute_rules{};
  bool ads_only = false;
  AttributeRule motw_rule = AttributeRule::Any;
  DateField date_field = DateField::Any;
  DateMode date_mode = DateMode::WithinLast;
  SizeMode size_mode = SizeMode::Any;
  SizeUnit size_unit = SizeUnit::Bytes;

  bool operator==(const PropertyOptions&) const = default;
};

struct ContentOptions {
  std::string pattern;
  std::string stashed_pattern;
  bool enabled = false;
  bool case_sensitive = false;
  bool whole_words = false;
  bool skip_binary = false;
  ContentMode mode = ContentMode::Text;
  TextEncoding encoding = TextEncoding::Auto;

  bool operator==(const ContentOptions&) const = default;
};

struct FilterOptions {
  std::optional<std::uint64_t> level_limit;
  std::string exclude_files_text;
  std::string exclude_folders_text;
  PropertyOptions properties;
  ContentOptions content;
  NameMatchMode match_mode = NameMatchMode::Auto;

  bool operator==(const FilterOptions&) const = default;
};

struct SearchOptions : FilterOptions {
  // Parsed absolute folders without duplicates, walked in this order. Paths are raw bytes.
  std::vector<std::string> roots;
  std::string name_pattern;
  bool include_subfolders = true;
  bool case_sensitive = false;
  ObjectType object_type = ObjectType::FilesAndFolders;
  // Whether the rows must carry each entry's size and last-write time (a window's columns, a
  // sort, an export). Off, every ResultRow has neither, and an entry's metadata is read only
  // where a property filter tests it (folders are read only where a mount point may lie below
  // the location), so a search that only prints paths costs no call per file beyond its listing.
  bool rows_need_metadata = true;
  // The rows are wanted only as lines of their paths (a console program writing to a pipe or a
  // file): each batch carries them in `path_lines`, none in `rows`. Rows with metadata are not
  // made then, whatever rows_need_metadata says.
  bool rows_as_lines = false;
  // Only the number of rows is wanted (a console program's count): rows are counted as they are
  // found and never made, and batches are cut by time alone, carrying only the counters.
  bool rows_counted_only = false;
};

}  // namespace quarvex
