// The results table: cell texts, the in-result filter and the view sort, column widths, and the
// table driven in a headless ImGui context (sorting, resizing, selection, requests, filter bar,
// empty-state texts, names that look like format strings or widget ids).
#include "gui/results/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "gui/app.h"
#include "gui/frame/window_theme.h"
#include "gui/results/row_actions.h"
#include "gui/results/view.h"
#include "support/gui_test_support.h"
#include "support/scoped_time_zone.h"

namespace quarvex {
namespace {

using test_support::HeadlessImGui;
using test_support::RecordingFrame;
using test_support::ScopedTimeZone;

// The time units are built from FILETIME_TICKS_PER_SECOND, so every expected time below is counted
// in the same ticks that format_modified_time reads.
constexpr FileTime SECOND = FILETIME_TICKS_PER_SECOND;
constexpr FileTime MINUTE = 60 * SECOND;
constexpr FileTime HOUR = 60 * MINUTE;
constexpr FileTime DAY = 24 * HOUR;
// The text expected for an absent size or modified time; the filter test also uses it as a key, to
// show that a folder's missing size still matches.
constexpr std::string_view DASH = "\xE2\x80\x94";

// The FileTime of a UTC calendar time.
FileTime utc(int year, int month, int day, int hour, int minute) {
  // The day count is computed in a block so that only `days` leaves it. Dates before 1970 give a
  // negative count, and that is how utc() reaches the instants before the Unix epoch.
  std::int64_t days = 0;
  {
    // days_from_civil lives with the local-time helpers; the arithmetic is repeated here so the
    // expected values do not come from the code under test.
    std::int64_t y = year - (month <= 2);
    // Years are shifted so that each year starts on 1 March and a leap day falls at the end. The
    // division floors for negative years: utc(-5, 3, 1, …) has y = -5, so era = (-5 - 399) / 400 =
    // -1 and yoe = 395.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // (month + 9) % 12 makes March 0 and February 11, and (153·m + 2) / 5 adds up the days of the
    // months before it. April: m = 1 gives 155 / 5 = 31, which is March's length.
    const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
    // An era of 400 years holds 146 097 days, and the final subtraction sets 1970-01-01 to day 0.
    // Trace for 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, so 584 388 + 134 685 + 92 − 3
    // + 306 − 719 468 = 0.
    days = era * 146'097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719'468;
  }
  // The result is an offset in ticks from FILETIME_UNIX_EPOCH, so a negative `days` lands below
  // the epoch value.
  return FILETIME_UNIX_EPOCH + days * DAY + hour * HOUR + minute * MINUTE;
}

// The full path is always location + "/" + name. By default each file gets a size of 1 and a time
// at the Unix epoch, so tests that do not care about those columns still have values to show.
ResultRow file_row(std::string name, std::string location = "/data",
                   std::optional<std::uint64_t> size = 1, std::optional<FileTime> modified = FILETIME_UNIX_EPOCH) {
  return ResultRow(name, location, location + "/" + name, false, size, modified);
}

// A folder has no size, so its Size cell shows the dash and it sorts among the rows without a
// size. is_dir is set after the row is built.
ResultRow folder_row(std::string name, std::string location = "/data") {
  ResultRow row = file_row(std::move(name), std::move(location), std::nullopt);
  row.is_dir = true;
  return row;
}

// ---- cell texts ----

TEST(CellText, SizesPickTheirUnitOnTheExactCountAndRoundHalfToEven) {
  struct Case {
    std::optional<std::uint64_t> bytes;
    std::string_view text;
  };
  // The unit changes only at exact powers of 1024. One below the next power stays in the smaller
  // unit even when its one decimal rounds up to 1024.0. GB is the top unit, so the largest uint64
  // stays in GB.
  const Case cases[] = {
      {std::nullopt, DASH},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: the half goes to the even digit
      {1792, "1.8 KB"},  // 1.75
      {1536, "1.5 KB"},
      {1'048'575, "1024.0 KB"},  // rounding never moves to the next unit
      {1'048'576, "1.0 MB"},
      {1'073'741'823, "1024.0 MB"},
      {1'073'741'824, "1.0 GB"},
      {1'099'511'627'776, "1024.0 GB"},  // no unit above GB
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 GB"},
  };
  for (const Case& c : cases) {
    // The streamed input names the failing case; "absent" stands for nullopt.
    EXPECT_EQ(format_size(c.bytes), c.text) << (c.bytes ? std::to_string(*c.bytes) : "absent");
  }
}

TEST(CellText, ModifiedTimesInUtcFloorBefore1970AndCoverTheWholeSignedRange) {
  // The zone is pinned so that local time equals UTC and the expected texts can be written as UTC
  // calendar values.
  ScopedTimeZone zone("UTC");
  struct Case {
    std::optional<FileTime> t;
    std::string_view text;
  };
  // The cases run across the whole signed range: 0 is the FileTime origin shown as 1601, negative
  // values fall before it, and the extremes of the type still format. Five-digit years carry a
  // plus sign, and a negative year a minus with four digits.
  const Case cases[] = {
      {std::nullopt, DASH},
      {0, "1601-01-01 00:00"},
      {FILETIME_UNIX_EPOCH, "1970-01-01 00:00"},
      {116'444'736'599'999'999, "1970-01-01 00:00"},  // seconds are dropped, never rounded
      {FILETIME_UNIX_EPOCH - 1, "1969-12-31 23:59"},   // floor, not towards zero
      {utc(1969, 7, 20, 20, 17) + 30 * SECOND + 1, "1969-07-20 20:17"},
      {std::numeric_limits<FileTime>::max(), "+30828-09-14 02:48"},
      {-1, "1600-12-31 23:59"},  // all 64 bits set: one interval before 1601
      {utc(-5, 3, 1, 0, 0), "-0005-03-01 00:00"},
      {utc(12345, 6, 7, 8, 9), "+12345-06-07 08:09"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_modified_time(c.t), c.text) << (c.t ? std::to_string(*c.t) : "absent");
  }
  // The smallest value still gives a date.
  const std::string smallest = format_modified_time(std::numeric_limits<FileTime>::min());
  // rfind with position 0 is a starts-with test: only the signed year prefix of the smallest value
  // is checked.
  EXPECT_EQ(smallest.rfind("-27627-", 0), 0u) << smallest;
}

TEST(CellText, ModifiedTimesFollowDaylightSavingInCentralEurope) {
  // In Berlin the cases show a shift of two hours in July and one in January, so the formatted
  // text follows local daylight saving, not a fixed offset.
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    FileTime t;
    std::string_view text;
  };
  const Case cases[] = {
      {utc(2024, 7, 1, 12, 0), "2024-07-01 14:00"},
      {utc(2024, 1, 15, 12, 0), "2024-01-15 13:00"},
      // The hour that repeats when summer time ends: two instants, one text.
      {utc(2024, 10, 27, 0, 30), "2024-10-27 02:30"},
      {utc(2024, 10, 27, 1, 30), "2024-10-27 02:30"},
      // The hour skipped when it begins never appears.
      {utc(2024, 3, 31, 0, 59), "2024-03-31 01:59"},
      {utc(2024, 3, 31, 1, 0), "2024-03-31 03:00"},
  };
  // All inputs here are present times, so no case checks the dash.
  for (const Case& c : cases) EXPECT_EQ(format_modified_time(c.t), c.text);
}

// ---- filter and sort ----

TEST(ResultFilter, MatchesNameLocationKindExtensionSizeAndTimeInThatOrder) {
  // The filter also matches the modified-time text, so the keys "2024-05" and "09:30" depend on
  // this zone.
  ScopedTimeZone zone("UTC");
  const ResultRow photo = file_row("photo.JPG", "/pictures");
  const ResultRow in_jpgs = file_row("a.jpg", "/home/jpgs");
  const ResultRow kilobytes = file_row("notes.txt", "/docs", 1536);
  const ResultRow may = file_row("may.log", "/logs", 5, utc(2024, 5, 17, 9, 30));
  const ResultRow readme = file_row("README.md");
  const ResultRow readme_bak = file_row("README.md.bak");
  const ResultRow plain = file_row("readme");
  const ResultRow folder = folder_row("stuff");
  const ResultRow dotfile = file_row(".gitignore");
  const ResultRow archive = file_row("archive.tar.gz");
  struct Case {
    const char* why;
    const ResultRow& row;
    std::string_view key;
    bool names_only;
    bool exact;
    bool expected;
  };
  // names_only limits matching to the name. exact needs the whole name to be equal, ignoring case,
  // and the location is then never read. `why` is printed when a case fails.
  const Case cases[] = {
      {"empty filter passes", photo, "", true, false, true},
      {"name, lower-cased", photo, "jpg", true, false, true},
      {"name and location", in_jpgs, "jpg", false, false, true},
      {"location needs names only off", file_row("x", "/home/jpgs"), "jpg", true, false, false},
      {"location", file_row("x", "/home/jpgs"), "jpgs", false, false, true},
      {"size text", kilobytes, "kb", false, false, true},
      {"size text with its decimal", kilobytes, "1.5 kb", false, false, true},
      {"size text needs names only off", kilobytes, "kb", true, false, false},
      {"modified text", may, "2024-05", false, false, true},
      {"modified minutes", may, "09:30", false, false, true},
      {"exact name, any case", readme, "readme.md", false, true, true},
      {"exact refuses a longer name", readme_bak, "readme.md", false, true, false},
      {"exact refuses a shorter name", plain, "readme.md", false, true, false},
      {"exact ignores the location", file_row("x", "/readme.md"), "readme.md", false, true, false},
      {"the word folder", folder, "old", false, false, true},
      {"the word file", photo, "fil", false, false, true},
      {"files is no kind word", file_row("x", "/y", std::nullopt, std::nullopt), "files", false, false, false},
      {"a leading dot is no extension", dotfile, "gitignore", false, false, true},  // through the name
      {"last extension", archive, "gz", false, false, true},
      {"absent size shows the dash", folder, DASH, false, false, true},
  };
  for (const Case& c : cases) {
    // The argument order is row, key, names_only, exact.
    EXPECT_EQ(row_matches_filter(c.row, c.key, c.names_only, c.exact), c.expected) << c.why;
  }
}

TEST(ResultFilter, ExtensionStepReadsTheFullPathNotTheName) {
  // The name "renamed" has no extension, but the path ends in ".PDF", so the match can only come
  // from the extension taken from the path, lower-cased.
  EXPECT_TRUE(row_matches_filter(ResultRow("renamed", "/data", "/data/renamed.PDF"), "pdf", false, false));
  // The last path component starts with a dot, so it gives no extension, and neither the name nor
  // "/data" contains "pdf".
  EXPECT_FALSE(row_matches_filter(ResultRow("renamed", "/data", "/data/.pdf"), "pdf", false, false));
}

TEST(ViewSort, SizeDescendingPutsRowsWithoutSizeLastAndKeepsEqualRowsInFoundOrder) {
  // The row indices are 0 b 10, 1 dir (no size), 2 a 30, 3 same 20, 4 same 20. Rows 3 and 4 tie on
  // size.
  std::vector<ResultRow> rows = {file_row("b", "/x", 10), folder_row("dir"), file_row("a", "/x", 30),
                                 file_row("same", "/x", 20), file_row("same", "/x", 20)};
  RowKeyStore keys;
  // There is one key per row, pushed in row order, so keys[i] belongs to rows[i]. Both vectors are
  // passed to every assign and sort.
  for (const ResultRow& r : rows) keys.push_back(r);
  ViewOrder view;
  // The view starts in reverse index order, so the tie order after sorting cannot come from the
  // previous view.
  view.assign({4, 3, 2, 1, 0}, true, SortColumn::Name, rows, keys);
  // Descending by size: 30 (2), then 20 (3, 4) in index order, then 10 (0), and the sizeless
  // folder 1 comes last.
  sort_view(view, false, SortColumn::Size, rows, keys);
  EXPECT_EQ(view.indices(), (std::vector<std::size_t>{2, 3, 4, 0, 1}));
  // Ascending reverses only the sized rows: 10, 20, 20, 30. The folder without a size still comes
  // last, and 3 still comes before 4.
  sort_view(view, true, SortColumn::Size, rows, keys);
  EXPECT_EQ(view.indices(), (std::vector<std::size_t>{0, 3, 4, 2, 1}));
}

// ---- column widths ----

TEST(ColumnWidths, ShareTheWidthClampToTheirLimitsAndKeepDraggedWidths) {
  // 18 points are reserved, so 1000 are shared. The expected widths are 27 %, 9 %, 36 %, 10 % and
  // 18 % of that, and they add up to exactly 1000.
  const ColumnWidths wide = effective_column_widths({}, 1018.0f);  // 1000 after the reserve
  EXPECT_FLOAT_EQ(wide[0], 270.0f);
  EXPECT_FLOAT_EQ(wide[1], 90.0f);
  EXPECT_FLOAT_EQ(wide[2], 360.0f);
  EXPECT_FLOAT_EQ(wide[3], 100.0f);
  EXPECT_FLOAT_EQ(wide[4], 180.0f);

  // At 300 points (282 after the reserve) every share falls below its column's minimum, for
  // example 27 % of 282 = 76 < 100. So each column takes its minimum, and together they come to
  // 470, wider than the window.
  const ColumnWidths narrow = effective_column_widths({}, 300.0f);
  EXPECT_EQ(narrow, (ColumnWidths{100.0f, 65.0f, 120.0f, 70.0f, 115.0f}));

  // Only columns 2 and 3 hold a stored width. 9000 is clamped down to the 4096 maximum and 1.0 up
  // to column 3's minimum of 70.
  StoredColumnWidths stored{};
  stored[2] = 9000.0f;
  stored[3] = 1.0f;
  const ColumnWidths kept = effective_column_widths(stored, 2018.0f);
  // Column 0 still takes its 27 % share: 2000 × 0.27 = 540.
  EXPECT_FLOAT_EQ(kept[0], 540.0f);  // never dragged: grows with the window
  EXPECT_FLOAT_EQ(kept[2], 4096.0f);
  EXPECT_FLOAT_EQ(kept[3], 70.0f);

  // The results show the drag being added to the starting width and then clamped per column: 200 +
  // 5000 gives 4096, 200 − 5000 gives column 0's minimum of 100, and 200 − 20 gives 180, which is
  // in range.
  EXPECT_FLOAT_EQ(resized_column_width(0, 200.0f, 5000.0f), 4096.0f);
  EXPECT_FLOAT_EQ(resized_column_width(0, 200.0f, -5000.0f), 100.0f);
  EXPECT_FLOAT_EQ(resized_column_width(4, 200.0f, -20.0f), 180.0f);
}

TEST(CellPainter, AnswersWhetherTheTextHadToBeCut) {
  HeadlessImGui ui;
  ui.frame([] {
    ImGui::Begin("##cells");
    const float em = ImGui::CalcTextSize("M").x;
    const ImVec2 at(10, 10);
    const auto cut = [&](std::string_view text, float width, CellAlign align = CellAlign::Left) {
      // The cell spans from `at` to `at` plus the given width, one row high. The return value
      // tells whether the text was cut.
      return draw_cell_text(at, ImVec2(at.x + width, at.y + RESULT_ROW_HEIGHT), CellText{text, nullptr, std::nullopt}, align);
    };
    // The text area is the cell less 5 points at each side.
    const float label = ImGui::CalcTextSize("MODIFIED").x;
    // An exact fit, text width plus padding on both sides, is not cut, and one point less is. That
    // pins the comparison to "wider than the area".
    EXPECT_FALSE(cut("MODIFIED", label + 2 * CELL_TEXT_PADDING));
    EXPECT_TRUE(cut("MODIFIED", label + 2 * CELL_TEXT_PADDING - 1));
    // Right-aligned text in a cell exactly as wide as the text still loses the padding, so it is
    // cut.
    EXPECT_TRUE(cut("MODIFIED", label, CellAlign::Right));
    // Empty text never needs cutting, even in a cell one point wide.
    EXPECT_FALSE(cut("", 1));
    EXPECT_TRUE(cut("a name that is far too long", 3 * em));
    EXPECT_TRUE(cut("x", 0)) << "even an empty area shows one ellipsis, clipped";
    ImGui::End();
  });
}

// ---- the table in a headless context ----

// The results header and table in one full-window ImGui window, as the central panel lays them
// out, with the row requests of the last frame kept.
constexpr const char* MENU_LABELS[] = {"Preview file (F3)", "Open containing folder", "Open folder", "Copy full path"};

// The harness owns a headless ImGui context and a SearchApp, and each step() runs one frame of
// body(). Input is set on ImGuiIO between steps, and the results are read back from `app`,
// `requests` and ImGui's internal state.
class TableHarness {
 public:
  // The dark theme is applied before the first frame, and the app's result list is replaced by an
  // empty shared one for add() to fill.
  explicit TableHarness(float width = 1120, float height = 760) : ui_(width, height) {
    apply_theme(true);
    app.results = std::make_shared<ResultRows>();
  }

  void add(ResultRow row) {
    // The key is pushed before the row is moved into the results, so keys and results stay
    // index-aligned.
    app.view.keys.push_back(row);
    app.results->push_back(std::move(row));
  }
  void show_all() {
    // Without this call the view holds no positions, and rows added with add() are never drawn.
    // The identity order is sorted by whatever sort setting the view currently holds.
    std::vector<std::size_t> all(app.results->size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    app.view.order.assign(std::move(all), app.view.sort_ascending, app.view.sort_column, *app.results, app.view.keys);
  }

  void step() { ui_.frame([&] { body(); }); }
  // A click takes three frames. The first moves the pointer so that the item is hovered, the
  // second presses and the third releases, because ImGui sees a press only on a frame where
  // MouseDown changes.
  void click(ImVec2 at, ImGuiMouseButton button = ImGuiMouseButton_Left) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    step();
    io.MouseDown[button] = true;
    step();
    io.MouseDown[button] = false;
    step();
  }
  void double_click(ImVec2 at) {
    // A second press follows two frames after the first click's release. ImGui counts it as a
    // double click when it falls within its double-click time and distance.
    click(at);
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    step();
    io.MouseDown[0] = false;
    step();
  }
  // Holds the primary button on `from`, moves by `dx` in one frame, then lets go.
  void drag(ImVec2 from, float dx) {
    // The pointer rests on `from` for one frame before the press, so the press lands on the
    // handle. The move then happens while the button is down.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = from;
    step();
    io.MouseDown[0] = true;
    step();
    io.MousePos = ImVec2(from.x + dx, from.y);
    step();
    io.MouseDown[0] = false;
    step();
    step();
  }

  // The screen rectangle of a child window of the table ("quarvex-results", the rows; or
  // "quarvex-results-header").
  ImRect child_rect(std::string_view id) const {
    // ImGui names a child window "<parent>/<name>_<id>". The trailing "_" keeps "quarvex-results"
    // from also matching "quarvex-results-header".
    for (ImGuiWindow* window : GImGui->Windows) {
      const std::string_view name = window->Name;
      if (name.find("/" + std::string(id) + "_") != std::string_view::npos) {
        return ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
      }
    }
    ADD_FAILURE() << "no window " << id;
    return {};
  }
  ColumnWidths widths() const {
    // The widths are recomputed with the table's own function and the header child's width, so
    // positions in the harness follow the table's layout.
    return effective_column_widths(app.view.column_widths, child_rect("quarvex-results-header").GetWidth());
  }
  // The centre of the header cell's sort area, and of its resize handle.
  ImVec2 header_cell(std::size_t column) const {
    // x is the sum of the widths to the left. The point is the middle of the cell minus the resize
    // handle at its right end: for column 3, x = w0 + w1 + w2 and the point is at x + (w3 −
    // handle) / 2.
    const ImRect header = child_rect("quarvex-results-header");
    const ColumnWidths w = widths();
    float x = header.Min.x;
    for (std::size_t i = 0; i < column; ++i) x += w[i];
    return ImVec2(x + (w[column] - COLUMN_RESIZE_HANDLE_WIDTH) / 2, header.GetCenter().y);
  }
  ImVec2 resize_handle(std::size_t column) const {
    const ImRect header = child_rect("quarvex-results-header");
    const ColumnWidths w = widths();
    float x = header.Min.x;
    // `<=` includes the column's own width, so x is its right edge, and the handle is centred half
    // its width to the left of that.
    for (std::size_t i = 0; i <= column; ++i) x += w[i];
    return ImVec2(x - COLUMN_RESIZE_HANDLE_WIDTH / 2, header.GetCenter().y);
  }
  // The centre of a row's cell, by view position.
  ImVec2 row_cell(std::size_t position, std::size_t column = 0) const {
    // One row advances by its height plus the vertical item spacing. Position p's centre is at
    // body.Min.y + p·pitch + half a row, which holds only while the body is not scrolled.
    const ImRect body = child_rect("quarvex-results");
    const ColumnWidths w = widths();
    float x = body.Min.x;
    for (std::size_t i = 0; i < column; ++i) x += w[i];
    const float pitch = RESULT_ROW_HEIGHT + ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(x + w[column] / 2, body.Min.y + pitch * static_cast<float>(position) + RESULT_ROW_HEIGHT / 2);
  }
  // Sweeps the pointer along the results header row from the right and answers the first point
  // over the widget with this id, or a point off the window when none is found.
  ImVec2 find_header_widget(const char* id) {
    // Each probe costs a frame, and the sweep goes right to left in 3-point steps. The id is
    // hashed in the harness window, so only widgets submitted at that window's own id level can be
    // found.
    for (float x = ImGui::GetIO().DisplaySize.x - 2; x > 0; x -= 3) {
      ImGui::GetIO().MousePos = ImVec2(x, header_row_centre_);
      step();
      if (GImGui->HoveredId == widget_id(id)) return ImVec2(x, header_row_centre_);
    }
    ADD_FAILURE() << "no widget " << id;
    return ImVec2(-100, -100);
  }

  SearchApp app = new_search_app("/data", true);
  RecordingFrame frame;
  // Cleared at the start of each table call in body(), so it holds only the last frame's requests.
  RowRequests requests;  // of the last frame
  // A request appears in a single frame, and the frames that follow a click would wipe it from
  // `requests`, so the last non-empty one is kept here.
  std::optional<ExplorerRequest> last_explorer;  // the last one any frame made
  std::optional<std::size_t> last_preview;
  // Counts only the frames in which the header turned scroll_to_top from false to true.
  int scroll_requests = 0;  // made by the results header

  // The entries of the open row menu, top to bottom, found by sweeping the pointer over it.
  std::vector<std::string> menu_entries() {
    // Each entry spans several 2-point probes, so a label is added only when it differs from the
    // last one found. This yields the entries top to bottom without repeats.
    std::vector<std::string> found;
    const auto popup = open_popup();
    if (!popup) return found;
    for (float y = popup->Pos.y + 1; y < popup->Pos.y + popup->Size.y; y += 2) {
      ImGui::GetIO().MousePos = ImVec2(popup->Pos.x + popup->Size.x / 2, y);
      step();
      for (const char* label : MENU_LABELS) {
        if (GImGui->HoveredId == popup->GetID(label) && (found.empty() || found.back() != label)) {
          found.emplace_back(label);
        }
      }
    }
    return found;
  }
  ImVec2 menu_entry(const char* label) {
    const auto popup = open_popup();
    // With no open popup the loop never runs and the failure below is reported.
    for (float y = popup ? popup->Pos.y + 1 : 0; popup && y < popup->Pos.y + popup->Size.y; y += 2) {
      const ImVec2 at(popup->Pos.x + popup->Size.x / 2, y);
      ImGui::GetIO().MousePos = at;
      step();
      if (GImGui->HoveredId == popup->GetID(label)) return at;
    }
    ADD_FAILURE() << "no menu entry " << label;
    return ImVec2(-100, -100);
  }

 private:
  ImGuiID widget_id(const char* id) const { return window_->GetID(id); }
  static ImGuiWindow* open_popup() {
    // Only the bottom of the popup stack is read, and the tests open at most one row menu at a
    // time.
    if (GImGui->OpenPopupStack.Size == 0 || GImGui->OpenPopupStack[0].Window == nullptr) {
      ADD_FAILURE() << "no menu open";
      return nullptr;
    }
    return GImGui->OpenPopupStack[0].Window;
  }

  void body() {
    // The window fills the display without decoration, so screen positions in the harness match
    // the table's own coordinates.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##table-test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    window_ = ImGui::GetCurrentWindow();
    // The cursor stands at the top of the header row, so half the header height gives the y at
    // which find_header_widget probes.
    header_row_centre_ = ImGui::GetCursorScreenPos().y + RESULTS_HEADER_ROW_HEIGHT / 2;
    // The value is taken before the header runs, so scroll_requests counts only requests the
    // header itself makes, not ones already pending.
    const bool scroll_before = app.view.scroll_to_top;
    show_results_header(app, frame);
    if (!scroll_before && app.view.scroll_to_top) ++scroll_requests;
    requests = {};
    show_results_table(app, frame, requests);
    if (requests.explorer) last_explorer = requests.explorer;
    if (requests.preview) last_preview = requests.preview;
    ImGui::End();
  }

  HeadlessImGui ui_;
  ImGuiWindow* window_ = nullptr;
  float header_row_centre_ = 0;
};

std::vector<std::uint64_t> sizes_in_view(const SearchApp& app) {
  std::vector<std::uint64_t> sizes;
  // An absent size is read as 0, so a folder would show up as 0 here.
  for (std::size_t k : app.view.order) sizes.push_back((*app.results)[k].size.value_or(0));
  return sizes;
}

TEST(ResultsTable, HeaderClickSortsByThatColumnAndASecondClickReverses) {
  TableHarness t;
  t.add(file_row("b", "/x", 300));
  t.add(file_row("a", "/x", 100));
  t.add(file_row("c", "/x", 200));
  t.show_all();
  // One frame lays out the header and body, so the child windows exist before header_cell looks
  // them up.
  t.step();
  // The flag is cleared so that the check further down proves the header click set it again.
  t.app.view.scroll_to_top = false;

  t.click(t.header_cell(3));
  EXPECT_EQ(t.app.view.sort_column, SortColumn::Size);
  EXPECT_TRUE(t.app.view.sort_ascending);
  EXPECT_EQ(sizes_in_view(t.app), (std::vector<std::uint64_t>{100, 200, 300}));
  EXPECT_TRUE(t.app.view.scroll_to_top);
  EXPECT_GT(t.frame.repaints, 0);

  t.click(t.header_cell(3));
  EXPECT_EQ(t.app.view.sort_column, SortColumn::Size);
  EXPECT_FALSE(t.app.view.sort_ascending);
  EXPECT_EQ(sizes_in_view(t.app), (std::vector<std::uint64_t>{300, 200, 100}));

  // Another column starts ascending again.
  t.click(t.header_cell(0));
  EXPECT_EQ(t.app.view.sort_column, SortColumn::Name);
  EXPECT_TRUE(t.app.view.sort_ascending);
  // Sorted by name the order is a, b, c, which shows the sizes 100, 300, 200.
  EXPECT_EQ(sizes_in_view(t.app), (std::vector<std::uint64_t>{100, 300, 200}));

  // Each column in turn differs from the one sorted before it, so each click starts ascending.
  for (std::size_t column : {1u, 2u, 4u}) {
    t.click(t.header_cell(column));
    EXPECT_EQ(t.app.view.sort_column, RESULT_COLUMNS[column].sort);
    EXPECT_TRUE(t.app.view.sort_ascending);
  }
}

TEST(ResultsTable, ResizeHandleClampsToTheColumnLimitsAndNeverSorts) {
  TableHarness t;
  t.add(file_row("a"));
  t.show_all();
  t.step();
  const float first = t.widths()[0];

  // The drag stays within column 0's limits, so exactly the 40 points moved are stored.
  t.drag(t.resize_handle(0), 40.0f);
  ASSERT_TRUE(t.app.view.column_widths[0].has_value());
  EXPECT_FLOAT_EQ(*t.app.view.column_widths[0], first + 40.0f);
  EXPECT_EQ(t.app.view.sort_column, SortColumn::Name);
  EXPECT_TRUE(t.app.view.sort_ascending) << "a drag on the handle is no sort click";

  // A drag of −2000 clamps to column 2's minimum width.
  t.drag(t.resize_handle(2), -2000.0f);
  ASSERT_TRUE(t.app.view.column_widths[2].has_value());
  EXPECT_FLOAT_EQ(*t.app.view.column_widths[2], 120.0f);

  t.drag(t.resize_handle(0), 9000.0f);
  EXPECT_FLOAT_EQ(*t.app.view.column_widths[0], COLUMN_MAX_WIDTH);
  EXPECT_FALSE(t.app.view.column_widths[1].has_value()) << "only dragged columns keep a width";
}

TEST(ResultsTable, ClicksOnTheNameSelectDoubleClicksRequestTheFileManager) {
  TableHarness t;
  t.add(file_row("file.txt"));
  t.add(folder_row("folder"));
  t.show_all();  // by name: file.txt, folder
  t.step();

  // Position 1 is the folder, since by name "file.txt" comes before "folder".
  t.click(t.row_cell(1, 2));  // the LOCATION cell senses no click
  EXPECT_FALSE(t.app.view.selection.has_value());

  // The count is reset so that the check below sees only repaints caused by the click.
  t.frame.repaints = 0;
  t.click(t.row_cell(1));
  EXPECT_EQ(t.app.view.selection, 1u);
  EXPECT_GT(t.frame.repaints, 0) << "rows above and the status bar were drawn with the old selection";
  EXPECT_FALSE(t.last_explorer.has_value());

  t.double_click(t.row_cell(0));
  EXPECT_EQ(t.app.view.selection, 0u);
  // A double click on a file row asks for the file to be shown in its folder, while on a folder
  // (below) it opens that folder.
  EXPECT_EQ(t.last_explorer, (ExplorerRequest{0, ExplorerAction::SelectInFolder}));

  t.double_click(t.row_cell(1));
  EXPECT_EQ(t.app.view.selection, 1u);
  EXPECT_EQ(t.last_explorer, (ExplorerRequest{1, ExplorerAction::OpenFolder}));

  // A secondary click selects too and opens the row menu.
  t.click(t.row_cell(0), ImGuiMouseButton_Right);
  EXPECT_EQ(t.app.view.selection, 0u);
  // One open popup means the row menu opened on the same click that selected the row.
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
}

// The draw commands of the results rows (the "quarvex-results" child window).
const ImDrawList& rows_draw_list() {
  // Matched on the same "/<name>_" pattern as child_rect. On failure it falls back to the first
  // window's list, so the caller still gets a reference.
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("/quarvex-results_") != std::string_view::npos) return *window->DrawList;
  }
  ADD_FAILURE() << "no rows window";
  return *GImGui->Windows[0]->DrawList;
}

// The colours of the rows' triangles (fills, outlines and glyphs alike) whose centre lies within `area`.
std::vector<ImU32> colours_within(const ImRect& area) {
  // The index buffer is read three indices at a time, one triangle each. A triangle is counted
  // when its centroid lies in `area`, and then all three vertex colours are added.
  std::vector<ImU32> found;
  const ImDrawList& list = rows_draw_list();
  for (int i = 0; i + 2 < list.IdxBuffer.Size; i += 3) {
    const ImDrawVert* v[3] = {&list.VtxBuffer[list.IdxBuffer[i]], &list.VtxBuffer[list.IdxBuffer[i + 1]],
                              &list.VtxBuffer[list.IdxBuffer[i + 2]]};
    const ImVec2 centre((v[0]->pos.x + v[1]->pos.x + v[2]->pos.x) / 3, (v[0]->pos.y + v[1]->pos.y + v[2]->pos.y) / 3);
    if (!area.Contains(centre)) continue;
    for (const ImDrawVert* vertex : v) found.push_back(vertex->col);
  }
  return found;
}

bool holds(const std::vector<ImU32>& colours, ImU32 colour) {
  return std::find(colours.begin(), colours.end(), colour) != colours.end();
}

// The name stands clear of the row's glyph: its first ink at least 3 points right of the glyph's
// stroke, for a file and for a folder (whose glyph is the wider).
TEST(ResultsTable, TheNameStandsClearOfTheRowGlyph) {
  // A fresh harness for each kind keeps the two draw lists apart.
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    TableHarness t;
    t.add(folder ? folder_row("Dia") : file_row("Dia"));
    t.show_all();
    t.step();
    t.step();
    const ImDrawList& list = rows_draw_list();
    // Untextured shapes are drawn with the font atlas's white-pixel UV. Any other UV marks a text
    // glyph quad, and that is how text is told apart from the row's glyph.
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    float glyph_right = -1e9f, text_left = 1e9f;
    for (int i = 0; i + 2 < list.IdxBuffer.Size; i += 3) {
      float left = 1e9f, right = -1e9f;
      bool textured = false;
      for (int k = 0; k < 3; ++k) {
        const ImDrawVert& v = list.VtxBuffer[list.IdxBuffer[i + k]];
        left = std::min(left, v.pos.x);
        right = std::max(right, v.pos.x);
        textured = textured || v.uv.x != white.x || v.uv.y != white.y;
      }
      // Triangles wider than 20 points are fills, and those starting beyond x = 200 belong to
      // cells right of the name. Only the glyph and the name's letters remain.
      if (right - left > 20.0f || left > 200.0f) continue;  // fills and the other cells
      if (textured) {
        text_left = std::min(text_left, left);
      } else {
        glyph_right = std::max(glyph_right, right);
      }
    }
    ASSERT_LT(glyph_right, text_left);
    EXPECT_GE(text_left - glyph_right, 3.0f);
  }
}

// Down moves the keyboard's cursor, not the selection: the cursor is a thin outline around the
// whole row, with neither the selection's fill nor ImGui's bright hover fill and ring.
TEST(ResultsTable, TheKeyboardCursorIsAnOutlineApartFromTheSelection) {
  // The theme, keyboard flag and key map are set on the context after the harness is built. Each
  // pass uses its own harness.
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    TableHarness t;
    apply_theme(dark);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    constexpr int DOWN = 3;
    // The legacy key map ties ImGuiKey_DownArrow to slot 3 of KeysDown, so holding KeysDown[3]
    // presses Down.
    io.KeyMap[ImGuiKey_DownArrow] = DOWN;
    io.KeyMap[ImGuiKey_Space] = 4;  // keyboard navigation asks for it
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) t.add(file_row(name));
    t.show_all();
    t.step();
    t.click(t.row_cell(0));
    ASSERT_EQ(t.app.view.selection, 0u);
    io.KeysDown[DOWN] = true;
    t.step();
    io.KeysDown[DOWN] = false;
    // The key is released and three more frames run, so navigation has settled before the draw
    // list is read.
    for (int i = 0; i < 3; ++i) t.step();
    EXPECT_EQ(t.app.view.selection, 0u) << "the cursor moved the selection";

    const ImGuiStyle& style = ImGui::GetStyle();
    const ImU32 selection_fill = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Header]);
    const ImU32 hover_fill = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_HeaderHovered]);
    const ImU32 ring = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_NavHighlight]);
    const ImU32 outline = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Border]);
    const auto row_area = [&](std::size_t position) {
      const ImVec2 first = t.row_cell(position, 0), last = t.row_cell(position, SORT_COLUMN_COUNT - 1);
      // The name button reaches half the item spacing above and below its row, to the next one's.
      const float half = (RESULT_ROW_HEIGHT + ImGui::GetStyle().ItemSpacing.y) / 2;
      // The area reaches from just left of the body to far past the last column, and half a pitch
      // above and below the row's centre, so it takes in the fills of the whole row.
      return ImRect(ImVec2(t.child_rect("quarvex-results").Min.x - 1, first.y - half),
                    ImVec2(last.x + 1e4f, first.y + half));
    };
    const std::vector<ImU32> selected = colours_within(row_area(0));
    const std::vector<ImU32> cursor = colours_within(row_area(1));
    const std::vector<ImU32> plain = colours_within(row_area(2));
    EXPECT_TRUE(holds(selected, selection_fill));
    EXPECT_FALSE(holds(selected, outline));
    EXPECT_TRUE(holds(cursor, outline)) << "no cursor drawn on the row below";
    EXPECT_FALSE(holds(cursor, selection_fill));
    EXPECT_FALSE(holds(cursor, hover_fill));
    EXPECT_FALSE(holds(cursor, ring));
    // The third row must show neither the cursor nor a hover fill, so the outline belongs to one
    // row only.
    EXPECT_FALSE(holds(plain, outline) || holds(plain, hover_fill));

    // The outline runs around all five cells, not the name cell alone.
    float right = 0;
    // Only outline-coloured vertices inside row 1's area are counted, and the rightmost one shows
    // how far the outline reaches.
    for (const ImDrawVert& v : rows_draw_list().VtxBuffer) {
      if (v.col == outline && row_area(1).Contains(v.pos)) right = std::max(right, v.pos.x);  // no other row has one
    }
    float total = 0;
    for (float w : t.widths()) total += w;
    // Reaching within 3 points of the end of the last column shows that the outline spans all five
    // columns.
    EXPECT_GT(right, t.child_rect("quarvex-results").Min.x + total - 3);
    apply_theme(true);
  }
}

// Beside the selected row, a row under the pointer gets the weaker hover fill; the selected row
// keeps its own fill, also while the pointer is over it (the toolkit would swap in the hover fill).
TEST(ResultsTable, AHoveredRowIsFilledMoreWeaklyThanTheSelectedOneWhichKeepsItsFill) {
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    TableHarness t;
    apply_theme(dark);
    t.add(file_row("a.txt"));
    t.add(folder_row("b_folder"));
    t.show_all();
    t.step();
    t.click(t.row_cell(0));
    ASSERT_EQ(t.app.view.selection, 0u);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImU32 selection_fill = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Header]);
    const ImU32 hover_fill = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_HeaderHovered]);
    // The two checks below are meaningful only if the colours differ. The hover fill must also be
    // the less opaque of the two.
    ASSERT_NE(selection_fill, hover_fill);
    EXPECT_LT(style.Colors[ImGuiCol_HeaderHovered].w, style.Colors[ImGuiCol_Header].w);
    const auto row_area = [&](std::size_t position) {
      const ImVec2 name = t.row_cell(position, 0);
      return ImRect(ImVec2(name.x - 60, name.y - 8), ImVec2(name.x + 60, name.y + 8));
    };
    for (bool over_selected : {false, true}) {
      SCOPED_TRACE(over_selected ? "pointer over the selected row" : "pointer over the row below");
      // The pointer rests on either the selected row or the one below. Two frames let the hover
      // settle before the draw list is read.
      ImGui::GetIO().MousePos = t.row_cell(over_selected ? 0 : 1);
      t.step();
      t.step();
      const std::vector<ImU32> selected = colours_within(row_area(0)), other = colours_within(row_area(1));
      EXPECT_TRUE(holds(selected, selection_fill));
      EXPECT_FALSE(holds(selected, hover_fill));
      // The other row gets the hover fill exactly when the pointer is over it.
      EXPECT_EQ(holds(other, hover_fill), !over_selected);
      EXPECT_FALSE(holds(other, selection_fill));
    }
    apply_theme(true);
  }
}

TEST(ResultsTable, NamesThatLookLikeFormatsOrWidgetIdsAreOnlyText) {
  TableHarness t;
  // Equal names that would share one widget identity if the name were a label.
  for (const char* name : {"###same", "###same", "##x", "%s%s%n%d", "line\nbreak", "bad\xFF\xFE", "\xE2\x80\x8Frtl"}) {
    // Each location carries the row's index ("/loc 0", "/loc 1", …), so the two "###same" rows
    // differ only in their location.
    t.add(file_row(name, "/loc " + std::to_string(t.app.results->size())));
  }
  t.show_all();
  t.step();
  for (std::size_t p = 0; p < t.app.view.order.size(); ++p) {
    t.click(t.row_cell(p));  // also shows the full-path tooltip of the row
    // By name the view position and the row index differ, so the check compares against the index
    // the view shows at that position. A shared widget id would select the wrong row.
    EXPECT_EQ(t.app.view.selection, t.app.view.order[p]) << "view position " << p;
  }
}

TEST(ResultsTable, EmptyViewTextsAndAScrollRequestWaitingForRows) {
  TableHarness t;
  // With no rows and no search running, the first text is shown.
  EXPECT_EQ(empty_view_text(t.app.results, search_running(t.app)), "No results to display.");
  t.step();
  // The request is not spent on an empty view, so it is still waiting when rows arrive.
  EXPECT_TRUE(t.app.view.scroll_to_top) << "kept while the view is empty";

  auto [tx, rx] = make_channel<SearchEvent>(1);
  // A search task is present, so search_running reports true and "Searching..." replaces the empty
  // texts.
  t.app.search_task.emplace(std::move(rx), t.app.cancel_flag);
  EXPECT_EQ(empty_view_text(t.app.results, search_running(t.app)), "Searching...");
  // A row is added but the view stays empty, because show_all has not run. While the search runs,
  // the text does not change.
  t.add(file_row("hidden"));
  EXPECT_EQ(empty_view_text(t.app.results, search_running(t.app)), "Searching...");
  t.app.search_task.reset();
  // With rows present but none in the view and no search, the text blames the filter.
  EXPECT_EQ(empty_view_text(t.app.results, search_running(t.app)), "No matching results for this filter.");

  t.show_all();
  t.step();
  EXPECT_FALSE(t.app.view.scroll_to_top) << "honoured by the first frame with rows";
}

TEST(ResultsTable, ScrollRequestBringsALongViewBackToTheTop) {
  TableHarness t;
  // 500 rows make the body much taller than the window, so it can scroll.
  for (int i = 0; i < 500; ++i) t.add(file_row("f" + std::to_string(1000 + i)));
  t.show_all();
  t.step();
  // The pointer rests over the body so that the wheel below scrolls the rows' window.
  ImGui::GetIO().MousePos = t.row_cell(3);
  t.step();
  ImGui::GetIO().MouseWheel = -40.0f;
  t.step();
  t.step();
  ImGuiWindow* body = nullptr;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (std::string_view(w->Name).find("/quarvex-results_") != std::string_view::npos) body = w;
  }
  ASSERT_NE(body, nullptr);
  EXPECT_GT(body->Scroll.y, 0.0f);
  t.app.view.scroll_to_top = true;
  t.step();
  // The body window is the same object as before the step, so its Scroll can be read directly
  // after one frame.
  EXPECT_EQ(body->Scroll.y, 0.0f);
}

// ---- filter bar ----

TEST(ResultFilterBar, ReadsExactNamesOnlyEditClearFromLeftToRight) {
  // One row is added and a frame laid out, so the header's filter bar exists before the sweep.
  TableHarness t;
  t.add(file_row("a.txt"));
  t.show_all();
  t.step();
  const float exact = t.find_header_widget("Exact").x;
  const float names_only = t.find_header_widget("Names only").x;
  const float edit = t.find_header_widget("##result-filter").x;
  const float clear = t.find_header_widget("Clear filter").x;
  EXPECT_LT(exact, names_only);
  EXPECT_LT(names_only, edit);
  EXPECT_LT(edit, clear);
  // 60 points from the display's right edge marks the right end of the header row.
  EXPECT_GT(clear, ImGui::GetIO().DisplaySize.x - 60) << "Clear filter stands at the right end";
}

TEST(ResultFilterBar, TypingNarrowsTheViewAndClearRebuildsIt) {
  TableHarness t;
  // Names only is off, so location matches count too.
  t.app.view.filter_names_only = false;
  t.add(file_row("photo.JPG", "/pics"));
  t.add(file_row("a.jpg", "/home/jpgs"));
  t.add(file_row("notes.txt", "/docs"));
  t.show_all();
  // The selected row is notes.txt, which the filter "JPG" will hide.
  t.app.view.selection = 2;
  t.step();

  // The click focuses the text field, so the typed characters go into it.
  t.click(t.find_header_widget("##result-filter"));
  ImGui::GetIO().AddInputCharactersUTF8("JPG");
  t.step();
  t.step();
  EXPECT_EQ(t.app.view.filter_text, "JPG");
  // Both jpg rows pass, and by name "a.jpg" (1) sorts before "photo.JPG" (0). notes.txt is gone.
  EXPECT_EQ(t.app.view.order.indices(), (std::vector<std::size_t>{1, 0}));
  EXPECT_FALSE(t.app.view.selection.has_value()) << "a hidden row loses the selection";

  const ImVec2 clear = t.find_header_widget("Clear filter");
  t.scroll_requests = 0;
  t.click(clear);
  EXPECT_EQ(t.app.view.filter_text, "");
  // All three rows by name: a.jpg (1), notes.txt (2), photo.JPG (0).
  EXPECT_EQ(t.app.view.order.indices(), (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_FALSE(t.app.view.selection.has_value()) << "not restored";
  EXPECT_EQ(t.scroll_requests, 1);

  // With an empty filter, Clear still rebuilds, re-sorts and scrolls.
  t.app.view.order.assign({0}, t.app.view.sort_ascending, t.app.view.sort_column, *t.app.results, t.app.view.keys);
  t.click(clear);
  EXPECT_EQ(t.app.view.order.indices(), (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(t.scroll_requests, 2);
}

TEST(ResultFilterBar, ExactUsesNamesOnlyAndLeavesTheStoredNamesOnlyValue) {
  TableHarness t;
  t.add(file_row("README.md"));
  t.add(file_row("README.md.bak"));
  t.add(file_row("x", "/readme.md"));
  t.show_all();
  t.app.view.filter_names_only = false;
  t.app.view.filter_text = "readme.md";
  // The filter text is set directly, so the step applies it before Exact is clicked.
  t.step();

  t.click(t.find_header_widget("Exact"));
  EXPECT_TRUE(t.app.view.filter_exact);
  // Exact compares the whole name, so README.md.bak and the row whose location holds the name both
  // drop out.
  EXPECT_EQ(t.app.view.order.indices(), (std::vector<std::size_t>{0}));
  EXPECT_FALSE(t.app.view.filter_names_only);

  // Names only is disabled while Exact is on: a click changes nothing.
  t.click(t.find_header_widget("Names only"));
  EXPECT_FALSE(t.app.view.filter_names_only);

  t.click(t.find_header_widget("Exact"));
  EXPECT_FALSE(t.app.view.filter_exact);
  // With names only off, README.md.bak passes through its name and "x" passes through its location
  // "/readme.md".
  EXPECT_EQ(t.app.view.order.size(), 3u) << "the stored names-only value (off) is used again";
}

TEST(ResultFilterBar, RebuildKeepsASelectedRowThatStillPasses) {
  TableHarness t;
  t.add(file_row("keep.txt"));
  t.add(file_row("drop.log"));
  t.show_all();
  t.app.view.selection = 0;
  t.app.view.filter_text = "  KEEP ";
  // The filter text has surrounding spaces and capitals, yet only drop.log drops out, so the
  // rebuild ignores case and the outer spaces.
  rebuild_result_view(t.app.view, t.app.results, t.frame);
  EXPECT_EQ(t.app.view.order.indices(), (std::vector<std::size_t>{0}));
  EXPECT_EQ(t.app.view.selection, 0u);
}

// ---- row actions ----

// Runs the preview step in one frame with F3 down (and the modifier keys given).
void preview_step_with_f3(SearchApp& app, RecordingFrame& frame, bool f3, bool ctrl = false, bool shift = false,
                          std::optional<std::size_t> menu_request = std::nullopt) {
  // F3 and the modifiers are held for one frame, with run_preview_step between NewFrame and
  // Render. A second, bare frame releases them, so the next call starts from a fresh press.
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[292] = f3;
  io.KeyCtrl = ctrl;
  io.KeyShift = shift;
  ImGui::NewFrame();
  run_preview_step(app, frame, menu_request);
  ImGui::Render();
  io.KeysDown[292] = false;
  io.KeyCtrl = io.KeyShift = false;
  ImGui::NewFrame();
  ImGui::Render();
}

TEST(RowActions, F3PreviewsTheSelectedFileRowUnlessCtrlIsHeld) {
  HeadlessImGui ui;
  RecordingFrame frame;
  SearchApp app = new_search_app("/data", true);
  app.results->push_back(file_row("one.txt"));
  app.results->push_back(folder_row("dir"));
  app.results->push_back(file_row("two.txt"));

  // No row is selected yet, so F3 alone opens nothing.
  preview_step_with_f3(app, frame, true);
  EXPECT_FALSE(app.preview.has_value()) << "no selection, no preview";

  app.view.selection = 0;
  preview_step_with_f3(app, frame, true, true);
  EXPECT_FALSE(app.preview.has_value()) << "Ctrl+F3 is not F3";

  preview_step_with_f3(app, frame, true, false, true);
  ASSERT_TRUE(app.preview.has_value());
  EXPECT_EQ(app.preview->path, "/data/one.txt") << "Shift does not matter";

  // The preview's state is dropped before the optional is reset, so each case starts without a
  // preview.
  drop_preview_state(*app.preview);
  app.preview.reset();
  app.view.selection = 1;
  preview_step_with_f3(app, frame, true);
  EXPECT_FALSE(app.preview.has_value()) << "folders are not previewed";

  // The menu's request without F3; with F3 the selection wins, even over the menu.
  preview_step_with_f3(app, frame, false, false, false, 2);
  ASSERT_TRUE(app.preview.has_value());
  EXPECT_EQ(app.preview->path, "/data/two.txt");
  drop_preview_state(*app.preview);
  app.preview.reset();
  app.view.selection.reset();
  // F3 is held with no selection, and the menu request for row 2 is ignored, so nothing opens.
  preview_step_with_f3(app, frame, true, false, false, 2);
  EXPECT_FALSE(app.preview.has_value());
  // Index 7 lies past the three rows, so the request opens nothing.
  preview_step_with_f3(app, frame, false, false, false, 7);
  EXPECT_FALSE(app.preview.has_value()) << "not a row";
}

TEST(RowActions, OpenFolderOnAFolderThatIsGoneStartsNothing) {
  HeadlessImGui ui;
  RecordingFrame frame;
  SearchApp app = new_search_app("/data", true);
  app.results->push_back(folder_row("gone", "/nonexistent-quarvex-folder"));
  app.status_text = "before";
  // The folder's location does not exist, so the action stops with this status text. One repaint
  // follows, because the status bar was drawn earlier in the frame.
  open_in_explorer(app, {0, ExplorerAction::OpenFolder}, frame);
  EXPECT_EQ(app.status_text, "Cannot open Explorer: Folder is no longer available.");
  EXPECT_EQ(frame.repaints, 1) << "the status bar was drawn before the table";

  app.results->push_back(file_row("gone.txt", "/nonexistent-quarvex-folder"));
  // For a file in a missing folder the status carries the operating system's error text, and no
  // outcome is recorded.
  open_in_explorer(app, {1, ExplorerAction::SelectInFolder}, frame);
  EXPECT_EQ(app.status_text, "Cannot open Explorer: No such file or directory (os error 2)");
  EXPECT_FALSE(app.explorer_outcome.has_value());
}

TEST(RowActions, MenuEntriesFollowTheRowKindAndRecordTheirRequests) {
  TableHarness t;
  t.add(file_row("a.txt"));
  t.add(folder_row("dir"));
  t.show_all();  // a.txt, dir
  t.step();
  const std::vector<std::string> file_menu = {"Preview file (F3)", "Open containing folder", "Copy full path"};
  const std::vector<std::string> folder_menu = {"Open containing folder", "Open folder", "Copy full path"};

  // A secondary click on the file row opens its menu. menu_entries reads the entries by sweeping
  // the pointer over it.
  t.click(t.row_cell(0), ImGuiMouseButton_Right);
  EXPECT_EQ(t.menu_entries(), file_menu);
  // The preview entry records the row's index as a preview request and closes the menu.
  t.click(t.menu_entry("Preview file (F3)"));
  EXPECT_EQ(t.last_preview, 0u);
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "the entry closes the menu";

  t.click(t.row_cell(1), ImGuiMouseButton_Right);
  // A folder's menu has no preview entry but does offer "Open folder", the entry that a file's
  // menu lacks.
  EXPECT_EQ(t.menu_entries(), folder_menu);
  t.click(t.menu_entry("Open folder"));
  EXPECT_EQ(t.last_explorer, (ExplorerRequest{1, ExplorerAction::OpenFolder}));

  t.click(t.row_cell(1), ImGuiMouseButton_Right);
  // "Open containing folder" on the folder row asks to show that row in its folder.
  t.click(t.menu_entry("Open containing folder"));
  EXPECT_EQ(t.last_explorer, (ExplorerRequest{1, ExplorerAction::SelectInFolder}));

  // Without a desktop clipboard (no GTK here) the copy fails with its status text.
  t.app.status_text = "before";
  t.click(t.row_cell(0), ImGuiMouseButton_Right);
  t.click(t.menu_entry("Copy full path"));
  // A failed copy reports through the status text, and the menu closes all the same.
  EXPECT_EQ(t.app.status_text, "Clipboard unavailable.");
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
}

}  // namespace
}  // namespace quarvex
