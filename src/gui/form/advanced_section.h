// The collapsible advanced section of the search form: its header with the "Active" badge and
// "Reset advanced", the "File Properties" / "File Content" tabs, and the two-column filter grid.
#pragma once
#include <imgui.h>

namespace quarvex {

struct FormState;
struct FilterOptions;
class FrameServices;

// Which tab label carries " *": the property criteria, the content search.
struct FilterTabMarks {
  bool properties = false;
  bool content = false;
};
FilterTabMarks filter_tab_marks(const FilterOptions& filters);

// Installs the default filter block, Limit levels off and depth 1; nothing else changes.
void reset_advanced(FormState& form);

// Colours of the header for the active or the resting state, dark or light by the installed look.
struct AdvancedHeaderColours {
  ImVec4 title;       // title, chevron, focus outline
  ImVec4 hot_fill;    // while hovered or focused
  ImVec4 fill;
};
AdvancedHeaderColours advanced_header_colours(bool filters_active);

void show_advanced_section(FormState& form, FrameServices& frame, bool filters_active);
void show_advanced_header(FormState& form, FrameServices& frame, bool filters_active);
void show_filter_tabs(FormState& form);
void show_filter_grid(FormState& form, FrameServices& frame);

}  // namespace quarvex
