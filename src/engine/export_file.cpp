#include "engine/export_file.h"

#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/file_replace.h"

namespace quarvex {

namespace {

std::atomic<std::uint64_t> temp_name_counter{0};

Status os_failure(const OsError& e) { return fail(e.text()); }

// The export's bytes on their way to the file, gathered into writes of up to 8 KiB.
class BufferedFileOutput final : public ExportOutput {
 public:
  explicit BufferedFileOutput(NewFile& file) : file_(file) { buffer_.reserve(EXPORT_BUFFER_BYTES); }

  Status write(std::string_view bytes) override {
    if (bytes.size() <= EXPORT_BUFFER_BYTES - buffer_.size()) {
      buffer_.append(bytes);
      return ok_status();
    }
    if (Status s = flush(); !s.ok()) return s;
    if (bytes.size() >= EXPORT_BUFFER_BYTES) {
      if (auto e = file_.write_all(bytes)) return os_failure(*e);
    } else {
      buffer_.append(bytes);
    }
    return ok_status();
  }

  Status flush() override {
    if (buffer_.empty()) return ok_status();
    auto e = file_.write_all(buffer_);
    buffer_.clear();
    if (e) return os_failure(*e);
    return ok_status();
  }

 private:
  NewFile& file_;
  std::string buffer_;
};

Status write_whole(NewFile& file, const DestinationFolder& folder, ExportFormat format, char32_t delimiter,
                   RowsView rows, const std::vector<std::size_t>& indices) {
  BufferedFileOutput out(file);
  if (Status s = write_export_file(out, format, delimiter, rows, indices); !s.ok()) return s;
  if (Status s = out.flush(); !s.ok()) return s;
  const std::optional<std::uint32_t> bits =
      regular_file_permission_bits(folder, folder.destination_name());
  if (bits) {
    if (auto e = file.set_permission_bits(*bits)) return os_failure(*e);
  }
  return ok_status();
}

// The complete file takes a temporary name of its own, the first one free, for the rename.
Status name_for_rename(PendingFile& pending) {
  std::optional<OsError> error;
  for (std::uint64_t attempt = 0; attempt < MAX_EXPORT_TEMP_ATTEMPTS; ++attempt) {
    error = pending.name_as(export_temp_file_name(temp_name_counter.fetch_add(1)));
    if (!error) return ok_status();
    if (error->code != EEXIST) break;
  }
  return os_failure(*error);
}

}  // namespace

std::string export_temp_file_name(std::uint64_t number) {
  return std::string(EXPORT_TEMP_PREFIX) + std::to_string(current_process_id()) + "-" + std::to_string(number) +
         ".tmp";
}

std::uint64_t next_export_temp_number() { return temp_name_counter.load(); }

Status export_to_file(const std::string& destination, ExportFormat format, char32_t delimiter,
                      RowsView rows, const std::vector<std::size_t>& indices) {
  // Opened once: the file, the rename and the clean-up all happen in this folder, even when a
  // link in its path is swapped meanwhile. The file is written unnamed where the file system
  // allows, so a program that dies while writing leaves nothing behind.
  DestinationFolder folder;
  if (auto e = folder.open_for(destination)) return os_failure(*e);
  PendingFile pending;
  // A program killed between the rename's two steps left its complete file under that name.
  if (auto e = pending.create(std::move(folder), PendingFile::Kind::UnnamedWherePossible, EXPORT_TEMP_PREFIX)) {
    return os_failure(*e);
  }
  Status status = write_whole(pending.file(), pending.folder(), format, delimiter, rows, indices);
  if (status.ok()) status = name_for_rename(pending);
  if (status.ok()) {
    if (auto e = pending.publish_replacing()) status = os_failure(*e);
  }
  if (!status.ok()) (void)pending.discard();
  return status;
}

}  // namespace quarvex
