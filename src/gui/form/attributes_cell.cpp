/*
 * Draws the Attributes cell. It shows a combo whose summary counts the rules not set to Any, a
 * popup of tri-state rows (Any, Required, Excluded) for each attribute and for Mark of the Web,
 * and a Clear button. The count, summary and Clear's enabled state are recomputed from
 * PropertyOptions every frame. The popup edits the rules in place, so a change shows in the
 * summary on the next frame.
 */
#include "gui/form/attributes_cell.h"

#include <algorithm>
#include <array>

#include <imgui.h>

#include "engine/properties.h"
#include "gui/form/property_cells.h"
#include "gui/form/widgets.h"

namespace quarvex {

namespace {

constexpr const char* MOTW_TOOLTIP =
    "Find files with or without the Zone.Identifier alternate data stream used by Windows to store "
    "origin/security zone information. Any zone is matched; the stream is not read or removed. Files only.";
constexpr float RULES_POPUP_MAX_HEIGHT = 370.0f;
constexpr float RULE_LABEL_WIDTH = 112.0f;
constexpr float RULE_LABEL_HEIGHT = 20.0f;

struct RuleChoice {
  AttributeRule value;
  const char* label;
};
constexpr std::array<RuleChoice, 3> RULE_CHOICES = {
    {{AttributeRule::Any, "Any"}, {AttributeRule::Required, "Required"}, {AttributeRule::Excluded, "Excluded"}}};

}  // namespace

int attribute_rule_count(const PropertyOptions& properties) {
  const auto set = std::count_if(properties.attribute_rules.begin(), properties.attribute_rules.end(),
                                 [](AttributeRule rule) { return rule != AttributeRule::Any; });
  // The MOTW rule counts as one more filter; two attributes set to Required plus MOTW set to
  // Excluded give 3, shown as "3 attribute filters".
  return static_cast<int>(set) + (properties.motw_rule != AttributeRule::Any ? 1 : 0);
}

std::string attribute_summary(int rule_count) {
  if (rule_count == 0) return "Any attribute";
  if (rule_count == 1) return "1 attribute filter";
  return std::to_string(rule_count) + " attribute filters";
}

void show_attributes_cell(PropertyOptions& properties) {
  FormRow row;
  row_caption(row, "Attributes", RIGHT_CAPTION_WIDTH);
  const int count = attribute_rule_count(properties);
  const std::string summary = attribute_summary(count);

  row.place(FORM_FIELD_HEIGHT);
  // The combo takes the row's width minus 55 px, leaving room for the Clear button, but is never
  // narrower than 100 px.
  if (begin_form_combo("##property-attributes", summary, std::max(100.0f, row.available() - 55.0f),
                       {0.0f, 0.0f, RULES_POPUP_MAX_HEIGHT})) {
    show_attribute_rules(properties);
    ImGui::EndCombo();
  }

  row.place(FORM_FIELD_HEIGHT);
  // Clear is disabled while every rule is Any, when it would change nothing.
  ImGui::BeginDisabled(count == 0);
  if (form_button("Clear##attributes", 0.0f)) {
    // Clearing resets both the attribute rules and the MOTW rule, matching what the count
    // includes.
    properties.attribute_rules.fill(AttributeRule::Any);
    properties.motw_rule = AttributeRule::Any;
  }
  ImGui::EndDisabled();
}

void show_attribute_rules(PropertyOptions& properties) {
  ImGui::PushStyleColor(ImGuiCol_Text, strong_text_colour());
  ImGui::TextUnformatted("File attributes & MOTW");
  ImGui::PopStyleColor();
  ImGui::TextUnformatted("All selected rules must match.");
  for (std::size_t i = 0; i < ATTRIBUTE_RULE_COUNT; ++i) {
    // Rule i in attribute_rules is shown with the label of ATTRIBUTE_RULES[i], so the two are
    // paired by position.
    show_attribute_rule_row(ATTRIBUTE_RULES[i].label.data(), properties.attribute_rules[i], nullptr);  // labels are literals
  }
  ImGui::Separator();
  show_attribute_rule_row("Mark of the Web", properties.motw_rule, MOTW_TOOLTIP);
}

void show_attribute_rule_row(const char* label, AttributeRule& rule, const char* tooltip) {
  // The label scopes the ids, so the Any, Required and Excluded buttons of each row stay distinct
  // from those of the other rows.
  ImGui::PushID(label);
  FormRow row(ImGui::GetFrameHeight());
  show_tri_state_choice(row, label, tooltip, rule);
  row.finish();
  ImGui::PopID();
}

void show_tri_state_choice(FormRow& row, const char* label, const char* tooltip, AttributeRule& rule) {
  row.place(RULE_LABEL_HEIGHT);
  // The label slot has a fixed width, so the three choice buttons line up in columns across all
  // rows.
  caption_slot(label, RULE_LABEL_WIDTH, RULE_LABEL_HEIGHT);
  if (tooltip != nullptr) item_tooltip(tooltip);
  for (const RuleChoice& choice : RULE_CHOICES) {
    row.place(row.height());
    // Several rules can be changed in one opening: a click keeps the popup open.
    if (selectable_button(choice.label, rule == choice.value, row.height(), ImGuiSelectableFlags_DontClosePopups) &&
        rule != choice.value) {
      // The rule is written only when a different choice is clicked; clicking the current choice
      // leaves it unchanged.
      rule = choice.value;
    }
  }
}

}  // namespace quarvex
