// The real program on a private X server: main window hints, icon and title-bar theme, closing,
// and the start failure without a display.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) must come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string PROGRAM = std::string(QUARVEX_BUILD_DIR) + "/quarvex";

fs::path fresh_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("quarvex-e2e-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The current environment with some variables replaced (empty value = removed).
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : changes) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& err_file) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the process; -1 when it did not end in time (it is then killed).
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private Xvfb for the suite; no window manager.
class XServer : public ::testing::Environment {
 public:
  static inline std::string display;
  void SetUp() override {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = pid_ > 0 ? read(fds[0], buf, sizeof buf - 1) : 0;
    close(fds[0]);
    if (n > 0) display = ":" + std::to_string(std::atoi(buf));
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

[[maybe_unused]] auto* const g_server = ::testing::AddGlobalTestEnvironment(new XServer);

// Finds the viewable top-level window of `pid` titled `title`.
Window find_window(Display* d, pid_t pid, const std::string& title, std::chrono::milliseconds limit) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &count);
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      char* name = nullptr;
      if (!XFetchName(d, children[i], &name) || name == nullptr) continue;
      const bool same = title == name;
      XFree(name);
      Atom type;
      int format;
      unsigned long n = 0, after;
      unsigned char* data = nullptr;
      if (same && XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                                     &data) == Success && data != nullptr) {
        if (n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
        XFree(data);
      }
    }
    if (children != nullptr) XFree(children);
    if (found != 0) return found;
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

std::vector<unsigned long> property(Display* d, Window w, const char* name, std::string* text = nullptr) {
  Atom type;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 20, False, AnyPropertyType, &type, &format, &n,
                         &after, &data) != Success || data == nullptr) {
    return out;
  }
  if (format == 32) out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
  if (format == 8 && text != nullptr) text->assign(reinterpret_cast<char*>(data), n);
  XFree(data);
  return out;
}

void ask_to_close(Display* d, Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &event);
  XFlush(d);
}

TEST(WindowedStart, WithoutDisplayPrintsErrorAndExitsOne) {
  const fs::path dir = fresh_folder("nodisplay");
  const pid_t pid = spawn({PROGRAM}, environment_with({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                                      {"XDG_CONFIG_HOME", dir.string()}}),
                          dir / "stderr.txt");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit(pid, 20s), 1);
  const std::string err = read_file(dir / "stderr.txt");
  EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  fs::remove_all(dir);
}

TEST(WindowedStart, MainWindowCarriesHintsIconAndThemeAndClosingEndsTheProgram) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(XServer::display.c_str());
  ASSERT_NE(d, nullptr);
  struct Case {
    const char* appearance;  // nullptr = no file
    const char* variant;
  };
  const Case cases[] = {{nullptr, "dark"}, {" light\n", "light"}, {"Light", "dark"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appearance ? c.appearance : "(no appearance file)");
    const fs::path dir = fresh_folder("window");
    const fs::path fixture = dir / "fixture";
    fs::create_directories(fixture);
    if (c.appearance != nullptr) {
      fs::create_directories(dir / "cfg" / "Quarvex");
      std::ofstream(dir / "cfg" / "Quarvex" / "appearance.txt") << c.appearance;
    }
    const pid_t pid = spawn({PROGRAM, "--search-in", fixture.string()},
                            environment_with({{"DISPLAY", XServer::display}, {"GSETTINGS_BACKEND", "memory"},
                                              {"XDG_CONFIG_HOME", (dir / "cfg").string()}}),
                            dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    const Window w = find_window(d, pid, "Quarvex", 20s);
    ASSERT_NE(w, 0u) << read_file(dir / "stderr.txt");

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 900);
    EXPECT_EQ(hints.min_height, 700);
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
    EXPECT_EQ(attrs.width, 1120);
    EXPECT_EQ(attrs.height, 760);

    // _NET_WM_ICON: width, height, pixels, repeated; the 256 logo and the small sizes are there.
    const std::vector<unsigned long> icon = property(d, w, "_NET_WM_ICON");
    std::vector<unsigned long> sizes;
    for (std::size_t i = 0; i + 1 < icon.size(); i += 2 + icon[i] * icon[i + 1]) sizes.push_back(icon[i]);
    EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 24, 32, 48, 64, 128, 256}));

    std::string variant;
    property(d, w, "_GTK_THEME_VARIANT", &variant);
    EXPECT_EQ(variant, c.variant);

    ask_to_close(d, w);
    EXPECT_EQ(wait_exit(pid, 20s), 0) << read_file(dir / "stderr.txt");
    EXPECT_TRUE(fs::exists(dir / "cfg" / "Quarvex" / "data" / "imgui.ini")) << "state saved at exit";
    fs::remove_all(dir);
  }
  XCloseDisplay(d);
}

TEST(WindowedStart, MainWindowGeometryIsKeptBetweenRuns) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(XServer::display.c_str());
  ASSERT_NE(d, nullptr);
  const fs::path dir = fresh_folder("geometry");
  const auto env = environment_with({{"DISPLAY", XServer::display}, {"GSETTINGS_BACKEND", "memory"},
                                     {"XDG_CONFIG_HOME", (dir / "cfg").string()}});
  for (int run = 0; run < 2; ++run) {
    const pid_t pid = spawn({PROGRAM, "--search-in", dir.string()}, env, dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    const Window w = find_window(d, pid, "Quarvex", 20s);
    ASSERT_NE(w, 0u) << read_file(dir / "stderr.txt");
    if (run == 0) {
      XMoveResizeWindow(d, w, 50, 40, 1000, 720);
      XSync(d, False);
      std::this_thread::sleep_for(500ms);
    } else {
      XWindowAttributes attrs;
      ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
      EXPECT_EQ(attrs.width, 1000);
      EXPECT_EQ(attrs.height, 720);
      EXPECT_EQ(attrs.x, 50);
      EXPECT_EQ(attrs.y, 40);
    }
    ask_to_close(d, w);
    EXPECT_EQ(wait_exit(pid, 20s), 0);
  }
  fs::remove_all(dir);
  XCloseDisplay(d);
}

}  // namespace
