/*
 * Builds result rows for batches of walked entries and reads their missing metadata on worker
 * threads. A MetadataBatch packs its paths into one string, keeps rows whose metadata is known,
 * and lists reads of names relative to an open folder descriptor. MetadataReaders::submit queues a
 * batch, each reader runs make_batch_rows on it and marks it done, and take_oldest hands batches
 * back strictly in submit order, waiting if asked. submit and take_oldest use in_flight_ and
 * folders_held_ without the lock, so they belong to one calling thread.
 */
#include "engine/metadata_readers.h"

#include "platform/console_signals.h"
#include "platform/file_info.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

constexpr const char* READER_THREAD_NAME = "quarvex-reader";

}  // namespace

void MetadataBatch::add_row(std::string_view path, std::size_t name_offset, bool is_dir, const FileInfo* metadata) {
  // Rows refer to paths by offset, not by view, because `paths` grows and may move.
  rows_to_make.push_back(RowToMake{static_cast<std::uint32_t>(paths.size()), static_cast<std::uint32_t>(path.size()),
                                   static_cast<std::uint32_t>(name_offset), is_dir,
                                   metadata ? std::optional(metadata->modified) : std::nullopt,
                                   metadata ? metadata->size : 0});
  paths.append(path);
}

void MetadataBatch::add_read(std::string_view name) {
  // Refers to the last row added and the last folder held, so it must follow add_row and needs at
  // least one folder.
  reads.push_back(Read{static_cast<std::uint32_t>(rows_to_make.size() - 1), static_cast<std::uint32_t>(names.size()),
                       folders.back()->fd()});
  names.append(name);
  // The NUL lets names.c_str() plus an offset be passed as a C string.
  names.push_back('\0');
}

void set_row_metadata(ResultRow& row, FileTime modified, std::uint64_t size) {
  row.modified = modified;
  if (!row.is_dir) row.size = size;
}

void set_row_metadata(ResultRow& row, const FileInfo& info) { set_row_metadata(row, info.modified, info.size); }

void make_batch_rows(MetadataBatch& batch) {
  std::vector<ResultRow>& made = batch.batch.rows;
  made.reserve(batch.rows_to_make.size());
  for (const MetadataBatch::RowToMake& row : batch.rows_to_make) {
    made.push_back(ResultRow::from_walk(batch.paths.substr(row.path, row.path_size), row.name_offset, row.is_dir));
    if (row.modified) set_row_metadata(made.back(), *row.modified, row.size);
  }
  for (const MetadataBatch::Read& read : batch.reads) {
    FileInfo info;
    // A nonzero result is a failed read: it is counted, and the row keeps what from_walk gave it.
    if (read_file_info_at(read.folder_fd, batch.names.c_str() + read.name, info)) {
      ++batch.read_errors;
    } else {
      set_row_metadata(made[read.row], info);
    }
  }
}

MetadataReaders::MetadataReaders(std::size_t threads) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.push_back(start_named_thread(READER_THREAD_NAME, [this] { reader_loop(); }));
    }
  } catch (...) {
    // Fewer readers than asked (the system refused a thread); with none, batches are read in submit().
  }
}

MetadataReaders::~MetadataReaders() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so a reader between its check and its wait cannot miss it; readers then
    // return even with batches still queued.
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void MetadataReaders::submit(std::unique_ptr<MetadataBatch> batch) {
  MetadataBatch* unread = batch.get();
  // Counts the open folders held by batches not yet taken back; take_oldest gives them back.
  folders_held_ += batch->folders.size();
  in_flight_.push_back(std::move(batch));
  // With no reader thread, or no rows, the batch is made here; it still goes through in_flight_ so
  // the order of batches is kept.
  if (threads_.empty() || unread->rows_to_make.empty()) {
    make_batch_rows(*unread);
    unread->done.store(true, std::memory_order_release);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    unread_.push_back(unread);
  }
  work_ready_.notify_one();
}

std::unique_ptr<MetadataBatch> MetadataReaders::take_oldest(bool wait) {
  if (in_flight_.empty()) return nullptr;
  MetadataBatch& oldest = *in_flight_.front();
  // Acquire pairs with the reader's release, so the rows it made are seen here.
  if (!oldest.done.load(std::memory_order_acquire)) {
    if (!wait) return nullptr;
    std::unique_lock lock(mutex_);
    // Relaxed is enough here as the mutex orders the store made under it.
    batch_done_.wait(lock, [&] { return oldest.done.load(std::memory_order_relaxed); });
  }
  std::unique_ptr<MetadataBatch> taken = std::move(in_flight_.front());
  in_flight_.pop_front();
  folders_held_ -= taken->folders.size();
  // The reads are done, so the folder handles are no longer needed.
  taken->folders.clear();
  return taken;
}

void MetadataReaders::reader_loop() {
  // Readers block console signals, so those signals go to another thread.
  block_console_signals_in_current_thread();
  for (;;) {
    MetadataBatch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !unread_.empty(); });
      if (stopping_) return;
      batch = unread_.front();
      unread_.pop_front();
    }
    make_batch_rows(*batch);
    {
      // Set under the lock, so that a caller about to wait for it cannot miss the wake-up.
      std::lock_guard lock(mutex_);
      batch->done.store(true, std::memory_order_release);
    }
    batch_done_.notify_all();
  }
}

}  // namespace quarvex
