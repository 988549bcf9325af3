#include "engine/search_worker.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/content_matcher.h"
#include "engine/content_pool.h"
#include "engine/criteria.h"
#include "engine/location_overlap.h"
#include "engine/metadata_readers.h"
#include "engine/name_pattern.h"
#include "engine/properties.h"
#include "engine/streams.h"
#include "engine/unicode_text.h"
#include "platform/coarse_clock.h"
#include "platform/file_attributes.h"
#include "platform/file_info.h"
#include "platform/fs_walk.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

using Clock = std::chrono::steady_clock;

Elapsed to_elapsed(Clock::duration d) {
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return Elapsed{static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count())};
}

// Content tests handed to the readers at once, per reader: enough that none waits for the next
// file while one large file holds the oldest place (the others go on past it).
constexpr std::size_t TESTS_PER_READER = 64;
// Readers of a search that reads only rows' metadata on them.
constexpr std::size_t METADATA_READERS = 3;
// Batches whose metadata is being read at once, at most: enough that the walk goes on while a
// reader is slow on one.
constexpr std::size_t MAX_BATCHES_IN_READING = 8;
// Batches read that wait for room in the channel, at most, before the walk waits for the owner:
// about the rows a walk finds while a window draws a frame.
constexpr std::size_t MAX_READ_BATCHES_WAITING = 48;
// Folders the tests in flight hold open at most (each run of tests in one folder holds one).
constexpr std::size_t MAX_FOLDERS_IN_FLIGHT = 64;
// Folders the batches in reading hold open at most. Where folders hold one or two entries each,
// a batch alone holds 64: a smaller bound has the walk wait for each batch's reads in turn.
constexpr std::size_t MAX_FOLDERS_FOR_READS = 256;

// The descriptors a search may hold, shared out so that even a low limit (ulimit -n 64) leaves
// room for each: a quarter each for the walker's folders, the folders held by tests in flight
// and the readers' open files, each within its usual bound. A search that only reads metadata
// opens no files and runs no tests: its reads may hold the folders of both those quarters.
// Nothing is lost below that either: the walker gives folders back when an open runs out, the
// others only wait.
// The walker's folders include those listed ahead of it.
struct DescriptorBudget {
  std::size_t walker_folders;
  std::size_t folders_in_flight;
  std::size_t readers;
  std::size_t folders_for_reads;
};
DescriptorBudget descriptor_budget(std::size_t readers_wanted) {
  const std::size_t quarter = std::max<std::size_t>(spare_descriptor_count() / 4, 1);
  return DescriptorBudget{std::clamp<std::size_t>(quarter, 2, WalkLimits{}.max_open_dirs),
                          std::min(quarter, MAX_FOLDERS_IN_FLIGHT), std::min(quarter, readers_wanted),
                          std::min(2 * quarter, MAX_FOLDERS_FOR_READS)};
}
// Walker items waiting behind the oldest test still running (most only carry counts).
constexpr std::size_t MAX_WAITING_ITEMS = 16384;

// An empty batch for the readers, with room for a whole batch's rows.
std::unique_ptr<MetadataBatch> new_read_batch() {
  auto batch = std::make_unique<MetadataBatch>();
  batch->rows_to_make.reserve(MAX_BATCH_ROWS);
  batch->reads.reserve(MAX_BATCH_ROWS);
  return batch;
}

// What handling one walker item adds, as decided in walk order. An item whose content is tested
// on a reader is only complete with that test's answer, and then counts as handled.
struct ItemEffect {
  std::uint8_t scanned = 0;
  std::uint8_t errors = 0;
  std::uint8_t skipped_links = 0;
  bool stream_error = false;  // counted unless the search was cancelled before it, in walk order
  bool has_test = false;
  // A folder left closed because another location's walk delivered all of it: what walking it
  // would have added comes next in the worker's queue of such counts.
  bool adds_skipped_folder = false;
};

// A row to be, beside its content test.
struct PendingRow {
  ResultRow row;  // name, full path and is_dir; the rest is filled when the test matches
  std::optional<FileInfo> metadata;  // read during the walk, for a filter
  bool starts_folder_run = false;    // the first test in flight of its folder
};

// A fixed ring of the items waiting behind a running test, oldest first.
class WaitingItems {
 public:
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == MAX_WAITING_ITEMS; }
  void push(const ItemEffect& e) {
    if (ring_.empty()) ring_.resize(MAX_WAITING_ITEMS);
    ring_[(head_ + size_++) % ring_.size()] = e;
  }
  const ItemEffect& front() const { return ring_[head_]; }
  void pop() {
    head_ = (head_ + 1) % ring_.size();
    --size_;
  }

 private:
  std::vector<ItemEffect> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// One search, from its request to its completion, in six parts:
//   Start      run: the request compiled, the locations planned, the readers set up
//              (plan_locations, start_readers), each location walked in turn, then finish.
//   Locations  walk_location: a location's checks (location_failed), the walker set up by the
//              request, and its items in walk order; where locations lie one inside another, what
//              the walks delivered of each other (LocationOverlap), so that a folder or a whole
//              location met before is left closed (skip_if_met_whole).
//   Items      handle_item: the tests of one item, cheapest first (skipped_as_link,
//              passes_name_tests, the duplicate check, plan_metadata and read_metadata, the
//              property filters, passes_stream_probe), then its content test (stage_content_test,
//              stage_test) or its row (add_walk_row); handle_files for a run of files that need
//              nothing but their names.
//   In order   admit, retire_oldest, complete: an item's counts and row go out in walk order, an
//              item whose content a reader still tests waiting with those behind it (WaitingItems);
//              add_walk_counts for what a folder left closed would have added.
//   Rows       add_row, add_line and take_lines (rows as lines), known_utf8, rows_pending.
//   Sending    batch_check, send_batch and finish; where readers read the rows' metadata, a batch
//              goes to them first (readers_take_folder, hand_to_readers) and out once read
//              (take_read_batches, keep_read_batch, send_read_batches).
// A part calls only the parts below it: run -> walk_location -> handle_item / handle_files ->
// admit -> complete -> batch_check -> send_batch. An answer of false (the owner is gone) goes back
// up the same way and ends the worker at once.
class Worker {
 public:
  Worker(SearchOptions options, Sender<SearchEvent>& events, CancelFlag cancel,
         std::function<void()> request_repaint, WorkerSetup setup)
      : options_(std::move(options)),
        events_(events),
        cancel_(std::move(cancel)),
        repaint_(std::move(request_repaint)),
        clock_(std::move(setup.clock)),
        spare_lines_(std::move(setup.spare_lines)),
        content_threads_(setup.content_threads),
        // Two CPUs are left to this thread, which delivers what they list, and to the one that
        // takes its batches: a thread listing the very folder it waits for should not wait for a
        // CPU too, nor should this one, each time it hands over a batch.
        listing_threads_(setup.listing_threads ? *setup.listing_threads
                         : usable_cpu_count() > 1 ? std::max<std::size_t>(usable_cpu_count() - 2, 1)
                                                  : 0) {}

  void run() {
    start_ = now();
    last_send_ = start_;
    // Counted rows are counted where lines would be made; lines carry paths only.
    if (options_.rows_counted_only) options_.rows_as_lines = true;
    if (options_.rows_as_lines) options_.rows_need_metadata = false;
    if (!options_.rows_as_lines) pending_.reserve(MAX_BATCH_ROWS);

    auto compiled = compile_criteria(options_);
    if (!compiled) {
      events_.send(SearchCompleted{SearchProgress{}, compiled.error()});
      repaint();
      return;
    }
    criteria_.emplace(std::move(compiled).value());
    file_only_filter_ = has_file_only_filter(options_, *criteria_);
    needs_attributes_ = property_filter_needs_attributes(criteria_->properties);
    probe_streams_ = options_.properties.ads_only || options_.properties.motw_rule != AttributeRule::Any;
    plan_locations();
    filters_need_metadata_ = property_filter_is_active(criteria_->properties);
    // Where a file becomes a line by its name alone, the walker hands over its files in runs.
    file_runs_ = options_.rows_as_lines && !criteria_->content && !options_.rows_need_metadata &&
                 !filters_need_metadata_ && !probe_streams_;
    start_readers();

    for (std::size_t i = 0; i < options_.roots.size(); ++i) {
      if (cancelled()) break;
      if (!walk_location(i)) return;  // the owner is gone
      if (stopped_) break;
    }
    finish();
  }

 private:
  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
  // For the checks made once per item: the batch interval needs no finer a clock.
  Clock::time_point now_coarse() const { return clock_ ? clock_() : coarse_steady_now(); }
  bool cancelled() const { return cancel_ && cancel_->load(); }
  bool readers_read_metadata() const { return metadata_readers_.has_value(); }
  void repaint() {
    if (repaint_) repaint_();
  }

  void location_failed(std::string text) {
    ++failed_locations_;
    ++counters_.errors;
    if (!first_failure_) first_failure_ = std::move(text);
  }

  // The readers a search has, if any: content testers where it tests content; where rows need
  // metadata that no filter reads, metadata readers that read it while the walk goes on.
  void start_readers() {
    const bool metadata_only = !criteria_->content && options_.rows_need_metadata && !filters_need_metadata_;
    if (!criteria_->content && !metadata_only) return;
    std::size_t threads = content_threads_ ? content_threads_ : default_content_threads();
    threads = std::min(threads, budget_.readers);
    if (metadata_only) {
      // A metadata read costs about what the walk spends on an entry: two readers keep up with
      // it and more only spin. Where they would share the walk's CPU (a machine of two), the
      // worker reads the metadata on its own thread.
      threads = content_threads_ || usable_cpu_count() > 2 ? std::min(threads, METADATA_READERS) : 0;
    }
    // One reader beside the walking thread is slower than the walking thread alone.
    if (threads <= 1) threads = 0;
    if (!metadata_only) {
      tests_.emplace(*criteria_->content, *cancel_, threads, threads ? threads * TESTS_PER_READER : 1);
      pending_rows_.resize(tests_->capacity());
    } else if (threads > 0) {
      metadata_readers_.emplace(threads);
      reads_ = new_read_batch();
    }
  }

  // The key of each location (with two or more, its canonical path where it has one), and how
  // they lie one inside another. Two walks can meet one entry only below a location inside
  // another, as no walk follows a link or enters a mount root; and there a walk knows what an
  // earlier one delivered from where it delivered it, remembering no entry.
  void plan_locations() {
    for (const std::string& root : options_.roots) {
      std::string key = root;
      if (options_.roots.size() >= 2) {
        if (auto canonical = canonical_path(root)) key = std::move(*canonical);
      }
      location_keys_.push_back(std::move(key));
    }
    if (location_keys_.size() < 2) return;
    overlap_.emplace(location_keys_);
    if (!overlap_->any()) overlap_.reset();
  }

  // false when a send failed and the worker has to end at once.
  bool walk_location(std::size_t location) {
    const std::string& root = options_.roots[location];
    FileInfo root_info;
    if (auto error = read_file_info_following(root, root_info)) {
      location_failed("Cannot access " + lossy_utf8(root) + ": " + error->text());
      return true;
    }
    if (!root_info.is_dir()) {
      location_failed("Not a directory: " + lossy_utf8(root));
      return true;
    }
    if (!walked_locations_.insert(location_keys_[location]).second) return true;

    WalkLimits limits;
    limits.max_open_dirs = budget_.walker_folders;
    // Folders are listed ahead on every CPU, except where content is tested (the readers keep
    // every CPU busy and the walk is not what they wait for: listing beside them slowed content
    // searches by a fifth), where the readers read the rows' metadata (their folders take the
    // room) or where descriptors are scarce (the walker has less than its usual room). The
    // folders listed ahead borrow the room the tests and the readers would take.
    if (!criteria_->content && !readers_read_metadata() &&
        budget_.walker_folders >= WalkLimits{}.max_open_dirs) {
      limits.listing_threads = listing_threads_;
      limits.folders_ahead = budget_.folders_for_reads;
    }
    if (!options_.include_subfolders) {
      limits.max_depth = 1;
    } else if (options_.level_limit) {
      std::uint64_t level = *options_.level_limit;
      limits.max_depth = level == std::numeric_limits<std::uint64_t>::max() ? level : level + 1;
    }
    // The walker asks it before it opens a folder, and so do the threads that list ahead of it.
    if (!std::holds_alternative<NameFilterNone>(criteria_->exclude_folders)) {
      limits.skip_folder = [this](std::string_view name, bool ascii) {
        TestedName tested(name, ascii);
        return excludes_folder(tested.text);
      };
    }
    if (overlap_) {
      overlap_walk_.emplace(*overlap_, location, root, limits.max_depth);
      if (const std::optional<SearchCounters> adds = overlap_walk_->covered_whole()) {
        add_walk_counts(counters_, *adds);
        overlap_walk_.reset();
        return true;
      }
      if (overlap_walk_->idle()) overlap_walk_.reset();
    }
    FsWalker walker(root, limits);
    utf8_checked_folder_ = 0;  // each walk counts its folders from 1
    while (true) {
      if (cancelled()) {
        stopped_ = true;
        break;
      }
      if (file_runs_) {
        std::size_t count = 0;
        if (const WalkItem* last = walker.next_files(files_.data(), files_.size(), count)) {
          if (!handle_files(*last, count)) return false;
          continue;
        }
      }
      const WalkItem* item = walker.next();
      if (!item) break;
      ItemEffect effect;
      handle_item(walker, *item, effect);
      if (!admit(effect)) return false;
    }
    // Everything of this location is handled before the next location is looked at.
    while (!waiting_.empty()) {
      if (!retire_oldest(true)) return false;
    }
    overlap_walk_.reset();
    return true;
  }

  // Completes an item now when nothing before it is still being tested, or queues it behind the
  // tests still running; then completes whatever has become ready, in walk order. false when the
  // owner is gone.
  bool admit(const ItemEffect& effect) {
    if (effect.has_test) {
      const bool new_run = staged_test_.folder != last_test_folder_;
      while (tests_->full() || waiting_.full() || (new_run && folder_runs_ >= budget_.folders_in_flight)) {
        if (!retire_oldest(true)) return false;
      }
      if (new_run) {
        ++folder_runs_;
        last_test_folder_ = staged_test_.folder;
      }
      staged_row_.starts_folder_run = new_run;
      ContentTest& test = tests_->next_slot();
      test.folder = std::move(staged_test_.folder);
      test.name.swap(staged_test_.name);
      test.known_regular = staged_test_.known_regular;
      test.wants_info = staged_test_.wants_info;
      std::swap(pending_rows_[tests_->next_index()], staged_row_);
      tests_->submit();
      waiting_.push(effect);
    } else if (waiting_.empty()) {
      return complete(effect);
    } else {
      while (waiting_.full()) {
        if (!retire_oldest(true)) return false;
      }
      waiting_.push(effect);
    }
    while (!waiting_.empty()) {
      if (waiting_.front().has_test && !tests_->oldest(false)) break;
      if (!retire_oldest(false)) return false;
    }
    return true;
  }

  // Completes the oldest waiting item, waiting for its test when `wait`. false when the owner is
  // gone.
  bool retire_oldest(bool wait) {
    const ItemEffect effect = waiting_.front();
    if (effect.has_test && wait) {
      // Rows found before a long test (a large file) still go out within the batch interval.
      while (!pending_.empty() && !tests_->oldest_within(std::chrono::milliseconds(BATCH_INTERVAL_MS / 4))) {
        if (now() - last_send_ >= std::chrono::milliseconds(BATCH_INTERVAL_MS) && !send_batch()) return false;
      }
    }
    if (effect.has_test && !tests_->oldest(wait)) return true;
    waiting_.pop();
    return complete(effect);
  }

  // The rest of an item's handling, in walk order: its counts, its test's answer and row, then
  // the batch check. The item with a test is always the oldest one in flight.
  bool complete(const ItemEffect& effect) {
    counters_.scanned += effect.scanned;
    counters_.errors += effect.errors;
    counters_.skipped_links += effect.skipped_links;
    if (effect.adds_skipped_folder) {
      add_walk_counts(counters_, skipped_folder_counts_.front());
      skipped_folder_counts_.pop_front();
    }
    // A stream probe after a test that saw the cancel would have been left out silently.
    if (effect.stream_error && !cut_off_) ++counters_.errors;
    if (effect.has_test) {
      ContentTest& test = *tests_->oldest(true);
      PendingRow& pending = pending_rows_[tests_->oldest_index()];
      // Once one test has seen the cancel, every later one answers as if it had been cancelled
      // too (as one thread testing them in order would), whatever it found.
      const ContentMatch outcome = cut_off_ ? ContentMatch::NotMatched : test.outcome;
      if (test.cancel_seen) cut_off_ = true;
      if (outcome == ContentMatch::Error) {
        ++counters_.errors;
      } else if (outcome == ContentMatch::Matched) {
        if (test.wants_info) {
          if (test.info_error) {
            ++counters_.errors;
          } else {
            pending.metadata = test.info;
          }
        }
        add_row(std::move(pending.row), pending.metadata);
      }
      pending.metadata.reset();
      if (pending.starts_folder_run) --folder_runs_;
      tests_->take_oldest();
    }
    return batch_check();
  }

  void add_row(ResultRow row, const std::optional<FileInfo>& metadata) {
    if (options_.rows_as_lines) {
      add_line({}, true, row.full_path(), row.path_known_utf8());
      return;
    }
    row.size.reset();
    row.modified.reset();
    if (metadata && options_.rows_need_metadata) set_row_metadata(row, *metadata);
    pending_.push_back(std::move(row));
    ++counters_.matches;
  }

  // A run of files from the walker, each handled as handle_item and complete would handle a file
  // that needs nothing but its name to become a line (file_runs_). The cancel is looked at before
  // each, as before each item. false when the owner is gone.
  bool handle_files(const WalkItem& last, std::size_t count) {
    const std::string_view folder(last.path.data(), last.name_offset);
    const bool folder_utf8 = known_utf8(last).location;
    if (overlap_walk_) overlap_walk_->arrive(last);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0 && cancelled()) return true;  // the walk loop stops at once
      const ListedFile& file = files_[i];
      ItemEffect effect;
      effect.scanned = 1;
      const std::string_view name(file.name, file.length);
      bool passed = passes_name_tests(name, file.ascii, false, effect);
      if (overlap_walk_) {
        overlap_walk_->count(last, name, effect.scanned, effect.errors, 0);
        passed = passed && !overlap_walk_->delivered_before(last, name);
      }
      if (passed) add_line(folder, folder_utf8, name, name_is_utf8_);
      if (!complete(effect)) return false;
    }
    return true;
  }

  // One walker item, in walk order: the tests that can turn it away first, cheapest first, then
  // its metadata, the property filters, the stream probe, and its content test or its row.
  void handle_item(FsWalker& walker, const WalkItem& item, ItemEffect& effect) {
    if (overlap_walk_) overlap_walk_->arrive(item);
    if (item.is_error) {
      effect.errors = 1;
      return;
    }
    effect.scanned = 1;
    if (overlap_walk_ && walker.enters_current()) skip_if_met_whole(walker, item, effect);
    const bool passed =
        !skipped_as_link(item, effect) && passes_name_tests(item.name(), item.name_ascii, item.is_dir(), effect);
    if (overlap_walk_) {
      overlap_walk_->count(item, item.name(), effect.scanned, effect.errors, effect.skipped_links);
      if (passed && overlap_walk_->delivered_before(item, item.name())) return;
    }
    if (!passed) return;
    const MetadataPlan plan = plan_metadata(walker, item.folder_fd);
    const std::optional<EntryMetadata> metadata = plan.read_now ? read_metadata(walker, item, effect) : std::nullopt;
    if (!entry_passes_filters(criteria_->properties, item.is_dir(), metadata ? &*metadata : nullptr)) return;
    if (probe_streams_ && !passes_stream_probe(item, effect)) return;
    if (criteria_->content) {
      stage_content_test(walker, item, plan, metadata, effect);
      return;
    }
    add_walk_row(item, plan, metadata);
  }

  // Links are counted and never followed; nor is a folder another file system is mounted on
  // (the walker leaves it closed).
  bool skipped_as_link(const WalkItem& item, ItemEffect& effect) {
    if (item.type == WalkEntryType::Symlink || (item.is_dir() && item.mount_point)) {
      effect.skipped_links = 1;
      return true;
    }
    return false;
  }

  // The excluded names, the object type and the name filter (a name the filter could not be
  // tested on is an error) of a name (`ascii`: known to be all ASCII). An excluded folder is
  // left closed by the walker, which asks `excludes_folder` itself before it opens one.
  bool passes_name_tests(std::string_view raw_name, bool ascii, bool is_dir, ItemEffect& effect) {
    TestedName tested(raw_name, ascii);
    name_is_utf8_ = tested.utf8;
    // The exclusion and the name filter fold the name once between them.
    NameText& name_text = tested.text;
    const bool case_sensitive = options_.case_sensitive;
    if (is_dir) {
      if (excludes_folder(name_text)) return false;
    } else if (name_matches(criteria_->exclude_files, name_text, case_sensitive)) {
      return false;
    }
    switch (options_.object_type) {
      case ObjectType::FilesOnly:
        if (is_dir) return false;
        break;
      case ObjectType::FoldersOnly:
        if (!is_dir || file_only_filter_) return false;
        break;
      case ObjectType::FilesAndFolders:
        if (is_dir && file_only_filter_) return false;
        break;
    }
    switch (test_name(criteria_->name_filter, name_text, case_sensitive)) {
      case NameTest::Accepted: return true;
      case NameTest::Rejected: return false;
      case NameTest::Error: effect.errors = 1; return false;
    }
    return false;
  }

  // A name as the name tests see it: UTF-8, a copy made only of one that is not.
  struct TestedName {
    TestedName(std::string_view raw, bool ascii)
        : utf8(ascii || is_valid_utf8(raw)),
          converted(utf8 ? std::string() : lossy_utf8(raw)),
          text(utf8 ? raw : std::string_view(converted)) {}
    TestedName(const TestedName&) = delete;  // `text` may point into `converted`
    TestedName& operator=(const TestedName&) = delete;
    bool utf8;
    std::string converted;
    NameText text;
  };

  // Whether a folder is excluded, and nothing below it read. Asked on the walker's threads too:
  // it reads nothing but the compiled criteria.
  bool excludes_folder(NameText& name) const {
    return name_matches(criteria_->exclude_folders, name, options_.case_sensitive);
  }

  // A folder that is another location, walked before with nothing missed, is left closed: the
  // entries below it were all met, and walking them again would only count them.
  void skip_if_met_whole(FsWalker& walker, const WalkItem& folder, ItemEffect& effect) {
    if (std::optional<SearchCounters> adds = overlap_walk_->entering(folder)) {
      walker.skip_current();
      skipped_folder_counts_.push_back(*adds);
      effect.adds_skipped_folder = true;
    }
  }

  // Where an entry's metadata is read, if anywhere.
  struct MetadataPlan {
    bool read_by_reader = false;   // by the readers, with the batch its row goes out in
    bool read_now = false;         // here, before the filters
    bool row_reads_later = false;  // through the open file, once its content matched
  };

  // Metadata is read here where a filter tests it, or where it costs nothing more (folders and
  // entries of no listed type were read by the walker). Where only the row wants it, a file whose
  // content is tested is read after it matched, through the open file; without a content test
  // the readers read it (or, without readers, it is read here). Where nothing wants it, it is not
  // read, but a failure known without reading counts as one that reading would have met.
  MetadataPlan plan_metadata(FsWalker& walker, int folder) {
    MetadataPlan plan;
    plan.read_by_reader = readers_read_metadata() && !walker.has_info() && !walker.known_info_error() &&
                          readers_take_folder(walker, folder);
    plan.read_now = !plan.read_by_reader && (filters_need_metadata_ || walker.has_info() ||
                                             (options_.rows_need_metadata && !criteria_->content) ||
                                             walker.known_info_error());
    plan.row_reads_later = !plan.read_now && options_.rows_need_metadata;
    return plan;
  }

  // Read relative to the folder that listed the entry, never by its path. Attribute bits that
  // cannot be read are an error like metadata that cannot be read: the entry goes on without
  // metadata rather than with bits made up from the rest.
  std::optional<EntryMetadata> read_metadata(FsWalker& walker, const WalkItem& item, ItemEffect& effect) {
    EntryMetadata m;
    if (walker.read_info(m.info) ||
        (needs_attributes_ && read_file_attributes(item.folder_fd, item.name_c_str(), m.info, m.attributes))) {
      ++effect.errors;
      return std::nullopt;
    }
    return m;
  }

  // False when the entry is left out: cancelled, failing the probe, or not probed (an error).
  bool passes_stream_probe(const WalkItem& item, ItemEffect& effect) {
    if (cancelled()) return false;
    switch (probe_streams(item.folder_fd, item.name_c_str(), options_.properties.ads_only,
                          options_.properties.motw_rule)) {
      case StreamProbe::Pass: return true;
      case StreamProbe::Fail: return false;
      case StreamProbe::Error: effect.stream_error = true; return false;
    }
    return false;
  }

  // Only regular files are read; the metadata or the listing already tells which entries are.
  void stage_content_test(FsWalker& walker, const WalkItem& item, const MetadataPlan& plan,
                          const std::optional<EntryMetadata>& metadata, ItemEffect& effect) {
    bool known_regular = false;
    if (metadata) {
      if (metadata->info.kind != FileKind::Regular) return;
      known_regular = true;
    } else if (!plan.read_now) {
      if (!item.regular) return;
      known_regular = true;
    }
    stage_test(walker, item, item.is_dir(), known_regular, plan.row_reads_later);
    if (metadata) staged_row_.metadata = metadata->info;
    effect.has_test = true;
  }

  // The row of an entry that needs no content test: made here, or by the readers with its metadata.
  void add_walk_row(const WalkItem& item, const MetadataPlan& plan, const std::optional<EntryMetadata>& metadata) {
    if (readers_read_metadata()) {
      reads_->add_row(item.path, item.name_offset, item.is_dir(), metadata ? &metadata->info : nullptr);
      ++counters_.matches;
      if (plan.read_by_reader) reads_->add_read(item.name());
      return;
    }
    if (options_.rows_as_lines) {
      const KnownUtf8 known = known_utf8(item);
      add_line(std::string_view(item.path).substr(0, item.name_offset), known.location, item.name(), known.name);
      return;
    }
    add_row(ResultRow::from_walk(item.path, item.name_offset, item.is_dir(), known_utf8(item)),
            metadata ? std::optional<FileInfo>(metadata->info) : std::nullopt);
  }

  // A row as the line of its path (rows_as_lines), given as its folder's part (up to and with
  // the separator) and the rest, each with whether it is known to be valid UTF-8. The separator
  // ends any ill-formed sequence before it, so each part comes out as it would in the whole path.
  void add_line(std::string_view folder, bool folder_utf8, std::string_view rest, bool rest_utf8) {
    ++counters_.matches;
    if (options_.rows_counted_only) return;
    ++lines_pending_;
    if (folder_utf8 && rest_utf8) {
      // The usual case: room is made at most once, and the parts are appended, never written
      // over bytes a resize would first have zeroed (a deep folder's lines run to kilobytes).
      const std::size_t needed = lines_.size() + folder.size() + rest.size() + 1;
      if (needed > lines_.capacity()) lines_.reserve(std::max(needed, 2 * lines_.capacity()));
      lines_.append(folder);
      lines_.append(rest);
      lines_.push_back('\n');
    } else {
      if (folder_utf8) {
        lines_.append(folder);
      } else {
        lines_.append(lossy_utf8(folder));
      }
      append_utf8_line(lines_, rest, rest_utf8);
    }
  }

  // The lines pending as a batch's, and room for the next ones: a buffer the owner gave back
  // where there is one, whose pages are in place already, rather than fresh memory each time.
  std::string take_lines() {
    lines_pending_ = 0;
    std::string lines = std::exchange(lines_, spare_lines_ ? spare_lines_->take() : std::string());
    // Room for about as many lines again; a buffer given back mostly has it.
    if (options_.rows_as_lines && !options_.rows_counted_only &&
        lines_.capacity() < std::max<std::size_t>(lines.size(), 4096)) {
      lines_.reserve(std::max<std::size_t>(lines.size() + lines.size() / 2, 4096));
    }
    return lines;
  }

  // What is known of the item's texts being UTF-8: its name from the name tests, and its folder's
  // path as found for the first entry of that folder.
  KnownUtf8 known_utf8(const WalkItem& item) {
    if (item.folder_serial != utf8_checked_folder_) {
      utf8_checked_folder_ = item.folder_serial;
      folder_is_utf8_ = is_valid_utf8(std::string_view(item.path).substr(0, item.name_offset));
    }
    return KnownUtf8{folder_is_utf8_, name_is_utf8_};
  }

  // Rows found since the last batch was cut.
  std::size_t rows_pending() const {
    return readers_read_metadata() ? reads_->rows_to_make.size()
         : options_.rows_as_lines  ? lines_pending_
                                   : pending_.size();
  }

  // Whether the readers can read an entry of `folder_fd` later: the batch being filled holds
  // that folder open, or takes it within the descriptor budget, after the batches in reading
  // have given theirs back where needed. Otherwise the worker reads the entry itself.
  bool readers_take_folder(FsWalker& walker, int folder_fd) {
    if (reads_->holds(folder_fd)) return true;
    while (reads_->folders.size() + metadata_readers_->folders_held() >= budget_.folders_for_reads) {
      if (metadata_readers_->in_flight() == 0) return false;
      if (!wait_for_oldest_read_batch()) {
        owner_gone_ = true;
        return false;
      }
    }
    reads_->folders.push_back(walker.share_folder());
    return true;
  }

  // The next test to hand in, and the row it completes.
  void stage_test(FsWalker& walker, const WalkItem& item, bool is_dir, bool known_regular, bool wants_info) {
    staged_test_.folder = walker.share_folder();
    staged_test_.name.assign(item.name());
    staged_test_.known_regular = known_regular;
    staged_test_.wants_info = wants_info;
    staged_row_.row = ResultRow::from_walk(item.path, item.name_offset, is_dir, known_utf8(item));
    staged_row_.metadata.reset();
  }

  // false when the owner is gone.
  bool batch_check() {
    if (owner_gone_) return false;
    if (rows_pending() < MAX_BATCH_ROWS &&
        now_coarse() - last_send_ < std::chrono::milliseconds(BATCH_INTERVAL_MS)) {
      // The channel is tried again only when another batch has been read, or at the next cut.
      return !readers_read_metadata() || !take_read_batches(false) || send_read_batches(false);
    }
    return send_batch();
  }

  // Sends the pending rows with the counters so far; false when the owner is gone.
  bool send_batch() {
    const SearchProgress progress{to_elapsed(now() - start_), counters_, false};
    if (readers_read_metadata()) {
      last_send_ = now();
      return hand_to_readers(progress) && take_and_send_read_batches(false);
    }
    SearchBatch batch{progress, std::move(pending_), take_lines()};
    // Room for a whole batch at once, rather than growing it eight times over.
    pending_ = {};
    if (!options_.rows_as_lines) pending_.reserve(MAX_BATCH_ROWS);
    if (!events_.send(std::move(batch))) return false;
    repaint();
    last_send_ = now();
    return true;
  }

  // The rows pending become a batch with `progress`; it goes out once the readers have made its
  // rows and read their metadata, after every batch handed to them before it. false when the
  // owner is gone.
  bool hand_to_readers(const SearchProgress& progress) {
    while (metadata_readers_->in_flight() >= MAX_BATCHES_IN_READING) {
      if (!wait_for_oldest_read_batch()) return false;
    }
    std::unique_ptr<MetadataBatch> cut = std::exchange(reads_, new_read_batch());
    cut->batch.progress = progress;
    metadata_readers_->submit(std::move(cut));
    return true;
  }

  // Takes the batches the readers are done with, oldest first (with `wait`, every one in
  // reading); true when any was taken.
  bool take_read_batches(bool wait) {
    bool taken = false;
    while (std::unique_ptr<MetadataBatch> read = metadata_readers_->take_oldest(wait)) {
      keep_read_batch(std::move(*read));
      taken = true;
    }
    return taken;
  }

  // Waits for the oldest batch in reading (there is one), then sends what the channel has room
  // for; false when the owner is gone.
  bool wait_for_oldest_read_batch() {
    keep_read_batch(std::move(*metadata_readers_->take_oldest(true)));
    return send_read_batches(false);
  }

  // Takes the batches read (with `all`, every one in reading) and sends them as below.
  bool take_and_send_read_batches(bool all, bool search_ends = false) {
    take_read_batches(all);
    return send_read_batches(all, search_ends);
  }

  // A read that failed is an error, counted in this batch and every one after it, as it would be
  // had the worker read it when it met the entry.
  void keep_read_batch(MetadataBatch&& read) {
    read_errors_ += read.read_errors;
    read.batch.progress.counters.errors += read_errors_;
    read_batches_.push_back(std::move(read.batch));
  }

  // Sends the batches read, in order: as many as the channel has room for, waiting for room only
  // once more than MAX_READ_BATCHES_WAITING wait (so that the walk goes on while the owner is
  // busy for a moment), or for every one with `all`. With `search_ends` too, the last of them is
  // the search's last batch and asks for no repaint of its own (the completion does). false when
  // the owner is gone.
  bool send_read_batches(bool all, bool search_ends = false) {
    while (!read_batches_.empty()) {
      const bool last_of_search = search_ends && read_batches_.size() == 1;
      if (all || read_batches_.size() > MAX_READ_BATCHES_WAITING) {
        if (!events_.send(std::move(read_batches_.front()))) return false;
      } else {
        const SendStatus status = events_.try_send(read_batches_.front());
        if (status == SendStatus::Full) return true;
        if (status == SendStatus::Disconnected) return false;
      }
      read_batches_.pop_front();
      if (!last_of_search) repaint();
    }
    return true;
  }

  void finish() {
    std::optional<std::string> message;
    if (failed_locations_ > 0) {
      message = *first_failure_ + "; " + std::to_string(failed_locations_) +
                " search location(s) failed. Other results may be incomplete.";
    }
    const bool was_cancelled = cancelled();
    const Elapsed elapsed = to_elapsed(now() - start_);
    const bool rows_left = rows_pending() > 0;
    if (rows_left) {
      const SearchProgress progress{elapsed, counters_, was_cancelled};
      if (readers_read_metadata()) {
        if (!hand_to_readers(progress)) return;
      } else {
        SearchBatch last{progress, std::move(pending_), take_lines()};
        pending_ = {};
        if (!events_.send(std::move(last))) return;
      }
    }
    if (readers_read_metadata() && !take_and_send_read_batches(true, rows_left)) return;
    SearchCounters counters = counters_;
    counters.errors += read_errors_;
    events_.send(SearchCompleted{SearchProgress{elapsed, counters, was_cancelled}, std::move(message)});
    repaint();
  }

  SearchOptions options_;
  Sender<SearchEvent>& events_;
  CancelFlag cancel_;
  std::function<void()> repaint_;
  WorkerClock clock_;
  std::shared_ptr<SpareLineBuffers> spare_lines_;
  std::size_t content_threads_ = 0;
  std::size_t listing_threads_ = 0;

  Clock::time_point start_{};
  Clock::time_point last_send_{};
  std::optional<SearchCriteria> criteria_;
  bool file_only_filter_ = false;
  bool needs_attributes_ = false;
  bool probe_streams_ = false;
  bool filters_need_metadata_ = false;
  bool file_runs_ = false;
  std::array<ListedFile, 64> files_{};  // a run of files from the walker
  bool stopped_ = false;
  bool cut_off_ = false;  // a content test saw the cancel: later answers are dropped
  bool owner_gone_ = false;  // a send failed outside the batch check
  // The item's name is valid UTF-8 (set by the name tests); the folder whose path was checked
  // last (of this location's walk), and whether it is.
  bool name_is_utf8_ = false;
  std::uint64_t utf8_checked_folder_ = 0;
  bool folder_is_utf8_ = false;

  SearchCounters counters_;
  std::vector<ResultRow> pending_;
  std::string lines_;  // with rows_as_lines, the rows pending as lines
  std::size_t lines_pending_ = 0;
  std::uint64_t failed_locations_ = 0;
  std::optional<std::string> first_failure_;
  std::vector<std::string> location_keys_;  // one per location, in order
  std::unordered_set<std::string> walked_locations_;
  // Where locations lie one inside another: what their walks delivered of each other, the walk of
  // the current location's part in it, and the counts of folders it left closed, in walk order.
  std::optional<LocationOverlap> overlap_;
  std::optional<LocationOverlap::Walk> overlap_walk_;
  std::deque<SearchCounters> skipped_folder_counts_;

  // Where the readers only read the rows' metadata: the readers, the reads of the rows pending,
  // and the reads that failed in the batches sent so far.
  std::optional<MetadataReaders> metadata_readers_;
  std::unique_ptr<MetadataBatch> reads_;
  std::deque<SearchEvent> read_batches_;  // batches read, in walk order, waiting for room in the channel
  std::uint64_t read_errors_ = 0;

  // Content tests in flight (declared after the criteria they read, so they end first), the rows
  // waiting on them by slot, and the items queued behind the oldest one.
  std::optional<ContentPool> tests_;
  DescriptorBudget budget_ = descriptor_budget(default_content_threads());
  std::vector<PendingRow> pending_rows_;
  ContentTest staged_test_;
  PendingRow staged_row_;
  // Runs of tests of one folder in flight, and the folder of the last test handed in (held, so
  // that a new folder is never taken for it).
  std::size_t folder_runs_ = 0;
  std::shared_ptr<const SharedFolder> last_test_folder_;
  WaitingItems waiting_;
};

}  // namespace

// The worker takes one a batch and the owner gives one back a batch written: a few more would
// only sit there holding their room.
constexpr std::size_t MAX_SPARE_LINE_BUFFERS = EVENT_CHANNEL_CAPACITY;

void SpareLineBuffers::give_back(std::string&& lines) {
  lines.clear();
  std::lock_guard lock(mutex_);
  if (spare_.size() < MAX_SPARE_LINE_BUFFERS) spare_.push_back(std::move(lines));
}

std::string SpareLineBuffers::take() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::string lines = std::move(spare_.back());
  spare_.pop_back();
  return lines;
}

bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint) {
  return run_search_worker(std::move(options), std::move(events), std::move(cancel), std::move(request_repaint),
                           WorkerSetup{});
}

bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint, WorkerClock clock) {
  WorkerSetup setup;
  setup.clock = std::move(clock);
  return run_search_worker(std::move(options), std::move(events), std::move(cancel), std::move(request_repaint),
                           std::move(setup));
}

bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint, WorkerSetup setup) {
  if (!cancel) cancel = make_cancel_flag();
  try {
    Worker worker(std::move(options), events, std::move(cancel), std::move(request_repaint), std::move(setup));
    worker.run();
    return true;
  } catch (...) {
    // Never past this point: the process goes on. The sender is dropped without a completion.
    events.close();
    return false;
  }
}

}  // namespace quarvex
