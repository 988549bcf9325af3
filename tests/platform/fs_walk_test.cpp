#include "platform/fs_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/coarse_clock.h"
#include "platform/folder_read_ahead.h"
#include "support/polling.h"
#include "support/test_servers.h"
#include "support/walk_tree.h"

namespace quarvex {
namespace {

// Removes a tree of any depth relative to descriptors, so paths past PATH_MAX go too.
using test_support::open_descriptors;
using test_support::TempTree;

using Seen = std::tuple<std::string, std::uint64_t, char>;  // relative path, depth, type or 'E'

char type_letter(const WalkItem& item) {
  if (item.is_error) return 'E';
  switch (item.type) {
    case WalkEntryType::Directory: return 'D';
    case WalkEntryType::Symlink: return 'L';
    case WalkEntryType::File: return 'F';
  }
  return '?';
}

std::string relative(const std::string& root, const std::string& path) {
  if (path == root) return ".";
  std::string rel = path.substr(root.size());
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return rel;
}

// The item as the walk below `root` delivered it.
Seen seen_as(const std::string& root, const WalkItem& item) {
  return Seen{relative(root, item.path), item.depth, type_letter(item)};
}

// Walks everything, in walk order.
std::vector<Seen> walk_all(const std::string& root, WalkLimits limits = {}) {
  FsWalker walker(root, limits);
  std::vector<Seen> seen;
  while (const WalkItem* item = walker.next()) seen.push_back(seen_as(root, *item));
  return seen;
}

std::vector<Seen> sorted(std::vector<Seen> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::size_t index_of(const std::vector<Seen>& v, const std::string& rel) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (std::get<0>(v[i]) == rel) return i;
  }
  return v.size();
}

TEST(FsWalker, DeliversEveryEntryDepthFirstWithFoldersBeforeTheirContents) {
  TempTree t;
  t.dir("a");
  t.dir("a/b");
  t.file("a/b/f.txt");
  t.file("a/g");
  t.dir("empty");
  t.file("top");
  std::vector<Seen> seen = walk_all(t.root());
  EXPECT_EQ(sorted(seen), (std::vector<Seen>{{"a", 1, 'D'},
                                             {"a/b", 2, 'D'},
                                             {"a/b/f.txt", 3, 'F'},
                                             {"a/g", 2, 'F'},
                                             {"empty", 1, 'D'},
                                             {"top", 1, 'F'}}));
  EXPECT_LT(index_of(seen, "a"), index_of(seen, "a/b"));
  EXPECT_LT(index_of(seen, "a/b"), index_of(seen, "a/b/f.txt"));
  // Depth first: a's subtree is not interrupted by a sibling of a.
  std::size_t a = index_of(seen, "a");
  for (std::size_t i = a + 1; i < a + 4; ++i) EXPECT_TRUE(std::get<0>(seen[i]).starts_with("a/")) << i;
}

TEST(FsWalker, JoinsNamesWithOneSeparator) {
  TempTree t;
  t.dir("d");
  t.file("d/x");
  FsWalker walker(t.root() + "/", {});
  std::vector<std::string> paths;
  while (const WalkItem* item = walker.next()) {
    paths.push_back(item->path);
    EXPECT_EQ(item->path.substr(item->name_offset), item->name());
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{t.root() + "/d", t.root() + "/d/x"}));
}

TEST(FsWalker, DepthLimitStopsDeliveryAndOpening) {
  TempTree t;
  t.dir("a");
  t.dir("a/b");
  t.file("a/b/c");
  EXPECT_EQ(sorted(walk_all(t.root(), {1})), (std::vector<Seen>{{"a", 1, 'D'}}));
  EXPECT_EQ(sorted(walk_all(t.root(), {2})), (std::vector<Seen>{{"a", 1, 'D'}, {"a/b", 2, 'D'}}));
  EXPECT_EQ(walk_all(t.root(), {3}).size(), 3u);
}

// A folder removed right after it was delivered cannot be listed: this shows whether the walker
// tries to open it (an error item) or not (nothing), without relying on permissions.
std::vector<Seen> walk_removing_delivered(const TempTree& t, WalkLimits limits, bool skip) {
  FsWalker walker(t.root(), limits);
  std::vector<Seen> seen;
  while (const WalkItem* item = walker.next()) {
    seen.push_back(seen_as(t.root(), *item));
    if (!item->is_error && item->name() == "gone") {
      EXPECT_EQ(rmdir(item->path.c_str()), 0);
      if (skip) walker.skip_current();
    }
  }
  return sorted(seen);
}

TEST(FsWalker, UnlistableFolderGivesOneErrorItemAfterItsEntry) {
  TempTree t;
  t.dir("gone");
  t.file("other");
  FsWalker walker(t.root(), {});
  std::vector<Seen> seen;
  int error_code = 0;
  while (const WalkItem* item = walker.next()) {
    seen.push_back(seen_as(t.root(), *item));
    if (item->is_error) error_code = item->error.code;
    if (!item->is_error && item->name() == "gone") rmdir(item->path.c_str());
  }
  std::size_t entry = index_of(seen, "gone");
  ASSERT_LT(entry + 1, seen.size());
  EXPECT_EQ(seen[entry + 1], (Seen{"gone", 1, 'E'}));
  EXPECT_EQ(error_code, ENOENT);
  EXPECT_EQ(sorted(seen), (std::vector<Seen>{{"gone", 1, 'D'}, {"gone", 1, 'E'}, {"other", 1, 'F'}}));
}

TEST(FsWalker, SkippedOrTooDeepFolderIsNeverOpened) {
  TempTree t;
  t.dir("gone");
  t.file("other");
  const std::vector<Seen> quiet{{"gone", 1, 'D'}, {"other", 1, 'F'}};
  EXPECT_EQ(walk_removing_delivered(t, {}, true), quiet);
  t.dir("gone");
  EXPECT_EQ(walk_removing_delivered(t, {1}, false), quiet);
  t.dir("gone");
  EXPECT_EQ(walk_removing_delivered(t, {2}, false).size(), 3u);  // the open is tried and fails
}

TEST(FsWalker, SkipLeavesOutOnlyThatSubtree) {
  TempTree t;
  t.dir("skip");
  t.file("skip/inner");
  t.dir("keep");
  t.file("keep/inner");
  FsWalker walker(t.root(), {});
  std::vector<Seen> seen;
  while (const WalkItem* item = walker.next()) {
    seen.push_back(seen_as(t.root(), *item));
    if (item->name() == "skip") walker.skip_current();
  }
  EXPECT_EQ(sorted(seen), (std::vector<Seen>{{"keep", 1, 'D'}, {"keep/inner", 2, 'F'}, {"skip", 1, 'D'}}));
}

// What the walk says of the folder delivered last is what it then does: entered or left closed
// (at the depth limit, by the caller's rule, by skip_current, a link).
TEST(FsWalker, TellsWhetherItEntersTheFolderDeliveredLast) {
  TempTree t;
  t.dir("open");
  t.dir("open/too_deep");
  t.file("open/too_deep/below");
  t.dir("named");
  t.file("named/below");
  t.dir("skipped");
  t.file("skipped/below");
  t.link(t.path("open"), "link");
  t.file("file");
  WalkLimits limits;
  limits.max_depth = 2;
  limits.skip_folder = [](std::string_view name, bool) { return name == "named"; };
  FsWalker walker(t.root(), limits);
  std::vector<std::string> entered;
  while (const WalkItem* item = walker.next()) {
    if (item->name() == "skipped") walker.skip_current();
    if (walker.enters_current()) entered.emplace_back(item->name());
    EXPECT_NE(item->name(), "below") << "a folder said to be left closed was entered";
  }
  EXPECT_EQ(entered, std::vector<std::string>{"open"});
}

TEST(FsWalker, PermissionDeniedFolderWhenNotPrivileged) {
  TempTree t;
  t.dir("locked");
  t.file("locked/secret");
  chmod(t.path("locked").c_str(), 0);
  if (access(t.path("locked").c_str(), R_OK) == 0) GTEST_SKIP() << "this user can read any folder";
  EXPECT_EQ(sorted(walk_all(t.root())), (std::vector<Seen>{{"locked", 1, 'D'}, {"locked", 1, 'E'}}));
}

TEST(FsWalker, LinksAreDeliveredButNotEnteredWhileALinkedLocationIs) {
  TempTree t;
  t.dir("real");
  t.file("real/inside");
  t.link(t.path("real"), "dirlink");
  t.link("real/inside", "filelink");
  t.link("nowhere", "dangling");
  EXPECT_EQ(sorted(walk_all(t.root())), (std::vector<Seen>{{"dangling", 1, 'L'},
                                                           {"dirlink", 1, 'L'},
                                                           {"filelink", 1, 'L'},
                                                           {"real", 1, 'D'},
                                                           {"real/inside", 2, 'F'}}));
  std::string linked = t.path("dirlink");
  FsWalker walker(linked, {});
  const WalkItem* item = walker.next();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->path, linked + "/inside");
  EXPECT_EQ(walker.next(), nullptr);
}

TEST(FsWalker, MissingOrFileLocationIsOneErrorItem) {
  TempTree t;
  t.file("plain");
  for (const std::string& root : {t.path("missing"), t.path("plain")}) {
    FsWalker walker(root, {});
    const WalkItem* item = walker.next();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->is_error);
    EXPECT_EQ(item->path, root);
    EXPECT_EQ(item->depth, 0u);
    EXPECT_NE(item->error.code, 0);
    EXPECT_EQ(walker.next(), nullptr);
    EXPECT_EQ(walker.next(), nullptr);
  }
}

TEST(FsWalker, ReadInfoDoesNotFollowLinks) {
  TempTree t;
  t.file("data", "12345");
  t.link("data", "alias");
  t.dir("sub");
  FsWalker walker(t.root(), {});
  int checked = 0;
  while (const WalkItem* item = walker.next()) {
    FileInfo info;
    ASSERT_FALSE(walker.read_info(info)) << item->path;
    if (item->name() == "data") {
      EXPECT_EQ(info.size, 5u);
      EXPECT_EQ(info.kind, FileKind::Regular);
    } else if (item->name() == "alias") {
      EXPECT_EQ(info.kind, FileKind::Symlink);
    } else {
      EXPECT_EQ(info.kind, FileKind::Directory);
      EXPECT_FALSE(item->mount_point);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

TEST(FsWalker, ListingTypesAndSharedFoldersWithoutMetadata) {
  TempTree t;
  t.dir("a");
  t.file("a/file", "abc");
  ASSERT_EQ(mkfifo(t.path("a/fifo").c_str(), 0644), 0);
  t.link("file", "a/link");
  std::shared_ptr<const SharedFolder> shared;
  {
    FsWalker walker(t.root(), {});
    while (const WalkItem* item = walker.next()) {
      const std::string name(item->name());
      // A file's kind comes from the listing: nothing has been read, and nothing stands in the way.
      if (name == "file" || name == "fifo" || name == "link") {
        EXPECT_FALSE(walker.has_info()) << name;
        EXPECT_FALSE(walker.known_info_error()) << name;
      }
      EXPECT_EQ(item->regular, name == "file") << name;
      // No mount point lies below the location: nothing needs a folder's metadata either.
      if (name == "a") {
        EXPECT_FALSE(walker.has_info());
        EXPECT_FALSE(item->mount_point);
      }
      if (name == "file") shared = walker.share_folder();
    }
  }
  // The folder stays open for its holder after the walk has left it and ended.
  ASSERT_TRUE(shared);
  struct stat st {};
  ASSERT_EQ(fstatat(shared->fd(), "file", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(st.st_size, 3);
}

TEST(FsWalker, MountedFileSystemIsMarked) {
  FileInfo proc;
  if (read_file_info_following("/proc/self", proc)) GTEST_SKIP() << "no /proc here";
  FsWalker walker("/", {1});
  bool found = false;
  while (const WalkItem* item = walker.next()) {
    if (item->name() == "proc") {
      found = true;
      EXPECT_TRUE(item->mount_point);
    }
  }
  EXPECT_TRUE(found);
}

TEST(FsWalker, FileSystemMountedBelowTheLocationIsMarkedAndNotEntered) {
  // Beside it a folder of the same name's kind that is not a mount point, and a walk that lists
  // folders ahead, which must not enter the mounted one either.
  TempTree t;
  t.dir("mnt");
  t.dir("plain");
  t.file("plain/f");
  if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + t.path("mnt") + "' >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  }
  t.file("mnt/inside");
  for (const WalkLimits& limits : {WalkLimits{}, WalkLimits{std::nullopt, 32, 4, 32}}) {
    FsWalker walker(t.root(), limits);
    std::vector<std::string> marked;
    while (const WalkItem* item = walker.next()) {
      if (item->mount_point) marked.emplace_back(item->name());
      EXPECT_NE(item->name(), "inside");
    }
    EXPECT_EQ(marked, std::vector<std::string>{"mnt"});
  }
  EXPECT_EQ(std::system(("umount '" + t.path("mnt") + "'").c_str()), 0);
}

TEST(FsWalker, BoundedDescriptorsGiveTheSameWalk) {
  TempTree t;
  std::string rel;
  for (int depth = 0; depth < 12; ++depth) {
    rel += (depth ? "/" : "") + std::string("d") + std::to_string(depth);
    t.dir(rel);
    for (int f = 0; f < 3; ++f) t.file(rel + "/f" + std::to_string(f));
    t.dir(rel + "/side");
    t.file(rel + "/side/s");
  }
  const std::vector<Seen> expected = sorted(walk_all(t.root()));
  ASSERT_EQ(expected.size(), 12u * 6);
  for (std::size_t limit : {1u, 2u, 5u}) {
    std::size_t baseline = open_descriptors();
    std::size_t most = 0;
    FsWalker walker(t.root(), {std::nullopt, limit});
    std::vector<Seen> seen;
    while (const WalkItem* item = walker.next()) {
      seen.push_back(seen_as(t.root(), *item));
      most = std::max(most, open_descriptors() - baseline);
    }
    EXPECT_EQ(sorted(seen), expected) << "limit " << limit;
    EXPECT_LE(most, limit) << "limit " << limit;
  }
}

TEST(FsWalker, LargeFolderWithFoldersAmongItsEntriesLosesNothing) {
  // Its listing takes several reads; the walk goes below it with few or many of a read's records
  // still to deliver, and reads on after them once back.
  TempTree t;
  t.dir("wide");
  const std::string stem = "wide/" + std::string(40, 'n');
  std::vector<Seen> expected{{"wide", 1, 'D'}};
  for (int i = 0; i < 3000; ++i) {
    const std::string rel = stem + std::to_string(i);
    if (i % 50 == 0) {
      t.dir(rel);
      t.file(rel + "/f");
      expected.emplace_back(rel, 2, 'D');
      expected.emplace_back(rel + "/f", 3, 'F');
    } else {
      t.file(rel);
      expected.emplace_back(rel, 2, 'F');
    }
  }
  expected = sorted(expected);
  for (std::size_t limit : {32u, 1u}) {
    EXPECT_EQ(sorted(walk_all(t.root(), {std::nullopt, limit})), expected) << "limit " << limit;
  }
}

TEST(FsWalker, FolderReplacedAboveTheWalkIsNotEntered) {
  // `a` is closed (limit 1) or open (3) while the walk is deep inside; replacing it must not
  // make the walker continue in the new folder as if it were the old one. It climbs back through
  // the folders it listed, whatever the limit. (The location is read to its end in both cases,
  // so its listing shows neither new name.)
  for (std::size_t limit : {1u, 3u}) {
    TempTree t;
    t.dir("a");
    t.dir("a/b");
    t.dir("a/b/deep");
    t.file("a/b/deep/f");
    t.file("other");
    FsWalker walker(t.root(), {std::nullopt, limit});
    std::vector<Seen> seen;
    while (const WalkItem* item = walker.next()) {
      seen.push_back(seen_as(t.root(), *item));
      if (!item->is_error && item->name() == "f") {
        ASSERT_EQ(rename(t.path("a").c_str(), t.path("old").c_str()), 0);
        t.dir("a");
        t.dir("a/b");
        t.file("a/b/new");
      }
    }
    EXPECT_EQ(sorted(seen), (std::vector<Seen>{{"a", 1, 'D'},
                                               {"a/b", 2, 'D'},
                                               {"a/b/deep", 3, 'D'},
                                               {"a/b/deep/f", 4, 'F'},
                                               {"other", 1, 'F'}}))
        << "limit " << limit;
  }
}

TEST(FsWalker, FolderMovedAwayWhileInsideItClimbsBackByNames) {
  // Leaving a folder that was moved elsewhere: its ".." is no longer the folder above it, so the
  // walker reopens that one from the location down, and the rest of its listing still comes.
  TempTree t;
  t.dir("w");
  t.dir("w/a");
  t.dir("w/a/b");
  t.dir("w/a/b/deep");
  t.file("w/a/b/deep/f");
  t.files("w/a/b/x", 4);
  t.dir("out");
  const std::string root = t.path("w");
  FsWalker walker(root, {std::nullopt, 1});
  std::vector<Seen> seen;
  while (const WalkItem* item = walker.next()) {
    seen.push_back(seen_as(root, *item));
    if (!item->is_error && item->name() == "f") {
      ASSERT_EQ(rename(t.path("w/a/b/deep").c_str(), t.path("out/deep").c_str()), 0);
    }
  }
  EXPECT_EQ(sorted(seen), (std::vector<Seen>{{"a", 1, 'D'},
                                             {"a/b", 2, 'D'},
                                             {"a/b/deep", 3, 'D'},
                                             {"a/b/deep/f", 4, 'F'},
                                             {"a/b/x0", 3, 'F'},
                                             {"a/b/x1", 3, 'F'},
                                             {"a/b/x2", 3, 'F'},
                                             {"a/b/x3", 3, 'F'}}));
}

TEST(FsWalker, FolderReplacedWhileClosedIsReported) {
  // The folder the walk has to climb back into is gone and another stands in its place: right
  // above the folder just left, or past a chain of closed folders with nothing left.
  for (const std::vector<std::string>& chain : {std::vector<std::string>{"b"}, std::vector<std::string>{"b", "c", "d"}}) {
    TempTree t;
    t.dir("a");
    t.files("a/g", 40);  // made first, so that some come after the chain in most listing orders
    std::vector<Seen> expected{{"a", 1, 'D'}, {"a", 1, 'E'}};
    std::string folder = "a";
    std::uint64_t depth = 1;
    for (const std::string& name : chain) {
      folder += "/" + name;
      t.dir(folder);
      expected.emplace_back(folder, ++depth, 'D');
    }
    t.file(folder + "/f");
    expected.emplace_back(folder + "/f", depth + 1, 'F');
    t.file("other");
    expected.emplace_back("other", 1, 'F');
    FsWalker walker(t.root(), {std::nullopt, 1});
    std::vector<Seen> seen;
    while (const WalkItem* item = walker.next()) {
      seen.push_back(seen_as(t.root(), *item));
      if (!item->is_error && item->name() == "f") {
        test_support::remove_tree_at(AT_FDCWD, t.path("a").c_str());
        t.dir("a");
        t.file("a/new");
      }
    }
    // `a` was listed to its end when `b` was opened. Those `g` the listing gave after `b` are lost
    // with `a`; where it gave every one before `b`, `a` had nothing left and is not climbed into
    // (nor reported).
    const std::size_t before_b = std::erase_if(seen, [](const Seen& s) { return std::get<0>(s).starts_with("a/g"); });
    if (before_b == 40) seen.emplace_back("a", 1, 'E');
    EXPECT_EQ(sorted(seen), sorted(expected)) << chain.size() << " folders below `a`";
  }
}

// Walks `root` in a child process with the descriptor limit set to `extra` more than the child
// holds at the start (so the walker has `extra` to use, the rest of the process none), and
// answers {entries, errors, most descriptors the walker held (when `count_held`, which takes one
// descriptor of the `extra` now and then)}.
std::vector<int> walk_with_descriptor_limit(const std::string& root, int extra, bool count_held) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const int baseline = static_cast<int>(open_descriptors());
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Descriptors are numbered from the lowest free one, so the baseline's highest is about it.
    limit.rlim_cur = static_cast<rlim_t>(baseline + extra);
    int result[3] = {0, 0, 0};
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
      FsWalker walker(root, {});
      while (const WalkItem* item = walker.next()) {
        ++result[0];
        result[1] += item->is_error;
        if (count_held && result[0] % 97 == 0) result[2] = std::max(result[2], static_cast<int>(open_descriptors()) - baseline);
      }
    } else {
      result[1] = -1;
    }
    [[maybe_unused]] const ssize_t ignored = write(channel[1], result, sizeof result);
    _exit(0);
  }
  close(channel[1]);
  int result[3] = {-1, -1, -1};
  const ssize_t got = read(channel[0], result, sizeof result);
  close(channel[0]);
  const test_support::ChildEnd end = test_support::wait_child(child);
  if (got != static_cast<ssize_t>(sizeof result)) {
    ADD_FAILURE() << "the walk under a descriptor limit gave no answer: " << end;
    return {};
  }
  return {result[0], result[1], result[2]};
}

// Everything the walk delivers of an item, as the worker sees it.
using Delivered = std::tuple<std::string, std::uint64_t, char, bool, bool, int>;

// Walks in walk order, skipping the folders whose name starts with "skip" (they are delivered but
// not entered) as each comes, unless `limits` names them beforehand, and noting of each item its
// path, depth, type, marks and the error it carries.
std::vector<Delivered> walk_skipping(const std::string& root, WalkLimits limits) {
  const bool skip_as_they_come = !limits.skip_folder;
  FsWalker walker(root, std::move(limits));
  std::vector<Delivered> seen;
  while (const WalkItem* item = walker.next()) {
    seen.emplace_back(relative(root, item->path), item->depth, type_letter(*item), item->mount_point, item->regular,
                      item->error.code);
    if (skip_as_they_come && item->is_dir() && !item->is_error && item->name().starts_with("skip")) {
      walker.skip_current();
    }
  }
  return seen;
}

TEST(FsWalker, FoldersListedAheadGiveTheWalkOfOneThread) {
  // 1,400 folders of a few entries, some skipped, one large folder (whose listing is read ahead
  // in parts) with folders of its own, links and a folder removed while the walk is elsewhere.
  TempTree t;
  t.branching(4, 5, 2);
  t.dir("d1/skip");
  t.branching(3, 2, 1, "d1/skip");
  t.dir("d2/d3/skipped");
  t.dir("wide");
  t.files("wide/f", 9000);
  t.branching(3, 2, 1, "wide");
  t.link("d0", "d0/d1/up");
  t.link("missing", "d3/dangling");

  const std::vector<Delivered> alone = walk_skipping(t.root(), {});
  ASSERT_GT(alone.size(), 13000u);
  // The same folders named beforehand: the walk skips them without being told as each comes.
  auto named_skip = [](std::string_view name, bool) { return name.starts_with("skip"); };
  struct Case {
    const char* what;
    std::optional<std::uint64_t> max_depth;
    std::size_t max_open_dirs, threads, ahead;
    bool named = false;
  };
  for (const Case& c : {Case{"16 threads, room for 64", std::nullopt, 32, 16, 32},
                        Case{"3 threads, room for 4 (the walk gives its folders back)", std::nullopt, 4, 3, 0},
                        Case{"8 threads, depth 3", 3, 32, 8, 32},
                        Case{"one thread", std::nullopt, 32, 1, 0},
                        Case{"16 threads, skipped folders named beforehand", std::nullopt, 32, 16, 32, true}}) {
    WalkLimits limits{c.max_depth, c.max_open_dirs, c.threads, c.ahead};
    if (c.named) limits.skip_folder = named_skip;
    const std::vector<Delivered> one = walk_skipping(t.root(), WalkLimits{c.max_depth, c.max_open_dirs});
    for (int round = 0; round < 3; ++round) {
      const std::vector<Delivered> many = walk_skipping(t.root(), limits);
      ASSERT_EQ(many.size(), one.size()) << c.what;
      for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(many[i], one[i]) << c.what << ", item " << i;
    }
  }
}

TEST(FsWalker, NamesAreKnownAsciiOnlyWhereTheyAre) {
  // The worker takes a name known to be ASCII as valid UTF-8 unchecked: never for one that is not.
  TempTree t;
  const std::vector<std::pair<std::string, bool>> names = {
      {"plain.txt", true},          {"exactly8", true},          {"sixteen_bytes_ab", true},
      {"caf\xc3\xa9", false},         {"bad\xff", false},           {"sixteen_bytes_ab\x80", false},
      {"\x80starts", false},          {"eight_ok\xe2\x82\xac", false}};
  t.dir("sub");
  for (const auto& [name, ascii] : names) {
    t.file(name);
    t.file("sub/" + name);
  }
  for (const std::size_t threads : {0, 4}) {
    FsWalker walker(t.root(), WalkLimits{std::nullopt, 32, threads, 32});
    std::size_t seen = 0;
    while (const WalkItem* item = walker.next()) {
      if (item->is_dir()) continue;
      const auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == item->name(); });
      ASSERT_NE(it, names.end());
      ++seen;
      // Listed by a thread of the pool or by the walk itself: known either way where it reads ahead.
      if (threads > 0) {
        EXPECT_EQ(item->name_ascii, it->second) << item->path;
      } else {
        EXPECT_FALSE(item->name_ascii && !it->second) << item->path;
      }
    }
    EXPECT_EQ(seen, 2 * names.size());
  }
}

// The walk taking files in runs of at most `max` wherever it can, as the items it would deliver.
std::vector<Seen> walk_taking_files(const std::string& root, WalkLimits limits, std::size_t max) {
  FsWalker walker(root, limits);
  std::vector<Seen> seen;
  std::vector<ListedFile> files(max);
  for (;;) {
    std::size_t count = 0;
    if (const WalkItem* last = walker.next_files(files.data(), max, count)) {
      EXPECT_GE(count, 1u);
      EXPECT_LE(count, max);
      const std::string folder = last->path.substr(0, last->name_offset);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(std::strlen(files[i].name), files[i].length);
        seen.push_back(Seen{relative(root, folder + files[i].name), last->depth, 'F'});
      }
      // The last of them is the entry delivered last.
      EXPECT_EQ(last->name(), files[count - 1].name);
      FileInfo info;
      EXPECT_FALSE(walker.read_info(info)) << last->path;
      continue;
    }
    const WalkItem* item = walker.next();
    if (!item) break;
    seen.push_back(seen_as(root, *item));
  }
  return seen;
}

TEST(FsWalker, FilesTakenInRunsAreTheWalkOfOneItemAtATime) {
  TempTree t;
  t.branching(3, 3, 4);
  t.dir("wide");
  t.files("wide/f", 5000);
  t.dir("wide/in");
  t.files("wide/in/g", 10);
  t.link("wide", "wide/back");
  ASSERT_EQ(mkfifo(t.path("wide/pipe").c_str(), 0644), 0);
  for (const std::size_t threads : {0, 4}) {
    const WalkLimits limits{std::nullopt, 32, threads, threads ? 32u : 0u};
    const std::vector<Seen> alone = walk_all(t.root(), limits);
    ASSERT_GT(alone.size(), 5000u);
    for (const std::size_t max : {1, 3, 64}) {
      EXPECT_EQ(walk_taking_files(t.root(), limits, max), alone) << threads << " threads, runs of " << max;
    }
  }
}

TEST(FsWalker, FilesOfAFolderThatCannotBeSearchedComeOneAtATimeWhenNotPrivileged) {
  // Their metadata cannot be read: the walk delivers them as items, which tell why.
  TempTree t;
  t.dir("listable");
  t.files("listable/f", 5);
  ASSERT_EQ(chmod(t.path("listable").c_str(), 0444), 0);
  if (access(t.path("listable/f0").c_str(), F_OK) == 0) GTEST_SKIP() << "this user can search any folder";
  for (const std::size_t threads : {0, 4}) {
    FsWalker walker(t.path("listable"), WalkLimits{std::nullopt, 32, threads, threads ? 32u : 0u});
    ListedFile files[8];
    std::size_t count = 0;
    std::size_t items = 0;
    for (;;) {
      EXPECT_EQ(walker.next_files(files, 8, count), nullptr);
      const WalkItem* item = walker.next();
      if (!item) break;
      ++items;
      const std::optional<OsError> error = walker.known_info_error();
      ASSERT_TRUE(error) << item->path;
      EXPECT_EQ(error->code, EACCES) << item->path;
    }
    EXPECT_EQ(items, 5u);
  }
  chmod(t.path("listable").c_str(), 0755);
}

TEST(FsWalker, WalkGivenNoListingThreadListsEveryFolderItself) {
  // The system refuses the pool its threads (the child may run no more of them): the walk asked
  // to list ahead lists every folder itself, the parts of a large one included, and ends.
  TempTree t;
  t.dir("wide");
  t.files("wide/f", 9000);
  t.branching(3, 2, 1, "wide");
  ASSERT_EQ(chmod(t.root().c_str(), 0755), 0);  // for the unprivileged child
  const std::vector<Seen> alone = walk_all(t.root());
  ASSERT_GT(alone.size(), 9000u);

  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    alarm(60);  // a guard only: a walk waiting for a thread that never came is killed
    // A privileged process is not held to the limit of threads; an unprivileged one is.
    const rlimit one{1, 1};
    if ((geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) || setrlimit(RLIMIT_NPROC, &one) != 0) _exit(2);
    const bool same = walk_all(t.root(), WalkLimits{std::nullopt, 32, 4, 32}) == alone;
    [[maybe_unused]] const ssize_t ignored = write(channel[1], &same, sizeof same);
    _exit(0);
  }
  close(channel[1]);
  bool same = false;
  const ssize_t got = read(channel[0], &same, sizeof same);
  close(channel[0]);
  const test_support::ChildEnd end = test_support::wait_child(child);
  if (end == 2) GTEST_SKIP() << "the limit of threads cannot be set here";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof same)) << "the walk did not end: " << end;
  EXPECT_TRUE(same);
}

TEST(FsWalker, FolderRemovedAfterItWasListedAheadIsAnError) {
  // The pool lists folders ahead while the walk is still in the first; one of them goes before
  // the walk comes to it, and the walk reports it as it would a folder it opened late. The tree
  // lies on tmpfs, where the access times show which folders have been listed.
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no tmpfs at /dev/shm";
  TempTree t("/dev/shm");
  const std::vector<std::string> folders = {"s0", "s1", "s2", "s3", "s4", "s5"};
  const timespec aged[2] = {{1'000'000'000, 0}, {0, UTIME_OMIT}};
  for (const std::string& folder : folders) {
    t.dir(folder);
    t.files(folder + "/f", 50);
    t.dir(folder + "/inner");
    ASSERT_EQ(utimensat(AT_FDCWD, t.path(folder + "/inner").c_str(), aged, 0), 0);
  }
  // The pool lists a folder's subfolders only once it has listed the folder itself: where one's
  // access time moved, the folder above it has been listed ahead.
  auto listed_ahead = [&](const std::string& folder) {
    struct stat st {};
    return stat(t.path(folder + "/inner").c_str(), &st) == 0 && st.st_atim.tv_sec != aged[0].tv_sec;
  };
  FsWalker walker(t.root(), WalkLimits{std::nullopt, 32, 4, 32});
  std::vector<Seen> seen;
  std::string removed;
  while (const WalkItem* item = walker.next()) {
    seen.push_back(seen_as(t.root(), *item));
    if (!removed.empty() || item->depth != 2) continue;
    const std::string walked = relative(t.root(), item->path).substr(0, 2);
    ASSERT_TRUE(test_support::wait_until([&] {
      for (const std::string& folder : folders) {
        if (folder != walked && listed_ahead(folder)) removed = folder;
      }
      return !removed.empty();
    }, std::chrono::seconds(10))) << "no folder was listed ahead";
    // And until its listing is older than one the walk enters as listed, by the walk's own clock.
    const auto seen_listed = coarse_steady_now();
    while (coarse_steady_now() - seen_listed < walk_detail::LISTING_FRESH_FOR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    test_support::remove_tree_at(AT_FDCWD, t.path(removed).c_str());
  }
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Seen{removed, 1, 'E'}), 1);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return std::get<0>(s).starts_with(removed + "/"); }), 0);
  EXPECT_EQ(seen.size(), folders.size() + 5u * 51u + 1u);
}

TEST(FsWalker, DeepTreeUnderALowDescriptorLimitLosesNothing) {
  // 1,500 nested folders with a file in each: at any depth the walker holds at most its 32
  // folders, and when the process has fewer left it gives its shallow ones back instead of
  // losing folders.
  TempTree t;
  t.nested(1500, "d", "f");
  const std::vector<int> roomy = walk_with_descriptor_limit(t.root(), 40, true);
  ASSERT_EQ(roomy.size(), 3u);
  EXPECT_EQ(roomy[0], 3000);
  EXPECT_EQ(roomy[1], 0);
  EXPECT_LE(roomy[2], 32);
  const std::vector<int> starved = walk_with_descriptor_limit(t.root(), 3, false);
  ASSERT_EQ(starved.size(), 3u);
  EXPECT_EQ(starved[0], 3000);
  EXPECT_EQ(starved[1], 0);
}

TEST(FsWalker, WalksBelowPathMax) {
  TempTree t;
  const int levels = PATH_MAX / 200 + 5;
  t.deep_chain(levels, "deep.txt", "abc");

  for (std::size_t limit : {32u, 3u}) {
    FsWalker walker(t.root(), {std::nullopt, limit});
    int entries = 0, errors = 0;
    bool found = false;
    while (const WalkItem* item = walker.next()) {
      ++entries;
      errors += item->is_error;
      if (item->name() == "deep.txt") {
        found = true;
        EXPECT_GT(item->path.size(), static_cast<std::size_t>(PATH_MAX));
        EXPECT_EQ(item->depth, static_cast<std::uint64_t>(levels + 1));
        FileInfo info;
        ASSERT_FALSE(walker.read_info(info));
        EXPECT_EQ(info.size, 3u);
      }
    }
    EXPECT_TRUE(found) << "limit " << limit;
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(entries, levels + 1);
  }
}

}  // namespace
}  // namespace quarvex
