// The floors a search tool is measured against: a bare directory walk (open, getdents, close,
// nothing else) and a bare read of every byte of every regular file, on one thread or on many.
// Prints what it counted so that the caller can time it; asserts nothing.
//
//   fs_floor walk ROOT [THREADS]     entries listed below ROOT
//   fs_floor read ROOT [THREADS]     bytes read from the regular files below ROOT
// THREADS is a number or "all" (the online CPUs); the default is 1.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Totals {
  std::atomic<unsigned long long> entries{0};
  std::atomic<unsigned long long> bytes{0};
};

// Folders waiting to be listed, shared by the threads; the walk ends when the queue is empty and
// nobody is listing.
class FolderQueue {
 public:
  void push(std::string path) {
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(path));
    ready_.notify_one();
  }
  bool pop(std::string& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !folders_.empty() || busy_ == 0; });
    if (folders_.empty()) return false;
    out = std::move(folders_.back());
    folders_.pop_back();
    ++busy_;
    return true;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--busy_ == 0 && folders_.empty()) ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> folders_;
  int busy_ = 0;
};

void read_file(int dir_fd, const char* name, Totals& totals, std::vector<char>& buffer) {
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) totals.bytes += static_cast<unsigned long long>(n);
  }
  close(fd);
}

void list_folder(const std::string& path, bool read_files, FolderQueue& queue, Totals& totals,
                 std::vector<char>& buffer) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  unsigned long long entries = 0;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    ++entries;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      queue.push(path + "/" + name);
    } else if (type == DT_REG && read_files) {
      read_file(fd, name, totals, buffer);
    }
  }
  totals.entries += entries;
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "walk") != 0 && std::strcmp(argv[1], "read") != 0)) {
    std::fprintf(stderr, "usage: fs_floor walk|read ROOT [THREADS|all]\n");
    return 2;
  }
  bool read_files = std::strcmp(argv[1], "read") == 0;
  unsigned threads = 1;
  if (argc > 3) {
    threads = std::strcmp(argv[3], "all") == 0 ? std::thread::hardware_concurrency()
                                               : static_cast<unsigned>(std::atoi(argv[3]));
    if (threads == 0) threads = 1;
  }
  Totals totals;
  FolderQueue queue;
  queue.push(argv[2]);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      std::vector<char> buffer(64 * 1024);
      std::string folder;
      while (queue.pop(folder)) {
        list_folder(folder, read_files, queue, totals, buffer);
        queue.done();
      }
    });
  }
  for (auto& t : pool) t.join();
  std::printf("%llu entries, %llu bytes\n", totals.entries.load(), totals.bytes.load());
  return 0;
}
