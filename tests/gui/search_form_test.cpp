// The search form in a headless ImGui context: the advanced-filter flag and its badge, "Reset
// advanced", Enter in the two text fields, the content mode switch with its kept pattern, the HEX
// edit typed through a real field, the attributes popup, and the folder picker's text rules.
#include "gui/form/search_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "engine/locations.h"
#include "engine/properties.h"
#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/form/advanced_section.h"
#include "gui/form/attributes_cell.h"
#include "gui/form/content_cells.h"
#include "gui/form/property_cells.h"
#include "gui/form/widgets.h"
#include "gui/frame/window_theme.h"
#include "gui/main_window/central_panel.h"
#include "gui/main_window/dropped_folders.h"
#include "gui/start_up.h"
#include "gui/windows/settings_window.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::HeadlessImGui;
using test_support::RecordingFrame;
using test_support::ScopedEnv;

// Key indices for ImGui 1.86's key map; the io's KeysDown slots are ours to choose.
enum TestKey : int {
  // Values start at 1 and rise by one, so KEY_ENTER is 1 and KEY_Z is 15; the harness maps each
  // named ImGui key to one of them, and a test presses a key by setting io.KeysDown at that index.
  KEY_ENTER = 1, KEY_BACKSPACE, KEY_DELETE, KEY_LEFT, KEY_RIGHT, KEY_HOME, KEY_END, KEY_A, KEY_C, KEY_V, KEY_TAB, KEY_ESCAPE, KEY_X, KEY_Y, KEY_Z
};

// One window over the whole display with the form's widgets inside; keeps the last item's
// rectangle of each frame so that a test can click what a function drew last.
class FormHarness {
 public:
  // Runs after the members are built, so imgui, declared first, already exists when GetIO is
  // called. Each named key the tests use gets its own KeysDown slot; a key left out of this map
  // would reach no widget when pressed.
  FormHarness() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = KEY_ENTER;
    io.KeyMap[ImGuiKey_Backspace] = KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Delete] = KEY_DELETE;
    io.KeyMap[ImGuiKey_LeftArrow] = KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = KEY_RIGHT;
    io.KeyMap[ImGuiKey_Home] = KEY_HOME;
    io.KeyMap[ImGuiKey_End] = KEY_END;
    io.KeyMap[ImGuiKey_A] = KEY_A;
    io.KeyMap[ImGuiKey_C] = KEY_C;
    io.KeyMap[ImGuiKey_V] = KEY_V;
    io.KeyMap[ImGuiKey_Escape] = KEY_ESCAPE;
    io.KeyMap[ImGuiKey_Tab] = KEY_TAB;
    io.KeyMap[ImGuiKey_X] = KEY_X;
    io.KeyMap[ImGuiKey_Y] = KEY_Y;
    io.KeyMap[ImGuiKey_Z] = KEY_Z;
    // Replaces the default-built app with one whose locations text is "/data", the value the reset
    // test later expects to find untouched.
    app = new_search_app("/data", true);
  }

  // One frame drawing `body`; start_requested is the panel's per-frame flag.
  void frame(const std::function<void()>& body) {
    // Cleared before every frame, so the flag reports only an Enter seen in this frame; the Enter
    // tests rely on it going false again once the key is up.
    start_requested = false;
    imgui.frame([&] {
      // Pinned to the origin and sized to the display, with no title bar, so fixed coordinates
      // such as 8 + 12 + 36 + 15 in the panel tests land on the same widget in every run;
      // NoSavedSettings keeps one harness's window state from reaching the next.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("form-test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      // Read before End, so the rectangle is that of the last item `body` drew rather than of the
      // window itself; click_last and centre use it in the next step.
      last_min = ImGui::GetItemRectMin();
      last_max = ImGui::GetItemRectMax();
      ImGui::End();
    });
  }
  // Runs `n` frames with the same body; several tests use two so that a measurement or a click
  // comes after the first frame of a widget.
  void frames(int n, const std::function<void()>& body) {
    for (int i = 0; i < n; ++i) frame(body);
  }
  // Pointer to (x, y), button down for one frame, up the next.
  void click(ImVec2 at, const std::function<void()>& body) {
    // Three frames: the first moves the pointer so the widget is hovered, the second presses the
    // button, the third releases it; an ImGui button acts on the release over the item it was
    // pressed on, so one frame fewer would not register the click.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
  }
  // Clicks the middle of whatever the last frame drew last, so it must follow a frame of the same
  // body.
  void click_last(const std::function<void()>& body) { click(centre(), body); }
  // Midpoint of the kept rectangle; for min (10, 20) and max (110, 40) it gives (60, 30).
  ImVec2 centre() const { return ImVec2((last_min.x + last_max.x) * 0.5f, (last_min.y + last_max.y) * 0.5f); }
  // A key down for one frame, then up for one frame; `ctrl` (and `shift`) held meanwhile.
  void key(int index, const std::function<void()>& body, bool ctrl = false, bool shift = false) {
    // Modifiers are set before the key goes down and cleared only after the key-up frame, so
    // Ctrl+A, Ctrl+V and Shift+Right reach the field as chords and no modifier stays held for the
    // next step.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeysDown[index] = true;
    frame(body);
    io.KeysDown[index] = false;
    frame(body);
    io.KeyCtrl = false;
    io.KeyShift = false;
  }
  // The widget under (x, y) after a frame with the pointer there (0 = none).
  ImGuiID hovered_at(ImVec2 at, const std::function<void()>& body) {
    // HoveredId comes from the internal context after the frame, so it names the widget under the
    // pointer in that frame; 0 means the point is over no widget.
    ImGui::GetIO().MousePos = at;
    frame(body);
    return ImGui::GetCurrentContext()->HoveredId;
  }
  // The first point on the line from `from` to `to` (2-point steps) over a widget other than
  // `other`.
  std::optional<ImVec2> find_widget(ImVec2 from, ImVec2 to, const std::function<void()>& body, ImGuiID other = 0) {
    // The longer axis sets the length, so samples fall every 2 points along it; from (20, 90) to
    // (20, 200) the length is 110 and t runs 0, 2, … 110, 56 points, each costing one frame.
    const float length = std::max(std::fabs(to.x - from.x), std::fabs(to.y - from.y));
    for (float t = 0; t <= length; t += 2) {
      // A zero length would divide by zero, so it samples only `from`, once.
      const float f = length == 0 ? 0 : t / length;
      const ImVec2 at(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f);
      const ImGuiID id = hovered_at(at, body);
      // Passing the id of a known widget as `other` lets a scan start on that widget and skip past
      // it; with the default 0 any hovered widget ends the scan.
      if (id != 0 && id != other) return at;
    }
    // No point on the line was over a widget other than `other`.
    return std::nullopt;
  }
  // `body` with the keyboard focus put on its first field in the first frame it draws. Keep the
  // result in a std::function and pass that: each copy has its own first frame.
  static std::function<void()> focused_first(std::function<void()> body) {
    // The flag lives in the closure and is mutable, so the focus is asked for in the first call
    // only; SetKeyboardFocusHere targets the next widget the body draws, which is its first field.
    return [body = std::move(body), focus = true]() mutable {
      if (focus) ImGui::SetKeyboardFocusHere();
      focus = false;
      body();
    };
  }
  void type(const std::string& text, const std::function<void()>& body) {
    for (char c : text) {
      // Each byte goes in as one character code, so this suits ASCII text; the picture test feeds
      // UTF-8 through AddInputCharactersUTF8 instead. A frame per character lets the field take
      // each one before the next.
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
      frame(body);
    }
  }

  // Declared first so the headless context is built before the constructor body and before app,
  // which the other members may need.
  HeadlessImGui imgui{1120, 760};
  // Passed to the form functions as their services; tests read its repaints count to see whether a
  // frame was asked for.
  RecordingFrame services;
  SearchApp app;
  // Handed by reference to the pattern and locations rows, which set it when Enter should start a
  // search.
  bool start_requested = false;
  // Rectangle of the last item drawn in the last frame, set in frame().
  ImVec2 last_min, last_max;
};

// ---- the advanced-filter flag, the tab marks and the header's badge ----

TEST(FiltersActive, EachCriterionAloneAndWhatDoesNotCount) {
  // One criterion per case: a label for failures, the change applied to a fresh app, and whether
  // filters_active must then report true.
  struct Case {
    const char* why;
    std::function<void(SearchApp&)> change;
    bool active;
  };
  // The cases pair each field that counts with a neighbour that must not: text of only spaces, a
  // level limit without subfolders, a level value alone, a date mode without a date field, a size
  // unit and text without a size mode, and content fields while content search is off.
  const Case cases[] = {
      {"defaults", [](SearchApp&) {}, false},
      {"match mode Contains", [](SearchApp& a) { a.form.filters.match_mode = NameMatchMode::Contains; }, true},
      {"excluded files", [](SearchApp& a) { a.form.filters.exclude_files_text = "*.tmp"; }, true},
      {"excluded files of spaces only", [](SearchApp& a) { a.form.filters.exclude_files_text = " \t\u3000 "; }, false},
      {"excluded folders", [](SearchApp& a) { a.form.filters.exclude_folders_text = ".git"; }, true},
      {"limit levels with subfolders", [](SearchApp& a) { a.form.limit_levels = true; }, true},
      {"limit levels without subfolders",
       [](SearchApp& a) {
         a.form.limit_levels = true;
         a.form.include_subfolders = false;
       },
       false},
      {"a level value alone", [](SearchApp& a) { a.form.level_limit_value = 7; }, false},
      {"date field", [](SearchApp& a) { a.form.filters.properties.date_field = DateField::Accessed; }, true},
      {"date mode alone", [](SearchApp& a) { a.form.filters.properties.date_mode = DateMode::Between; }, false},
      {"size mode", [](SearchApp& a) { a.form.filters.properties.size_mode = SizeMode::Exactly; }, true},
      {"size unit and texts alone",
       [](SearchApp& a) {
         a.form.filters.properties.size_unit = SizeUnit::TB;
         a.form.filters.properties.size_text = "9";
       },
       false},
      {"an attribute rule",
       [](SearchApp& a) { a.form.filters.properties.attribute_rules[ATTR_OFFLINE] = AttributeRule::Excluded; }, true},
      {"mark of the web", [](SearchApp& a) { a.form.filters.properties.motw_rule = AttributeRule::Required; }, true},
      {"ADS only", [](SearchApp& a) { a.form.filters.properties.ads_only = true; }, true},
      {"content search", [](SearchApp& a) { a.form.filters.content.enabled = true; }, true},
      {"content fields but enabled",
       [](SearchApp& a) {
         a.form.filters.content.pattern = "x";
         a.form.filters.content.mode = ContentMode::Hex;
         a.form.filters.content.whole_words = true;
       },
       false},
  };
  for (const Case& c : cases) {
    // A fresh app per case, so each change is judged alone against the defaults.
    SearchApp app = new_search_app("/data", true);
    c.change(app);
    EXPECT_EQ(filters_active(app.form), c.active) << c.why;
  }
}

TEST(FilterTabMarks, PropertiesAndContentMarkTheirTabsOnly) {
  // Name options alone, a match mode and excluded folders, mark neither tab; the marks are asked
  // for again after each change.
  FilterOptions filters = default_filter_options();
  filters.match_mode = NameMatchMode::Regex;
  filters.exclude_folders_text = "target";
  EXPECT_FALSE(filter_tab_marks(filters).properties);
  EXPECT_FALSE(filter_tab_marks(filters).content);
  filters.properties.size_mode = SizeMode::AtLeast;
  EXPECT_TRUE(filter_tab_marks(filters).properties);
  EXPECT_FALSE(filter_tab_marks(filters).content);
  filters.content.enabled = true;
  EXPECT_TRUE(filter_tab_marks(filters).content);
  // With the size mode back at Any, the properties mark holds only through the attribute rule set
  // next.
  filters.properties.size_mode = SizeMode::Any;
  filters.properties.attribute_rules[ATTR_HIDDEN] = AttributeRule::Required;
  EXPECT_TRUE(filter_tab_marks(filters).properties);
}

TEST(AdvancedHeader, ColoursFollowTheActiveStateInBothLooks) {
  // The theme calls need a context, so one is built even though no frame is drawn.
  HeadlessImGui imgui;
  apply_theme(true);
  // Colours are compared as packed 32-bit values, so float rounding in the conversion does not
  // fail the test.
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(advanced_header_colours(true).title),
            ImGui::ColorConvertFloat4ToU32(opaque_colour(0xFFB5B8)));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(advanced_header_colours(false).fill),
            ImGui::ColorConvertFloat4ToU32(opaque_colour(0x252A32)));
  apply_theme(false);
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(advanced_header_colours(true).hot_fill),
            ImGui::ColorConvertFloat4ToU32(opaque_colour(0xFBC6CA)));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(advanced_header_colours(false).title),
            ImGui::ColorConvertFloat4ToU32(opaque_colour(0x304FB4)));
  // Leaves the theme in the look it was set to first.
  apply_theme(true);
}

TEST(AdvancedHeader, BadgeAndResetOnlyWhileActiveAndAClickOnTheHeaderToggles) {
  FormHarness h;
  // The header computes filters_active anew each frame, so a change to the form shows in the next
  // frame without rebuilding the lambda.
  const auto header = [&] { show_advanced_header(h.app.form, h.services, filters_active(h.app.form)); };
  h.frames(2, header);
  // Resting: the header is the row's only item, so it is the last one and starts the row.
  EXPECT_LT(h.last_min.x, 20.0f);
  // Kept to check later that the reset button sits to its right.
  const float header_right = h.last_max.x;
  // The header is the last item here, so click_last hits it; each click flips advanced_expanded
  // and asks for a repaint.
  h.click_last(header);
  EXPECT_TRUE(h.app.form.advanced_expanded);
  EXPECT_GT(h.services.repaints, 0);
  h.click_last(header);
  EXPECT_FALSE(h.app.form.advanced_expanded);

  // Active: "Active" and "Reset advanced" follow the header; the small button is last.
  h.app.form.filters.match_mode = NameMatchMode::Contains;
  h.app.form.filters.content.enabled = true;
  h.app.form.filters.properties.date_text = "2001-01-01";
  h.app.form.limit_levels = true;
  h.app.form.level_limit_value = 5;
  h.app.form.advanced_expanded = true;
  h.app.form.filter_tab = FilterTab::FileContent;
  h.app.form.object_type = ObjectType::FilesOnly;
  h.app.form.name_pattern = "keep";
  h.frames(2, header);
  // Now the last item is the reset button, so its left edge lies past where the header ended while
  // resting.
  EXPECT_GT(h.last_min.x, header_right) << "the reset button sits right of the header and its badge";
  // Shorter than a frame height, so the last item is the small button, not a full-size one.
  EXPECT_LT(h.last_max.y - h.last_min.y, ImGui::GetFrameHeight()) << "a small button";
  // Clicks the reset button, the last item now.
  h.click_last(header);

  EXPECT_FALSE(filters_active(h.app.form));
  EXPECT_EQ(h.app.form.filters.match_mode, NameMatchMode::Auto);
  EXPECT_FALSE(h.app.form.filters.content.enabled);
  // default_property_options builds its dates from the current day, as the reset does, so the two
  // compare equal.
  EXPECT_EQ(h.app.form.filters.properties, default_property_options()) << "both dates are the day of the reset";
  EXPECT_EQ(h.app.form.filters, default_filter_options());
  EXPECT_FALSE(h.app.form.limit_levels);
  // The reset sets the level value back to 1 while turning the limit off.
  EXPECT_EQ(h.app.form.level_limit_value, 1u);
  // What the reset leaves alone.
  EXPECT_TRUE(h.app.form.advanced_expanded);
  EXPECT_EQ(h.app.form.filter_tab, FilterTab::FileContent);
  EXPECT_EQ(h.app.form.object_type, ObjectType::FilesOnly);
  EXPECT_TRUE(h.app.form.include_subfolders);
  EXPECT_EQ(h.app.form.name_pattern, "keep");
  EXPECT_EQ(h.app.form.locations_text, "/data");
  // Gone from the next frame on: the header is the last item again.
  h.frames(2, header);
  EXPECT_LT(h.last_min.x, 20.0f);
}

TEST(SearchForm, AResetInsideTheFormAsksForAnotherFrame) {
  FormHarness h;
  // A non-default match mode alone makes the filters active, so the reset button is drawn.
  h.app.form.filters.match_mode = NameMatchMode::Wildcard;
  const auto form = [&] { show_search_form(h.app, h.services, h.start_requested); };
  h.frames(2, form);
  // The header is the only widget at the left edge below the three rows.
  const auto header = h.find_widget(ImVec2(20, 90), ImVec2(20, 200), form);
  ASSERT_TRUE(header);
  // Scanned at the header's middle, where the small button is too.
  const float middle = header->y + ImGui::GetFrameHeight() * 0.5f - 1;
  // Scans right from x 200 to 600, skipping the header's own id, so the first other widget found
  // is the reset button.
  const auto reset = h.find_widget(ImVec2(200, middle), ImVec2(600, middle), form, h.hovered_at(*header, form));
  ASSERT_TRUE(reset);
  const int before = h.services.repaints;
  h.click(*reset, form);
  EXPECT_FALSE(filters_active(h.app.form));
  EXPECT_GT(h.services.repaints, before);
}

// ---- Enter in the two text fields ----

TEST(SearchFormEnter, PatternFieldAlwaysRequestsTheStart) {
  FormHarness h;
  // Kept in a std::function so the focus is asked for once, in the first of the frames below.
  const std::function<void()> row = FormHarness::focused_first([&] { show_pattern_row(h.app, h.start_requested); });
  h.frames(2, row);
  h.type("x", row);
  EXPECT_EQ(h.app.form.name_pattern, "x");
  // Typing alone requests nothing.
  EXPECT_FALSE(h.start_requested);
  // Enter is held through a single frame by hand, not with key(), so the flag can be read in the
  // very frame of the press.
  ImGui::GetIO().KeysDown[KEY_ENTER] = true;
  h.frame(row);
  EXPECT_TRUE(h.start_requested);
  ImGui::GetIO().KeysDown[KEY_ENTER] = false;
  h.frame(row);
  // The flag is cleared at each frame's start and a held-up Enter sets nothing.
  EXPECT_FALSE(h.start_requested);
}

TEST(SearchFormEnter, LocationsFieldExpandsFirstAndStartsOnlyWithNothingToExpand) {
  // Sets the variable for this test's scope only, so the first case has a value to expand.
  ScopedEnv var("QUARVEX_FORM_TEST_DIR", "/srv/data");
  struct Case {
    const char* text;
    bool start;
    const char* locations;
    const char* status;
  };
  // An expandable text is replaced and starts nothing; an unknown variable or an unclosed quote
  // leaves the text as it was and reports why; a text with nothing to expand, empty included,
  // starts the search.
  const Case cases[] = {
      {"%QUARVEX_FORM_TEST_DIR%; /opt", false, "/srv/data; /opt", "Search locations expanded. Ready to search."},
      {"%QUARVEX_NO_SUCH_VARIABLE%", false, "%QUARVEX_NO_SUCH_VARIABLE%",
       "Unknown environment variable: %QUARVEX_NO_SUCH_VARIABLE%"},
      {"\"%QUARVEX_FORM_TEST_DIR%", false, "\"%QUARVEX_FORM_TEST_DIR%", "Unclosed quote in search locations."},
      {"/opt", true, "/opt", "Ready. Choose a folder and enter a name or pattern."},
      {"", true, "", "Ready. Choose a folder and enter a name or pattern."},
  };
  for (const Case& c : cases) {
    // A new harness, and so a new context, per case; the Enter released at the end leaves nothing
    // held for the next case.
    FormHarness h;
    h.app.form.locations_text = c.text;
    const std::function<void()> row =
        FormHarness::focused_first([&] { show_locations_row(h.app, h.services, h.start_requested); });
    h.frames(2, row);
    ImGui::GetIO().KeysDown[KEY_ENTER] = true;
    h.frame(row);
    EXPECT_EQ(h.start_requested, c.start) << c.text;
    EXPECT_EQ(h.app.form.locations_text, c.locations) << c.text;
    EXPECT_EQ(h.app.status_text, c.status) << c.text;
    ImGui::GetIO().KeysDown[KEY_ENTER] = false;
    h.frame(row);
  }
}

TEST(LocationsField, ATextTheProgramReplacesWhileTheFieldIsBeingEditedIsShownAndKept) {
  // Two real folders, so the drop and the default location have paths to quote.
  test_support::TempFolder tree;
  const std::string dropped = tree.folder("dropped");
  const std::string kept = tree.folder("kept");
  // Sends the XDG config folder into the temporary tree, so anything the drop or the reset writes
  // stays inside it.
  ScopedEnv config("XDG_CONFIG_HOME", (std::filesystem::path(tree.path()) / "cfg").string());
  struct Case {
    const char* why;
    std::function<void(FormHarness&)> change;
    std::function<std::string()> expected;
  };
  // Each change replaces the text while the field holds its own edit of it; the add-mode drop,
  // with the advanced section open, appends the dropped folder after the typed one.
  const Case cases[] = {
      {"a folder dropped", [&](FormHarness& h) { handle_dropped_files(h.app, h.services, {dropped}); },
       [&] { return quote_location(dropped); }},
      {"a folder dropped in add mode",
       [&](FormHarness& h) {
         h.app.form.advanced_expanded = true;
         handle_dropped_files(h.app, h.services, {dropped});
       },
       [&] { return quote_location(kept) + "; " + quote_location(dropped); }},
      {"Reset all now", [&](FormHarness& h) { reset_all_defaults(h.app, h.services); },
       [&] { return quote_location(default_search_location()); }},
      {"a history entry chosen", [&](FormHarness& h) { h.app.form.locations_text = "/from/history"; },
       [] { return std::string("/from/history"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FormHarness h;
    // Starts empty so the typed path becomes the whole value.
    h.app.form.locations_text = "";
    const std::function<void()> row = FormHarness::focused_first([&] { show_locations_row(h.app, h.services, h.start_requested); });
    h.frames(2, row);
    h.type(kept, row);
    ASSERT_EQ(h.app.form.locations_text, kept);
    c.change(h);
    // Three frames with the field still active: it must not write its own older buffer back over
    // the replaced text.
    h.frames(3, row);
    EXPECT_EQ(h.app.form.locations_text, c.expected()) << "the field wrote its old text back";
    // Back in the field, the edit starts from the new text.
    h.frames(2, FormHarness::focused_first([&] { show_locations_row(h.app, h.services, h.start_requested); }));
    h.frames(2, row);
    EXPECT_EQ(h.app.form.locations_text, c.expected());
  }
}

// A folder name holding a line feed (or a tab, a DEL) stays one line in the one-line field, its
// control characters shown as pictures, and the value keeps them, also through an edit.
TEST(LocationsField, ControlCharactersInTheTextDrawOneLineAndStayInTheValue) {
  FormHarness h;
  // A line feed, a tab and a DEL inside one folder name.
  const std::string folder = "/data/two\nlines\tand\x7F end";
  h.app.form.locations_text = folder;
  const std::function<void()> row = FormHarness::focused_first([&] { show_locations_row(h.app, h.services, h.start_requested); });
  // The rows keep the value exactly as given while drawing it.
  h.frames(3, row);
  EXPECT_EQ(h.app.form.locations_text, folder);
  // Every text-coloured glyph of the row, the field's included, lies on one line.
  const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
  float top = FLT_MAX, bottom = -FLT_MAX;
  // Every active window counts, so text drawn by a child window or an overlay over the field is
  // measured too.
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (!window->WasActive) continue;
    for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
      if (v.col != ink) continue;
      top = std::min(top, v.pos.y);
      bottom = std::max(bottom, v.pos.y);
    }
  }
  ASSERT_LT(top, bottom);
  // A font height plus 2 points of slack; a second line of text would make the span about twice
  // that.
  EXPECT_LE(bottom - top, ImGui::GetFontSize() + 2) << "a second line drawn over the field";

  // End puts the caret after the DEL and " end", so "/x" lands at the value's end.
  h.key(KEY_END, row);
  h.type("/x", row);
  EXPECT_EQ(h.app.form.locations_text, folder + "/x");
  // Home then a typed picture character: its UTF-8 bytes go in front, kept apart from the pictures
  // the field only shows for the controls.
  h.key(KEY_HOME, row);
  ImGui::GetIO().AddInputCharacter(0x2420);  // the picture of a space, which stands for none
  h.frame(row);
  EXPECT_EQ(h.app.form.locations_text, "\xE2\x90\xA0" + folder + "/x");
}

// A folder dropped while "Search in" is being edited: the edit goes on from the new text, the caret
// at its end, so the next keys and Return reach the field; Escape keeps the dropped text.
TEST(LocationsField, AFolderDroppedOnTheFieldBeingEditedKeepsTheEditGoing) {
  test_support::TempFolder tree;
  // Only the dropped folder is needed here; the typed text is not a real path.
  const std::string dropped = tree.folder("dropped");
  // As above, keeps any settings written by the drop inside the temporary tree.
  ScopedEnv config("XDG_CONFIG_HOME", (std::filesystem::path(tree.path()) / "cfg").string());
  FormHarness h;
  h.app.form.locations_text = "";
  const std::function<void()> row = FormHarness::focused_first([&] { show_locations_row(h.app, h.services, h.start_requested); });
  h.frames(2, row);
  h.type("/typed", row);
  // The id of the field being edited, to check the drop does not end the edit.
  const ImGuiID field = ImGui::GetActiveID();
  ASSERT_NE(field, 0u);
  handle_dropped_files(h.app, h.services, {dropped});
  h.frame(row);
  EXPECT_EQ(ImGui::GetActiveID(), field) << "the drop ended the edit";
  EXPECT_EQ(h.app.form.locations_text, quote_location(dropped));
  // Typing "x" and then Backspace leaves the dropped text only if the caret was at its end.
  h.type("x", row);
  h.key(KEY_BACKSPACE, row);
  EXPECT_EQ(h.app.form.locations_text, quote_location(dropped)) << "typing went elsewhere than the text's end";
  // Escape goes back to the text the edit began with, which after the drop is the dropped text.
  h.key(KEY_ESCAPE, row);
  EXPECT_EQ(h.app.form.locations_text, quote_location(dropped)) << "Escape undid the drop";
  // Focus is taken again with a fresh wrapper, since Escape left the field.
  h.frames(2, FormHarness::focused_first([&] { show_locations_row(h.app, h.services, h.start_requested); }));
  ImGui::GetIO().KeysDown[KEY_ENTER] = true;
  h.frame(row);
  ImGui::GetIO().KeysDown[KEY_ENTER] = false;
  EXPECT_TRUE(h.start_requested) << "Return after the drop was lost";
}

// Every character a field is given stays in its value: beyond the first plane (emoji, CJK
// extension B), typed or pasted, and control characters pasted (shown as their pictures); a copy
// of the whole field gives the value back byte for byte.
TEST(FormTextField, KeepsEveryCharacterTypedOrPastedAndCopiesItBack) {
  // Each case pastes a text that must end up after the starting "x", byte for byte.
  struct Case {
    const char* why;
    std::string pasted;
  };
  const Case cases[] = {
      {"an emoji", "\xF0\x9F\x8E\x89"},
      {"CJK extension B", "\xF0\xA0\x80\x8B"},
      {"a tab", "b\tn"},
      {"bell and start of heading", "ctl\x01\x07name"},
      {"a line feed", "nl\nname"},
      {"an emoji beside a control", "\xF0\x9F\x8E\x89\x1F" "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FormHarness h;
    // Starts from "x" so a paste that replaced the value instead of adding to it would show.
    std::string value = "x";
    const std::function<void()> field = FormHarness::focused_first([&] { text_field("##field", value, "hint"); });
    h.frames(2, field);
    h.key(KEY_END, field);
    // Set before the Ctrl+V frames so the paste reads this text.
    ImGui::SetClipboardText(c.pasted.c_str());
    h.key(KEY_V, field, true);
    EXPECT_EQ(value, "x" + c.pasted);
    // Two frames more, so a field that rewrote its value from what it displays would be caught.
    h.frames(2, field);
    EXPECT_EQ(value, "x" + c.pasted) << "the field changed its value afterwards";
    // Emptied first, so a Ctrl+C that copied nothing cannot pass on stale clipboard text.
    ImGui::SetClipboardText("");
    h.key(KEY_A, field, true);
    h.key(KEY_C, field, true);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), "x" + c.pasted);
  }
  {
    // A paste over the whole of a text that holds control characters (shown as pictures).
    FormHarness h;
    // Starts with a tab, shown as a picture; Ctrl+A then selects it all and the paste must replace
    // it whole.
    std::string value = "b\tn";
    const std::function<void()> field = FormHarness::focused_first([&] { text_field("##field", value, "hint"); });
    h.frames(2, field);
    ImGui::SetClipboardText("ctl\x01\x07name");
    h.key(KEY_A, field, true);
    h.key(KEY_V, field, true);
    EXPECT_EQ(value, "ctl\x01\x07name");
  }
  FormHarness h;
  std::string value;
  const std::function<void()> field = FormHarness::focused_first([&] { text_field("##field", value, "hint"); });
  h.frames(2, field);
  // Whole code points beyond the first plane, typed in one call each, must arrive as their
  // four-byte UTF-8 forms.
  for (char32_t c : {U'\U0001F389', U'\U0002000B'}) {
    ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    h.frame(field);
  }
  EXPECT_EQ(value, "\xF0\x9F\x8E\x89\xF0\xA0\x80\x8B") << "typed characters beyond the first plane";
}

// A field's value is what was typed, pasted or given, byte for byte, whatever mix of control
// characters (shown as their pictures) and real picture characters (U+2400 to U+2421) it holds: the
// field never reads its value back from what it shows, and edits change only what they touch.
TEST(FormTextField, TheValueKeepsControlsAndRealPicturesApartThroughEveryEdit) {
  // The pictures of TAB, LF, NUL and SOH as characters of their own.
  const std::string tab_picture = "\xE2\x90\x89", lf_picture = "\xE2\x90\x8A", nul_picture = "\xE2\x90\x80",
                    soh_picture = "\xE2\x90\x81";
  // One scripted action: a key with its modifiers, text typed, text pasted, or the program's own
  // assignment of a new value while the field is active.
  struct Step {
    enum Kind { Key, Type, Paste, Replace } kind;
    int key = 0;
    bool ctrl = false, shift = false;
    std::string text;  // typed (UTF-8), pasted, or the program's new text
  };
  // Builders so the cases below read as short scripts.
  const auto key = [](int k, bool ctrl = false, bool shift = false) { return Step{Step::Key, k, ctrl, shift, {}}; };
  const auto type = [](std::string text) { return Step{Step::Type, 0, false, false, std::move(text)}; };
  const auto paste = [](std::string text) { return Step{Step::Paste, 0, false, false, std::move(text)}; };
  const auto replace = [](std::string text) { return Step{Step::Replace, 0, false, false, std::move(text)}; };
  struct Case {
    const char* why;
    std::string value;
    std::vector<Step> steps;
    std::string expected;
    // Because an empty copied means no clipboard check, no case can test a copy of nothing.
    std::string copied = {};  // when set: the clipboard after a cut that ends the steps, or after a Ctrl+C
  };
  // A control and a real picture of a different control side by side.
  const std::string lf_mix = "a\tb" + lf_picture + "c";
  // Real, control, real: for example Home, Right puts the caret after the first picture, and
  // Delete then takes the tab, leaving two pictures.
  const std::string three = tab_picture + "\t" + tab_picture;  // real, control, real
  // In the case of a copy of a part, Home and then Shift+Right twice select the first two
  // characters, a real tab picture and a tab, so the clipboard holds exactly those.
  const Case cases[] = {
      {"a tab beside a real line feed picture, only drawn", lf_mix, {}, lf_mix},
      {"start of heading beside a real NUL picture", "\x01x" + nul_picture, {}, "\x01x" + nul_picture},
      {"a line feed beside a real tab picture", "two\nlines" + tab_picture, {}, "two\nlines" + tab_picture},
      {"typing in the middle", lf_mix, {key(KEY_HOME), key(KEY_RIGHT), key(KEY_RIGHT), type("Z")}, "a\tZb" + lf_picture + "c"},
      {"typing a real picture at the end", "a\tb", {key(KEY_END), type(lf_picture)}, "a\tb" + lf_picture},
      {"Delete on the control between two real pictures", three, {key(KEY_HOME), key(KEY_RIGHT), key(KEY_DELETE)},
       tab_picture + tab_picture},
      {"Backspace on the control between two real pictures", three, {key(KEY_END), key(KEY_LEFT), key(KEY_BACKSPACE)},
       tab_picture + tab_picture},
      {"Backspace on the real picture after a control", "\t" + tab_picture, {key(KEY_END), key(KEY_BACKSPACE)}, "\t"},
      {"Backspace on the control after a real picture", tab_picture + "\t", {key(KEY_END), key(KEY_BACKSPACE)}, tab_picture},
      {"a typed real picture over the selected control it looks like", "a\tb",
       {key(KEY_HOME), key(KEY_RIGHT), key(KEY_RIGHT, false, true), type(tab_picture)}, "a" + tab_picture + "b"},
      {"a paste of controls and real pictures mixed", "x",
       {key(KEY_END), paste("p\x01" + soh_picture + "\t" + tab_picture + "q")}, "xp\x01" + soh_picture + "\t" + tab_picture + "q"},
      {"a paste over everything", lf_mix, {key(KEY_A, true), paste(tab_picture + "\t\n" + lf_picture)},
       tab_picture + "\t\n" + lf_picture},
      {"a pasted control over the selected real picture it looks like", "a" + tab_picture + "b",
       {key(KEY_HOME), key(KEY_RIGHT), key(KEY_RIGHT, false, true), paste("\t")}, "a\tb"},
      {"undo puts the deleted control back, redo takes it again", three,
       {key(KEY_HOME), key(KEY_RIGHT), key(KEY_DELETE), key(KEY_Z, true)}, three},
      {"redo after undo", three, {key(KEY_HOME), key(KEY_RIGHT), key(KEY_DELETE), key(KEY_Z, true), key(KEY_Y, true)},
       tab_picture + tab_picture},
      {"undo takes a typed real picture out again", "\t", {key(KEY_END), type(tab_picture), key(KEY_Z, true)}, "\t"},
      {"a cut of the control keeps the pictures", three,
       {key(KEY_HOME), key(KEY_RIGHT), key(KEY_RIGHT, false, true), key(KEY_X, true)}, tab_picture + tab_picture, "\t"},
      {"Escape after edits gives back the text the edit began with", lf_mix,
       {key(KEY_END), key(KEY_BACKSPACE), key(KEY_BACKSPACE), key(KEY_HOME), key(KEY_DELETE), type(tab_picture),
        key(KEY_ESCAPE)},
       lf_mix},
      {"a copy of everything gives the value", lf_mix, {key(KEY_A, true)}, lf_mix, lf_mix},
      {"a copy of a part gives the value's characters there", three,
       {key(KEY_HOME), key(KEY_RIGHT, false, true), key(KEY_RIGHT, false, true)}, three, tab_picture + "\t"},
      {"the program's new text while editing (a drop, a reset), typed on and Escape", three,
       {key(KEY_END), type("y"), replace("\x01" + soh_picture), type("z"), key(KEY_ESCAPE)}, "\x01" + soh_picture},
      {"the program's new text while editing, then edited in the middle", "q",
       {replace(soh_picture + "\x01" + soh_picture), key(KEY_LEFT), key(KEY_BACKSPACE)}, soh_picture + soh_picture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FormHarness h;
    // A local value per case, which the Replace step overwrites between frames.
    std::string value = c.value;
    const std::function<void()> field = FormHarness::focused_first([&] { text_field("##field", value, "hint"); });
    h.frames(2, field);
    // The focus request took, so the keys below reach the field.
    ASSERT_NE(ImGui::GetActiveID(), 0u);
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::Key:
          h.key(step.key, field, step.ctrl, step.shift);
          break;
        case Step::Type:
          // next_utf8_char moves `next` past one UTF-8 character, so each character, one to four
          // bytes, goes in whole and is taken in its own frame.
          for (std::size_t at = 0; at < step.text.size();) {
            std::size_t next = at;
            next_utf8_char(step.text, next);
            ImGui::GetIO().AddInputCharactersUTF8(step.text.substr(at, next - at).c_str());
            h.frame(field);
            at = next;
          }
          break;
        case Step::Paste:
          ImGui::SetClipboardText(step.text.c_str());
          h.key(KEY_V, field, true);
          break;
        // The value changes outside the field, as a drop or a reset does; one frame lets the field
        // see it.
        case Step::Replace:
          value = step.text;
          h.frame(field);
          break;
      }
    }
    // Two settling frames before the value is read.
    h.frames(2, field);
    EXPECT_EQ(value, c.expected);
    if (!c.copied.empty()) {
      // After a cut the clipboard already holds the cut text; otherwise it is emptied and Ctrl+C
      // copies the current selection. A non-key step has key 0, so it never counts as a cut.
      if (c.steps.empty() || c.steps.back().key != KEY_X) {
        ImGui::SetClipboardText("");
        h.key(KEY_C, field, true);
      }
      EXPECT_EQ(std::string(ImGui::GetClipboardText()), c.copied);
    }
  }
}

TEST(FormExamples, AreInputOfThisSystemThatTheFieldsTake) {
  // The hint is itself a valid locations text of absolute folders here.
  const auto listed = parse_locations(LOCATIONS_HINT);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  for (const std::string& folder : *listed) EXPECT_EQ(folder.front(), '/') << folder;
  // Every variable the tooltip names expands here.
  ScopedEnv profile("USERPROFILE", std::nullopt);
  const auto expanded = expand_location_vars("%USERPROFILE%; %TEMP%; %HOME%");
  ASSERT_TRUE(expanded.ok()) << expanded.error();
  // The result is both ok and holds a value for the three variables.
  EXPECT_TRUE(expanded->has_value());
  // None of the three texts may hold a backslash or any of the listed Windows-only strings.
  for (const char* text : {LOCATIONS_HINT, LOCATIONS_TOOLTIP, NAME_PATTERN_HINT}) {
    const std::string_view t(text);
    EXPECT_EQ(t.find('\\'), std::string_view::npos) << t;
    for (const char* windows_only : {"%SystemRoot%", ".msi", ".ps1", ".exe", "C:", "Windows"}) {
      EXPECT_EQ(t.find(windows_only), std::string_view::npos) << t;
    }
  }
}

TEST(SearchFormEnter, LeavingAFieldWithoutEnterRequestsNothing) {
  FormHarness h;
  // A plain folder, so an Enter would have started a search; any start here would come from
  // leaving the field.
  h.app.form.locations_text = "/opt";
  const std::function<void()> rows = FormHarness::focused_first([&] {
    show_locations_row(h.app, h.services, h.start_requested);
    show_pattern_row(h.app, h.start_requested);
  });
  h.frames(2, rows);
  bool requested = false;
  // A click far below the rows takes the focus away.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(500, 600);
  // Up, down, up at a point far below both rows; since each frame clears the flag, the frames'
  // results are OR-ed together.
  for (bool down : {false, true, false}) {
    io.MouseDown[0] = down;
    h.frame(rows);
    requested |= h.start_requested;
  }
  EXPECT_FALSE(requested);
  // The status stays at its starting text: leaving the field neither expands nor reports anything.
  EXPECT_EQ(h.app.status_text, "Ready. Choose a folder and enter a name or pattern.");
}

TEST(SearchFormEnter, ThePanelStartsTheSearchRightAfterTheCardAndTheFormIsThenDisabled) {
  test_support::TempFolder tree;
  // A real folder with one file, so the started search has something to walk.
  tree.file("a.txt", "x");
  FormHarness h;
  h.app.form.locations_text = tree.path();
  const auto panel = [&] { show_central_panel(h.app, h.services); };
  // Three frames so the panel's layout is in place before the fixed-point click.
  h.frames(3, panel);
  // The pattern field: second row of the card (8 window padding + 12 card margin).
  const ImVec2 pattern_field(400, 8 + 12 + 36 + 15);
  h.click(pattern_field, panel);
  h.type("a", panel);
  EXPECT_EQ(h.app.form.name_pattern, "a");
  ImGui::GetIO().KeysDown[KEY_ENTER] = true;
  h.frame(panel);
  ImGui::GetIO().KeysDown[KEY_ENTER] = false;
  // Enter in the pattern field started the search in the same frame the panel drew the card.
  EXPECT_TRUE(search_running(h.app));
  EXPECT_EQ(h.app.status_text, "Searching...");
  // While the search runs the form takes no input.
  h.click(pattern_field, panel);
  // With the form disabled, the click takes no focus and the typing goes nowhere.
  h.type("zz", panel);
  EXPECT_EQ(h.app.form.name_pattern, "a");
  // Stops the running search before the test's objects go away.
  stop_search(h.app);
}

TEST(SearchFormEnter, InvalidValuesShowTheEngineMessageAndStartNothing) {
  test_support::TempFolder tree;
  struct Case {
    const char* why;
    std::function<void(FilterOptions&)> change;
    std::string status;
  };
  // One invalid value per case; the size message quotes the text with its spaces as given.
  const Case cases[] = {
      {"size text", [](FilterOptions& f) {
         f.properties.size_mode = SizeMode::AtLeast;
         f.properties.size_text = " 1,5 ";
       }, "Invalid file size:  1,5 . Enter a non-negative number (e.g. 1.5)."},
      {"days", [](FilterOptions& f) {
         f.properties.date_field = DateField::Modified;
         f.properties.within_days_text = "0";
       }, "Enter a positive whole number of days."},
      {"empty content pattern", [](FilterOptions& f) { f.content.enabled = true; },
       "Enter a file content search pattern."},
      {"odd HEX pattern", [](FilterOptions& f) {
         f.content.enabled = true;
         f.content.mode = ContentMode::Hex;
         f.content.pattern = "4D 5";
       }, "HEX pattern requires complete byte pairs (e.g. 50 4B ?? 04)."},
  };
  // A new harness per case with a real folder, so only the bad filter can keep the search from
  // starting.
  for (const Case& c : cases) {
    FormHarness h;
    h.app.form.locations_text = tree.path();
    c.change(h.app.form.filters);
    const auto panel = [&] { show_central_panel(h.app, h.services); };
    h.frames(2, panel);
    h.click(ImVec2(400, 8 + 12 + 36 + 15), panel);  // the pattern field
    ImGui::GetIO().KeysDown[KEY_ENTER] = true;
    h.frame(panel);
    ImGui::GetIO().KeysDown[KEY_ENTER] = false;
    // One frame after the release, so a search or a status set a frame late would still be seen.
    h.frame(panel);
    EXPECT_FALSE(search_running(h.app)) << c.why;
    EXPECT_EQ(h.app.status_text, c.status) << c.why;
  }
}

// ---- content mode and the kept pattern ----

TEST(ContentMode, CrossingTheHexLineSwapsThePatternsTextAndRegexShareOne) {
  // Text and a stashed HEX pattern side by side.
  ContentOptions content = default_content_options();
  content.pattern = "needle";
  content.stashed_pattern = "4D 5A";
  // Text to Regex keeps the pattern; both are on the same side of the HEX line.
  set_content_mode(content, ContentMode::Regex);
  EXPECT_EQ(content.pattern, "needle");
  // Crossing into HEX swaps the two patterns.
  set_content_mode(content, ContentMode::Hex);
  EXPECT_EQ(content.pattern, "4D 5A");
  EXPECT_EQ(content.stashed_pattern, "needle");
  // HEX to HEX swaps nothing, so the stash is not put back.
  set_content_mode(content, ContentMode::Hex);
  EXPECT_EQ(content.pattern, "4D 5A");
  set_content_mode(content, ContentMode::Text);
  EXPECT_EQ(content.pattern, "needle");
  EXPECT_EQ(content.stashed_pattern, "4D 5A");

  // With both patterns empty the swaps leave both empty.
  ContentOptions fresh = default_content_options();
  set_content_mode(fresh, ContentMode::Hex);
  set_content_mode(fresh, ContentMode::Text);
  EXPECT_EQ(fresh.pattern, "");
  EXPECT_EQ(fresh.stashed_pattern, "");
}

TEST(ContentMode, ClickingHexInTheGridBringsBackTheHexPatternAndItsCells) {
  FormHarness h;
  ContentOptions& content = h.app.form.filters.content;
  content.enabled = true;
  content.pattern = "needle";
  content.stashed_pattern = "50 4B";
  const auto choice = [&] { show_content_mode_choice(content); };
  h.frames(2, choice);
  // The last item of the choice, so click_last hits it; it swaps in the stashed pattern as
  // set_content_mode does.
  h.click_last(choice);  // "HEX" is the last of the three buttons
  EXPECT_EQ(content.mode, ContentMode::Hex);
  EXPECT_EQ(content.pattern, "50 4B");
  EXPECT_EQ(content.stashed_pattern, "needle");
  EXPECT_STREQ(content_pattern_caption(content.mode), "HEX");

  // With content search off the buttons take no click.
  content.enabled = false;
  const auto toggle = [&] { show_content_toggle_cell(content); };
  h.frames(2, toggle);
  // The centre of the toggle cell's last item, taken while content search is off.
  const ImVec2 hex_button = h.centre();
  content.mode = ContentMode::Text;
  h.click(hex_button, toggle);
  EXPECT_EQ(content.mode, ContentMode::Text);
}

TEST(ContentCells, RegexTooltipNamesTheDialectAndEncodingLabels) {
  EXPECT_EQ(regex_pattern_tooltip(),
            "PCRE2 regular expression, evaluated per line. Use \\b for word boundaries, ^ and $ for line anchors. "
            "Lines over 8 MiB count as errors.");
  EXPECT_STREQ(content_pattern_caption(ContentMode::Regex), "Pattern");
  EXPECT_STREQ(content_pattern_caption(ContentMode::Text), "Text");
  EXPECT_STREQ(encoding_label(TextEncoding::Utf16Be), "UTF-16 BE");
  // A value outside the named ones is expected to show as this label.
  EXPECT_STREQ(encoding_label(static_cast<TextEncoding>(9)), "Windows-1252");
}

// ---- the HEX edit of the content pattern, typed through the real field ----

TEST(HexContentEdit, EveryTypingExampleThroughTheField) {
  FormHarness h;
  ContentOptions& content = h.app.form.filters.content;
  content.enabled = true;
  content.mode = ContentMode::Hex;
  // Kept outside the lambda so each start() below can ask for the focus again.
  bool focus = false;
  const auto edit = [&] {
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    show_content_pattern_edit(content, h.services);
  };
  const auto field_cursor = [&] {
    const ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetActiveID());
    // The caret of the active field's text state, or -1 when no field is being edited.
    return state == nullptr ? -1 : state->Stb.cursor;
  };
  // Starts each example from `text` with the field focused and the cursor at `cursor`.
  const auto start = [&](const std::string& text, int cursor) {
    // The pattern is set while no field is active, so the next frame shows it.
    content.pattern = text;
    // Ends any edit left from the last example, so the field reads the new pattern and does not
    // keep its old buffer.
    ImGui::ClearActiveID();
    h.frame(edit);
    focus = true;
    h.frames(2, edit);
    ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetActiveID());
    ASSERT_NE(state, nullptr);
    // Puts the caret at `cursor` and collapses the selection, then one frame lets the field use
    // it.
    state->Stb.cursor = state->Stb.select_start = state->Stb.select_end = cursor;
    h.frame(edit);
  };

  start("", 0);
  h.type("4d5a", edit);
  // Four hex digits typed become two upper-case pairs with a space between, and the caret ends
  // after all five characters.
  EXPECT_EQ(content.pattern, "4D 5A");
  EXPECT_EQ(field_cursor(), 5);

  start("", 0);
  h.type("**", edit);
  // Each '*' is taken as '?'.
  EXPECT_EQ(content.pattern, "??");

  // A space typed at any position changes nothing; for "4D 5A" the caret at 3, just after the
  // automatic space, comes back as 2.
  for (int cursor : {0, 1, 2, 3, 5}) {
    start("4D 5A", cursor);
    h.type(" ", edit);
    EXPECT_EQ(content.pattern, "4D 5A") << "a space at " << cursor;
    // Still in front of the same significant character.
    EXPECT_EQ(field_cursor(), cursor == 3 ? 2 : cursor) << "a space at " << cursor;
  }

  start("4D 5A", 3);  // right after the automatic space
  h.key(KEY_BACKSPACE, edit);
  // Backspace after the automatic space takes the D before it; the digits 4, 5, A regroup as "45
  // A", with the caret after the 4.
  EXPECT_EQ(content.pattern, "45 A");
  EXPECT_EQ(field_cursor(), 1);

  start("4D 5A", 2);  // right after D
  h.key(KEY_DELETE, edit);
  // Delete after the D skips the space and takes the 5, leaving 4, D, A as "4D A", the caret still
  // at 2.
  EXPECT_EQ(content.pattern, "4D A");
  EXPECT_EQ(field_cursor(), 2);

  start("", 0);
  ImGui::SetClipboardText("4d5a90");
  h.key(KEY_V, edit, true);
  // A pasted run of six digits is grouped into three pairs, the caret at the end, 8.
  EXPECT_EQ(content.pattern, "4D 5A 90");
  EXPECT_EQ(field_cursor(), 8);

  start("4D 5A", 2);
  h.type("g", edit);
  // A non-hex letter is refused; text and caret stay.
  EXPECT_EQ(content.pattern, "4D 5A");
  EXPECT_EQ(field_cursor(), 2);

  start("4D", 2);
  ImGui::SetClipboardText("0x5A");
  h.key(KEY_V, edit, true);
  EXPECT_EQ(content.pattern, "4D") << "a paste with one refused character is refused whole";
  EXPECT_EQ(field_cursor(), 2);
}

// ---- property cells ----

TEST(PropertyCells, WidthsNotesAndLabelsFollowTheirRules) {
  EXPECT_EQ(depth_note(true), "0 = direct only");
  EXPECT_EQ(depth_note(false), "Unlimited");
  // Widths for given modes, a 300- or 50-point row and a spacing of 5; the Between cases at 50 and
  // 100 points show the narrow end of each rule.
  EXPECT_FLOAT_EQ(size_edit_width(SizeMode::AtLeast, 300, 5), 233);
  EXPECT_FLOAT_EQ(size_edit_width(SizeMode::Between, 300, 5), 108.5f);
  EXPECT_FLOAT_EQ(size_edit_width(SizeMode::Between, 50, 5), 36);
  EXPECT_FLOAT_EQ(date_edit_width(DateMode::Before, 250, 5), 120);
  EXPECT_FLOAT_EQ(date_edit_width(DateMode::OnOrAfter, 400, 5), 230);
  EXPECT_FLOAT_EQ(date_edit_width(DateMode::Between, 300, 5), 50);
  EXPECT_FLOAT_EQ(date_edit_width(DateMode::Between, 100, 5), 40);
  // The long label is used from 190 points up; 189.9 still gets the short one.
  EXPECT_EQ(ads_label(189.9f), "ADS");
  EXPECT_EQ(ads_label(190), "Alternate data streams only (ADS)");
}

TEST(PropertyCells, DepthRowIsDisabledWithoutSubfoldersAndClampsTypedValues) {
  FormHarness h;
  // Local, so the test can turn Include subfolders on and off between clicks.
  bool include = false;
  const auto depth = [&] { show_search_depth_cell(include, h.app.form.limit_levels, h.app.form.level_limit_value); };
  h.frames(2, depth);
  // The note is the last item; the check box starts right after the 100-point caption.
  const ImVec2 check(100 + 4 + 8 + 8, h.centre().y);
  h.click(check, depth);
  EXPECT_FALSE(h.app.form.limit_levels) << "dimmed while Include subfolders is off";
  include = true;
  h.click(check, depth);
  EXPECT_TRUE(h.app.form.limit_levels);

  // Ctrl+click turns the drag field into a text field; 5000 typed there stores the maximum.
  const auto drag = h.find_widget(ImVec2(140, check.y), ImVec2(400, check.y), depth, h.hovered_at(check, depth));
  ASSERT_TRUE(drag);
  // Ctrl held through the click turns the drag field into a text field.
  ImGui::GetIO().KeyCtrl = true;
  h.click(*drag, depth);
  ImGui::GetIO().KeyCtrl = false;
  // Ctrl+A selects the old value, so the typed 5000 replaces it; Enter commits it, clamped to
  // LEVEL_LIMIT_MAX.
  h.key(KEY_A, depth, true);
  h.type("5000", depth);
  h.key(KEY_ENTER, depth);
  EXPECT_EQ(h.app.form.level_limit_value, LEVEL_LIMIT_MAX);

  // Off again: the value stays, the drag field takes no input.
  h.click(check, depth);
  EXPECT_FALSE(h.app.form.limit_levels);
  // With the limit off, the Ctrl+click opens no text field, so the 7 and Enter leave the stored
  // maximum.
  ImGui::GetIO().KeyCtrl = true;
  h.click(*drag, depth);
  ImGui::GetIO().KeyCtrl = false;
  h.type("7", depth);
  h.key(KEY_ENTER, depth);
  EXPECT_EQ(h.app.form.level_limit_value, LEVEL_LIMIT_MAX);
  EXPECT_EQ(depth_note(h.app.form.limit_levels), "Unlimited");
}

TEST(PropertyCells, ANumberTypedOrPastedIntoTheDepthFieldIsClampedIntoRangeAndOtherTextKeepsTheValue) {
  struct Case {
    const char* typed;
    std::uint64_t stored;
  };
  // Text that is not a whole number keeps the value the field had (5), however it came in.
  const Case cases[] = {{"-3", 0},     {"17", 17},   {"5000", LEVEL_LIMIT_MAX}, {"99999999999999999999", LEVEL_LIMIT_MAX},
                        {" 12 ", 12},  {"+8", 8},    {"1e3", 5},                {"0x10", 5},
                        {"abc", 5},    {"12abc", 5}, {"1.5", 5},                {"3-1", 5},
                        {"", 5},       {"--2", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    FormHarness h;
    ImGui::GetIO().ConfigDragClickToInputText = true;  // as the program's main window sets it
    h.app.form.limit_levels = true;
    h.app.form.level_limit_value = 5;
    const auto depth = [&] { show_search_depth_cell(true, h.app.form.limit_levels, h.app.form.level_limit_value); };
    h.frames(2, depth);
    const ImVec2 check(100 + 4 + 8 + 8, h.centre().y);
    const auto drag = h.find_widget(ImVec2(140, check.y), ImVec2(400, check.y), depth, h.hovered_at(check, depth));
    ASSERT_TRUE(drag);
    // With ConfigDragClickToInputText set, a plain click without dragging already opens the text
    // field.
    h.click(*drag, depth);
    h.key(KEY_A, depth, true);
    h.type(c.typed, depth);
    h.key(KEY_ENTER, depth);
    EXPECT_EQ(h.app.form.level_limit_value, c.stored);
    // Pasted whole, the same.
    h.app.form.level_limit_value = 5;
    h.frames(1, depth);
    h.click(*drag, depth);
    h.key(KEY_A, depth, true);
    ImGui::SetClipboardText(c.typed);
    // Ctrl+A then Ctrl+V replaces the whole field with the case's text.
    h.key(KEY_V, depth, true);
    h.key(KEY_ENTER, depth);
    EXPECT_EQ(h.app.form.level_limit_value, c.stored) << "pasted";
  }
}

TEST(PropertyCells, ChoosingTheSelectedEntryChangesNothingAndBetweenShowsTwoEdits) {
  FormHarness h;
  PropertyOptions& p = h.app.form.filters.properties;
  p.size_mode = SizeMode::Between;
  p.size_max_text = "900";
  const auto size = [&] { show_size_cell(p); };
  h.frames(2, size);
  // Right edge of the row's content: the display width less the window's padding.
  const float row_end = ImGui::GetIO().DisplaySize.x - ImGui::GetStyle().WindowPadding.x;
  EXPECT_LE(h.last_max.x, row_end) << "the unit drop-down ends within the row";
  // Switching to a one-edit mode hides the maximum edit.
  p.size_mode = SizeMode::AtLeast;
  h.frames(2, size);
  EXPECT_LE(h.last_max.x, row_end);
  EXPECT_EQ(p.size_max_text, "900") << "a hidden edit keeps its text";
}

// ---- the attributes cell and its popup ----

TEST(AttributeRules, CountAndSummary) {
  PropertyOptions p = default_property_options();
  // The summary is built from the count alone: 0 gives the "Any" wording, 1 the singular, more the
  // plural.
  EXPECT_EQ(attribute_summary(attribute_rule_count(p)), "Any attribute");
  p.motw_rule = AttributeRule::Excluded;
  EXPECT_EQ(attribute_summary(attribute_rule_count(p)), "1 attribute filter");
  p.attribute_rules[ATTR_HIDDEN] = AttributeRule::Required;
  p.attribute_rules[ATTR_SYSTEM] = AttributeRule::Excluded;
  EXPECT_EQ(attribute_summary(attribute_rule_count(p)), "3 attribute filters");
  // Every attribute entry set while the mark-of-the-web rule is still Excluded, so the count of 9
  // takes in both.
  p.attribute_rules.fill(AttributeRule::Required);
  EXPECT_EQ(attribute_rule_count(p), 9);
}

TEST(AttributeRules, PopupStaysOpenForSeveralClicksAndClearResetsEverything) {
  FormHarness h;
  PropertyOptions& p = h.app.form.filters.properties;
  const auto cell = [&] { show_attributes_cell(p); };
  h.frames(2, cell);
  // The Clear button is the cell's last item.
  const ImVec2 clear = h.centre();
  h.click(clear, cell);
  EXPECT_EQ(attribute_rule_count(p), 0) << "Clear is disabled with no rule";

  // The drop-down follows the 62-point caption and the spacing.
  const ImVec2 combo(62 + 8 + 20, clear.y);
  h.click(combo, cell);
  // ImGui names a combo's popup window by its depth in the popup stack; this is the first level.
  ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(popup, nullptr);
  h.frames(2, cell);  // the popup has its size from its second frame on
  ASSERT_TRUE(popup->Active);
  // Rows of the popup: title, note, eight attributes, separator, Mark of the Web. The last
  // row's buttons end at the popup's content bottom; each row is one frame height high.
  const float row = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
  // The middle of the last row: the content bottom less half a frame height.
  const float motw_y = popup->Pos.y + popup->Size.y - popup->WindowPadding.y - ImGui::GetFrameHeight() * 0.5f;
  // Eight rows up from the Mark of the Web row, with the separator's 1 point and one spacing
  // added, is the first attribute row, which the test expects to set ATTR_HIDDEN.
  const float hidden_y = motw_y - 8 * row - 1 - ImGui::GetStyle().ItemSpacing.y;
  const float any_x = popup->Pos.x + popup->WindowPadding.x + 112 + ImGui::GetStyle().ItemSpacing.x + 6;
  // Adds the Any button's width, its text plus frame padding on both sides, and one item spacing,
  // so the point lands the same distance into the next button.
  const float required_x = any_x + ImGui::CalcTextSize("Any").x + 2 * ImGui::GetStyle().FramePadding.x +
                           ImGui::GetStyle().ItemSpacing.x;
  h.click(ImVec2(required_x, motw_y), cell);
  EXPECT_EQ(p.motw_rule, AttributeRule::Required) << popup->Pos.x << "," << popup->Pos.y << " " << popup->Size.x << "x"
                                                  << popup->Size.y << " at " << required_x << "," << motw_y;
  EXPECT_TRUE(popup->Active) << "the popup stays open";
  h.click(ImVec2(required_x, hidden_y), cell);
  EXPECT_EQ(p.attribute_rules[ATTR_HIDDEN], AttributeRule::Required);
  EXPECT_TRUE(popup->Active);
  // A second click on Required leaves Required; the choice does not toggle back.
  h.click(ImVec2(required_x, motw_y), cell);
  EXPECT_EQ(p.motw_rule, AttributeRule::Required) << "clicking the chosen value changes nothing";
  h.click(ImVec2(any_x, motw_y), cell);
  EXPECT_EQ(p.motw_rule, AttributeRule::Any);
  h.click(ImVec2(required_x, motw_y), cell);
  EXPECT_TRUE(filter_tab_marks(h.app.form.filters).properties);
  EXPECT_TRUE(filters_active(h.app.form));

  // A click outside the popup closes it.
  h.click(ImVec2(1000, 700), cell);  // outside
  EXPECT_FALSE(popup->Active);
  // With rules set, Clear is enabled and puts every property option back to its default.
  h.click(clear, cell);
  EXPECT_EQ(attribute_rule_count(p), 0);
  EXPECT_EQ(p, default_property_options());
}

// ---- the folder picker's text rules ----

TEST(FolderPickerText, ReplaceAddAndAlreadyListed) {
  struct Case {
    const char* why;
    const char* text;
    const char* chosen;
    bool add;
    std::optional<std::string> result;
  };
  // In add mode the text is normalised to "; " between entries; a folder already listed, even with
  // a trailing slash and a dot, gives nullopt, as no change is needed; names differing only in
  // case are different folders; a name holding ';' is quoted; an unclosed quote is kept as it is.
  const Case cases[] = {
      {"replace two locations", "/a; /b", "/c", false, "/c"},
      {"add after trailing separators", "/a;  ", "/c", true, "/a; /c"},
      {"add after an ideographic space", "/a\u3000;", "/c", true, "/a; /c"},
      {"already listed", "/a; /c", "/c", true, std::nullopt},
      {"already listed with a trailing slash and a dot", "/a; /c/./", "/c", true, std::nullopt},
      {"other case is another folder", "/a; /C", "/c", true, "/a; /C; /c"},
      {"a semicolon in the name is quoted", "/a", "/x;y", true, "/a; \"/x;y\""},
      {"add to a blank text", "  ", "/c", true, "/c"},
      {"an unclosed quote still takes the folder", "\"/a", "/c", true, "\"/a; /c"},
  };
  for (const Case& c : cases) EXPECT_EQ(locations_with_folder(c.text, c.chosen, c.add), c.result) << c.why;
}

TEST(FolderPicker, WithoutTheDesktopToolkitReportsAndChangesNothing) {
  SearchApp app = new_search_app("/data", true);
  // Set false first, so a picker that scrolled the view would show as true.
  app.view.scroll_to_top = false;
  RecordingFrame frame;
  // With false as the third argument, the call must only report the failure in the status; the
  // text and the scroll flag stay as they were.
  choose_search_folder(app, frame, false);
  EXPECT_EQ(app.form.locations_text, "/data");
  EXPECT_FALSE(app.view.scroll_to_top);
  EXPECT_EQ(app.status_text, "The folder picker cannot open: the desktop toolkit has no display.");
}

}  // namespace
}  // namespace quarvex
