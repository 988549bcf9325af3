#include "gui/form/widgets.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "engine/unicode_text.h"
#include "gui/frame/fonts.h"
#include "gui/frame/text_layout.h"
#include "gui/frame/window_theme.h"

namespace quarvex {

namespace {

bool is_control(unsigned char b) { return control_picture(b) != b; }

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

// Control characters as their pictures: a one-line field shows one line.
std::string with_control_pictures(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (is_control(static_cast<unsigned char>(c))) {
      append_utf8(out, control_picture(static_cast<unsigned char>(c)));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The pictures back as the control characters they stand for.
std::string without_control_pictures(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every picture is three bytes, E2 90 xx.
    if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x90') {
      std::size_t next = i;
      const char32_t c = next_utf8_char(text, next);
      if (const char32_t control = pictured_control(c); control != c) {
        out.push_back(static_cast<char>(control));
        i = next - 1;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

FormRow::FormRow(float height) : height_(height) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  left_ = start.x;
  top_ = start.y;
  right_ = start.x + ImGui::GetContentRegionAvail().x;
}

FormRow::~FormRow() { finish(); }

float FormRow::next_x() const {
  if (!placed_) return left_;
  return ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
}

void FormRow::place(float item_height) {
  // Explicit positions instead of SameLine: SameLine would carry the row's height into the line
  // of a shorter widget and push the next row down.
  const float y = top_ + std::floor((height_ - item_height) * 0.5f);
  ImGui::SetCursorScreenPos(ImVec2(next_x(), y));
  placed_ = true;
}

float FormRow::available() const { return std::max(0.0f, right_ - next_x()); }

void FormRow::finish() {
  if (finished_) return;
  finished_ = true;
  // One item over the whole row's height moves the cursor below it with the usual spacing; the
  // row's last widget stays ImGui's last item (for tooltips and the caller's queries).
  const ImGuiLastItemData last = GImGui->LastItemData;
  ImGui::SetCursorScreenPos(ImVec2(left_, top_));
  ImGui::Dummy(ImVec2(0.0f, height_));
  GImGui->LastItemData = last;
}

void caption_slot(std::string_view text, float w, float h) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, h));
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 at(std::floor(min.x + (w - size.x) * 0.5f), std::floor(min.y + (h - size.y) * 0.5f));
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
}

void row_caption(FormRow& row, std::string_view text, float w) {
  row.place(FORM_FIELD_HEIGHT);
  caption_slot(text, w, FORM_FIELD_HEIGHT);
}

void row_label(FormRow& row, std::string_view text) {
  row.place(ImGui::GetTextLineHeight());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void row_label_coloured(FormRow& row, std::string_view text, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  row_label(row, text);
  ImGui::PopStyleColor();
}

void push_form_frame_height() {
  const float pad_y = std::max(0.0f, std::floor((FORM_FIELD_HEIGHT - ImGui::GetFontSize()) * 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
}

void pop_form_frame_height() { ImGui::PopStyleVar(); }

float compact_item_height() { return ImGui::GetFrameHeight(); }

namespace {

// The clipboard as one field's edit sees it, for the frame it is drawn in. The toolkit drops
// control characters from a paste without a word; they come in as their pictures instead and go
// back to the characters when the value is taken. A copy from a field showing pictures gives the
// characters they stand for.
class FieldClipboard {
 public:
  explicit FieldClipboard(bool copies_controls) : io_(ImGui::GetIO()), copies_controls_(copies_controls) {
    get_ = io_.GetClipboardTextFn;
    set_ = io_.SetClipboardTextFn;
    data_ = io_.ClipboardUserData;
    io_.GetClipboardTextFn = [](void* self) { return static_cast<FieldClipboard*>(self)->get(); };
    io_.SetClipboardTextFn = [](void* self, const char* text) { static_cast<FieldClipboard*>(self)->set(text); };
    io_.ClipboardUserData = this;
  }
  ~FieldClipboard() {
    io_.GetClipboardTextFn = get_;
    io_.SetClipboardTextFn = set_;
    io_.ClipboardUserData = data_;
  }
  FieldClipboard(const FieldClipboard&) = delete;
  FieldClipboard& operator=(const FieldClipboard&) = delete;

  // A paste of this frame held control characters (now pictures in the edit).
  bool pasted_controls() const { return pasted_controls_; }

 private:
  const char* get() {
    const char* text = get_ != nullptr ? get_(data_) : nullptr;
    if (text == nullptr || !has_control(text)) return text;
    pasted_controls_ = true;
    pasted_ = with_control_pictures(text);
    return pasted_.c_str();
  }
  void set(const char* text) {
    if (set_ == nullptr) return;
    if (!copies_controls_) return set_(data_, text);
    set_(data_, without_control_pictures(text).c_str());
  }

  ImGuiIO& io_;
  const char* (*get_)(void*) = nullptr;
  void (*set_)(void*, const char*) = nullptr;
  void* data_ = nullptr;
  bool copies_controls_;
  bool pasted_controls_ = false;
  std::string pasted_;
};

// Puts the program's new text into the edit in progress, the caret at its end; also as the text an
// Escape goes back to, so that the program's change is not undone with the user's.
int replace_edit(ImGuiInputTextCallbackData* data) {
  const std::string& replacement = *static_cast<const std::string*>(data->UserData);
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, replacement.data(), replacement.data() + replacement.size());
  data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
  ImVector<char>& initial = GImGui->InputTextState.InitialTextA;
  initial.resize(static_cast<int>(replacement.size()) + 1);
  std::copy(replacement.begin(), replacement.end(), initial.begin());
  initial.back() = '\0';
  return 0;
}

// The last item's (a one-line field's) text, laid out, where the toolkit puts it: inside the frame
// padding, cut at the frame's inner edges.
void draw_field_text(std::string_view text) {
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  ImFont* font = ImGui::GetFont();
  const TextStyle style = style_of(font, ImGui::GetFontSize());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 clip_min(min.x + pad.x, min.y), clip_max(max.x - pad.x, max.y);
  draw->PushClipRect(clip_min, clip_max, true);
  draw_laid_out(draw, lay_out_text(text, style), style, ImVec2(min.x + pad.x, min.y + pad.y),
                ImGui::GetColorU32(ImGuiCol_Text), {}, clip_min.x, clip_max.x);
  draw->PopClipRect();
}

}  // namespace

bool text_field(const char* id, std::string& text, const char* hint, ImGuiInputTextFlags flags) {
  // While the field is being edited it writes its own copy back every frame. When the program
  // replaced the bound text since the field last saw it (a drop, a reset, a history choice, the
  // picker), the edit takes the new text and goes on, the caret at its end. Only a field being
  // edited needs the text it saw: the others are not hashed each frame.
  const ImGuiID field = ImGui::GetID(id);
  const ImGuiID seen_key = ImHashStr("##seen-text", 0, field);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const auto text_hash = [&] { return static_cast<int>(ImHashStr(text.c_str(), text.size())); };
  const bool editing = ImGui::GetActiveID() == field;
  bool replaced = false;
  if (editing) {
    const int now = text_hash();
    replaced = storage->GetInt(seen_key, now) != now;
  }

  // A line feed in a one-line field would draw a second line over the first: a text with control
  // characters is shown and edited with their pictures, and the value keeps the characters.
  const bool pictured = has_control(text);
  std::string shown_copy;
  if (pictured) shown_copy = with_control_pictures(text);
  std::string& shown = pictured ? shown_copy : text;
  note_shown_text(shown);

  // A field not being edited draws its text as the cells do (in reading order, shaped), over the
  // toolkit's own drawing, which lays characters one by one left to right. ASCII looks the same
  // both ways. While editing, the toolkit draws: its caret and selection follow its own layout.
  const bool shaped = !editing && !std::all_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (shaped) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  bool result = false;
  bool pasted_controls = false;
  {
    std::optional<FieldClipboard> clipboard;
    if (editing) clipboard.emplace(pictured);
    if (replaced) {
      std::string replacement = shown;
      result = ImGui::InputTextWithHint(id, hint, &shown, flags | ImGuiInputTextFlags_CallbackAlways, replace_edit,
                                        &replacement);
    } else {
      result = ImGui::InputTextWithHint(id, hint, &shown, flags);
    }
    pasted_controls = clipboard && clipboard->pasted_controls();
  }
  if (shaped) {
    ImGui::PopStyleColor();
    draw_field_text(shown);
  }
  if (pictured || pasted_controls) {
    const std::string value = without_control_pictures(shown);
    if (value != text) text = value;
  }
  if (ImGui::IsItemActive()) storage->SetInt(seen_key, text_hash());
  return result;
}

bool form_text_field(const char* id, std::string& text, const char* hint, float w) {
  push_form_frame_height();
  ImGui::SetNextItemWidth(w);
  const bool changed = text_field(id, text, hint);
  pop_form_frame_height();
  return changed;
}

void item_tooltip(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;  // a disabled widget shows none
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

bool selectable_button(const char* label, bool selected, float height, ImGuiSelectableFlags flags) {
  const float width = ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
  const bool clicked = ImGui::Selectable(label, selected, flags | ImGuiSelectableFlags_NoPadWithHalfSpacing,
                                         ImVec2(width, height));
  ImGui::PopStyleVar();
  return clicked;
}

bool form_button(const char* label, float w) {
  push_form_frame_height();
  const bool clicked = ImGui::Button(label, ImVec2(w, FORM_FIELD_HEIGHT));
  pop_form_frame_height();
  return clicked;
}

namespace {

constexpr float COMBO_ARROW_ZONE = 16.0f;

// A downward arrow 8 wide and 6 high centred on (cx, cy).
void draw_down_arrow(ImDrawList* draw, float cx, float cy, ImU32 colour) {
  cx = std::floor(cx);
  cy = std::floor(cy);
  draw->AddTriangleFilled(ImVec2(cx - 4, cy - 3), ImVec2(cx + 4, cy - 3), ImVec2(cx, cy + 3), colour);
}

}  // namespace

float fitted_combo_width(float width, std::string_view preview) {
  const float text = ImGui::CalcTextSize(preview.data(), preview.data() + preview.size()).x;
  return std::max(width, std::ceil(text + ImGui::GetStyle().FramePadding.x * 2.0f + COMBO_ARROW_ZONE));
}

bool begin_form_combo(const char* id, std::string_view preview, float width, const PopupLimits& limits) {
  // Drawn after the frame, into the row's own list: while open, the popup is the current window.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  push_form_frame_height();
  const ImVec2 max(min.x + width, min.y + ImGui::GetFrameHeight());
  const float pad_x = ImGui::GetStyle().FramePadding.x;
  ImGui::SetNextItemWidth(width);
  if (limits.min_width > 0.0f || limits.max_width > 0.0f || limits.max_height > 0.0f) {
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(std::max(limits.min_width, width), 0.0f),
        ImVec2(limits.max_width > 0.0f ? limits.max_width : FLT_MAX, limits.max_height > 0.0f ? limits.max_height : FLT_MAX));
  }
  const bool open = ImGui::BeginCombo(id, "", ImGuiComboFlags_NoArrowButton);
  pop_form_frame_height();
  const float text_right = max.x - COMBO_ARROW_ZONE;
  if (!preview.empty() && text_right > min.x + pad_x) {
    const float text_y = std::floor((min.y + max.y - ImGui::GetTextLineHeight()) * 0.5f);
    draw->PushClipRect(ImVec2(min.x + pad_x, min.y), ImVec2(text_right, max.y), true);
    draw->AddText(ImVec2(min.x + pad_x, text_y), text_colour, preview.data(), preview.data() + preview.size());
    draw->PopClipRect();
  }
  const float arrow_x = preview.empty() ? (min.x + max.x) * 0.5f : max.x - COMBO_ARROW_ZONE * 0.5f - 2.0f;
  draw_down_arrow(draw, arrow_x, (min.y + max.y) * 0.5f, text_colour);
  return open;
}

ImVec4 warning_colour() { return by_theme(0xFFB5B8, 0x821D28); }
ImVec4 strong_text_colour() { return by_theme(0xFFFFFF, 0x000000); }

}  // namespace quarvex
