// The search form's building blocks: horizontal rows with vertically centred widgets, captions in
// fixed slots, 30-point text fields and drop-downs, selectable buttons and the form's colours.
#pragma once
#include <string>
#include <string_view>

#include <imgui.h>

namespace quarvex {

inline constexpr float FORM_FIELD_HEIGHT = 30.0f;

// One horizontal row `height` high starting at the cursor: each widget is placed right of the
// previous one (the current horizontal item spacing between them) and centred vertically.
// finish() (or the destructor) puts the cursor below the row.
class FormRow {
 public:
  explicit FormRow(float height = FORM_FIELD_HEIGHT);
  ~FormRow();
  FormRow(const FormRow&) = delete;
  FormRow& operator=(const FormRow&) = delete;

  // Moves the cursor to where the next widget, `item_height` high, goes.
  void place(float item_height);
  // Width from the next widget's position to the row's right edge.
  float available() const;
  float height() const { return height_; }
  void finish();

 private:
  float next_x() const;

  float left_;
  float top_;
  float right_;
  float height_;
  bool placed_ = false;
  bool finished_ = false;
};

// A label centred in a slot of w x h, placed at the cursor.
void caption_slot(std::string_view text, float w, float h);
// A caption in a slot `w` wide and 30 high, placed by the row.
void row_caption(FormRow& row, std::string_view text, float w);
// `body` in one group placed by the row (`item_height` high), disabled while `disabled`: a cell's
// controls that follow its switch or choice.
template <typename Body>
void row_group(FormRow& row, bool disabled, Body&& body, float item_height = FORM_FIELD_HEIGHT) {
  row.place(item_height);
  ImGui::BeginGroup();
  ImGui::BeginDisabled(disabled);
  body();
  ImGui::EndDisabled();
  ImGui::EndGroup();
}
// A plain label of the normal height for a row, placed by the row.
void row_label(FormRow& row, std::string_view text);
// A label in `colour`, placed by the row.
void row_label_coloured(FormRow& row, std::string_view text, const ImVec4& colour);

// A single-line text field bound to `text` at the next item's width, with a hint shown while
// empty; the field is the last item afterwards. It keeps every character it is given: control
// characters (in the text or pasted) are shown as their pictures and stay in the value, a real
// picture character (U+2400 to U+2421) stays itself beside them, a copy gives the value's own
// characters, and a text the program replaces while it is being edited is taken into the edit.
// What InputText returns for `flags` (true when the text changed, or on Enter with
// EnterReturnsTrue).
bool text_field(const char* id, std::string& text, const char* hint, ImGuiInputTextFlags flags = 0);
// text_field w x 30.
bool form_text_field(const char* id, std::string& text, const char* hint, float w);
// How wide the form's tooltips wrap, in font sizes.
inline constexpr float TOOLTIP_WRAP_EMS = 32.0f;
// The tooltip of the last item while the pointer rests on it.
void item_tooltip(std::string_view text);
// A selectable button, highlighted while `selected`, sized to its label and `height`. True on click.
bool selectable_button(const char* label, bool selected, float height, ImGuiSelectableFlags flags = 0);
// ImGui's button 30 high and `w` wide. True on click.
bool form_button(const char* label, float w);

// A drop-down 30 high and `width` wide showing `preview` and a small arrow; true while its popup
// is open (then the popup is the current window and ImGui::EndCombo() must follow).
struct PopupLimits {
  float min_width = 0.0f;
  float max_width = 0.0f;   // 0: no limit
  float max_height = 0.0f;  // 0: ImGui's default list height
};
bool begin_form_combo(const char* id, std::string_view preview, float width, const PopupLimits& limits = {});
// `width`, or wider where `preview` would not fit beside the arrow.
float fitted_combo_width(float width, std::string_view preview);

// Frame padding that makes fields, buttons and drop-downs 30 high; pushed for one widget.
void push_form_frame_height();
void pop_form_frame_height();

// Height of a check box, a selectable button or a label in a row (ImGui's frame height).
float compact_item_height();

// Colours of the form, dark or light by the installed look.
ImVec4 warning_colour();   // #FFB5B8 / #821D28
ImVec4 strong_text_colour();  // #FFFFFF / #000000

}  // namespace quarvex
