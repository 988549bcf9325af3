// The real program on a private X server: main window hints, icon and title-bar theme, closing,
// and the start failure without a display. The frame itself in this process: a native child
// window (owner, theme, input, closing) and the clipboard with a large text.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/frame/frame.h"
#include "platform/clipboard.h"
#include "support/polling.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

#include <GL/gl.h>
// Xlib's macros (None, Bool, Status) must come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x_client_message.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarvex::test_support::read_file;

// Every WindowedStart, WindowedLook and WindowedSearch test spawns this binary from the build
// folder as a separate process, so what they check is the program's real start, window and exit.
const std::string PROGRAM = std::string(QUARVEX_BUILD_DIR) + "/quarvex";

using quarvex::test_support::environment_with;

// The child's standard error goes to err_file. The tests print that file when no window shows or
// the exit status is wrong, and they check that the pid is above zero before using it.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& err_file) {
  return quarvex::test_support::spawn_program(args, env, {}, err_file.string());
}

using quarvex::test_support::wait_exit;

using XServer = quarvex::test_support::PrivateXServer;

// Registered as a global environment, the private Xvfb is set up before any test runs. Each test
// that needs it first asserts that XServer::display is not empty, so a server that never started
// fails with one clear message.
[[maybe_unused]] auto* const g_server = ::testing::AddGlobalTestEnvironment(new XServer);

// The windowed program's environment on the suite's X server, its configuration under dir/cfg.
std::vector<std::string> windowed_environment(const fs::path& dir) {
  // DISPLAY points at the suite's server and GSettings keeps its values in memory. XDG_CONFIG_HOME
  // is dir/cfg, which is why the tests write and read the program's own files under
  // dir/cfg/Quarvex.
  return environment_with({{"DISPLAY", XServer::display}, {"GSETTINGS_BACKEND", "memory"},
                           {"XDG_CONFIG_HOME", (dir / "cfg").string()}});
}

// Finds the viewable top-level window of `pid` titled `title`.
Window find_window(Display* d, pid_t pid, const std::string& title, std::chrono::milliseconds limit) {
  // Matching _NET_WM_PID as well as the title means a window of an earlier run with the same
  // title, still closing, is not taken for this process's window.
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polls every 50 ms until the limit and returns 0 when nothing matched. The clock is checked
  // before each look, so a limit of zero looks at no window at all.
  while (std::chrono::steady_clock::now() < end) {
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are examined, and the list is fetched anew on each round
    // because windows come and go between polls.
    XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &count);
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attrs;
      // Windows not yet mapped are skipped, so the wait lasts until the program has actually shown
      // its window.
      if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      char* name = nullptr;
      // Nameless windows are skipped. The name is freed before the pid is read because only the
      // comparison result is still needed.
      if (!XFetchName(d, children[i], &name) || name == nullptr) continue;
      const bool same = title == name;
      XFree(name);
      Atom type;
      int format;
      unsigned long n = 0, after;
      unsigned char* data = nullptr;
      // Asks for one item of type CARDINAL. Xlib hands format-32 data back as an array of unsigned
      // long whatever the item width on the wire, hence the cast on the next line.
      if (same && XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                                     &data) == Success && data != nullptr) {
        // n == 1 rejects a window whose _NET_WM_PID is present but empty.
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

// Reads up to 1 << 20 items of 32 bits, that is 4 MiB, whatever the type. Format-32 data comes
// back as numbers, format-8 data as text when text is given, and a missing property gives an empty
// vector with text untouched.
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
  // n counts items, not bytes, and each format-32 item occupies one unsigned long in the buffer
  // Xlib returns.
  if (format == 32) out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
  // Exactly n bytes are copied, so no terminator is read, and a value like dark compares equal to
  // the plain string.
  if (format == 8 && text != nullptr) text->assign(reinterpret_cast<char*>(data), n);
  XFree(data);
  return out;
}

using quarvex::test_support::ask_to_close;

TEST(WindowedStart, WithoutDisplayPrintsErrorAndExitsOne) {
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  // Both display variables are emptied so the program finds neither an X nor a Wayland server to
  // open.
  const pid_t pid = spawn({PROGRAM}, environment_with({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                                      {"XDG_CONFIG_HOME", dir.string()}}),
                          dir / "stderr.txt");
  ASSERT_GT(pid, 0);
  // The exit status must be 1, not a crash or a hang; wait_exit gives the program 20 s.
  EXPECT_EQ(wait_exit(pid, 20s), 1);
  const std::string err = read_file(dir / "stderr.txt");
  // rfind with position 0 only matches at the start, so this checks that standard error begins
  // with Error: .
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
  // No file gives dark. A padded " light\n" gives light, so surrounding blanks and the newline are
  // dropped. A capitalised Light gives dark, so the match is case-sensitive and anything
  // unrecognised falls back to dark.
  const Case cases[] = {{nullptr, "dark"}, {" light\n", "light"}, {"Light", "dark"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appearance ? c.appearance : "(no appearance file)");
    const quarvex::test_support::TempFolder folder;
    const fs::path dir = folder.path();
    const fs::path fixture = dir / "fixture";
    fs::create_directories(fixture);
    if (c.appearance != nullptr) {
      fs::create_directories(dir / "cfg" / "Quarvex");
      // The file sits under cfg/Quarvex because XDG_CONFIG_HOME for the child is dir/cfg.
      std::ofstream(dir / "cfg" / "Quarvex" / "appearance.txt") << c.appearance;
    }
    const pid_t pid =
        spawn({PROGRAM, "--search-in", fixture.string()}, windowed_environment(dir), dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    const Window w = find_window(d, pid, "Quarvex", 20s);
    ASSERT_NE(w, 0u) << read_file(dir / "stderr.txt");

    XSizeHints hints{};
    long supplied = 0;
    // The minimum size must travel in WM_NORMAL_HINTS with PMinSize set, so a window manager can
    // enforce 900 x 700.
    ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 900);
    EXPECT_EQ(hints.min_height, 700);
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
    // With no stored state, the window opens at the default 1120 x 760 that the form tests'
    // coordinates assume.
    EXPECT_EQ(attrs.width, 1120);
    EXPECT_EQ(attrs.height, 760);

    // _NET_WM_ICON: width, height, pixels, repeated; the 256 logo and the small sizes are there.
    const std::vector<unsigned long> icon = property(d, w, "_NET_WM_ICON");
    std::vector<unsigned long> sizes;
    // Each entry is width, height, then width * height pixels, so the next entry starts 2 + w * h
    // items later. For example, the 16 x 16 entry at 0 puts the 24 at item 258. The loop stops
    // when fewer than two items remain. All seven sizes come to 90190 items, well inside what
    // property reads.
    for (std::size_t i = 0; i + 1 < icon.size(); i += 2 + icon[i] * icon[i + 1]) sizes.push_back(icon[i]);
    EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 24, 32, 48, 64, 128, 256}));

    std::string variant;
    property(d, w, "_GTK_THEME_VARIANT", &variant);
    EXPECT_EQ(variant, c.variant);

    // After the close request, exit status 0 and an imgui.ini under cfg/Quarvex/data show that
    // closing ends the program and saves its state on the way out.
    ask_to_close(d, w);
    EXPECT_EQ(wait_exit(pid, 20s), 0) << read_file(dir / "stderr.txt");
    EXPECT_TRUE(fs::exists(dir / "cfg" / "Quarvex" / "data" / "imgui.ini")) << "state saved at exit";
    fs::remove_all(dir);
  }
  XCloseDisplay(d);
}

TEST(WindowedStart, OwnFilesThatAreNotRegularFilesNeitherHoldNorBreakTheStart) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(XServer::display.c_str());
  ASSERT_NE(d, nullptr);
  // The appearance, search history and widget state files are each replaced by something that is
  // not a regular file.
  const char* own_files[] = {"appearance.txt", "search-history.txt", "data/imgui.ini"};
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"FIFOs", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"links to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const quarvex::test_support::TempFolder folder;
    const fs::path dir = folder.path();
    for (const char* name : own_files) {
      const fs::path path = dir / "cfg" / "Quarvex" / name;
      fs::create_directories(path.parent_path());
      c.make(path);
    }
    const pid_t pid = spawn({PROGRAM, "--search-in", dir.string()}, windowed_environment(dir), dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    const Window w = find_window(d, pid, "Quarvex", 20s);
    // The process is killed and reaped before failing, so a start stuck on one of these files does
    // not outlive the test.
    if (w == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "no main window: " << read_file(dir / "stderr.txt");
    }
    std::string variant;
    property(d, w, "_GTK_THEME_VARIANT", &variant);
    EXPECT_EQ(variant, "dark") << "an unreadable appearance file means the dark theme";
    ask_to_close(d, w);
    // The exit must still be 0 within 20 s, which covers the save at exit meeting the same FIFOs
    // and links.
    EXPECT_EQ(wait_exit(pid, 20s), 0) << "the save at exit must not wait or crash: " << read_file(dir / "stderr.txt");
  }
  XCloseDisplay(d);
}

TEST(WindowedStart, MainWindowGeometryIsKeptBetweenRuns) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(XServer::display.c_str());
  ASSERT_NE(d, nullptr);
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  const auto env = windowed_environment(dir);
  // Both runs share dir and env, so the second start reads the state file the first one wrote at
  // its exit.
  for (int run = 0; run < 2; ++run) {
    const pid_t pid = spawn({PROGRAM, "--search-in", dir.string()}, env, dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    const Window w = find_window(d, pid, "Quarvex", 20s);
    ASSERT_NE(w, 0u) << read_file(dir / "stderr.txt");
    if (run == 0) {
      // The move and resize come from this connection as if a user did them. XSync sends them, and
      // the pause gives the program time to take them in before it is asked to close.
      XMoveResizeWindow(d, w, 50, 40, 1000, 720);
      XSync(d, False);
      std::this_thread::sleep_for(500ms);
    } else {
      XWindowAttributes attrs;
      ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
      // XGetWindowAttributes reports x and y relative to the parent, so these compare screen
      // positions only while the window sits directly on the root.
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

TEST(WindowedStart, AStoredGeometryBeyondTheScreenIsFittedToIt) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(XServer::display.c_str());
  ASSERT_NE(d, nullptr);
  const int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, DefaultScreen(d));
  // The cases are a far negative position with an oversized window, values beyond 32 bits
  // (99999999999 exceeds 2147483647), and INT_MAX everywhere. Each must be parsed without overflow
  // and clamped.
  const char* states[] = {"Pos=-30000,90000\nSize=40000,40000\n", "Pos=99999999999,1\nSize=99999999999,16384\n",
                          "Pos=2147483647,2147483647\nSize=2147483647,2147483647\n"};
  for (const char* state : states) {
    SCOPED_TRACE(state);
    const quarvex::test_support::TempFolder folder;
    const fs::path dir = folder.path();
    fs::create_directories(dir / "cfg" / "Quarvex" / "data");
    // The state section is headed [QuarvexMainWindow][Main], with Pos and Size lines beneath it,
    // the same layout the program writes.
    std::ofstream(dir / "cfg" / "Quarvex" / "data" / "imgui.ini") << "[QuarvexMainWindow][Main]\n" << state;
    const pid_t pid = spawn({PROGRAM, "--search-in", dir.string()}, windowed_environment(dir), dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    const Window w = find_window(d, pid, "Quarvex", 20s);
    ASSERT_NE(w, 0u) << read_file(dir / "stderr.txt");
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
    // The whole window must fit on the server's screen, whatever its resolution, which is read
    // from the display rather than assumed.
    EXPECT_LE(attrs.width, screen_w);
    EXPECT_LE(attrs.height, screen_h);
    EXPECT_GE(attrs.x, 0);
    EXPECT_GE(attrs.y, 0);
    EXPECT_LE(attrs.x + attrs.width, screen_w);
    EXPECT_LE(attrs.y + attrs.height, screen_h);
    ask_to_close(d, w);
    EXPECT_EQ(wait_exit(pid, 20s), 0);
  }
  XCloseDisplay(d);
}

// A state file that the toolkit's own reader would crash on: the program starts as without it,
// keeps the geometry beside it, and saves none of the rest.
TEST(WindowedStart, AStateFileTheToolkitCannotReadNeitherStopsTheStartNorSurvives) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(XServer::display.c_str());
  ASSERT_NE(d, nullptr);
  // One table header holds a negative number and the other a very large one after the id; the
  // second field differs between the two cases.
  const char* tables[] = {"[Table][0x00000001,-5]\nColumn 0 Width=100\n",
                          "[Table][0x00000001,2000000000]\nColumn 0 Width=100\n"};
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    const quarvex::test_support::TempFolder folder;
    const fs::path dir = folder.path();
    const fs::path state = dir / "cfg" / "Quarvex" / "data" / "imgui.ini";
    fs::create_directories(state.parent_path());
    std::ofstream(state) << table << "[QuarvexMainWindow][Main]\nPos=30,20\nSize=1000,720\n";
    const pid_t pid = spawn({PROGRAM, "--search-in", dir.string()}, windowed_environment(dir), dir / "stderr.txt");
    ASSERT_GT(pid, 0);
    const Window w = find_window(d, pid, "Quarvex", 20s);
    if (w == 0) {
      // wait_exit with 5 s reports whether the program ended and with what status, which tells a
      // crash apart from a hang.
      FAIL() << "no main window (exit " << wait_exit(pid, 5s) << "): " << read_file(dir / "stderr.txt");
    }
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
    // The 1000 x 720 size from the same file is applied, so the rest of the file is still read.
    EXPECT_EQ(attrs.width, 1000);
    EXPECT_EQ(attrs.height, 720);
    ask_to_close(d, w);
    EXPECT_EQ(wait_exit(pid, 20s), 0) << read_file(dir / "stderr.txt");
    const std::string saved = read_file(state);
    // After exit the saved file has no [Table] section left but still holds the main window's
    // section.
    EXPECT_EQ(saved.find("[Table]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[QuarvexMainWindow][Main]"), std::string::npos) << saved;
  }
  XCloseDisplay(d);
}

// ---- the frame in this process, on the private server ----

// Runs a tool with stdout into `out_file` (stderr dropped); its exit status, -1 after `limit`.
int run_tool(const std::vector<std::string>& args, const fs::path& out_file, std::chrono::milliseconds limit) {
  return quarvex::test_support::run_program(args, out_file.string(), limit);
}

// A tool's standard output as text.
std::string tool_output(const std::vector<std::string>& args, const fs::path& scratch) {
  // The status is dropped; the callers compare the text itself, so a tool that failed shows up as
  // unexpected output.
  const fs::path out = scratch / "tool-output.txt";
  run_tool(args, out, 20s);
  return read_file(out);
}

using quarvex::test_support::wait_until;

quarvex::FrameConfig test_frame_config() {
  quarvex::FrameConfig config;
  config.title = "Quarvex Frame Test";
  // Widget memory is off for the frame tests. FrameStateFile turns it back on, with a one-second
  // save interval, to see saves happen.
  config.keep_widget_memory = false;
  return config;
}

// What the child-window script and the frame tell each other.
struct ChildProbe {
  // The same title names the child in its spec, in find_child_native_window and in the anchored
  // xdotool search ^Probe Child$.
  static constexpr const char* TITLE = "Probe Child";
  // Published by the frame's callback and read by the script thread, hence atomic.
  std::atomic<quarvex::NativeWindow> main_id{0};
  std::atomic<quarvex::NativeWindow> child_id{0};
  // While true the frame draws the child each time. Once a close is requested it turns false, and
  // from then on frames count in frames_after_close.
  std::atomic<bool> child_open{true};
  std::atomic<bool> close_requested{false};
  // Set by the script and cleared by exchange in the callback, so each request sends exactly one
  // close message, from the frame's thread with the test's connection d.
  std::atomic<bool> ask_close{false};
  std::atomic<int> clicks{0};
  // Both stay -1 until the child's body has been drawn once; the script waits for button_x >= 0
  // before clicking.
  std::atomic<int> button_x{-1}, button_y{-1};  // centre of the button, in the child's points
  std::atomic<int> frames_after_close{0};
  // Cleared by any frame after the close whose font texture id is 0 or no longer a GL texture,
  // which would show the child took the shared texture with it.
  std::atomic<bool> font_texture_valid{true};
  // Set only by the script's Finish guard; the callback then closes the main window so run_frame
  // returns.
  std::atomic<bool> finished{false};
  // Guards typed, a std::string copied by the UI thread and read by the script.
  std::mutex mutex;
  std::string typed;
  // Set in the first frame before the script thread starts, so the script can always call it.
  std::function<void()> wake;
};

// The main window fills itself with large text; a dark clear colour behind it.
void draw_main_text() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
  // Scale 3 with six lines of M and W gives the script's bright-pixel count, pixels above 200 in
  // every channel, a wide margin above 1000.
  ImGui::SetWindowFontScale(3.0f);
  for (int i = 0; i < 6; ++i) ImGui::TextUnformatted("MMMM WWWW MMMM WWWW");
  ImGui::End();
}

// A window's picture as RGB bytes, rows top to bottom; empty when it cannot be taken.
std::string window_rgb(quarvex::NativeWindow window, const fs::path& scratch) {
  const fs::path raw = scratch / "window.rgb";
  // ImageMagick's import writes raw 8-bit RGB, width * height * 3 bytes, which WindowedLook checks
  // against the size it set.
  if (run_tool({"import", "-window", std::to_string(window), "-depth", "8", "rgb:" + raw.string()}, scratch / "import.txt",
               30s) != 0) {
    return {};
  }
  return read_file(raw);
}

// Bright pixels in a window's picture (all channels above 200): the main window's text.
long bright_pixels(quarvex::NativeWindow window, const fs::path& scratch) {
  const std::string pixels = window_rgb(window, scratch);
  // Returns -1 rather than 0 when no picture was taken, so a failed capture differs from a dark
  // one.
  if (pixels.empty()) return -1;
  long bright = 0;
  // i + 2 < size visits only whole triples; stray trailing bytes are ignored.
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const auto c = [&](std::size_t k) { return static_cast<unsigned char>(pixels[i + k]); };
    if (c(0) > 200 && c(1) > 200 && c(2) > 200) ++bright;
  }
  return bright;
}

// The script run beside the frame: checks the child's native window, types and clicks into it,
// asks it to close, then looks at the main window.
void child_window_script(ChildProbe& probe, const fs::path& scratch) {
  // The destructor runs on every way out of the script, including an ASSERT that returns early. It
  // sets finished and wakes the frame, so a callback runs, sees the flag and closes the main
  // window, and run_frame returns.
  struct Finish {
    ChildProbe& probe;
    ~Finish() {
      probe.finished = true;
      if (probe.wake) probe.wake();
    }
  } finish{probe};
  // button_x >= 0 means the child's body has been laid out at least once, so its window and button
  // exist.
  ASSERT_TRUE(wait_until([&] { return probe.main_id != 0 && probe.child_id != 0 && probe.button_x >= 0; }, 20s));
  const quarvex::NativeWindow main_id = probe.main_id, child_id = probe.child_id;
  const std::string child = std::to_string(child_id);

  // A top-level window of its own on the server, owned by the main window, themed.
  EXPECT_NE(child_id, main_id);
  // With --onlyvisible and the anchored name, the output must be exactly this child's id and one
  // newline: one mapped window, no duplicate.
  const std::string found = tool_output({"xdotool", "search", "--onlyvisible", "--name", "^Probe Child$"}, scratch);
  EXPECT_EQ(found, child + "\n");
  const std::string transient = tool_output({"xprop", "-id", child, "WM_TRANSIENT_FOR"}, scratch);
  // xprop prints the owner after # as 0x followed by hex. Starting at hash + 2, std::stoull with
  // base 16 accepts the 0x prefix, so for example # 0x400007 parses to 0x400007.
  const std::size_t hash = transient.find("# 0x");
  ASSERT_NE(hash, std::string::npos) << transient;
  EXPECT_EQ(std::stoull(transient.substr(hash + 2), nullptr, 16), main_id) << transient;
  EXPECT_EQ(tool_output({"xprop", "-id", child, "_GTK_THEME_VARIANT"}, scratch),
            "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"\n");
  // Centred on the main window (1120 x 760 at 0,0): x = 560 - 210, y = 380 - (300 + 32) / 2.
  const std::string geometry = tool_output({"xdotool", "getwindowgeometry", child}, scratch);
  EXPECT_NE(geometry.find("Position: 350,214"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 420x300"), std::string::npos) << geometry;
  // A window manager keeps that place only if the size hints mark the position as the
  // program's beside the minimum size (the window's own position is the one it takes).
  const std::string hints = tool_output({"xprop", "-id", child, "WM_NORMAL_HINTS"}, scratch);
  EXPECT_NE(hints.find("program specified location"), std::string::npos) << hints;
  EXPECT_NE(hints.find("program specified minimum size: 300 by 200"), std::string::npos) << hints;
  // A dialog of the main window: no minimize in the window manager's menu (the functions word
  // holds move, resize and close, not minimize), grouped with the main window by its class.
  EXPECT_EQ(tool_output({"xprop", "-id", child, "_NET_WM_WINDOW_TYPE"}, scratch),
            "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG\n");
  // In the Motif hints the first word 0x1 says the functions word is given. Its value 0x26 is 0x20
  // close + 0x04 move + 0x02 resize, with minimize (0x08) and maximize (0x10) left out.
  EXPECT_EQ(tool_output({"xprop", "-id", child, "_MOTIF_WM_HINTS"}, scratch),
            "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x1, 0x26, 0x0, 0x0, 0x0\n");
  const std::string main_class = tool_output({"xprop", "-id", std::to_string(main_id), "WM_CLASS"}, scratch);
  EXPECT_NE(main_class.find("\"Quarvex Frame Test\""), std::string::npos) << main_class;
  // The whole WM_CLASS line, instance and class, must equal the main window's, and the main
  // window's holds the frame's title.
  EXPECT_EQ(tool_output({"xprop", "-id", child, "WM_CLASS"}, scratch), main_class);

  // Typing lands in the child's text field; each key down and up gets a frame of its own.
  run_tool({"xdotool", "windowfocus", "--sync", child}, scratch / "focus.txt", 20s);
  // The pause lets the focus change reach the frame before the first key.
  std::this_thread::sleep_for(300ms);
  for (const char* key : {"q", "v", "x"}) {
    run_tool({"xdotool", "keydown", key}, scratch / "key.txt", 20s);
    std::this_thread::sleep_for(200ms);
    run_tool({"xdotool", "keyup", key}, scratch / "key.txt", 20s);
    std::this_thread::sleep_for(200ms);
  }
  const auto typed = [&] {
    std::lock_guard lock(probe.mutex);
    return probe.typed;
  };
  // The text is copied from the field under the mutex each frame. Exactly qvx means each key
  // arrived once and in order.
  EXPECT_TRUE(wait_until([&] { return typed() == "qvx"; }, 10s)) << typed();

  // A click on the child's button reaches the child's context.
  run_tool({"xdotool", "mousemove", "--window", child, std::to_string(probe.button_x.load()),
            std::to_string(probe.button_y.load())},
           scratch / "mouse.txt", 20s);
  std::this_thread::sleep_for(300ms);
  run_tool({"xdotool", "mousedown", "1"}, scratch / "mouse.txt", 20s);
  std::this_thread::sleep_for(300ms);
  run_tool({"xdotool", "mouseup", "1"}, scratch / "mouse.txt", 20s);
  // Exactly one click counted: one press and release gives one Button result, and a repeat would
  // fail.
  EXPECT_TRUE(wait_until([&] { return probe.clicks == 1; }, 10s)) << probe.clicks;

  // The close button of the title bar: a close request, then the native window goes by itself
  // (no further wake from here).
  probe.ask_close = true;
  // The wake makes a frame run so the callback can send the close request.
  probe.wake();
  EXPECT_TRUE(wait_until([&] { return probe.close_requested.load(); }, 10s));
  const auto child_gone = [&] {
    // Without --onlyvisible, an unmapped but existing window still matches, so empty output means
    // the child's native window has been destroyed.
    return tool_output({"xdotool", "search", "--name", "^Probe Child$"}, scratch).empty();
  };
  EXPECT_TRUE(wait_until(child_gone, 10s)) << "the child's native window is still there";

  // The main window keeps drawing its text with the shared font texture.
  EXPECT_TRUE(wait_until([&] { return probe.frames_after_close >= 3; }, 10s, [&] { probe.wake(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(probe.font_texture_valid.load());
  // More than 1000 bright pixels in the main window's capture shows its text is still drawn after
  // the child's context ended.
  EXPECT_GT(bright_pixels(main_id, scratch), 1000) << "no text drawn in the main window after the child closed";
}

TEST(FrameChildWindow, IsAnOwnedThemedNativeWindowThatTakesInputAndClosesCleanly) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  XServer::use_for_this_process(dir / "cfg");
  Display* d = XOpenDisplay(XServer::display.c_str());
  ASSERT_NE(d, nullptr);

  ChildProbe probe;
  std::thread script;
  // 64 bytes for the field; InputText keeps the text terminated within sizeof field.
  char field[64] = {};
  bool first = true;
  quarvex::FrameCallbacks callbacks;
  // 29, 33, 40 is 0x1D2128, the dark panel colour WindowedLook expects, so the bright text stands
  // out from it.
  callbacks.clear_color = [] { return std::array<float, 4>{29 / 255.0f, 33 / 255.0f, 40 / 255.0f, 1}; };
  callbacks.on_frame = [&](quarvex::FrameContext& frame) {
    if (first) {
      first = false;
      probe.wake = frame.repaint_handle();
      probe.main_id = frame.main_native_window();
      // The script thread captures probe and dir by reference; both outlive it because it is
      // joined right after run_frame returns.
      script = std::thread([&] { child_window_script(probe, dir); });
    }
    draw_main_text();
    if (probe.child_open) {
      bool close_requested = false;
      quarvex::ChildWindowSpec spec;
      spec.id = "probe";
      spec.title = ChildProbe::TITLE;
      spec.width = 420;
      spec.height = 300;
      spec.min_width = 300;
      spec.min_height = 200;
      spec.resizable = true;
      if (frame.begin_child_window(spec, close_requested)) {
        // Focus goes to the field each frame until an item is active, so keys typed into the child
        // land there without a click.
        if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##typed", field, sizeof field);
        if (ImGui::Button("Press", ImVec2(120, 40))) ++probe.clicks;
        // The rectangle is the button's, the last item drawn; its centre is published in the
        // child's own coordinates for xdotool's --window move.
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        probe.button_x = static_cast<int>((lo.x + hi.x) / 2);
        probe.button_y = static_cast<int>((lo.y + hi.y) / 2);
        std::lock_guard lock(probe.mutex);
        probe.typed = field;
      }
      // end_child_window is called whether or not the body was drawn, pairing every
      // begin_child_window.
      frame.end_child_window();
      if (close_requested) {
        probe.close_requested = true;
        probe.child_open = false;
      }
      // Looked up by title each frame, so child_id is known once the native window exists.
      probe.child_id = quarvex::find_child_native_window(ChildProbe::TITLE);
      if (probe.ask_close.exchange(false)) ask_to_close(d, static_cast<Window>(probe.child_id.load()));
    } else {
      // ImGui stores the GL texture name in TexID; it goes through uintptr_t back to GLuint for
      // glIsTexture.
      const auto texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(ImGui::GetIO().Fonts->TexID));
      if (texture == 0 || glIsTexture(texture) != GL_TRUE) probe.font_texture_valid = false;
      ++probe.frames_after_close;
    }
    if (probe.finished) frame.close_main_window();
  };

  const auto status = quarvex::run_frame(test_frame_config(), callbacks);
  if (script.joinable()) script.join();
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
  XCloseDisplay(d);
  fs::remove_all(dir);
}

TEST(FrameChildWindow, DrawnInsideTheMainWindowWhenConfiguredSo) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  const quarvex::test_support::TempFolder folder;
  XServer::use_for_this_process(fs::path(folder.path()) / "cfg");
  quarvex::FrameConfig config = test_frame_config();
  // With children_inside_main set, begin_child_window must draw into the main window instead of
  // opening a native one.
  config.children_inside_main = true;
  int frames = 0, bodies = 0;
  bool same_context = true, native = false;
  quarvex::FrameCallbacks callbacks;
  callbacks.on_frame = [&](quarvex::FrameContext& frame) {
    ImGuiContext* main_context = ImGui::GetCurrentContext();
    quarvex::ChildWindowSpec spec;
    spec.id = "inside";
    spec.title = "Inside Child";
    bool close_requested = false;
    if (frame.begin_child_window(spec, close_requested)) {
      ++bodies;
      same_context = same_context && ImGui::GetCurrentContext() == main_context;
      ImGui::TextUnformatted("body");
    }
    frame.end_child_window();
    // Checked every frame; a native window with the child's title at any point fails the test.
    native = native || quarvex::find_child_native_window("Inside Child") != 0;
    EXPECT_TRUE(frame.children_inside_main());
    // Frames one and two ask for another repaint and the third closes. frames == 3 afterwards
    // shows that no callback runs after close_main_window.
    if (++frames < 3) {
      frame.request_repaint();
    } else {
      frame.close_main_window();
    }
  };
  const auto status = quarvex::run_frame(config, callbacks);
  ASSERT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(bodies, 3) << "the child's body is drawn in every frame";
  EXPECT_TRUE(same_context) << "drawn in the main window's own context";
  EXPECT_FALSE(native) << "no native window of its own";
}

// GLFW's own X11 clipboard gives up at 16 MiB; the transfer of this one goes in many increments.
constexpr std::size_t CLIPBOARD_TEXT_SIZE = 32u << 20;

TEST(FrameClipboard, ServesAThirtyTwoMebibyteTextWhileTheFrameIdles) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  XServer::use_for_this_process(dir / "cfg");

  // 32 MiB of numbered lines with a few non-ASCII characters, so a shifted or cut chunk shows.
  std::string text;
  text.reserve(CLIPBOARD_TEXT_SIZE);
  for (long line = 0; text.size() < CLIPBOARD_TEXT_SIZE; ++line) {
    text += "line " + std::to_string(line) + " \xE2\x80\x94 \xC3\xA9t\xC3\xA9\n";
  }
  // Cut to exactly 33554432 bytes, possibly mid-line or mid-character; the comparison is byte for
  // byte.
  text.resize(CLIPBOARD_TEXT_SIZE);

  std::atomic<bool> set_ok{false}, read_done{false};
  // -2 until the reader finishes; run_tool gives -1 when xclip outlasts its 120 s.
  std::atomic<int> xclip_status{-2};
  std::thread reader;
  std::function<void()> wake;
  bool first = true;
  quarvex::FrameCallbacks callbacks;
  // No repaints are asked for: only the frame's own GTK wake-ups serve the selection.
  callbacks.on_frame = [&](quarvex::FrameContext& frame) {
    if (first) {
      first = false;
      wake = frame.repaint_handle();
      // The clipboard is taken in the first frame, before the reader thread starts, so xclip asks
      // an owner that already holds the text.
      set_ok = quarvex::set_clipboard_text(text);
      reader = std::thread([&] {
        xclip_status = run_tool({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, dir / "pasted.txt", 120s);
        read_done = true;
        // Wakes the otherwise idle frame so a callback sees read_done and closes the window.
        wake();
      });
    }
    if (read_done) frame.close_main_window();
  };
  const auto status = quarvex::run_frame(test_frame_config(), callbacks);
  if (reader.joinable()) reader.join();
  ASSERT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
  EXPECT_TRUE(set_ok.load());
  EXPECT_EQ(xclip_status.load(), 0);
  const std::string pasted = read_file(dir / "pasted.txt");
  // Sizes are compared first for a readable message. The content comparison uses == with its own
  // message, so 32 MiB of text is never printed.
  EXPECT_EQ(pasted.size(), text.size());
  EXPECT_TRUE(pasted == text) << "the pasted text differs from the copied one";
  fs::remove_all(dir);
}

TEST(FrameStateFile, IsSavedOnScheduleWhileTheWindowIdles) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  XServer::use_for_this_process(dir / "cfg");
  quarvex::FrameConfig config = test_frame_config();
  // Widget memory on and a one-second interval. Only the schedule can write the file while the
  // window idles, because the window is closed only after the file appears.
  config.keep_widget_memory = true;
  config.auto_save_interval = std::chrono::seconds(1);
  const fs::path state = dir / "cfg" / "Quarvex" / "data" / "imgui.ini";

  std::atomic<bool> saved_while_running{false}, done{false};
  std::thread watcher;
  bool first = true;
  quarvex::FrameCallbacks callbacks;
  // Nothing asks for frames after the first: only the save schedule may wake the window.
  callbacks.on_frame = [&](quarvex::FrameContext& frame) {
    if (first) {
      first = false;
      watcher = std::thread([&, wake = frame.repaint_handle()] {
        // Polls for up to 20 s for the state file's existence, then wakes the frame to close it.
        saved_while_running = wait_until([&] { return fs::exists(state); }, 20s);
        done = true;
        wake();
      });
    }
    if (done) frame.close_main_window();
  };
  const auto status = quarvex::run_frame(config, callbacks);
  if (watcher.joinable()) watcher.join();
  ASSERT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
  EXPECT_TRUE(saved_while_running.load()) << "no save of the state file while the window was idle";
  fs::remove_all(dir);
}

}  // namespace

// ---- the program driven like a user: Search, then Exit ----

// Clicks the main window at (x, y) with separate press and release, each given its own frame.
void click(Window w, int x, int y, const fs::path& scratch) {
  const std::string id = std::to_string(w);
  // xdotool's --window makes x and y relative to the main window; each step has 10 s, and 300 ms
  // pauses separate press and release.
  run_tool({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y)}, scratch / "xdo.txt", 10s);
  std::this_thread::sleep_for(300ms);
  run_tool({"xdotool", "mousedown", "1"}, scratch / "xdo.txt", 10s);
  std::this_thread::sleep_for(300ms);
  run_tool({"xdotool", "mouseup", "1"}, scratch / "xdo.txt", 10s);
  std::this_thread::sleep_for(300ms);
}

// The toolbar's separator and the panels' edge lines are 1 pixel wide: one full-strength pixel
// column or row each, never two half-strength ones. Both looks, at the start and the minimum size.
TEST(WindowedLook, SeparatorAndPanelEdgesAreWholePixelLines) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(XServer::display.c_str());
  ASSERT_NE(d, nullptr);
  struct Case {
    const char* appearance;
    // The colours are packed as 0xRRGGBB, the same way as the pixel lambda below.
    unsigned long panel, central, separator;  // 0xRRGGBB
  };
  // Dark uses one colour for both panel and central areas. Light has F5F7FA panels around a white
  // centre, so both count as background.
  for (const Case& c : {Case{"dark", 0x1D2128, 0x1D2128, 0x37404B}, Case{"light", 0xF5F7FA, 0xFFFFFF, 0xCFD7E0}}) {
    // The start size and the minimum size; the lines must stay whole pixels after a resize.
    for (const auto& [width, height] : {std::pair{1120, 760}, std::pair{900, 700}}) {
      SCOPED_TRACE(std::string(c.appearance) + " " + std::to_string(width));
      const quarvex::test_support::TempFolder folder;
      const fs::path dir = folder.path();
      fs::create_directories(dir / "cfg" / "Quarvex");
      std::ofstream(dir / "cfg" / "Quarvex" / "appearance.txt") << c.appearance;
      XServer::use_for_this_process(dir / "cfg");  // for the screenshot tool
      const pid_t pid = spawn({PROGRAM, "--search-in", dir.string()}, windowed_environment(dir), dir / "stderr.txt");
      ASSERT_GT(pid, 0);
      const Window w = find_window(d, pid, "Quarvex", 20s);
      ASSERT_NE(w, 0u) << read_file(dir / "stderr.txt");
      XResizeWindow(d, w, width, height);
      XSync(d, False);
      // XSync sends the resize, and 700 ms leaves time for the program to redraw at the new size
      // before the capture.
      std::this_thread::sleep_for(700ms);
      const std::string rgb = window_rgb(static_cast<quarvex::NativeWindow>(w), dir);
      // A capture of exactly width * height * 3 bytes shows the resize took effect and the
      // indexing below stays inside the picture.
      ASSERT_EQ(rgb.size(), static_cast<std::size_t>(width) * height * 3);
      const auto pixel = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        // Rebuilds a pixel as 0xRRGGBB: bytes 0x37, 0x40, 0x4B give 0x37404B, the dark separator.
        return static_cast<unsigned long>(static_cast<unsigned char>(rgb[i])) << 16 |
               static_cast<unsigned long>(static_cast<unsigned char>(rgb[i + 1])) << 8 |
               static_cast<unsigned char>(rgb[i + 2]);
      };
      // Across the separator's slot in the middle of the toolbar row.
      std::vector<unsigned long> marked;
      // Row 38 is the middle of the toolbar. Every pixel from 150 to 229 that is not panel colour
      // is collected; a single full separator gives one entry, and a line split over two columns
      // gives two entries in other colours.
      for (int x = 150; x < 230; ++x) {
        if (pixel(x, 38) != c.panel) marked.push_back(pixel(x, 38));
      }
      EXPECT_EQ(marked, std::vector<unsigned long>{c.separator}) << "the separator is not one full pixel column";
      // Down through the top panel's bottom edge and the bottom panel's top edge, beside the text:
      // the first marked run met is the edge line (the central panel's content lies beyond it).
      const auto background = [&](int y) { return pixel(width / 2, y) == c.panel || pixel(width / 2, y) == c.central; };
      // The first scan runs down from 60 to 95 across the top panel's lower edge. The second runs
      // up from 20 to 45 pixels above the bottom, at 700 high from 680 to 655, across the bottom
      // panel's upper edge.
      for (const auto& [from, to] : {std::pair{60, 95}, std::pair{height - 20, height - 45}}) {
        const int step = from < to ? 1 : -1;
        int y = from;
        while (y != to && background(y)) y += step;
        int rows = 0;
        while (y != to && !background(y)) rows += 1, y += step;
        EXPECT_EQ(rows, 1) << "an edge line between rows " << from << " and " << to << " is not one pixel row";
      }
      ask_to_close(d, w);
      EXPECT_EQ(wait_exit(pid, 20s), 0);
    }
  }
  XCloseDisplay(d);
}

TEST(WindowedSearch, SearchButtonListsTheFolderAndExitEndsTheProgram) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(XServer::display.c_str());
  ASSERT_NE(d, nullptr);
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  const fs::path fixture = dir / "fixture";
  fs::create_directories(fixture / "sub");
  // Sixty files, so the result rows fill the visible table and change the picture clearly.
  for (int i = 0; i < 60; ++i) std::ofstream(fixture / ("result_file_number_" + std::to_string(i) + ".txt")) << "x";
  XServer::use_for_this_process(dir / "cfg");

  const pid_t pid =
      spawn({PROGRAM, "--search-in", fixture.string()}, windowed_environment(dir), dir / "stderr.txt");
  ASSERT_GT(pid, 0);
  const Window w = find_window(d, pid, "Quarvex", 20s);
  ASSERT_NE(w, 0u) << read_file(dir / "stderr.txt");
  std::this_thread::sleep_for(500ms);
  // Measured after a 500 ms settle, as the baseline for the growth check below.
  const long before = bright_pixels(static_cast<quarvex::NativeWindow>(w), dir);

  // The toolbar in its wide layout: Search is the second button, Exit the last.
  click(w, 335, 38, dir);
  const fs::path history = dir / "cfg" / "Quarvex" / "search-history.txt";
  // The history file gains the fixture's path once the search starts, which proves the click
  // reached Search.
  EXPECT_TRUE(wait_until([&] { return read_file(history).find(fixture.string()) != std::string::npos; }, 10s))
      << "the search start records its location: " << read_file(history);
  // The rows that fit below the search form are drawn in the results table: far more light text
  // than the window had before the search.
  long after = 0;
  // More than a quarter more bright pixels is required; a baseline of 8000, for example, needs
  // over 10000. after is kept for the failure message.
  EXPECT_TRUE(wait_until([&] { return (after = bright_pixels(static_cast<quarvex::NativeWindow>(w), dir)) > before * 5 / 4; },
                         10s))
      << before << " -> " << after;

  // 1078, 38 is Exit, the last toolbar button; status 0 shows it ends the program normally.
  click(w, 1078, 38, dir);
  EXPECT_EQ(wait_exit(pid, 20s), 0) << read_file(dir / "stderr.txt");
  XCloseDisplay(d);
  fs::remove_all(dir);
}
