/*
 * Filters and reformats a HEX byte pattern as it is typed into an ImGui text field.
 * hex_pattern_edit first records the text, the cursor before the frame and whether Backspace or
 * Delete was pressed, then runs InputText. Its edit callback passes the old and new text to
 * apply_hex_edit. That function restores the old text when any character other than hex digits, ?,
 * * or white space arrives; otherwise it removes an automatic space together with its digit and
 * normalizes the rest. When the text is rewritten, the callback moves the cursor to the matching
 * digit, and hex_pattern_edit writes that cursor into the field's state again after InputText
 * returns and asks for a repaint.
 */
#include "gui/form/hex_pattern_edit.h"

#include <algorithm>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "engine/hex_search.h"
#include "engine/unicode_text.h"
#include "gui/frame/frame.h"

namespace quarvex {

namespace {

// These are the characters that carry meaning in a pattern: hex digits of either case and the two
// wildcard characters. apply_hex_edit rejects anything else except white space.
bool is_significant(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '?' || c == '*';
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_utf8_char(text, pos));
  return out;
}

bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Index in the normal form of a cursor that stood behind `i` characters of `chars`.
int normal_index(const std::u32string& chars, int i) {
  int k = 0;
  for (int j = 0; j < i && j < static_cast<int>(chars.size()); ++j) k += is_significant(chars[static_cast<std::size_t>(j)]);
  // Counts significant characters before the cursor and adds one space for each finished pair but
  // the last. "4D5" with the cursor at 3 gives k = 3 and index 4, just after the 5 in "4D 5". A
  // cursor at 2 gives k = 2 and index 2, before the space that follows "4D".
  return k == 0 ? 0 : k + (k - 1) / 2;
}

// Byte offset of character index `chars` in UTF-8 `text`, and back.
int byte_offset(std::string_view text, int chars) {
  std::size_t pos = 0;
  for (int n = 0; n < chars && pos < text.size(); ++n) next_utf8_char(text, pos);
  return static_cast<int>(pos);
}
int char_index(std::string_view text, int bytes) {
  int n = 0;
  // A byte offset that falls inside a multi-byte character counts that whole character.
  for (std::size_t pos = 0; pos < text.size() && pos < static_cast<std::size_t>(bytes); ++n) next_utf8_char(text, pos);
  return n;
}

// Backspace right behind an automatic space also takes the digit before it; Delete right before
// one also takes the digit after it. Answers false when the edit was no such case.
bool remove_across_space(std::string_view old_text, std::optional<HexEditCursor> previous, std::string& text,
                         std::optional<HexEditCursor>& now, bool backspace, bool del) {
  // Only a single key press with no selection qualifies; a deleted selection is left to
  // normalization alone.
  if (!(backspace || del) || !previous || previous->primary != previous->secondary || !now) return false;
  // ASCII on both sides lets character cursors serve as byte indices, and exactly one byte must be
  // gone.
  if (!plain_ascii(old_text) || !plain_ascii(text) || text.size() + 1 != old_text.size()) return false;
  const auto r = static_cast<std::size_t>(now->primary);
  if (r >= old_text.size() || old_text[r] != ' ') return false;
  // The removed byte must be the space at r itself: the old text must equal the new text with that
  // space put back.
  if (old_text.substr(0, r) != std::string_view(text).substr(0, r) || old_text.substr(r + 1) != std::string_view(text).substr(r)) {
    return false;
  }
  if (backspace && r == 0) return false;
  // Example with "4D 5A": Backspace with the cursor at 3 leaves "4D5A" and cursor 2, so d = 1
  // drops the D, giving "45A" and cursor 1. Delete with the cursor at 2 leaves the same text and
  // cursor, so d = 2 drops the 5, giving "4DA".
  const std::size_t d = backspace ? r - 1 : r;
  // Delete before a trailing space, as in "4D " with the cursor at 2, has no digit after it to
  // take.
  if (d >= text.size()) return false;
  text.erase(d, 1);
  now = HexEditCursor{static_cast<int>(d), static_cast<int>(d)};
  return true;
}

struct EditContext {
  std::string old_text;
  std::optional<HexEditCursor> previous;
  bool backspace = false;
  bool del = false;
  std::optional<HexEditCursor> rewritten_cursor;  // set when the callback replaced the text
};

int on_edit(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  auto& context = *static_cast<EditContext*>(data->UserData);
  const std::string_view typed(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  // No selection is start == end, wherever they stand; else the end away from the cursor.
  int other = data->CursorPos;
  if (data->SelectionStart != data->SelectionEnd) {
    other = data->CursorPos == data->SelectionStart ? data->SelectionEnd : data->SelectionStart;
  }
  // ImGui reports byte offsets, while apply_hex_edit works in characters.
  const HexEditCursor now{char_index(typed, data->CursorPos), char_index(typed, other)};
  HexEditOutcome outcome = apply_hex_edit(context.old_text, context.previous, typed, now, context.backspace, context.del);
  if (!outcome.rewrite) return 0;
  // The whole buffer is replaced, so BufTextLen afterwards is the length of the new text.
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, outcome.text.data(), outcome.text.data() + outcome.text.size());
  const std::string_view shown(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  // This happens when a rejected character arrives in a field with no recorded earlier cursor; the
  // cursor then goes to the end.
  if (!outcome.cursor) {
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    return 0;
  }
  const HexEditCursor cursor = *outcome.cursor;
  data->CursorPos = byte_offset(shown, cursor.primary);
  data->SelectionStart = byte_offset(shown, cursor.secondary);
  // The selection runs from the other end to the cursor; with no selection both are the same
  // offset.
  data->SelectionEnd = data->CursorPos;
  // Kept in characters for hex_pattern_edit to write into the field's state after InputText
  // returns.
  context.rewritten_cursor = cursor;
  return 0;
}

}  // namespace

HexEditOutcome apply_hex_edit(std::string_view old_text, std::optional<HexEditCursor> previous,
                              std::string_view new_text, std::optional<HexEditCursor> now, bool backspace,
                              bool del) {
  HexEditOutcome out;
  const std::u32string typed = decode(new_text);
  // White space is allowed; any other character undoes the whole edit.
  const bool allowed = std::all_of(typed.begin(), typed.end(), [](char32_t c) { return is_significant(c) || is_white_space(c); });
  if (!allowed) {
    out.rewrite = true;
    // The field goes back to the text and cursor it had before this edit.
    out.text = std::string(old_text);
    out.cursor = previous;
    return out;
  }
  std::string text(new_text);
  // The result is not needed, because when the edit does not match, text and cursor are left
  // untouched.
  remove_across_space(old_text, previous, text, now, backspace, del);
  std::string normal = normalize_hex_input(text);
  // Nothing is rewritten only when the text was already normal and unchanged; any other edit is
  // rewritten with its cursor mapped.
  if (normal == text && text == old_text) return out;
  out.rewrite = true;
  if (now) {
    const std::u32string chars = decode(text);
    // Both cursor ends are mapped from the text before normalization, so they stay on the same
    // digits after spaces move.
    out.cursor = HexEditCursor{normal_index(chars, now->primary), normal_index(chars, now->secondary)};
  }
  out.text = std::move(normal);
  return out;
}

bool hex_pattern_edit(std::string& text, float width, FrameServices& frame) {
  const ImGuiID id = ImGui::GetID("##hex-content-pattern");
  EditContext context;
  context.old_text = text;
  // The field has input state only once it has been active; until then, previous stays empty.
  if (const ImGuiInputTextState* state = ImGui::GetInputTextState(id)) {
    const auto& stb = state->Stb;
    int other = stb.cursor;
    if (stb.select_start != stb.select_end) other = stb.cursor == stb.select_start ? stb.select_end : stb.select_start;
    context.previous = HexEditCursor{stb.cursor, other};
  }
  // The key presses of this frame decide whether remove_across_space may act on the callback's
  // edit.
  context.backspace = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace));
  context.del = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete));

  // This vertical padding makes the frame 30 points high: a 16-point font gets 7 above and below,
  // and a font over 30 points gets none.
  const float pad_y = std::max((30.0f - ImGui::GetFontSize()) / 2.0f, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
  ImGui::SetNextItemWidth(width);
  const bool changed = ImGui::InputTextWithHint("##hex-content-pattern", "50 4B ?? 04", &text,
                                                ImGuiInputTextFlags_CallbackEdit, on_edit, &context);
  ImGui::PopStyleVar();
  if (context.rewritten_cursor) {
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(id)) {
      state->Stb.cursor = context.rewritten_cursor->primary;
      state->Stb.select_start = context.rewritten_cursor->secondary;
      state->Stb.select_end = context.rewritten_cursor->primary;
      // Keeps the written cursor and selection within the field's text length.
      state->CursorClamp();
    }
    // The extra frame shows the moved cursor without waiting for further input.
    frame.request_repaint();
  }
  return changed;
}

}  // namespace quarvex
