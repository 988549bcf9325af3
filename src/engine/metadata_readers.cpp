#include "engine/metadata_readers.h"

#include "platform/console_signals.h"
#include "platform/file_info.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

constexpr const char* READER_THREAD_NAME = "quarvex-reader";

}  // namespace

void MetadataBatch::add_read(std::size_t row, std::string_view name) {
  reads.push_back(Read{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(names.size()), folders.back()->fd()});
  names.append(name);
  names.push_back('\0');
}

void set_row_metadata(ResultRow& row, const FileInfo& info) {
  row.modified = info.modified;
  if (!row.is_dir) row.size = info.size;
}

void read_batch_metadata(MetadataBatch& batch) {
  for (const MetadataBatch::Read& read : batch.reads) {
    FileInfo info;
    if (read_file_info_at(read.folder_fd, batch.names.c_str() + read.name, info)) {
      ++batch.read_errors;
    } else {
      set_row_metadata(batch.batch.rows[read.row], info);
    }
  }
}

MetadataReaders::MetadataReaders(std::size_t threads) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { reader_loop(); });
  } catch (...) {
    // Fewer readers than asked (the system refused a thread); with none, batches are read in submit().
  }
}

MetadataReaders::~MetadataReaders() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void MetadataReaders::submit(std::unique_ptr<MetadataBatch> batch) {
  MetadataBatch* unread = batch.get();
  folders_held_ += batch->folders.size();
  in_flight_.push_back(std::move(batch));
  if (threads_.empty() || unread->reads.empty()) {
    read_batch_metadata(*unread);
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
  if (!oldest.done.load(std::memory_order_acquire)) {
    if (!wait) return nullptr;
    std::unique_lock lock(mutex_);
    batch_done_.wait(lock, [&] { return oldest.done.load(std::memory_order_relaxed); });
  }
  std::unique_ptr<MetadataBatch> taken = std::move(in_flight_.front());
  in_flight_.pop_front();
  folders_held_ -= taken->folders.size();
  taken->folders.clear();
  return taken;
}

void MetadataReaders::reader_loop() {
  block_console_signals_in_current_thread();
  set_current_thread_name(READER_THREAD_NAME);
  for (;;) {
    MetadataBatch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !unread_.empty(); });
      if (stopping_) return;
      batch = unread_.front();
      unread_.pop_front();
    }
    read_batch_metadata(*batch);
    {
      // Set under the lock, so that a caller about to wait for it cannot miss the wake-up.
      std::lock_guard lock(mutex_);
      batch->done.store(true, std::memory_order_release);
    }
    batch_done_.notify_all();
  }
}

}  // namespace quarvex
