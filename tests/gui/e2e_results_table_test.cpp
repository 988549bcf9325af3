// The file manager actions of the results table against stand-ins: a private session bus with a
// FileManager1 service of the test's own, and an `xdg-open` script found first on PATH. Each
// must receive the row's path, from the row actions and from the real window on a private X
// server; a missing file manager gives the status texts, and the window's thread never waits.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/app.h"
#include "gui/results/row_actions.h"
#include "platform/desktop_open.h"
#include "support/gui_test_support.h"
#include "support/polling.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempFolder;

using test_support::wait_until;

// A session bus that starts no services of its own, so no installed file manager answers.
constexpr const char* BUS_CONFIG =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";

// A private session bus for the suite on its own socket; the process talks to it through
// DBUS_SESSION_BUS_ADDRESS.
class PrivateSessionBus : public ::testing::Environment {
 public:
  static inline std::string address;

  void SetUp() override {
    std::ofstream(config_.path() + "/bus.conf") << BUS_CONFIG;
    address = daemon_.start({"dbus-daemon", "--config-file=" + config_.path() + "/bus.conf", "--nofork",
                             "--print-address={fd}"});
    if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override { daemon_.stop(); }

 private:
  TempFolder config_;
  test_support::AnnouncingServer daemon_;
};

[[maybe_unused]] auto* const g_bus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);
[[maybe_unused]] auto* const g_x_server = ::testing::AddGlobalTestEnvironment(new test_support::PrivateXServer);

constexpr const char* FILE_MANAGER_XML =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// A FileManager1 stand-in on the private bus that records the URIs it is asked to show. It runs
// its own main loop on a thread of its own. Held, it records each call but answers none until
// `release`, so a caller that waited for the answer would still be waiting.
class StandInFileManager {
 public:
  explicit StandInFileManager(bool held = false) : held_(held) {
    thread_ = std::thread([this] { run(); });
    wait_until([this] { return ready_.load(); }, 10s);
  }
  ~StandInFileManager() {
    release();
    stop_ = true;
    if (context_ != nullptr) g_main_context_wakeup(context_);
    thread_.join();
  }
  bool ready() const { return owned_.load(); }
  std::vector<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }
  // Answers the calls held so far and every later one at once; on the stand-in's own loop.
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    if (context_ != nullptr) g_main_context_invoke(context_, &StandInFileManager::answer_held, this);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* manager = static_cast<StandInFileManager*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* iter = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(parameters, "(as&s)", &iter, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(manager->mutex_);
      while (g_variant_iter_next(iter, "&s", &uri)) manager->uris_.emplace_back(uri);
      g_variant_iter_free(iter);
      if (manager->held_) {
        manager->unanswered_.push_back(invocation);
        return;
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static gboolean answer_held(gpointer self) {
    auto* manager = static_cast<StandInFileManager*>(self);
    std::lock_guard lock(manager->mutex_);
    for (GDBusMethodInvocation* invocation : manager->unanswered_) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    manager->unanswered_.clear();
    return G_SOURCE_REMOVE;
  }

  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        PrivateSessionBus::address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    guint object = 0;
    if (bus != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(FILE_MANAGER_XML, nullptr);
      static const GDBusInterfaceVTable vtable = {&StandInFileManager::on_call, nullptr, nullptr, {}};
      object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owned_ = answer == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    g_clear_error(&error);
    ready_ = true;
    while (!stop_) g_main_context_iteration(context_, TRUE);
    if (bus != nullptr) {
      if (object != 0) g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  std::atomic<bool> ready_{false}, owned_{false}, stop_{false};
  std::mutex mutex_;
  std::vector<std::string> uris_;
  bool held_;  // under mutex_
  std::vector<GDBusMethodInvocation*> unanswered_;
};

// A folder put first on PATH for the scope, holding an `xdg-open` that writes its arguments,
// one per line, into `opened`. It writes them only once released (by `release` or
// `wait_opened`), so a caller that waited for it would still be waiting; unreleased, it gives up
// after 30 s rather than linger.
class StandInOpener {
 public:
  explicit StandInOpener(const TempFolder& scratch, bool present = true)
      : bin_(scratch.path() + "/bin"), opened_(scratch.path() + "/opened.txt"), gate_(scratch.path() + "/go") {
    fs::create_directories(bin_);
    if (present) {
      const std::string script = bin_ + "/xdg-open";
      std::ofstream(script) << "#!/bin/sh\ni=0\nwhile [ ! -e '" << gate_ << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << opened_
                            << ".part'\nmv '" << opened_ << ".part' '" << opened_ << "'\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    if (const char* old = std::getenv("PATH")) old_path_ = old;
    // Without the opener, nothing else on PATH may stand in for it.
    const std::string path = present ? bin_ + ":" + old_path_ : bin_;
    setenv("PATH", path.c_str(), 1);
  }
  ~StandInOpener() {
    release();
    setenv("PATH", old_path_.c_str(), 1);
  }

  void release() const { std::ofstream(gate_).flush(); }
  bool wait_opened() const {
    release();
    return wait_until([&] { return fs::exists(opened_); }, 10s);
  }
  std::string opened() const { return read_file(opened_); }

 private:
  std::string bin_;
  std::string opened_;
  std::string gate_;
  std::string old_path_;
};

// Whether `call` returns while the program it starts is still held from answering: it runs on a
// thread of its own, and `release` lets the program answer once it returned or the guard ran out.
// The guard stays well below the bus's 25 s call time-out, so a call that waits cannot return first.
bool returns_while_held(const std::function<void()>& call, const std::function<void()>& release) {
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    call();
    returned = true;
  });
  const bool early = wait_until([&] { return returned.load(); }, 10s);
  release();
  caller.join();
  return early;
}

// No child of this process is left unreaped (a zombie) once its reaper had time to run.
bool no_zombie_children() {
  return wait_until(
      [] {
        for (const auto& entry : fs::directory_iterator("/proc")) {
          const std::string name = entry.path().filename().string();
          if (name.find_first_not_of("0123456789") != std::string::npos) continue;
          const std::string stat = read_file(entry.path() / "stat");
          const std::size_t close = stat.rfind(')');
          if (close == std::string::npos || close + 4 >= stat.size()) continue;
          const char state = stat[close + 2];
          const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
          if (parent == getpid() && state == 'Z') return false;
        }
        return true;
      },
      20s);
}

ResultRow row_for(const std::string& path, bool is_dir) {
  ResultRow row(fs::path(path).filename().string(), fs::path(path).parent_path().string(), path);
  row.is_dir = is_dir;
  return row;
}

TEST(FileManagerActions, ShowInFolderAsksTheSessionFileManagerWithTheItemsUri) {
  ASSERT_FALSE(PrivateSessionBus::address.empty()) << "dbus-daemon did not start";
  const TempFolder scratch;
  StandInOpener opener(scratch);
  opener.release();  // a fallback to the folder would show at once
  StandInFileManager manager(true);
  ASSERT_TRUE(manager.ready());
  // A name that needs escaping in a URI, and bytes that are not UTF-8.
  const std::string item = scratch.file("100% sure #1 \xFF.txt", "x");

  test_support::HeadlessImGui ui;
  test_support::RecordingFrame frame;
  SearchApp app = new_search_app("/", true);
  app.results->push_back(row_for(item, false));
  app.status_text = "unchanged";
  EXPECT_TRUE(returns_while_held([&] { open_in_explorer(app, {0, ExplorerAction::SelectInFolder}, frame); },
                                 [&] { manager.release(); }))
      << "the window's thread waited";

  ASSERT_TRUE(wait_until([&] { return !manager.uris().empty(); }, 10s));
  ASSERT_EQ(manager.uris().size(), 1u);
  const std::string uri = manager.uris()[0];
  EXPECT_EQ(uri, "file://" + scratch.path() + "/100%25%20sure%20%231%20%FF.txt");
  gchar* back = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back), item);
  g_free(back);
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(fs::exists(scratch.path() + "/opened.txt")) << "no fallback when the file manager answers";
  poll_explorer_outcome(app, frame);
  EXPECT_EQ(app.status_text, "unchanged");
}

TEST(FileManagerActions, WithoutAFileManagerShowInFolderOpensTheContainingFolder) {
  ASSERT_FALSE(PrivateSessionBus::address.empty()) << "dbus-daemon did not start";
  const TempFolder scratch;
  StandInOpener opener(scratch);
  fs::create_directories(scratch.path() + "/in; folder");
  const std::string item = scratch.file("in; folder/report.txt", "x");
  ASSERT_TRUE(show_in_folder(item, {}) == std::nullopt);
  ASSERT_TRUE(opener.wait_opened());
  EXPECT_EQ(opener.opened(), scratch.path() + "/in; folder\n");
  EXPECT_TRUE(no_zombie_children());
}

TEST(FileManagerActions, OpenFolderStartsTheOpenerFoundFirstOnPathWithTheFolderAlone) {
  const TempFolder scratch;
  StandInOpener opener(scratch);
  const std::string folder = scratch.path() + "/a folder with 'quotes' and $(no shell)";
  fs::create_directories(folder);

  test_support::HeadlessImGui ui;
  test_support::RecordingFrame frame;
  SearchApp app = new_search_app("/", true);
  app.results->push_back(row_for(folder, true));
  app.status_text = "unchanged";
  EXPECT_TRUE(returns_while_held([&] { open_in_explorer(app, {0, ExplorerAction::OpenFolder}, frame); },
                                 [&] { opener.release(); }))
      << "the opener was waited for";
  EXPECT_EQ(app.status_text, "unchanged");
  ASSERT_TRUE(opener.wait_opened());
  EXPECT_EQ(opener.opened(), folder + "\n");
  EXPECT_TRUE(no_zombie_children());
}

TEST(FileManagerActions, AMissingOpenerIsReportedWithTheSystemsText) {
  ASSERT_FALSE(PrivateSessionBus::address.empty()) << "dbus-daemon did not start";
  const TempFolder scratch;
  StandInOpener opener(scratch, false);
  const std::string folder = scratch.path() + "/sub";
  fs::create_directories(folder);
  const std::string item = scratch.file("sub/item.txt", "x");

  test_support::HeadlessImGui ui;
  test_support::RecordingFrame frame;
  SearchApp app = new_search_app("/", true);
  app.results->push_back(row_for(folder, true));
  app.results->push_back(row_for(item, false));
  open_in_explorer(app, {0, ExplorerAction::OpenFolder}, frame);
  EXPECT_EQ(app.status_text, "Cannot open Explorer: No such file or directory (os error 2)");

  // Neither a file manager on the bus nor an opener: the failure arrives from the background.
  app.status_text = "unchanged";
  open_in_explorer(app, {1, ExplorerAction::SelectInFolder}, frame);
  EXPECT_EQ(app.status_text, "unchanged");
  ASSERT_TRUE(wait_until(
      [&] {
        poll_explorer_outcome(app, frame);
        return app.status_text != "unchanged";
      },
      10s));
  EXPECT_EQ(app.status_text, "Cannot open Explorer: No such file or directory (os error 2)");
  EXPECT_FALSE(app.explorer_outcome.has_value());
}

// ---- the program driven like a user ----

// The X server's display for the tools and programs started here.
std::vector<std::string> on_display(std::vector<std::pair<std::string, std::string>> changes = {}) {
  changes.emplace_back("DISPLAY", test_support::PrivateXServer::display);
  return test_support::environment_with(changes);
}

// Runs xdotool on the suite's X server and waits for it.
void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  const pid_t pid = test_support::spawn_program(args, on_display());
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// xdotool's output for these arguments.
std::string xdotool_output(const std::vector<std::string>& args, const TempFolder& scratch) {
  std::vector<std::string> command = args;
  command.insert(command.begin(), "xdotool");
  const std::string out = scratch.path() + "/xdotool.txt";
  const pid_t pid = test_support::spawn_program(command, on_display(), out);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return read_file(out);
}

// Whether the window's picture shows something other than the rows area's fill in the box
// [x0, x1) × [y0, y1): a row's glyph drawn there.
bool drawn_in(const std::string& window, int x0, int y0, int x1, int y1, const TempFolder& scratch) {
  const std::string geometry = xdotool_output({"getwindowgeometry", "--shell", window}, scratch);
  const std::size_t at = geometry.find("WIDTH=");
  if (at == std::string::npos) return false;
  const int width = std::atoi(geometry.c_str() + at + 6);
  const std::string raw = scratch.path() + "/window.rgb";
  const pid_t pid = test_support::spawn_program({"import", "-window", window, "-depth", "8", "rgb:" + raw}, on_display());
  if (pid > 0) waitpid(pid, nullptr, 0);
  const std::string pixels = read_file(raw);
  const auto pixel = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return i + 2 < pixels.size() ? static_cast<unsigned char>(pixels[i]) + static_cast<unsigned char>(pixels[i + 1]) +
                                       static_cast<unsigned char>(pixels[i + 2])
                                 : -1;
  };
  const int fill = pixel(x0, y0);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (pixel(x, y) > fill + 120) return true;
    }
  }
  return false;
}

TEST(FileManagerActions, TheWindowShowsAFileInItsFolderAndOpensAFolderRow) {
  ASSERT_FALSE(PrivateSessionBus::address.empty()) << "dbus-daemon did not start";
  ASSERT_FALSE(test_support::PrivateXServer::display.empty()) << "Xvfb did not start";
  const TempFolder scratch;
  StandInOpener opener(scratch);
  StandInFileManager manager;
  ASSERT_TRUE(manager.ready());
  const std::string fixture = scratch.path() + "/fixture";
  fs::create_directories(fixture + "/sub dir");
  std::ofstream(fixture + "/target file.txt") << "x";

  const pid_t pid = test_support::spawn_program(
      {std::string(QUARVEX_BUILD_DIR) + "/quarvex", "--search-in", fixture},
      on_display({{"GSETTINGS_BACKEND", "memory"}, {"XDG_CONFIG_HOME", scratch.path() + "/cfg"}, {"NO_AT_BRIDGE", "1"}}));
  ASSERT_GT(pid, 0);
  std::string window;
  ASSERT_TRUE(wait_until(
      [&] {
        window = xdotool_output({"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Quarvex$"}, scratch);
        return !window.empty();
      },
      20s));
  window = window.substr(0, window.find('\n'));
  const auto press = [&](int x, int y, const char* button, bool twice = false) {
    xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> clicks = {"mousedown", button, "sleep", "0.08", "mouseup", button};
    if (twice) clicks.insert(clicks.end(), {"sleep", "0.08", "mousedown", button, "sleep", "0.08", "mouseup", button});
    xdotool(clicks);
    std::this_thread::sleep_for(400ms);
  };

  // Search (the toolbar's second button); the rows by name: "sub dir", then "target file.txt".
  press(335, 38, "1");
  constexpr int NAME_X = 60, FIRST_ROW_Y = 342, ROW_PITCH = 30;  // below the collapsed search form
  // Both rows are drawn: the second row's glyph stands at the name cell's left.
  const int second_row = FIRST_ROW_Y + ROW_PITCH;
  ASSERT_TRUE(wait_until([&] { return drawn_in(window, 12, second_row - 10, 36, second_row + 10, scratch); }, 10s))
      << "the rows never came";

  // A double click on the file row asks the file manager to show it selected.
  press(NAME_X, FIRST_ROW_Y + ROW_PITCH, "1", true);
  EXPECT_TRUE(wait_until([&] { return !manager.uris().empty(); }, 10s)) << "no ShowItems call";
  if (!manager.uris().empty()) {
    EXPECT_EQ(manager.uris()[0], "file://" + fixture + "/target%20file.txt");
  }

  // The folder row's menu: "Open containing folder", then "Open folder".
  press(NAME_X, FIRST_ROW_Y, "3");
  press(NAME_X + 40, FIRST_ROW_Y + 33, "1");
  EXPECT_TRUE(opener.wait_opened()) << "no xdg-open started";
  EXPECT_EQ(opener.opened(), fixture + "/sub dir\n");

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace quarvex
