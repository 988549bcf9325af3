// The "Attributes" cell of the File Properties tab: a drop-down whose closed text counts the set
// rules and whose popup edits the eight attribute rules and the Mark-of-the-Web rule (Any,
// Required, Excluded), and "Clear", which sets them all back to Any.
#pragma once
#include <string>

#include "engine/search_options.h"

namespace quarvex {

class FormRow;

// Attribute rules that are not Any, plus one for a Mark-of-the-Web rule (0 to 9).
int attribute_rule_count(const PropertyOptions& properties);
// "Any attribute", "1 attribute filter" or "{} attribute filters".
std::string attribute_summary(int rule_count);

void show_attributes_cell(PropertyOptions& properties);
void show_attribute_rules(PropertyOptions& properties);
void show_attribute_rule_row(const char* label, AttributeRule& rule, const char* tooltip);
void show_tri_state_choice(FormRow& row, const char* label, const char* tooltip, AttributeRule& rule);

}  // namespace quarvex
