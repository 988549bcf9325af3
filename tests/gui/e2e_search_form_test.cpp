// The search form in a real main window on a private X server, driven with xdotool like a user:
// the folder picker (its start folder, owner, look, and a typed path), and a search built only
// through the form (size, date, attribute, content) compared with the console program's rows.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/locations.h"
#include "gui/app.h"
#include "gui/app_callbacks.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "support/gui_test_support.h"
#include "support/test_servers.h"

// Xlib's macros (None, Bool, Status) must come after everything else.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x_properties.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::text_property_once_set;

// Runs a program with its standard output into `out` (when given); its exit status.
int run(const std::vector<std::string>& args, std::string* out = nullptr) {
  const fs::path capture = fs::temp_directory_path() / ("quarvex-form-e2e-" + std::to_string(getpid()) + ".out");
  const int status = test_support::run_program(args, out ? capture.string() : "/dev/null");
  if (out) {
    *out = test_support::read_file(capture);
    fs::remove(capture);
  }
  return status;
}

// The suite's private Xvfb; the programs started here talk to it, with settings kept in memory.
class FormXServer : public test_support::PrivateXServer {
 public:
  FormXServer() : test_support::PrivateXServer("1400x900x24") {}
  void SetUp() override {
    test_support::PrivateXServer::SetUp();
    if (display.empty()) return;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
};

[[maybe_unused]] auto* const g_server = ::testing::AddGlobalTestEnvironment(new FormXServer);

// The viewable top-level window titled `title`; 0 when none appears in time (looked for once
// with no time given).
Window wait_for_window(Display* d, const std::string& title, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attrs;
      char* name = nullptr;
      if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      if (XFetchName(d, children[i], &name) && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    if (found != 0 || std::chrono::steady_clock::now() >= end) return found;
    std::this_thread::sleep_for(50ms);
  }
}

// xdotool steps, each given its own frames: ImGui reads input once per frame.
class Driver {
 public:
  explicit Driver(Window main) : main_(std::to_string(main)) {}
  void focus(Window w) const { run({"xdotool", "windowfocus", "--sync", std::to_string(w)}); }
  void click(int x, int y) const {
    run({"xdotool", "mousemove", "--window", main_, std::to_string(x), std::to_string(y)});
    pause();
    run({"xdotool", "mousedown", "1"});
    pause();
    run({"xdotool", "mouseup", "1"});
    pause();
  }
  void key(const std::string& name) const {
    run({"xdotool", "keydown", name});
    pause();
    run({"xdotool", "keyup", name});
    pause();
  }
  // The key goes down and up in one step: started as two programs, a loaded machine can hold it
  // down past the toolkit's key-repeat delay, and a held Ctrl+V pastes twice, as it would for a
  // person holding it. A press and release between two frames is still seen (key_release_hold.h).
  void chord(const std::string& modifier, const std::string& name) const {
    run({"xdotool", "keydown", modifier});
    pause();
    run({"xdotool", "keydown", name, "keyup", name});
    pause();
    run({"xdotool", "keyup", modifier});
    pause();
  }
  void type(const std::string& text) const {
    run({"xdotool", "type", "--delay", "120", text});
    pause();
  }
  static void pause() { std::this_thread::sleep_for(200ms); }

 private:
  std::string main_;
};

// The real frame in this process with SearchApp and its per-frame pass; `script` runs on its own
// thread with the main window's id and drives it. What the UI thread publishes is read under
// the lock; `watch` runs on the UI thread after every frame.
struct WindowRun {
  std::mutex mutex;
  std::string locations_text;
  std::string status_text;
  bool search_done = false;
  std::vector<std::string> result_paths;  // of the first search
  int searches_ended = 0;
  std::vector<std::string> last_paths;    // while no search runs: of the last one
  std::atomic<bool> finished{false};
  std::atomic<int> frames{0};

  template <typename T>
  T read(T WindowRun::*field) {
    std::lock_guard lock(mutex);
    return this->*field;
  }
  bool wait_until(const std::function<bool()>& test, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (test()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return test();
  }

  void start(const fs::path& config, const std::function<void(SearchApp&)>& prepare,
             const std::function<void(Window)>& script) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::optional<SearchApp> app;
    std::thread driver;
    bool started_search = false;
    bool was_running = false;
    FrameConfig frame_config;
    FrameCallbacks callbacks =
        search_app_callbacks(app, [&](FrameContext& frame) { return start_search_app(frame, "/", true); });
    callbacks.on_create = [&, make_app = callbacks.on_create](FrameContext& frame) {
      make_app(frame);
      prepare(*app);
      driver = std::thread([this, &script, w = frame.main_native_window()] {
        script(static_cast<Window>(w));
        finished = true;
      });
    };
    callbacks.on_frame = [&, whole_frame = callbacks.on_frame](FrameContext& frame) {
      whole_frame(frame);
      started_search |= search_running(*app);
      std::lock_guard lock(mutex);
      locations_text = app->form.locations_text;
      status_text = app->status_text;
      if (started_search && !search_running(*app) && !search_done) {
        search_done = true;
        for (const ResultRow& row : *app->results) result_paths.emplace_back(row.full_path());
      }
      if (was_running && !search_running(*app)) ++searches_ended;
      if (!search_running(*app)) {  // the rows of the last search, also those taken in after its end
        last_paths.clear();
        for (const ResultRow& row : *app->results) last_paths.emplace_back(row.full_path());
      }
      was_running = search_running(*app);
      if (finished) frame.close_main_window();
      ++frames;
      frame.request_repaint_after(50ms);
    };
    const auto outcome = run_frame(frame_config, callbacks);
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error());
  }
};

// Points of the form in the 1120 x 760 main window, dark look (the panel's margin 14 and the
// card's 12 around the rows of 30 with gaps of 6 under the 76-point toolbar).
constexpr int ROW_LOCATIONS_Y = 117;
constexpr int ROW_PATTERN_Y = 153;
constexpr int BROWSE_X = 1012;
constexpr int ADD_X = 1079;

// "Browse..." pressed: the folder picker's window, 0 when none appears in time.
Window open_folder_picker(Display* d, Driver& user) {
  user.click(BROWSE_X, ROW_LOCATIONS_Y);
  return wait_for_window(d, "Choose search folder");
}

TEST(FolderPickerWindow, OpensAtTheFirstLocationOwnedAndDarkAndTakesATypedPath) {
  ASSERT_FALSE(FormXServer::display.empty()) << "Xvfb did not start";
  test_support::TempFolder tree;
  const std::string a = tree.folder("first"), b = tree.folder("second;part"), c = tree.folder("third");
  WindowRun window;
  std::string owner, variant;
  window.start(
      fs::path(tree.path()) / "cfg",
      [&](SearchApp& app) { app.form.locations_text = quote_location(a) + "; " + quote_location(c); },
      [&](Window main) {
        Display* d = XOpenDisplay(FormXServer::display.c_str());
        if (d == nullptr) return;
        Driver user(main);
        // "Browse..." and at once "Select": the picker's own folder is the first location.
        Window dialog = open_folder_picker(d, user);
        if (dialog != 0) {
          Window transient = 0;
          XGetTransientForHint(d, dialog, &transient);
          owner = transient == main ? "main" : std::to_string(transient);
          variant = text_property_once_set(d, dialog, "_GTK_THEME_VARIANT");
          user.focus(dialog);
          user.chord("alt", "s");
        }
        window.wait_until([&] { return window.read(&WindowRun::locations_text) == a; });
        // "+" and a path typed into the picker: added in quotes, as it holds a semicolon.
        user.click(ADD_X, ROW_LOCATIONS_Y);
        dialog = wait_for_window(d, "Add search folder");
        if (dialog != 0) {
          user.focus(dialog);
          user.chord("ctrl", "l");
          user.type(b);
          user.key("Return");
        }
        window.wait_until([&] { return window.read(&WindowRun::locations_text) != a; });
        XCloseDisplay(d);
      });
  EXPECT_EQ(owner, "main") << "WM_TRANSIENT_FOR of the picker";
  EXPECT_EQ(variant, "dark");
  EXPECT_EQ(window.read(&WindowRun::locations_text), a + "; \"" + b + "\"");
}

TEST(FolderPickerWindow, ClicksOnTheMainWindowWhileItIsOpenAreDropped) {
  ASSERT_FALSE(FormXServer::display.empty()) << "Xvfb did not start";
  test_support::TempFolder tree;
  const std::string a = tree.folder("first");
  WindowRun window;
  bool picker_seen = false, second_picker = false, strip_kept = false;
  window.start(
      fs::path(tree.path()) / "cfg", [&](SearchApp& app) { app.form.locations_text = quote_location(a); },
      [&](Window main) {
        Display* d = XOpenDisplay(FormXServer::display.c_str());
        if (d == nullptr) return;
        Driver user(main);
        // The results area at the window's right edge, beside the picker: shown as it was while
        // the picker runs, not as what the picker's placing left there.
        const auto right_strip = [&] {
          XImage* image = XGetImage(d, main, 1090, 300, 30, 400, AllPlanes, ZPixmap);
          std::vector<unsigned long> pixels;
          if (image == nullptr) return pixels;
          for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 30; ++x) pixels.push_back(XGetPixel(image, x, y));
          }
          XDestroyImage(image);
          return pixels;
        };
        user.click(100, 650);  // the pointer away from the buttons: no tooltip in the picture
        const std::vector<unsigned long> before = right_strip();
        const Window dialog = open_folder_picker(d, user);
        picker_seen = dialog != 0;
        if (dialog != 0) {
          Driver::pause();
          strip_kept = !before.empty() && right_strip() == before;
          // "+" beside the picker, then the picker cancelled: the click must not open another.
          user.click(ADD_X, ROW_LOCATIONS_Y);
          user.focus(dialog);
          user.key("Escape");
          const int seen = window.frames;
          window.wait_until([&] { return window.frames > seen + 10; });
          if (const Window second = wait_for_window(d, "Add search folder", 1s)) {
            second_picker = true;
            user.focus(second);
            user.key("Escape");
          }
        }
        XCloseDisplay(d);
      });
  EXPECT_TRUE(picker_seen);
  EXPECT_FALSE(second_picker) << "a click made while the picker was open was carried out afterwards";
  EXPECT_TRUE(strip_kept) << "the main window beside the picker does not show what it showed before";
  EXPECT_EQ(window.read(&WindowRun::locations_text), quote_location(a));
}

// A typed path whose last part is only the start of folders' names (the entry offers to complete
// it) and Return: the picker creates no folder and answers nothing; it stays open until
// cancelled, and the locations stay as they were.
TEST(FolderPickerWindow, ATypedNameOfNoFolderCreatesNothingAndIsNotChosen) {
  ASSERT_FALSE(FormXServer::display.empty()) << "Xvfb did not start";
  test_support::TempFolder tree;
  const std::string parent = tree.folder("pk");
  tree.folder("pk/abc1");
  tree.folder("pk/abc2");
  tree.file("pk/plain", "a file, not a folder");
  const std::string typed[] = {parent + "/abc", parent + "/plain"};
  WindowRun window;
  bool picker_seen = false;
  std::vector<bool> stayed_open;
  window.start(
      fs::path(tree.path()) / "cfg", [&](SearchApp& app) { app.form.locations_text = quote_location(parent); },
      [&](Window main) {
        Display* d = XOpenDisplay(FormXServer::display.c_str());
        if (d == nullptr) return;
        Driver user(main);
        const Window dialog = open_folder_picker(d, user);
        picker_seen = dialog != 0;
        if (dialog != 0) {
          for (const std::string& path : typed) {
            user.focus(dialog);
            user.chord("ctrl", "l");
            user.chord("ctrl", "a");
            user.type(path);
            user.key("Return");
            // What a fault would do (a folder made, the dialog gone), given time to happen.
            const auto shown = [&] { return wait_for_window(d, "Choose search folder", 0ms) != 0; };
            window.wait_until([&] { return fs::exists(parent + "/abc") || !shown(); }, 3s);
            stayed_open.push_back(shown());
          }
          if (const char* shot = std::getenv("QUARVEX_PICKER_SHOT")) run({"import", "-window", "root", shot});
          // The first Escape may only close the name entry.
          for (int i = 0; i < 3 && wait_for_window(d, "Choose search folder", 0ms) != 0; ++i) {
            user.focus(dialog);
            user.key("Escape");
            window.wait_until([&] { return wait_for_window(d, "Choose search folder", 0ms) == 0; }, 5s);
          }
        }
        XCloseDisplay(d);
      });
  EXPECT_TRUE(picker_seen);
  EXPECT_EQ(stayed_open, std::vector<bool>({true, true}));
  EXPECT_FALSE(fs::exists(parent + "/abc")) << "the picker created a folder";
  EXPECT_EQ(window.read(&WindowRun::locations_text), quote_location(parent));
}

TEST(FormSearchWindow, SizeDateAttributeAndContentSetInTheFormGiveTheConsoleRows) {
  ASSERT_FALSE(FormXServer::display.empty()) << "Xvfb did not start";
  test_support::TempFolder tree;
  const std::string root = tree.folder("fixture");
  const auto put = [&](const std::string& name, const std::string& bytes) { return tree.file("fixture/" + name, bytes); };
  put("big.txt", "a needle in a long line");
  put("sub/deep.txt", "deeper needle, long enough");
  put("small.txt", "needle");                          // under 10 bytes
  put(".hidden.txt", "a needle in a hidden file");     // hidden is excluded
  put("other.txt", "nothing to find in this file");    // no needle
  put("note.md", "a needle but the wrong name");       // name pattern *.txt
  const std::string old = put("old.txt", "an old needle, long enough");
  const timespec month_ago[2] = {{time(nullptr) - 30 * 86400, 0}, {time(nullptr) - 30 * 86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), month_ago, 0), 0);

  WindowRun window;
  window.start(
      fs::path(tree.path()) / "cfg", [&](SearchApp& app) { app.form.locations_text = root; },
      [&](Window main) {
        Driver user(main);
        user.focus(main);
        user.click(100, 226);     // "Advanced search options"
        user.click(660, 257);     // size mode
        user.click(650, 307);     // "At least"
        user.click(1057, 257);    // size unit
        user.click(1045, 287);    // "Bytes"
        user.click(850, 257);     // the size text
        user.chord("ctrl", "a");
        user.type("10");
        user.click(670, 293);     // date field
        user.click(660, 363);     // "Modified"; "Within last" "7" days stay
        user.click(820, 365);     // attributes
        user.click(887, 438);     // "Hidden": "Excluded"
        user.click(300, 650);     // closes the rules
        user.click(703, 226);     // tab "File Content"
        user.click(640, 257);     // "Search file contents"
        user.click(860, 293);     // the text pattern
        user.type("needle");
        user.click(500, ROW_PATTERN_Y);
        user.type("*.txt");
        user.key("Return");       // Enter in "Name / Pattern" starts the search
        window.wait_until([&] { return window.read(&WindowRun::search_done); });
      });

  ASSERT_TRUE(window.read(&WindowRun::search_done)) << window.read(&WindowRun::status_text);
  std::vector<std::string> shown = window.read(&WindowRun::result_paths);
  std::sort(shown.begin(), shown.end());
  const std::vector<std::string> expected = {root + "/big.txt", root + "/sub/deep.txt"};
  EXPECT_EQ(shown, expected) << window.read(&WindowRun::status_text);

  std::string printed;
  EXPECT_EQ(run({std::string(QUARVEX_BUILD_DIR) + "/quarvex-cli", "--path", root, "--name", "*.txt", "--min-size",
                 "10", "--modified-within", "7d", "--exclude-attribute", "hidden", "--contains", "needle", "--silent"},
                &printed),
            0);
  std::vector<std::string> console;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) console.push_back(line);
  std::sort(console.begin(), console.end());
  EXPECT_EQ(console, shown);
}

// Names pasted into "Name / Pattern" as a user pastes them (the clipboard set by another program):
// a character beyond the first plane and control characters reach the search unchanged, the window
// finds what the console program finds, and a copy of the field gives the pasted bytes back.
TEST(FormSearchWindow, PastedNamesBeyondTheFirstPlaneAndWithControlsFindWhatTheConsoleFinds) {
  ASSERT_FALSE(FormXServer::display.empty()) << "Xvfb did not start";
  test_support::TempFolder tree;
  const std::string root = tree.folder("fixture");
  // Real control pictures (U+240A, U+2400) beside control characters stay pictures: the name
  // with a line feed in their place is another file.
  const std::vector<std::string> names = {"party\xF0\x9F\x8E\x89", "\xF0\xA0\x80\x8B" "cjk", "b\tn", "ctl\x01\x07name",
                                          "nl\nname", "a\tb\xE2\x90\x8A" "c", "a\tb\nc", "\x01x\xE2\x90\x80"};
  for (const std::string& name : names) tree.file("fixture/" + name, "x");
  tree.file("fixture/other.txt", "x");
  const fs::path clip = fs::path(tree.path()) / "clip.txt";
  // A Ctrl+V held across a stalled step of a loaded machine must not repeat into a second paste.
  if (Display* d = XOpenDisplay(FormXServer::display.c_str())) {
    XAutoRepeatOff(d);
    XCloseDisplay(d);
  }

  std::vector<std::vector<std::string>> found;
  std::vector<std::string> copied;
  for (const std::string& name : names) {
    WindowRun window;  // a window of its own per name: the field starts empty
    window.start(
        fs::path(tree.path()) / "cfg", [&](SearchApp& app) { app.form.locations_text = root; },
        [&](Window main) {
          Driver user(main);
          user.focus(main);
          std::ofstream(clip, std::ios::binary | std::ios::trunc) << name;
          run({"xclip", "-selection", "clipboard", "-i", clip.string()});
          // xclip holds the selection from a process of its own: wait until it serves the text.
          window.wait_until([&] {
            std::string served;
            run({"xclip", "-o", "-selection", "clipboard"}, &served);
            return served == name;
          }, 5s);
          user.click(500, ROW_PATTERN_Y);
          user.chord("ctrl", "v");
          user.key("Return");
          window.wait_until([&] { return window.read(&WindowRun::searches_ended) > 0; });
          Driver::pause();
          found.push_back(window.read(&WindowRun::last_paths));
          user.click(500, ROW_PATTERN_Y);
          user.chord("ctrl", "c");  // without a selection, the whole text
          std::string out;
          run({"xclip", "-o", "-selection", "clipboard"}, &out);
          copied.push_back(out);
        });
  }

  ASSERT_EQ(found.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    std::string printed;
    EXPECT_EQ(run({std::string(QUARVEX_BUILD_DIR) + "/quarvex-cli", "--path", root, "--name", names[i], "--silent"},
                  &printed),
              0);
    const std::vector<std::string> console = {printed.substr(0, printed.size() - (printed.empty() ? 0 : 1))};
    EXPECT_EQ(console, (std::vector<std::string>{root + "/" + names[i]})) << "the console finds the one file";
    EXPECT_EQ(found[i], console) << "the window searched for another name";
    EXPECT_EQ(copied[i], names[i]) << "the field holds other bytes than were pasted";
  }
}

}  // namespace
}  // namespace quarvex
