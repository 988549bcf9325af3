#include "engine/row_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/chunked_array.h"

namespace quarvex {
namespace {

ResultRow file_row(std::string location, std::string name, std::optional<std::uint64_t> size = {},
                   std::optional<FileTime> modified = {}) {
  return ResultRow(name, location, location + "/" + name, false, size, modified);
}

ResultRow folder_row(std::string location, std::string name) {
  ResultRow row = file_row(std::move(location), std::move(name));
  row.is_dir = true;
  return row;
}

RowKeyStore keys_of(const std::vector<ResultRow>& rows) {
  RowKeyStore keys;
  for (const ResultRow& r : rows) keys.push_back(r);
  return keys;
}

std::vector<std::size_t> sorted(const std::vector<ResultRow>& rows, SortColumn column,
                                bool ascending) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  // Start from the reverse order, so that a tie kept in found order is really decided here.
  std::reverse(order.begin(), order.end());
  sort_row_indices(order, ascending, column, rows, keys_of(rows));
  return order;
}

TEST(TypeText, FromTheLastComponentOfTheFullPath) {
  struct Case {
    const char* why;
    std::string full_path;
    bool is_dir;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"upper-cased extension", "/d/report.PDF", false, "PDF"},
      {"lower case becomes upper", "/d/notes.txt", false, "TXT"},
      {"only the last extension", "/d/archive.tar.gz", false, "GZ"},
      {"a leading dot is no extension", "/d/.gitignore", false, "File"},
      {"no dot at all", "/d/Makefile", false, "File"},
      {"a trailing dot gives an empty type", "/d/odd.", false, ""},
      {"a folder is Folder whatever its name", "/d/photos.2024", true, "Folder"},
      {"dots in folder names do not count", "/d.x/plain", false, "File"},
      {"full upper-case mapping", "/d/x.stra\xC3\x9F" "e", false, "STRASSE"},
      {"invalid bytes become U+FFFD", "/d/x.a\xFF", false, "A\xEF\xBF\xBD"},
      {"the parent entry has no extension", "/d/..", false, "File"},
      {"a backslash is an ordinary byte", "/d/a.b\\c", false, "B\\C"},
  };
  for (const Case& c : cases) {
    const ResultRow row("", "", c.full_path, c.is_dir);
    EXPECT_EQ(type_text(row), c.expected) << c.why;
  }
}

TEST(FileExtension, OfTheLastComponent) {
  struct Case {
    const char* why;
    std::string path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the last dot", "/d/archive.tar.gz", "gz"},
      {"bytes as they are", "/d/x.A\xFF", "A\xFF"},
      {"a trailing dot is an empty extension", "/d/odd.", ""},
      {"a leading dot is none", "/d/.gitignore", std::nullopt},
      {"no dot", "/d/Makefile", std::nullopt},
      {"a dot in a folder above", "/d.x/plain", std::nullopt},
      {"the parent entry", "/d/..", std::nullopt},
      {"the current entry", "/d/.", std::nullopt},
      {"a trailing '/' ends no component", "/d/photos.2024/", "2024"},
      {"several trailing '/'", "/d/photos.2024//", "2024"},
      {"the root has no component", "/", std::nullopt},
      {"an empty path", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> got = file_extension(c.path);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.expected) << c.why;
  }
}

TEST(RowKeys, AreFullLowerCaseMappingsOfNameTypeAndLocation) {
  ResultRow row = file_row("/Data/\xC3\x84RGER", "\xC4\xB0stanbul.TXT");  // "/Data/ÄRGER", "İstanbul.TXT"
  const RowKeys keys = row_filter_keys(row);
  EXPECT_EQ(keys.name_key, "i\xCC\x87stanbul.txt");  // İ lower-cases to i + combining dot
  EXPECT_EQ(keys.type_key, "txt");
  EXPECT_EQ(keys.location_key, "/data/\xC3\xA4rger");
}

// The store gives every row the keys row_filter_keys makes, however many rows share a type or a
// folder and however much text it holds.
TEST(RowKeyStore, HoldsTheKeysOfEveryRow) {
  std::vector<ResultRow> rows = {
      file_row("/Data/\xC3\x84RGER", "\xC4\xB0stanbul.TXT"),
      file_row("/data/\xC3\xA4rger", "x.txt"),
      file_row("/Data/\xC3\x84RGER", "y.TxT"),
      folder_row("/", "etc"),
      file_row("/d", "Makefile"),
      file_row("/d", "odd."),
      file_row("/d", "x.stra\xC3\x9F" "e"),
      ResultRow::from_walk("/bad\xff/n\xfe.a\xff", 6, false),
      file_row("/Data/\xC3\x84RGER", "again.txt"),
  };
  for (int i = 0; i < 30'000; ++i) {  // more text than one block of the store holds
    rows.push_back(file_row("/many/Folder" + std::to_string(i % 700), "Name_" + std::to_string(i) + std::string(40, 'X')));
  }
  const RowKeyStore keys = keys_of(rows);
  ASSERT_EQ(keys.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(keys[i], RowKeyView(row_filter_keys(rows[i]))) << i;
  }
  RowKeyStore moved = keys_of(rows);
  const RowKeyStore taken = std::move(moved);
  EXPECT_EQ(taken[3], RowKeyView(row_filter_keys(rows[3])));
  moved.push_back(rows[0]);  // a moved-from store starts again empty
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], RowKeyView(row_filter_keys(rows[0])));
}

// A view job sorts the rows present when it was asked while the window appends more: new
// locations between the old ones (which relabels the old ones' order) and new types.
TEST(RowKeyStore, ASharedReaderSortsTheRowsPresentWhenItWasMadeWhileTheStoreGrows) {
  ChunkedArray<ResultRow> rows;
  RowKeyStore keys;
  std::mt19937 random(7);
  const auto add = [&](const std::string& location, const std::string& extension) {
    rows.push_back(file_row(location, "n" + std::to_string(random() % 1000) + extension,
                            random() % 1000));
    keys.push_back(rows.back());
  };
  for (int i = 0; i < 6000; ++i) add("/l/" + std::to_string(random() % 3000), ".e" + std::to_string(i % 5));
  const ChunkedArray<ResultRow>::Prefix prefix = rows.prefix();
  const RowKeyStore shared = keys.share();
  const SortColumn columns[] = {SortColumn::Location, SortColumn::Type, SortColumn::Size};
  std::vector<std::vector<std::size_t>> expected;
  for (const SortColumn column : columns) {
    std::vector<std::size_t> order(prefix.size());
    std::iota(order.begin(), order.end(), 0);
    sort_row_indices(order, true, column, prefix, shared);
    expected.push_back(std::move(order));
  }
  std::atomic<bool> done{false};
  int mismatches = 0;
  std::thread job([&] {
    for (int round = 0; round < 6; ++round) {
      for (std::size_t c = 0; c < std::size(columns); ++c) {
        std::vector<std::size_t> order(prefix.size());
        std::iota(order.rbegin(), order.rend(), 0);
        sort_row_indices(order, true, columns[c], prefix, shared);
        mismatches += order != expected[c];
      }
      NameOrder by_name = all_rows_by_name(prefix, shared);
      mismatches += rows_in_column_order(by_name, true, SortColumn::Type, prefix, shared).size() != prefix.size();
    }
    done = true;
  });
  for (int i = 0; !done; ++i) add("/l/" + std::to_string(random() % 3000) + "-" + std::to_string(i), ".new" + std::to_string(i));
  job.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(shared.size(), prefix.size());
  EXPECT_GT(rows.size(), prefix.size());
}

TEST(ComparePaths, GoesComponentByComponent) {
  struct Case {
    std::string a, b;
    int expected;
  };
  const std::vector<Case> cases = {
      {"/a/b", "/a-b", -1},  // 'a' is a prefix of 'a-b', although '/' > '-' as bytes
      {"/a-b", "/a/b", 1},
      {"/a", "/a/b", -1},    // a leading part comes first
      {"/a/b", "/a/b", 0},
      {"/a//b", "/a/b", 0},  // doubled separators are one
      {"/A/b", "/a/b", -1},  // bytes: case counts here
      {"/z", "a", -1},       // the root comes before a named component
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_paths(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(SortRows, BySizeKeepsRowsWithoutASizeLastInBothDirections) {
  const std::vector<ResultRow> rows = {
      file_row("/r", "mid.bin", 50),      // 0
      folder_row("/r", "b-folder"),        // 1: no size
      file_row("/r", "big.bin", 900),     // 2
      file_row("/q", "nometa.bin"),       // 3: no size
      file_row("/r", "zero.bin", 0),      // 4
      folder_row("/p", "b-folder"),        // 5: no size, same name as 1
  };
  // Rows without a size, among themselves: by name, then location, ascending.
  EXPECT_EQ(sorted(rows, SortColumn::Size, false), (std::vector<std::size_t>{2, 0, 4, 5, 1, 3}));
  EXPECT_EQ(sorted(rows, SortColumn::Size, true), (std::vector<std::size_t>{4, 0, 2, 5, 1, 3}));
}

TEST(SortRows, ByModifiedKeepsRowsWithoutATimeLastAndComparesSignedTimes) {
  const std::vector<ResultRow> rows = {
      file_row("/r", "a", 1, 100),
      file_row("/r", "b", 1),          // no time
      file_row("/r", "c", 1, -5),      // before 1601
      file_row("/r", "d", 1, 1LL << 62),
  };
  EXPECT_EQ(sorted(rows, SortColumn::Modified, true), (std::vector<std::size_t>{2, 0, 3, 1}));
  EXPECT_EQ(sorted(rows, SortColumn::Modified, false), (std::vector<std::size_t>{3, 0, 2, 1}));
}

TEST(SortRows, TiesAreBrokenAscendingWhateverTheDirection) {
  const std::vector<ResultRow> rows = {
      file_row("/b", "same.txt"),   // 0
      file_row("/a", "b.txt"),      // 1
      file_row("/a", "same.txt"),   // 2
      file_row("/a", "a.txt"),      // 3
  };
  // Descending by name: same, b, a; the two "same.txt" by location ascending.
  EXPECT_EQ(sorted(rows, SortColumn::Name, false), (std::vector<std::size_t>{2, 0, 1, 3}));
  EXPECT_EQ(sorted(rows, SortColumn::Name, true), (std::vector<std::size_t>{3, 1, 2, 0}));
}

TEST(SortRows, EqualLowerCasedTypesFallToNameThenLocation) {
  const std::vector<ResultRow> rows = {
      file_row("/b", "x.TXT"),  // 0
      file_row("/a", "y.txt"),  // 1
      file_row("/a", "x.txt"),  // 2
      file_row("/a", "w.md"),   // 3
  };
  EXPECT_EQ(sorted(rows, SortColumn::Type, true), (std::vector<std::size_t>{3, 2, 0, 1}));
  EXPECT_EQ(sorted(rows, SortColumn::Type, false), (std::vector<std::size_t>{2, 0, 1, 3}));
}

TEST(SortRows, NamesEqualButForCaseFallToLocationThenFullPath) {
  std::vector<ResultRow> rows = {
      file_row("/z", "Readme"),  // 0
      file_row("/y", "README"),  // 1
      file_row("/y", "readme"),  // 2: same location key; full path decides, case counts
  };
  EXPECT_EQ(compare_rows(true, SortColumn::Name, rows[0], row_filter_keys(rows[0]), rows[1],
                         row_filter_keys(rows[1])),
            1);
  // "/y/README" < "/y/readme" by bytes.
  EXPECT_EQ(sorted(rows, SortColumn::Name, true), (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(sorted(rows, SortColumn::Name, false), (std::vector<std::size_t>{1, 2, 0}));
}

// A capital sigma at the end of a name keys like any other capital sigma: ΟΔΟΣ and Οδοσ differ
// only in case, so the location orders them.
TEST(SortRows, NamesEndingInCapitalSigmaKeyLikeTheirOtherCases) {
  std::vector<ResultRow> rows = {
      file_row("/b", "ΟΔΟΣ"),  // 0
      file_row("/a", "Οδοσ"),  // 1
  };
  EXPECT_EQ(row_filter_keys(rows[0]).name_key, row_filter_keys(rows[1]).name_key);
  EXPECT_EQ(sorted(rows, SortColumn::Name, true), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(sorted(rows, SortColumn::Name, false), (std::vector<std::size_t>{1, 0}));
}

TEST(SortRows, FullPathTieUsesComponentsAndFullTiesKeepFoundOrder) {
  // Equal name and location keys, paths differ only in the separator.
  const ResultRow slash("n", "", "/a/b");
  const ResultRow dash("n", "", "/a-b");
  const std::vector<ResultRow> rows = {dash, slash, dash, slash};
  for (const SortColumn column : {SortColumn::Name, SortColumn::Size, SortColumn::Location}) {
    for (const bool ascending : {true, false}) {
      EXPECT_EQ(sorted(rows, column, ascending), (std::vector<std::size_t>{1, 3, 0, 2}))
          << static_cast<int>(column) << " " << ascending;
    }
  }
}

// Keys that agree in their first bytes, differ in length only, or hold bytes above 0x7F, and
// sizes and times at the limits of 64 bits: the sorted order is compare_rows's on every pair.
TEST(SortRows, OrderIsCompareRowsOnEveryPairAcrossKeyPrefixesAndLimits) {
  // Around the 16 key bytes an entry holds: 15, 16 and 17 bytes with ".txt", and two names that
  // differ only after them.
  const std::vector<std::string> names = {"shared-prefix-b", "shared-prefix-a", "shared-p",     "shared-",
                                          "shared-prefix-",  "\xC3\xA9t\xC3\xA9",  "z",            "shared-prefix-a",
                                          "shared-pref",     "shared-prefi",    "shared-prefix",
                                          "shared-prefix-abd", "shared-prefix-abc"};
  const std::vector<std::string> locations = {"/home/user/projects/one", "/home/user/projects/o",
                                              "/home/user/projects/One", "/a",
                                              "/home/user/projects/one/deeper"};
  const std::vector<std::optional<std::uint64_t>> sizes = {
      UINT64_MAX, 0, std::nullopt, UINT64_MAX - 1, 1, std::nullopt, 0, UINT64_MAX};
  const std::vector<std::optional<FileTime>> times = {
      INT64_MIN, -1, 0, INT64_MAX, std::nullopt, INT64_MIN + 1, 1, -1};
  std::vector<ResultRow> rows;
  for (std::size_t i = 0; i < 70; ++i) {
    rows.push_back(file_row(locations[i * 7 % locations.size()],
                            names[i % names.size()] + (i % 4 == 0 ? ".TXT" : ".txt"),
                            sizes[(i * 3) % sizes.size()], times[(i * 5) % times.size()]));
  }
  const RowKeyStore keys = keys_of(rows);
  for (const SortColumn column : {SortColumn::Name, SortColumn::Type, SortColumn::Location,
                                  SortColumn::Size, SortColumn::Modified}) {
    for (const bool ascending : {true, false}) {
      const std::vector<std::size_t> order = sorted(rows, column, ascending);
      for (std::size_t i = 0; i < order.size(); ++i) {
        for (std::size_t j = i + 1; j < order.size(); ++j) {
          const std::size_t a = order[i], b = order[j];
          const int c = compare_rows(ascending, column, rows[a], keys[a], rows[b], keys[b]);
          EXPECT_TRUE(c < 0 || (c == 0 && a < b))
              << static_cast<int>(column) << " " << ascending << ": " << a << " before " << b;
        }
      }
    }
  }
}

TEST(SortRows, CancellableSortGivesTheSameOrderAcrossManyRunsAndStopsWhenCancelled) {
  // Enough rows for several sorted runs and merges of them, with many ties on every column.
  std::mt19937_64 rng(7);
  std::vector<ResultRow> rows;
  for (std::size_t i = 0; i < 150'000; ++i) {
    const std::string location = "/d" + std::to_string(rng() % 40);
    std::optional<std::uint64_t> size;
    if (rng() % 5 != 0) size = rng() % 100;
    rows.push_back(file_row(location, "n" + std::to_string(rng() % 2000) + (rng() % 2 ? ".txt" : ".Md"), size,
                            static_cast<FileTime>(rng() % 50)));
  }
  const RowKeyStore keys = keys_of(rows);
  std::vector<std::size_t> found(rows.size());
  std::iota(found.begin(), found.end(), 0);
  std::reverse(found.begin(), found.end());
  const std::atomic<bool> running{false};
  for (const SortColumn column : {SortColumn::Name, SortColumn::Location, SortColumn::Size}) {
    for (const bool ascending : {true, false}) {
      std::vector<std::size_t> plain = found, cancellable = found;
      sort_row_indices(plain, ascending, column, rows, keys);
      ASSERT_TRUE(sort_row_indices(cancellable, ascending, column, rows, keys, running));
      EXPECT_EQ(cancellable, plain) << static_cast<int>(column) << " " << ascending;
    }
  }
  const std::atomic<bool> cancelled{true};
  std::vector<std::size_t> order = found;
  EXPECT_FALSE(sort_row_indices(order, true, SortColumn::Name, rows, keys, cancelled));
  EXPECT_EQ(order, found) << "a sort given up leaves the order as it came";
  EXPECT_EQ(RowOrder(true, SortColumn::Name, rows, keys).sorted(found, cancelled), std::nullopt);
}

TEST(ColumnOrder, MadeFromTheNameOrderIsTheSortedOrderOfEveryColumnAndDirection) {
  // Names equal for longer than an entry's 16 key bytes and equal but for case, so that a
  // descending name order has runs to keep; ".TXT" and ".txt" are two kept types of one key;
  // folders and files without an extension; sizes and times missing, equal and at their limits.
  const std::vector<std::string> names = {"same-name-longer-than-sixteen", "Same-Name-Longer-Than-Sixteen",
                                          "short", "SHORT", "b", "a", "same-name-longer-than-sixteex",
                                          "\xC3\xA9t\xC3\xA9"};
  const std::vector<std::string> extensions = {".TXT", ".txt", "", ".log", ".a"};
  const std::vector<std::string> locations = {"/home/one", "/home/One", "/a", "/home/one/deeper"};
  const std::vector<std::optional<std::uint64_t>> sizes = {UINT64_MAX, 0, std::nullopt, 7, 7, UINT64_MAX - 1};
  const std::vector<std::optional<FileTime>> times = {INT64_MIN, -1, 0, std::nullopt, INT64_MAX, 0};
  std::vector<ResultRow> rows;
  for (std::size_t i = 0; i < 90; ++i) {
    const std::string name = names[i % names.size()] + extensions[i / 3 % extensions.size()];
    const std::string& location = locations[i * 7 % locations.size()];
    if (i % 11 == 0) {
      rows.push_back(folder_row(location, name));
    } else {
      rows.push_back(file_row(location, name, sizes[i * 5 % sizes.size()], times[i * 3 % times.size()]));
    }
  }
  rows.push_back(rows[4]);  // a row equal to another in every key keeps found order
  const RowKeyStore keys = keys_of(rows);
  const NameOrder by_name = all_rows_by_name(rows, keys);
  for (const SortColumn column : {SortColumn::Name, SortColumn::Type, SortColumn::Location,
                                  SortColumn::Size, SortColumn::Modified}) {
    for (const bool ascending : {true, false}) {
      const std::vector<std::uint32_t> made = rows_in_column_order(by_name, ascending, column, rows, keys);
      const std::vector<std::size_t> expected = sorted(rows, column, ascending);
      EXPECT_EQ(std::vector<std::size_t>(made.begin(), made.end()), expected)
          << "column " << static_cast<int>(column) << (ascending ? " ascending" : " descending");
    }
  }
}

TEST(ColumnOrder, OrdersOfManyRowsSortedInSlicesAreTheSortedOrders) {
  // Enough rows for the sorts to be split and merged; many equal names and sizes, so that ties
  // reach the location and the found order across the slices' borders.
  std::vector<ResultRow> rows;
  for (std::size_t i = 0; i < 600'000; ++i) {
    const std::uint64_t scrambled = i * 2654435761ull % 1'000'003ull;
    rows.push_back(file_row(i % 2 == 0 ? "/a" : "/b", "name-" + std::to_string(scrambled % 50'000) + ".txt",
                            scrambled % 7 == 0 ? std::nullopt : std::optional<std::uint64_t>(scrambled % 300)));
  }
  const RowKeyStore keys = keys_of(rows);
  const NameOrder by_name = all_rows_by_name(rows, keys);
  EXPECT_EQ(std::vector<std::size_t>(by_name.rows.begin(), by_name.rows.end()), sorted(rows, SortColumn::Name, true));
  const std::vector<std::uint32_t> by_size = rows_in_column_order(by_name, false, SortColumn::Size, rows, keys);
  EXPECT_EQ(std::vector<std::size_t>(by_size.begin(), by_size.end()), sorted(rows, SortColumn::Size, false));
}

}  // namespace
}  // namespace quarvex
