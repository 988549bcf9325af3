#include "gui/form/widgets.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <unordered_map>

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

// Every control picture (U+2400 to U+2421) is three bytes of UTF-8.
constexpr std::size_t PICTURE_BYTES = 3;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether byte `at` of either text lies inside a character (the texts are equal before it).
bool starts_inside_character(std::string_view a, std::string_view b, std::size_t at) {
  return (at < a.size() && is_continuation(a[at])) || (at < b.size() && is_continuation(b[at]));
}

// Where the shown text's byte `shown_offset` (a character boundary of with_control_pictures(value))
// falls in `value`.
std::size_t value_offset(std::string_view value, std::size_t shown_offset) {
  std::size_t shown = 0, at = 0;
  while (at < value.size() && shown < shown_offset) {
    shown += is_control(static_cast<unsigned char>(value[at++])) ? PICTURE_BYTES : 1;
  }
  return at;
}

// Whether a shown text may hold a control picture (all of them begin E2 90).
bool may_hold_picture(std::string_view shown) { return shown.find("\xE2\x90") != std::string_view::npos; }

// `text` as valid UTF-8 with its control characters as their pictures (`pictured`) or kept
// (`kept`): a paste that holds control characters, in the two forms its characters take.
void paste_forms(std::string_view text, std::string& pictured, std::string& kept) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_utf8_char(text, pos);
    append_utf8(pictured, control_picture(c));
    append_utf8(kept, c);
  }
}

// A piece of text an edit took out: as it was shown and as it was in the value.
struct RemovedPiece {
  std::string shown;
  std::string value;
};

// The field being edited in one toolkit context: its value when the edit began (what Escape goes
// back to) and the pieces of text the edits took out, which the toolkit's undo and redo put back
// as their pictures. The toolkit keeps its undo when the same field is edited again.
struct FieldEdit {
  ImGuiID field = 0;
  std::string initial;
  std::deque<RemovedPiece> removed;  // the newest last

  void remember(std::string_view shown, std::string_view value) {
    // Only a piece with pictures can come back other than it is shown; the toolkit's undo holds
    // no piece longer than about a thousand characters.
    constexpr std::size_t MOST_PIECES = 100, LONGEST_PIECE = 4000;
    if (!may_hold_picture(shown) || shown.size() > LONGEST_PIECE) return;
    removed.push_back({std::string(shown), std::string(value)});
    if (removed.size() > MOST_PIECES) removed.pop_front();
  }
  // The value of the newest piece shown as `shown`, if any.
  const std::string* put_back(std::string_view shown) const {
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      if (it->shown == shown) return &it->value;
    }
    return nullptr;
  }
};

// The context's field edit, started afresh when another field is edited. Every window has a
// context of its own (and its own field being edited); each edit goes with its context.
FieldEdit& field_edit(ImGuiID field) {
  static std::unordered_map<ImGuiContext*, FieldEdit> edits;
  ImGuiContext* context = ImGui::GetCurrentContext();
  const auto [at, added] = edits.try_emplace(context);
  if (added) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* ended, ImGuiContextHook*) { edits.erase(ended); };
    ImGui::AddContextHook(context, &hook);
  }
  FieldEdit& edit = at->second;
  if (edit.field != field) edit = FieldEdit{field, {}, {}};
  return edit;
}

// One frame of a field's edit as the toolkit runs it: the characters the field took (the keys
// typed first, then a paste: the toolkit's order), the caret it left, the clipboard as the field
// sees it, and the program's new text to put into the edit.
//
// The toolkit drops control characters from a paste without a word; they come in as their
// pictures instead and are known as the characters they were. A copy gives the value's own
// characters for what is selected.
class FieldFrame {
 public:
  FieldFrame(const std::string& value, std::string_view shown, bool editing, const std::string* replacement)
      : io_(ImGui::GetIO()), value_(value), shown_(shown), replacement_(replacement), hooked_(editing) {
    if (!hooked_) return;
    get_ = io_.GetClipboardTextFn;
    set_ = io_.SetClipboardTextFn;
    data_ = io_.ClipboardUserData;
    io_.GetClipboardTextFn = [](void* self) { return static_cast<FieldFrame*>(self)->get(); };
    io_.SetClipboardTextFn = [](void* self, const char* text) { static_cast<FieldFrame*>(self)->set(text); };
    io_.ClipboardUserData = this;
  }
  ~FieldFrame() { unhook(); }
  FieldFrame(const FieldFrame&) = delete;
  FieldFrame& operator=(const FieldFrame&) = delete;

  // The clipboard back as it was, once the field is drawn.
  void unhook() {
    if (!hooked_) return;
    hooked_ = false;
    io_.GetClipboardTextFn = get_;
    io_.SetClipboardTextFn = set_;
    io_.ClipboardUserData = data_;
  }

  static int callback(ImGuiInputTextCallbackData* data) {
    auto& self = *static_cast<FieldFrame*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
      append_utf8(self.pasting_ ? self.pasted_ : self.typed_, data->EventChar);
      return 0;
    }
    if (self.replacement_ != nullptr) replace_edit(data, *self.replacement_);
    self.caret_ = static_cast<std::size_t>(data->CursorPos);
    return 0;
  }

  // Whether characters came in: typed or pasted.
  bool took_characters() const { return !typed_.empty() || !pasted_.empty(); }
  // The characters that came in, as the field shows them.
  std::string shown_input() const { return typed_ + pasted_; }
  // The same as the value takes them: a pasted control character as itself.
  std::string value_input() const { return typed_ + (!paste_kept_.empty() && pasted_ == paste_pictured_ ? paste_kept_ : pasted_); }
  // Where the caret is after the frame's edit (a byte offset into the shown text); none when the
  // edit was cancelled (Escape) or the field is not being edited.
  std::optional<std::size_t> caret() const { return caret_; }

 private:
  const char* get() {
    pasting_ = true;
    const char* text = get_ != nullptr ? get_(data_) : nullptr;
    if (text == nullptr || !has_control(text)) return text;
    paste_forms(text, paste_pictured_, paste_kept_);
    return paste_pictured_.c_str();
  }
  void set(const char* text) {
    if (set_ == nullptr) return;
    // The toolkit copies the selection (the whole text without one) of the text the frame began
    // with: the value's characters there are what is copied.
    const ImGuiInputTextState& state = GImGui->InputTextState;
    const int first = state.HasSelection() ? std::min(state.Stb.select_start, state.Stb.select_end) : 0;
    const int last = state.HasSelection() ? std::max(state.Stb.select_start, state.Stb.select_end) : state.CurLenW;
    const ImWchar* chars = state.TextW.Data;
    const auto begin = static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(chars, chars + first));
    const auto end = static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(chars, chars + last));
    if (end > shown_.size() || shown_.substr(begin, end - begin) != text) return set_(data_, text);
    const std::size_t value_begin = value_offset(value_, begin);
    const std::string copied = value_.substr(value_begin, value_offset(value_, end) - value_begin);
    set_(data_, copied.c_str());
  }

  // Puts the program's new text into the edit in progress, the caret at its end; also as the text
  // an Escape goes back to, so that the program's change is not undone with the user's.
  static void replace_edit(ImGuiInputTextCallbackData* data, const std::string& replacement) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, replacement.data(), replacement.data() + replacement.size());
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    ImVector<char>& initial = GImGui->InputTextState.InitialTextA;
    initial.resize(static_cast<int>(replacement.size()) + 1);
    std::copy(replacement.begin(), replacement.end(), initial.begin());
    initial.back() = '\0';
  }

  ImGuiIO& io_;
  const std::string& value_;
  std::string_view shown_;
  const std::string* replacement_;
  bool hooked_;
  const char* (*get_)(void*) = nullptr;
  void (*set_)(void*, const char*) = nullptr;
  void* data_ = nullptr;
  bool pasting_ = false;
  std::string typed_, pasted_;
  std::string paste_pictured_, paste_kept_;
  std::optional<std::size_t> caret_;
};

// One edit of a shown text: bytes [begin, old_end) of the text before became [begin, new_end) of
// the text after.
struct Splice {
  std::size_t begin, old_end, new_end;
};

// The edit that ends at the caret and put `inserted` bytes there (the toolkit leaves the caret
// after what an edit put in, also for undo and redo); when nothing is known to have come in, the
// smallest such edit. None when the texts do not fit it.
std::optional<Splice> splice_at_caret(std::string_view before, std::string_view after, std::size_t caret,
                                      std::size_t inserted) {
  if (caret > after.size()) return std::nullopt;
  const std::size_t tail = after.size() - caret;
  if (tail > before.size() || before.substr(before.size() - tail) != after.substr(caret)) return std::nullopt;
  const std::size_t old_end = before.size() - tail;
  std::size_t begin = 0;
  if (inserted > 0) {
    if (inserted > caret) return std::nullopt;
    begin = caret - inserted;
  } else {
    const auto differs = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    begin = std::min({static_cast<std::size_t>(differs.first - before.begin()), caret, old_end});
    while (begin > 0 && starts_inside_character(before, after, begin)) --begin;
  }
  if (begin > old_end || before.substr(0, begin) != after.substr(0, begin)) return std::nullopt;
  return Splice{begin, old_end, caret};
}

// The smallest edit from `before` to `after`, on character boundaries.
Splice smallest_splice(std::string_view before, std::string_view after) {
  const auto differs = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
  std::size_t begin = static_cast<std::size_t>(differs.first - before.begin());
  while (begin > 0 && starts_inside_character(before, after, begin)) --begin;
  std::size_t tail = 0;
  const std::size_t most = std::min(before.size(), after.size()) - begin;
  while (tail < most && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  while (tail > 0 && is_continuation(before[before.size() - tail])) --tail;
  return Splice{begin, before.size() - tail, after.size() - tail};
}

// The value after the field's edit turned `before` (the value as shown) into `after`. The value
// is never read back from the shown text: a real picture character and a control character shown
// as the same picture differ there. The characters outside the edit keep what they are; the
// edit's own are what came in (typed, pasted, or put back by undo).
std::string edited_value(const std::string& value, std::string_view before, std::string_view after,
                         const FieldFrame& frame, FieldEdit& edit) {
  // Escape puts back the text the edit began with.
  if (!frame.caret() && after == with_control_pictures(edit.initial)) return edit.initial;
  const std::string shown_input = frame.shown_input();
  std::optional<Splice> splice;
  if (frame.caret()) splice = splice_at_caret(before, after, *frame.caret(), shown_input.size());
  const bool input_placed = splice && frame.took_characters() &&
                            after.substr(splice->begin, splice->new_end - splice->begin) == shown_input;
  if (frame.took_characters() && !input_placed) splice.reset();
  if (!splice) splice = smallest_splice(before, after);

  const std::string_view added = after.substr(splice->begin, splice->new_end - splice->begin);
  const std::size_t value_begin = value_offset(value, splice->begin);
  const std::size_t value_end = value_offset(value, splice->old_end);
  std::string out = value.substr(0, value_begin);
  if (input_placed) {
    out += frame.value_input();
  } else if (const std::string* back = may_hold_picture(added) ? edit.put_back(added) : nullptr) {
    out += *back;
  } else {
    out += added;
  }
  edit.remember(before.substr(splice->begin, splice->old_end - splice->begin),
                std::string_view(value).substr(value_begin, value_end - value_begin));
  out.append(value, value_end);
  return out;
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

  // A line feed in a one-line field would draw a second line over the first: the field shows and
  // edits control characters as their pictures, and its edits are carried over to the value. A
  // text without them is shown as it is; the toolkit edits a buffer the fields share from frame
  // to frame (UI thread only), so that drawing a field allocates nothing.
  std::string pictured;
  if (has_control(text)) pictured = with_control_pictures(text);
  const std::string& before = pictured.empty() ? text : pictured;
  static std::string shown;
  shown.assign(before);
  note_shown_text(shown);

  // A field not being edited draws its text as the cells do (in reading order, shaped), over the
  // toolkit's own drawing, which lays characters one by one left to right. ASCII looks the same
  // both ways. While editing, the toolkit draws: its caret and selection follow its own layout.
  const bool shaped = !editing && !std::all_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (shaped) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  FieldFrame frame(text, before, editing, replaced ? &before : nullptr);
  const bool result =
      ImGui::InputTextWithHint(id, hint, &shown, flags | ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackCharFilter,
                               FieldFrame::callback, &frame);
  frame.unhook();
  if (shaped) {
    ImGui::PopStyleColor();
    draw_field_text(shown);
  }
  const bool active = ImGui::IsItemActive();
  // The toolkit keeps the text an edit began with (for Escape) from its first frame, and takes
  // the program's new text as that.
  if (active && (!editing || replaced)) field_edit(field).initial = text;
  if ((editing || active) && !replaced && (shown != before || frame.took_characters())) {
    text = edited_value(text, before, shown, frame, field_edit(field));
  }
  if (active) storage->SetInt(seen_key, text_hash());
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
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * TOOLTIP_WRAP_EMS);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

bool selectable_button(const char* label, bool selected, float height, ImGuiSelectableFlags flags) {
  const float width = ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
  const bool clicked = themed_selectable(label, selected, flags | ImGuiSelectableFlags_NoPadWithHalfSpacing,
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
