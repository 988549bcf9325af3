// Writing an export file safely: the export goes into a new file beside the destination, unnamed
// where the file system allows, and only a complete, synced and closed file replaces the destination.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export.h"
#include "platform/result.h"
#include "engine/result_row.h"

namespace quarvex {

inline constexpr std::size_t EXPORT_BUFFER_BYTES = 8192;
// Names found taken before the export gives up; each attempt takes a new counter value.
inline constexpr std::uint64_t MAX_EXPORT_TEMP_ATTEMPTS = 10'000;

// ".quarvex-export-{process id}-{number}.tmp": the name the complete file has just before it
// replaces the destination.
inline constexpr std::string_view EXPORT_TEMP_PREFIX = ".quarvex-export-";
std::string export_temp_file_name(std::uint64_t number);
// The number the next temporary-name attempt of this process will take.
std::uint64_t next_export_temp_number();

// Writes `format` (Csv, Txt, Json or Html) to `destination`. On any failure the destination is
// as it was and the temporary file is removed; a replaced file keeps its permission bits.
Status export_to_file(const std::string& destination, ExportFormat format, char32_t delimiter,
                      RowsView rows, const std::vector<std::size_t>& indices);

}  // namespace quarvex
