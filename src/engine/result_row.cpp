/*
 * Builds result rows that hold the full path once in text_, with the name and the location kept as
 * offset and length into it. place reuses the path's bytes where they equal the wanted text and
 * otherwise appends that text after the path. from_walk cuts the location and name from the path
 * at one offset and appends a lossy UTF-8 copy only for a part not known to be valid. Offsets
 * rather than pointers keep the parts valid when appending reallocates.
 */
#include "engine/result_row.h"

#include "engine/unicode_text.h"

namespace quarvex {

void ResultRow::place(std::string_view wanted, std::size_t begin, std::uint32_t& out_begin,
                      std::uint32_t& out_size) {
  out_size = static_cast<std::uint32_t>(wanted.size());
  // Example: path "/a/b.txt" with name "b.txt" gives begin 3; the bytes match, so name_begin_ is 3
  // and nothing is appended.
  if (begin + wanted.size() <= path_size_ && full_path().substr(begin, wanted.size()) == wanted) {
    out_begin = static_cast<std::uint32_t>(begin);
    return;
  }
  out_begin = static_cast<std::uint32_t>(text_.size());
  text_.append(wanted);
}

ResultRow::ResultRow(std::string_view name, std::string_view location, std::string full_path, bool dir,
                     std::optional<std::uint64_t> bytes, std::optional<FileTime> last_write)
    : size(bytes), modified(last_write), text_(std::move(full_path)), is_dir(dir) {
  path_size_ = static_cast<std::uint32_t>(text_.size());
  place(location, 0, location_begin_, location_size_);
  // A name longer than the path fails the bound check in place and is appended.
  place(name, name.size() <= path_size_ ? path_size_ - name.size() : 0, name_begin_, name_size_);
  if (text_.size() > path_size_) text_.shrink_to_fit();
}

ResultRow ResultRow::from_walk(std::string full_path, std::size_t name_offset, bool is_dir, KnownUtf8 known) {
  ResultRow row;
  row.is_dir = is_dir;
  row.text_ = std::move(full_path);
  row.path_size_ = static_cast<std::uint32_t>(row.text_.size());
  const std::string_view path = row.full_path();
  std::size_t location_end = name_offset;
  while (location_end > 1 && path[location_end - 1] == '/') --location_end;
  const std::string_view location = path.substr(0, location_end);
  const std::string_view name = path.substr(name_offset);
  // Copies first: appending may move the path the views point into.
  const std::string shown_location = known.location || is_valid_utf8(location) ? std::string() : lossy_utf8(location);
  const std::string shown_name = known.name || is_valid_utf8(name) ? std::string() : lossy_utf8(name);
  // An empty copy means the path's own bytes serve as the location.
  if (shown_location.empty()) {
    row.location_begin_ = 0;
    row.location_size_ = static_cast<std::uint32_t>(location.size());
  } else {
    row.place(shown_location, 0, row.location_begin_, row.location_size_);
  }
  if (shown_name.empty()) {
    row.name_begin_ = static_cast<std::uint32_t>(name_offset);
    row.name_size_ = static_cast<std::uint32_t>(name.size());
  } else {
    row.place(shown_name, name_offset, row.name_begin_, row.name_size_);
  }
  if (row.text_.size() > row.path_size_) {
    row.text_.shrink_to_fit();
  } else {
    // Set only when nothing was appended.
    row.path_known_utf8_ = true;  // its location and name are, and only '/' lies between them
  }
  return row;
}

// Compares the visible texts, so rows with different storage layouts can be equal.
bool ResultRow::operator==(const ResultRow& other) const {
  return full_path() == other.full_path() && name() == other.name() && location() == other.location() &&
         is_dir == other.is_dir && size == other.size && modified == other.modified;
}

}  // namespace quarvex
