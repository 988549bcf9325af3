// The main window's bottom bar: busy indicator, the first line of the status message (whole text
// as tooltip) and the counters of the current or last search; and the muted hint label.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/result_row.h"

namespace quarvex {

struct SearchApp;

// The status message up to its first line feed, without a carriage return just before it.
std::string_view first_status_line(std::string_view status_text);
// "{:.2}s  |  {} scanned  |  {} skipped links  |  {} errors".
std::string format_status_counters(const Elapsed& elapsed, std::uint64_t scanned,
                                   std::uint64_t errors, std::uint64_t skipped_links);

// The bottom panel's body: one row with the status bar.
void show_bottom_panel(const SearchApp& app);
void show_status_bar(bool export_running, bool search_running, const SearchProgress& progress,
                     const std::string& status_text);
// A 12-point label in the dim colour; true while the pointer rests on it.
bool hint_label(std::string_view text);

}  // namespace quarvex
