// Files that replace others whole: create a new file without touching an existing one, write,
// sync and close it with every step checked, then rename it over its destination or remove it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace quarvex {

enum class CreateNewOutcome : std::uint8_t { Created, NameTaken, Failed };
class NewFile;

// Creates `path` only if nothing of that name exists (never following a link there).
CreateNewOutcome create_new_file(const std::string& path, NewFile& file, OsError& error);

// A file opened for writing only; the destructor closes it and ignores the outcome.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  ~NewFile();

  bool is_open() const { return fd_ >= 0; }
  std::optional<OsError> write_all(std::string_view bytes);
  std::optional<OsError> sync();                                  // data and metadata on disk
  std::optional<OsError> set_permission_bits(std::uint32_t bits);  // rwx bits for all three
  std::optional<OsError> close();                                 // checked; closes either way

 private:
  friend CreateNewOutcome create_new_file(const std::string&, NewFile&, OsError&);
  int fd_ = -1;
};

// Renames `from` to `to` in one step, replacing a file at `to`.
std::optional<OsError> replace_file(const std::string& from, const std::string& to);
std::optional<OsError> remove_file(const std::string& path);

// The rwx bits of the regular file at `path` (following links); absent for anything else.
std::optional<std::uint32_t> regular_file_permission_bits(const std::string& path);

std::uint32_t current_process_id();

}  // namespace quarvex
