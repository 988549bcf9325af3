#include "platform/desktop_open.h"

#include <algorithm>

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/long_path.h"
#include "platform/threads.h"

extern char** environ;

namespace quarvex {

namespace {

constexpr const char* OPENER = "xdg-open";
constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr const char* DESKTOP_OPEN_THREAD = "quarvex-open";

// The child's exit status (128 + the signal when one ended it); -1 when it cannot be had.
int wait_for(pid_t pid) {
  int status = 0;
  // An interrupted waitpid is retried; any other failure, such as a pid that is not our child,
  // gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Starts the opener for `folder`; the child starts with default signal handling and no blocked
// signals, whatever this thread has.
std::optional<OsError> spawn_opener(const std::string& folder, pid_t& pid) {
  std::string program = OPENER;
  std::string argument = folder;
  // argv needs writable char pointers, so the strings are copied into locals that live until
  // posix_spawnp returns.
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // This process ignores SIGPIPE and worker threads block the cancelling signals; both would carry
  // into the child, so the mask is emptied and SIGPIPE is reset to default.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawnp returns its error number instead of setting errno.
  const int error = posix_spawnp(&pid, OPENER, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return OsError{error};
  return std::nullopt;
}

// Collects the child's exit in the background, so that it never stays behind as a zombie, and
// reports a failed one.
void reap_in_background(pid_t pid, std::function<void(int)> failed_exit) {
  try {
    start_named_thread(DESKTOP_OPEN_THREAD, [pid, failed_exit = std::move(failed_exit)] {
      const int status = wait_for(pid);
      // A status above 0 is a failure; 0 is success and -1 means the status could not be had, and
      // neither is reported.
      if (status > 0 && failed_exit) failed_exit(status);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is collected when the program ends.
  }
}

// One ShowItems call on the session bus; false when no file manager took it.
bool ask_file_manager(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The shared connection would end the program when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // The call blocks until the service answers or the default timeout passes (-1), which is why
  // show_in_folder makes it on its own thread; the empty string is the startup id.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // Drops the reference that g_bus_get_sync gave; the reply, if any, is already in hand.
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

constexpr std::string_view FILE_URI_PREFIX = "file://";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_existing_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// No failed_exit is passed, so an opener that exits with an error goes unreported.
std::optional<OsError> open_folder(const std::string& path) { return open_with_default_app(path); }

std::optional<OsError> open_with_default_app(const std::string& path, std::function<void(int)> failed_exit) {
  pid_t pid = 0;
  if (auto error = spawn_opener(path, pid)) return error;
  reap_in_background(pid, std::move(failed_exit));
  return std::nullopt;
}

std::string file_uri(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri(FILE_URI_PREFIX);
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(ch);
    } else {
      uri.push_back('%');
      // The high nibble, then the low one: a space (0x20) becomes "%20".
      uri.push_back(HEX[c >> 4]);
      uri.push_back(HEX[c & 0xF]);
    }
  }
  return uri;
}

std::optional<std::string> file_uri_path(std::string_view uri) {
  if (uri.substr(0, FILE_URI_PREFIX.size()) != FILE_URI_PREFIX) return std::nullopt;
  uri.remove_prefix(FILE_URI_PREFIX.size());
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  // Only the host is dropped, so the path keeps its leading slash.
  uri.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path.push_back(uri[i]);
      continue;
    }
    // Two characters must follow the '%': a URI ending in "%4" gives none, while "%41" decodes to
    // 'A'.
    if (i + 2 >= uri.size()) return std::nullopt;
    const int high = hex_digit(uri[i + 1]);
    const int low = hex_digit(uri[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Only an escaped "%00" can put a NUL in the path.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<std::string> uri_list_entries(std::string_view list) {
  std::vector<std::string> entries;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find('\n'), list.size());
    std::string_view line = list.substr(0, end);
    // The last line may have no newline; the clamp keeps the prefix removal within the view.
    list.remove_prefix(std::min(end + 1, list.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') entries.emplace_back(line);
  }
  return entries;
}

std::optional<OsError> show_in_folder(const std::string& path,
                                      std::function<void(std::string)> report) {
  struct stat st {};
  // lstat, so a dangling link still counts as existing; the error comes back before any thread
  // starts.
  if (::lstat(path.c_str(), &st) != 0) return OsError{errno};
  try {
    // The URI and folder are computed here and captured by value, because the thread outlives the
    // caller's `path`.
    start_named_thread(DESKTOP_OPEN_THREAD, [uri = file_uri(path), folder = containing_folder(path),
                                             report = std::move(report)] {
      if (ask_file_manager(uri)) return;
      pid_t pid = 0;
      if (auto error = spawn_opener(folder, pid)) {
        if (report) report(error->text());
        return;
      }
      // The wait only reaps the child; its exit status is not reported.
      wait_for(pid);
    }).detach();
  } catch (const std::system_error& e) {
    // A thread that cannot be created comes back as the system_error's code.
    return OsError{e.code().value()};
  }
  return std::nullopt;
}

}  // namespace quarvex
