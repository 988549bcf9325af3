#include "engine/search_worker.h"

#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/content_matcher.h"
#include "engine/criteria.h"
#include "engine/name_pattern.h"
#include "engine/properties.h"
#include "engine/streams.h"
#include "engine/unicode_text.h"
#include "platform/file_attributes.h"
#include "platform/file_info.h"
#include "platform/fs_walk.h"

namespace quarvex {

namespace {

using Clock = std::chrono::steady_clock;

Elapsed to_elapsed(Clock::duration d) {
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return Elapsed{static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count())};
}

class Worker {
 public:
  Worker(SearchOptions options, Sender<SearchEvent>& events, CancelFlag cancel,
         std::function<void()> request_repaint, WorkerClock clock)
      : options_(std::move(options)),
        events_(events),
        cancel_(std::move(cancel)),
        repaint_(std::move(request_repaint)),
        clock_(std::move(clock)) {}

  void run() {
    start_ = now();
    last_send_ = start_;
    pending_.reserve(MAX_BATCH_ROWS);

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
    dedupe_entries_ = options_.roots.size() >= 2;

    for (const std::string& root : options_.roots) {
      if (cancelled()) break;
      if (!walk_location(root)) return;  // the owner is gone
      if (stopped_) break;
    }
    finish();
  }

 private:
  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
  bool cancelled() const { return cancel_ && cancel_->load(); }
  void repaint() {
    if (repaint_) repaint_();
  }

  void location_failed(std::string text) {
    ++failed_locations_;
    ++counters_.errors;
    if (!first_failure_) first_failure_ = std::move(text);
  }

  // false when a send failed and the worker has to end at once.
  bool walk_location(const std::string& root) {
    FileInfo root_info;
    if (auto error = read_file_info_following(root, root_info)) {
      location_failed("Cannot access " + lossy_utf8(root) + ": " + error->text());
      return true;
    }
    if (!root_info.is_dir()) {
      location_failed("Not a directory: " + lossy_utf8(root));
      return true;
    }
    std::string key = root;
    if (options_.roots.size() >= 2) {
      if (auto canonical = canonical_path(root)) key = std::move(*canonical);
    }
    if (!walked_locations_.insert(key).second) return true;
    if (!key.empty() && key.back() != '/') key.push_back('/');

    WalkLimits limits;
    if (!options_.include_subfolders) {
      limits.max_depth = 1;
    } else if (options_.level_limit) {
      std::uint64_t level = *options_.level_limit;
      limits.max_depth = level == std::numeric_limits<std::uint64_t>::max() ? level : level + 1;
    }
    FsWalker walker(root, limits);
    while (true) {
      if (cancelled()) {
        stopped_ = true;
        return true;
      }
      const WalkItem* item = walker.next();
      if (!item) return true;
      handle_item(walker, *item, root, key);
      if (!batch_check()) return false;
    }
  }

  void handle_item(FsWalker& walker, const WalkItem& item, const std::string& root, const std::string& key) {
    if (item.is_error) {
      ++counters_.errors;
      return;
    }
    ++counters_.scanned;
    if (item.type == WalkEntryType::Symlink) {
      ++counters_.skipped_links;
      return;
    }
    const bool is_dir = item.is_dir();
    if (is_dir && item.mount_point) {
      walker.skip_current();
      ++counters_.skipped_links;
      return;
    }

    std::string name = lossy_utf8(item.name());
    // The exclusion and the name filter fold the name once between them.
    NameText name_text(name);
    const bool case_sensitive = options_.case_sensitive;
    if (is_dir) {
      if (name_matches(criteria_->exclude_folders, name_text, case_sensitive)) {
        walker.skip_current();
        return;
      }
    } else if (name_matches(criteria_->exclude_files, name_text, case_sensitive)) {
      return;
    }

    switch (options_.object_type) {
      case ObjectType::FilesOnly:
        if (is_dir) return;
        break;
      case ObjectType::FoldersOnly:
        if (!is_dir || file_only_filter_) return;
        break;
      case ObjectType::FilesAndFolders:
        if (is_dir && file_only_filter_) return;
        break;
    }

    if (!name_matches(criteria_->name_filter, name_text, case_sensitive)) return;

    if (dedupe_entries_) {
      std::string_view relative(item.path);
      if (relative.starts_with(root)) {
        relative.remove_prefix(root.size());
        while (relative.starts_with('/')) relative.remove_prefix(1);
        if (!seen_entries_.insert(key + std::string(relative)).second) return;
      } else if (!seen_entries_.insert(item.path).second) {
        return;
      }
    }

    // Everything below reads the entry relative to the folder that listed it, never by its path.
    const int folder = item.folder_fd;
    const char* const entry_name = item.name_c_str();
    std::optional<EntryMetadata> metadata;
    {
      // Attribute bits that cannot be read are an error like metadata that cannot be read: the
      // entry goes on without metadata rather than with bits made up from the rest.
      EntryMetadata m;
      if (walker.read_info(m.info) ||
          (needs_attributes_ && read_file_attributes(folder, entry_name, m.info, m.attributes))) {
        ++counters_.errors;
      } else {
        metadata = std::move(m);
      }
    }
    if (!entry_passes_filters(criteria_->properties, is_dir, metadata ? &*metadata : nullptr)) return;

    if (probe_streams_) {
      if (cancelled()) return;
      switch (probe_streams(folder, entry_name, options_.properties.ads_only, options_.properties.motw_rule)) {
        case StreamProbe::Pass: break;
        case StreamProbe::Fail: return;
        case StreamProbe::Error: ++counters_.errors; return;
      }
    }

    if (criteria_->content) {
      // Only regular files are read; the listing's metadata already tells which entries are.
      if (metadata && metadata->info.kind != FileKind::Regular) return;
      const bool known_regular = metadata && metadata->info.kind == FileKind::Regular;
      switch (open_and_match_content(*criteria_->content, folder, entry_name, *cancel_, known_regular)) {
        case ContentMatch::Matched: break;
        case ContentMatch::NotMatched: return;
        case ContentMatch::Error: ++counters_.errors; return;
      }
    }

    ResultRow row = ResultRow::from_walk(item.path, item.name_offset, is_dir);
    if (metadata) {
      row.modified = metadata->info.modified;
      if (!is_dir) row.size = metadata->info.size;
    }
    pending_.push_back(std::move(row));
    ++counters_.matches;
  }

  // false when the owner is gone.
  bool batch_check() {
    if (pending_.size() < MAX_BATCH_ROWS &&
        now() - last_send_ < std::chrono::milliseconds(BATCH_INTERVAL_MS)) {
      return true;
    }
    SearchBatch batch{SearchProgress{to_elapsed(now() - start_), counters_, false}, std::move(pending_)};
    pending_ = {};
    if (!events_.send(std::move(batch))) return false;
    repaint();
    last_send_ = now();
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
    if (!pending_.empty()) {
      SearchBatch last{SearchProgress{elapsed, counters_, was_cancelled}, std::move(pending_)};
      pending_ = {};
      if (!events_.send(std::move(last))) return;
    }
    events_.send(SearchCompleted{SearchProgress{elapsed, counters_, was_cancelled}, std::move(message)});
    repaint();
  }

  SearchOptions options_;
  Sender<SearchEvent>& events_;
  CancelFlag cancel_;
  std::function<void()> repaint_;
  WorkerClock clock_;

  Clock::time_point start_{};
  Clock::time_point last_send_{};
  std::optional<SearchCriteria> criteria_;
  bool file_only_filter_ = false;
  bool needs_attributes_ = false;
  bool probe_streams_ = false;
  bool dedupe_entries_ = false;
  bool stopped_ = false;

  SearchCounters counters_;
  std::vector<ResultRow> pending_;
  std::uint64_t failed_locations_ = 0;
  std::optional<std::string> first_failure_;
  std::unordered_set<std::string> walked_locations_;
  std::unordered_set<std::string> seen_entries_;
};

}  // namespace

bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint) {
  return run_search_worker(std::move(options), std::move(events), std::move(cancel), std::move(request_repaint),
                    WorkerClock());
}

bool run_search_worker(SearchOptions options, Sender<SearchEvent> events, CancelFlag cancel,
                       std::function<void()> request_repaint, WorkerClock clock) {
  if (!cancel) cancel = make_cancel_flag();
  try {
    Worker worker(std::move(options), events, std::move(cancel), std::move(request_repaint), std::move(clock));
    worker.run();
    return true;
  } catch (...) {
    // Never past this point: the process goes on. The sender is dropped without a completion.
    events.close();
    return false;
  }
}

}  // namespace quarvex
