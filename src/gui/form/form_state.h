// What the search form edits between searches: its fields (FormState) and the advanced tab.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/search_options.h"

namespace quarvex {

// Which tab the advanced section shows.
enum class FilterTab : std::uint8_t { FileProperties = 0, FileContent = 1 };

// What the search form edits between searches (the search options are made from it).
struct FormState {
  FilterOptions filters;
  std::string locations_text;
  // Folders whose names are not valid UTF-8 (the start folder): the locations text shows them
  // with U+FFFD, and while it still names one so, the search goes to its raw bytes.
  std::vector<std::string> raw_locations;
  std::string name_pattern;
  std::uint64_t level_limit_value = 1;
  bool include_subfolders = true;
  bool case_sensitive = false;
  bool advanced_expanded = false;
  FilterTab filter_tab = FilterTab::FileProperties;
  bool limit_levels = false;
  ObjectType object_type = ObjectType::FilesAndFolders;
};

}  // namespace quarvex
