// The HEX pattern field's typing: the rewrite table, and keys through a real field.
#include "gui/form/hex_pattern_edit.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/gui_test_support.h"

namespace quarvex {
namespace {

// The table calls apply_hex_edit directly with the text and cursor from before and after ImGui's
// edit, plus which deletion key was pressed. A case passes when the expected text equals the
// rewritten text, or ImGui's own text when no rewrite is returned. Its cursor is checked only on a
// rewrite. C{6, 1} and C{0, 5} mark selections between two positions.
TEST(HexPatternEdit, TypingTable) {
  using C = HexEditCursor;
  struct Case {
    const char* why;
    std::string old_text;
    std::optional<C> previous;
    std::string new_text;
    std::optional<C> now;
    bool backspace, del;
    std::string text;
    std::optional<C> cursor;
  };
  // In "backspace behind the automatic space", ImGui deletes the space at index 2 and leaves
  // "4D5A". The expected result removes the D instead and re-pairs "45A" into "45 A", with the
  // cursor at 1.
  const Case cases[] = {
      {"third digit gets a space", "4D", C{2, 2}, "4D5", C{3, 3}, false, false, "4D 5", C{4, 4}},
      {"lower case goes upper", "4D 5", C{4, 4}, "4D 5a", C{5, 5}, false, false, "4D 5A", C{5, 5}},
      {"asterisks become question marks", "?", C{1, 1}, "?*", C{2, 2}, false, false, "??", C{2, 2}},
      {"a letter is refused with its cursor", "4D 5A", C{2, 2}, "4Dg 5A", C{3, 3}, false, false, "4D 5A", C{2, 2}},
      {"a 0x paste is refused whole", "", C{0, 0}, "0x4d", C{4, 4}, false, false, "", C{0, 0}},
      {"a hyphen is refused", "4D", C{2, 2}, "4D-", C{3, 3}, false, false, "4D", C{2, 2}},
      {"a typed space is dropped", "4D 5A", C{3, 3}, "4D  5A", C{4, 4}, false, false, "4D 5A", C{2, 2}},
      {"a no-break space is dropped", "4D", C{2, 2}, "4D\u00A0", C{3, 3}, false, false, "4D", C{2, 2}},
      {"backspace behind the automatic space", "4D 5A", C{3, 3}, "4D5A", C{2, 2}, true, false, "45 A", C{1, 1}},
      {"backspace inside a pair re-pairs", "4D 5A", C{1, 1}, "D 5A", C{0, 0}, true, false, "D5 A", C{0, 0}},
      {"delete before the automatic space", "4D 5A", C{2, 2}, "4D5A", C{2, 2}, false, true, "4D A", C{2, 2}},
      {"backspace over a selection re-pairs only", "4D 5A 90", C{6, 1}, "490", C{1, 1}, true, false, "49 0",
       C{1, 1}},
      {"typing over a selection", "4D 5A 90", C{0, 5}, "7 90", C{1, 1}, false, false, "79 0", C{1, 1}},
      {"paste of a lower-case run", "", C{0, 0}, "4d5a90", C{6, 6}, false, false, "4D 5A 90", C{8, 8}},
      {"backspace at the start does nothing more", " 4D", C{1, 1}, "4D", C{0, 0}, true, false, "4D", C{0, 0}},
  };
  for (const Case& c : cases) {
    const HexEditOutcome out = apply_hex_edit(c.old_text, c.previous, c.new_text, c.now, c.backspace, c.del);
    // Without a rewrite the field keeps what ImGui typed, so that text must already be the
    // expected one.
    EXPECT_EQ(out.rewrite ? out.text : c.new_text, c.text) << c.why;
    if (out.rewrite) {
      EXPECT_EQ(out.cursor, c.cursor) << c.why;
    }
  }
  // An edit that changes neither text nor cursor must ask for no rewrite.
  EXPECT_FALSE(apply_hex_edit("4D 5A", C{5, 5}, "4D 5A", C{5, 5}, false, false).rewrite);
}

// Keys and characters through a real ImGui field, one frame each.
TEST(HexPatternEdit, KeepsPairsWhileTyping) {
  // One HeadlessImGui frame is drawn for each key or character, and `text` persists across frames
  // as the field's buffer.
  test_support::HeadlessImGui imgui;
  test_support::RecordingFrame frame;
  std::string text;
  const auto draw = [&] {
    ImGui::Begin("edit");
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    hex_pattern_edit(text, 200, frame);
    ImGui::End();
  };
  ImGuiIO& io = ImGui::GetIO();
  // Two frames come before any input so that the focus requested while the window appears is in
  // place when the first character arrives.
  imgui.frame(draw);
  imgui.frame(draw);
  // The "g" is refused and "*" becomes "?", so these six characters leave "4D 5A ?".
  for (char c : std::string("4d5ag*")) {
    io.AddInputCharacter(static_cast<unsigned>(c));
    imgui.frame(draw);
  }
  EXPECT_EQ(text, "4D 5A ?");
  // KeyMap maps an ImGuiKey to a slot in KeysDown; slots 8 and 9 are simply the ones chosen here.
  const int backspace = io.KeyMap[ImGuiKey_Backspace] = 8;
  io.KeyMap[ImGuiKey_LeftArrow] = 9;
  io.KeysDown[9] = true;  // one left: the cursor right behind the space before "?"
  imgui.frame(draw);
  io.KeysDown[9] = false;
  imgui.frame(draw);
  // Backspace behind the automatic space removes the "A" before it, as in the table, and
  // re-pairing gives "4D 5?".
  io.KeysDown[backspace] = true;
  imgui.frame(draw);
  io.KeysDown[backspace] = false;
  imgui.frame(draw);
  EXPECT_EQ(text, "4D 5?");
  // Checks that the recording frame saw at least one repaint request during the edits.
  EXPECT_GT(frame.repaints, 0);
}

}  // namespace
}  // namespace quarvex
