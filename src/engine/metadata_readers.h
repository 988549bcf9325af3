// MetadataReaders: makes a batch's rows and reads their size and time on a few threads of their
// own while the walk goes on, one whole batch at a time, and gives the batches back in the order
// they were handed in, so that rows and counters go out exactly as one thread would send them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/result_row.h"
#include "platform/file_info.h"
#include "platform/file_time.h"
#include "platform/fs_walk.h"

namespace quarvex {

// One batch on its way out: the rows to make, and which of them still lack their metadata. The
// readers make the rows (each path's copy, its UTF-8 check, the memory first touched for it), so
// that the walk only appends each path to one buffer.
struct MetadataBatch {
  SearchBatch batch;  // the progress as of the moment the batch was cut; the rows once made

  // A row to make: its path in `paths`, and the metadata the walk already knows.
  struct RowToMake {
    std::uint32_t path;  // offset into `paths`
    std::uint32_t path_size;
    std::uint32_t name_offset;
    bool is_dir;
    std::optional<FileTime> modified;  // set when the walk read the metadata, and so is `size`
    std::uint64_t size;
  };
  std::vector<RowToMake> rows_to_make;
  std::string paths;

  // A row whose metadata the readers read: by name, relative to the folder that listed it.
  struct Read {
    std::uint32_t row;
    std::uint32_t name;  // offset into `names`
    int folder_fd;
  };
  std::vector<Read> reads;
  std::string names;  // the names to read, each NUL-terminated
  std::vector<std::shared_ptr<const SharedFolder>> folders;  // kept open until the reads are done

  // Reads that failed: their rows go out without metadata, and they count as errors.
  std::uint64_t read_errors = 0;
  std::atomic<bool> done{false};

  bool holds(int folder_fd) const { return !folders.empty() && folders.back()->fd() == folder_fd; }
  // A row of the walked entry at `path`, with the metadata the walk read for it (if any).
  void add_row(std::string_view path, std::size_t name_offset, bool is_dir, const FileInfo* metadata);
  // The row added last is to be read as `name` in the folder last added.
  void add_read(std::string_view name);
};

class MetadataReaders {
 public:
  // `threads` 0: every batch is read inside submit(), on the caller's thread.
  explicit MetadataReaders(std::size_t threads);
  // Reads under way end first; batches not yet read are dropped.
  ~MetadataReaders();
  MetadataReaders(const MetadataReaders&) = delete;
  MetadataReaders& operator=(const MetadataReaders&) = delete;

  void submit(std::unique_ptr<MetadataBatch> batch);
  // The oldest batch handed in, once its reads are done (waiting for them when `wait`); nullptr
  // when none is in flight, or (without `wait`) while its reads still run.
  std::unique_ptr<MetadataBatch> take_oldest(bool wait);

  std::size_t in_flight() const { return in_flight_.size(); }
  // Folders held open by the batches in flight.
  std::size_t folders_held() const { return folders_held_; }

 private:
  void reader_loop();

  std::deque<std::unique_ptr<MetadataBatch>> in_flight_;  // the caller's own, oldest first
  std::size_t folders_held_ = 0;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable batch_done_;
  std::deque<MetadataBatch*> unread_;  // under mutex_
  bool stopping_ = false;              // under mutex_
  std::vector<std::thread> threads_;
};

// What a row shows of its entry's metadata: the time, and the size of a file.
void set_row_metadata(ResultRow& row, FileTime modified, std::uint64_t size);
void set_row_metadata(ResultRow& row, const FileInfo& info);
// Makes the rows of `batch` and reads the metadata of every row it names into them.
void make_batch_rows(MetadataBatch& batch);

}  // namespace quarvex
