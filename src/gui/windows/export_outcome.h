// The one message the export worker sends back to the window: the text for the clipboard, the
// file written, or why it failed.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace quarvex {

struct ExportClipboard {
  std::string text;
  std::uint64_t item_count = 0;
};
struct ExportWritten {
  std::string destination;
  std::uint64_t item_count = 0;
};
struct ExportFailed {
  std::string message;
};
using ExportOutcome = std::variant<ExportClipboard, ExportWritten, ExportFailed>;

}  // namespace quarvex
