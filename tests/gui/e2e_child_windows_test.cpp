// The windowed program's child windows on a private X server, driven like a user: the Export,
// Settings and About windows as owned native windows centred on the main one and closed by the
// window manager's request; an export to a file against the console program's; a 20 MiB
// clipboard export read back by another program; the theme switch; the guide opened; Escape
// closing each window; a folder dropped on the main window, and on a child window, by a real XDND
// drag.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/export.h"
#include "gui/app.h"
#include "gui/app_callbacks.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/main_window/brand.h"
#include "gui/main_window/dropped_folders.h"
#include "gui/windows/about_window.h"
#include "gui/windows/child_window.h"
#include "platform/desktop_open.h"
#include "support/gui_test_support.h"
#include "support/polling.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

// Xlib's macros come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x_client_message.h"
#include "support/x_properties.h"
#include "support/xdnd_drag_source.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ask_to_close;
using test_support::PrivateXServer;
using test_support::read_file;
using test_support::TempFolder;
using test_support::text_property;
using test_support::text_property_once_set;

[[maybe_unused]] auto* const g_server = ::testing::AddGlobalTestEnvironment(new PrivateXServer);

const std::string CLI = std::string(QUARVEX_BUILD_DIR) + "/quarvex-cli";

// Runs a tool (looked up on PATH) with stdout into `out` and stderr dropped; its exit status.
int run_tool(const std::vector<std::string>& args, const fs::path& out, std::chrono::milliseconds limit = 30s) {
  return test_support::run_program(args, out.string(), limit);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  return test_support::wait_until(done, limit);
}

// What the frame shows the script: a copy of some fields, taken after every frame.
struct Seen {
  std::string status;
  std::string locations;
  bool export_open = false, settings_open = false, about_open = false;
  std::string guide_error;
  bool confirm_reset = false;
};

// The program's frame and application object in this process, with a script beside it.
class WindowRun {
 public:
  explicit WindowRun(const fs::path& dir) : dir_(dir) {
    PrivateXServer::use_for_this_process(dir / "cfg");
  }

  // Runs until the script returns. `setup` edits the new application object.
  void run(const std::string& start_folder, const std::function<void(SearchApp&)>& setup,
           const std::function<void(Window)>& script, bool dark = true) {
    FrameConfig config;
    config.icons = logo_icons();
    config.keep_widget_memory = false;
    std::optional<SearchApp> app;
    std::thread runner;
    std::atomic<bool> finished{false};
    FrameCallbacks callbacks =
        search_app_callbacks(app, [&](FrameContext& frame) { return start_search_app(frame, start_folder, dark); });
    callbacks.on_create = [&, make_app = callbacks.on_create](FrameContext& frame) {
      make_app(frame);
      if (setup) setup(*app);
    };
    callbacks.on_frame = [&, whole_frame = callbacks.on_frame](FrameContext& frame) {
      if (!runner.joinable()) {
        wake_ = frame.repaint_handle();
        runner = std::thread([&, main = static_cast<Window>(frame.main_native_window())] {
          script(main);
          finished = true;
          wake_();
        });
      }
      whole_frame(frame);
      {
        std::lock_guard lock(mutex_);
        seen_ = Seen{app->status_text,   app->form.locations_text, app->windows.export_open,
                     app->windows.settings_open, app->windows.about_open,     frame.kept_text(ABOUT_GUIDE_ERROR_ID),
                     app->windows.confirm_reset};
      }
      if (finished) frame.close_main_window();
    };
    // The next test starts in the default look.
    callbacks.on_exit = [&, drop_app = callbacks.on_exit] {
      drop_app();
      apply_theme(true);
    };
    const auto status = run_frame(config, callbacks);
    if (runner.joinable()) runner.join();
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
  }

  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool wait_for(const std::function<bool(const Seen&)>& test, std::chrono::milliseconds limit = 15s) {
    return wait_until([&] { return test(seen()); }, limit);
  }

  std::string tool_output(const std::vector<std::string>& args) {
    const fs::path out = dir_ / "tool-output.txt";
    run_tool(args, out);
    return read_file(out);
  }
  // The window titled exactly so, 0 when none appears in time.
  Window window_titled(std::string_view title, std::chrono::milliseconds limit = 10s) {
    std::string found;
    wait_until([&] { return !(found = tool_output({"xdotool", "search", "--name", "^" + std::string(title) + "$"})).empty(); },
               limit);
    return found.empty() ? 0 : static_cast<Window>(std::stoull(found));
  }
  bool window_gone(std::string_view title) {
    return wait_until([&] { return tool_output({"xdotool", "search", "--name", "^" + std::string(title) + "$"}).empty(); });
  }
  // A click with its own frame for the press and for the release.
  void click(Window w, int x, int y) {
    const fs::path out = dir_ / "xdo.txt";
    run_tool({"xdotool", "mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)}, out);
    std::this_thread::sleep_for(250ms);
    run_tool({"xdotool", "mousedown", "1"}, out);
    std::this_thread::sleep_for(250ms);
    run_tool({"xdotool", "mouseup", "1"}, out);
    std::this_thread::sleep_for(250ms);
  }
  void keys(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    run_tool(command, dir_ / "xdo.txt");
    std::this_thread::sleep_for(250ms);
  }

 private:
  fs::path dir_;
  std::mutex mutex_;
  Seen seen_;
  std::function<void()> wake_;
};

Window owner_of(Display* d, Window w) {
  Window owner = 0;
  XGetTransientForHint(d, w, &owner);
  return owner;
}

ResultRow row_at(const std::string& location, const std::string& name, std::uint64_t size) {
  return ResultRow(name, location, location + "/" + name, false, size,
                   FILETIME_UNIX_EPOCH + 10'000'000ull * 86'400 * 365 * 50);
}

// Toolbar buttons of the main window at its start width (1120).
constexpr int TOOLBAR_Y = 38, SEARCH_X = 335, EXPORT_X = 478, SETTINGS_X = 943, ABOUT_X = 1011;

// Each window is closed twice: by the window manager's request, then by Escape as a desktop dialog
// is (in Settings, Escape first leaves a running reset confirmation).
TEST(ChildWindows, EachIsAnOwnedWindowCentredOnTheMainOneThatTheWindowManagerAndEscapeClose) {
  ASSERT_FALSE(PrivateXServer::display.empty()) << "Xvfb did not start";
  const TempFolder folder;
  WindowRun window(folder.path());
  struct Case {
    int button_x;
    std::string_view title;
    int x, y, w, h;  // main window 1120 x 760 at (0, 0), no frame: x = 560 - w/2, y = 380 - (h + 32)/2
    bool Seen::*open;
  };
  const std::vector<Case> cases = {
      {EXPORT_X, EXPORT_WINDOW_TITLE, 330, 189, 460, 350, &Seen::export_open},
      {SETTINGS_X, SETTINGS_WINDOW_TITLE, 340, 182, 440, 365, &Seen::settings_open},
      {ABOUT_X, ABOUT_WINDOW_TITLE, 340, 169, 440, 390, &Seen::about_open},
  };
  const auto escape = [&](Window w) {
    window.keys({"windowfocus", "--sync", std::to_string(w)});
    window.keys({"keydown", "Escape"});
    window.keys({"keyup", "Escape"});
  };
  window.run(
      folder.path(),
      [](SearchApp& app) {
        app.results->push_back(row_at("/data", "a.txt", 1));
        test_support::set_view(app, {0});
      },
      [&](Window main) {
        Display* d = XOpenDisplay(PrivateXServer::display.c_str());
        ASSERT_NE(d, nullptr);
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(c.title));
          window.click(main, c.button_x, TOOLBAR_Y);
          const Window child = window.window_titled(c.title);
          ASSERT_NE(child, 0u);
          EXPECT_NE(child, main);
          EXPECT_EQ(owner_of(d, child), main) << "WM_TRANSIENT_FOR";
          EXPECT_EQ(text_property(d, child, "_GTK_THEME_VARIANT"), "dark");
          const std::string geometry = window.tool_output({"xdotool", "getwindowgeometry", std::to_string(child)});
          EXPECT_NE(geometry.find("Position: " + std::to_string(c.x) + "," + std::to_string(c.y)), std::string::npos)
              << geometry;
          EXPECT_NE(geometry.find("Geometry: " + std::to_string(c.w) + "x" + std::to_string(c.h)), std::string::npos)
              << geometry;
          EXPECT_TRUE(window.wait_for([&](const Seen& s) { return s.*c.open; }));
          ask_to_close(d, child);
          EXPECT_TRUE(window.wait_for([&](const Seen& s) { return !(s.*c.open); })) << "the flag stays set";
          EXPECT_TRUE(window.window_gone(c.title));

          window.click(main, c.button_x, TOOLBAR_Y);
          const Window again = window.window_titled(c.title);
          ASSERT_NE(again, 0u);
          ASSERT_TRUE(window.wait_for([&](const Seen& s) { return s.*c.open; }));
          if (c.title == SETTINGS_WINDOW_TITLE) {
            window.click(again, 110, 280);  // "Reset to defaults..."
            ASSERT_TRUE(window.wait_for([](const Seen& s) { return s.confirm_reset; }));
            escape(again);
            EXPECT_TRUE(window.wait_for([](const Seen& s) { return !s.confirm_reset; }));
            EXPECT_TRUE(window.seen().settings_open) << "Escape closed the window, not the confirmation";
          }
          escape(again);
          EXPECT_TRUE(window.wait_for([&](const Seen& s) { return !(s.*c.open); })) << "Escape did not close it";
          EXPECT_TRUE(window.window_gone(c.title));
        }
        XCloseDisplay(d);
      });
}

// Press and release reach the window together (a tap, or a tool's click): the window still
// closes at once, with no further input to make the frames that show it happen.
TEST(ChildWindows, AQuickClickOnCloseClosesTheWindowWithNothingElseHappening) {
  ASSERT_FALSE(PrivateXServer::display.empty()) << "Xvfb did not start";
  const TempFolder folder;
  WindowRun window(folder.path());
  window.run(
      folder.path(), [](SearchApp& app) { app.windows.about_open = true; },
      [&](Window) {
        const Window about = window.window_titled(ABOUT_WINDOW_TITLE);
        ASSERT_NE(about, 0u);
        std::this_thread::sleep_for(500ms);
        // The About window's Close button, at the foot of its 440 x 390 panel.
        window.keys({"mousemove", "--window", std::to_string(about), "378", "361", "click", "1"});
        EXPECT_TRUE(window.wait_for([](const Seen& s) { return !s.about_open; })) << "the click was lost";
        EXPECT_TRUE(window.window_gone(ABOUT_WINDOW_TITLE));
      });
}

TEST(ExportWindow, AFileExportIsTheConsoleProgramsExportByteForByte) {
  ASSERT_FALSE(PrivateXServer::display.empty()) << "Xvfb did not start";
  const TempFolder folder;
  const std::string data = folder.folder("data");
  for (int i = 0; i < 25; ++i) folder.file("data/sub" + std::to_string(i % 3) + "/file, \"" + std::to_string(i) + "\".txt",
                                           std::string(i * 7, 'x'));
  const std::string out = folder.folder("out");
  WindowRun window(folder.path());
  window.run(data, {}, [&](Window main) {
    Display* d = XOpenDisplay(PrivateXServer::display.c_str());
    ASSERT_NE(d, nullptr);
    window.click(main, SEARCH_X, TOOLBAR_Y);
    ASSERT_TRUE(window.wait_for([](const Seen& s) { return s.status == "Search completed."; }));
    window.click(main, EXPORT_X, TOOLBAR_Y);
    const Window export_window = window.window_titled(EXPORT_WINDOW_TITLE);
    ASSERT_NE(export_window, 0u);
    window.click(export_window, 50, 319);  // "Export..." with CSV, the default format
    const Window dialog = window.window_titled("Save As");
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(owner_of(d, dialog), main) << "the save dialog's WM_TRANSIENT_FOR";
    EXPECT_EQ(text_property_once_set(d, dialog, "_GTK_THEME_VARIANT"), "dark");
    // On a loaded machine the dialog now and then loses typed keys: the name is typed again while
    // the dialog is still open, and a dialog left open is cancelled, so that the window can close
    // and a failure ends the test instead of holding it until the time-out.
    const auto exported = [](const Seen& s) { return s.status.rfind("Exported ", 0) == 0; };
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done && window.window_titled("Save As", 2s) != 0; ++attempt) {
      window.keys({"windowfocus", "--sync", std::to_string(dialog)});
      window.keys({"key", "ctrl+a"});
      window.keys({"type", "--delay", "20", out + "/from-window"});  // the extension is added
      std::this_thread::sleep_for(500ms);
      window.keys({"key", "Return"});
      done = window.wait_for(exported, 30s);
    }
    for (int attempt = 0; attempt < 3 && window.window_titled("Save As", 1s) != 0; ++attempt) {
      window.keys({"windowfocus", "--sync", std::to_string(dialog)});
      window.keys({"key", "Escape"});
    }
    EXPECT_TRUE(done) << window.seen().status;
    EXPECT_EQ(window.seen().status, "Exported 28 items to " + out + "/from-window.csv");
    XCloseDisplay(d);
  });
  ASSERT_EQ(run_tool({CLI, "--path", data, "--csv", out + "/from-cli.csv", "--silent"}, folder.path() + "/cli.txt"), 0);
  const std::string from_cli = read_file(out + "/from-cli.csv");
  EXPECT_GT(from_cli.size(), 1000u);
  EXPECT_TRUE(read_file(out + "/from-window.csv") == from_cli) << "the two exports differ";
}

TEST(ExportWindow, TwentyMebibytesCopiedReadBackWholeInAnotherProgram) {
  ASSERT_FALSE(PrivateXServer::display.empty()) << "Xvfb did not start";
  const TempFolder folder;
  // Rows of about 420 bytes of clipboard text each, non-ASCII in every one.
  std::vector<ResultRow> rows;
  const std::string location = "/srv/archive/" + std::string(150, 'l') + "/caf\xC3\xA9";
  for (int i = 0; i < 52'000; ++i) rows.push_back(row_at(location, "entry-" + std::to_string(i) + std::string(40, 'n'), i));
  std::string expected;  // the view's text, names descending
  WindowRun window(folder.path());
  int xclip_status = -2;
  window.run(
      folder.path(),
      [&](SearchApp& app) {
        for (const ResultRow& row : rows) app.results->push_back(row);
        std::vector<std::size_t> all(rows.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        test_support::set_view(app, std::move(all), false);
        expected = *export_clipboard_text(rows, app.view.order);
      },
      [&](Window main) {
        window.click(main, EXPORT_X, TOOLBAR_Y);
        const Window export_window = window.window_titled(EXPORT_WINDOW_TITLE);
        ASSERT_NE(export_window, 0u);
        window.click(export_window, 40, 168);  // "Clipboard (tab-separated)"
        window.click(export_window, 40, 319);  // "Copy"
        ASSERT_TRUE(window.wait_for([](const Seen& s) { return s.status.rfind("Copied ", 0) == 0; }, 30s))
            << window.seen().status;
        EXPECT_EQ(window.seen().status, "Copied 52000 items to clipboard.");
        xclip_status = run_tool({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"},
                                folder.path() + "/pasted.txt", 120s);
      });
  EXPECT_EQ(xclip_status, 0);
  const std::string pasted = read_file(folder.path() + "/pasted.txt");
  EXPECT_EQ(pasted.size(), expected.size());
  EXPECT_TRUE(pasted == expected) << "the pasted text differs from the exported one";
}

TEST(SettingsWindow, TheLightCardSwitchesEveryWindowAndIsStored) {
  ASSERT_FALSE(PrivateXServer::display.empty()) << "Xvfb did not start";
  const TempFolder folder;
  WindowRun window(folder.path());
  std::string main_variant, settings_variant, about_variant;
  window.run(folder.path(), {}, [&](Window main) {
    Display* d = XOpenDisplay(PrivateXServer::display.c_str());
    ASSERT_NE(d, nullptr);
    window.click(main, ABOUT_X, TOOLBAR_Y);
    const Window about = window.window_titled(ABOUT_WINDOW_TITLE);
    window.click(main, SETTINGS_X, TOOLBAR_Y);
    const Window settings = window.window_titled(SETTINGS_WINDOW_TITLE);
    ASSERT_NE(settings, 0u);
    window.click(settings, 320, 145);  // the Light card
    wait_until([&] { return read_file(folder.path() + "/cfg/Quarvex/appearance.txt") == "light"; });
    main_variant = text_property(d, main, "_GTK_THEME_VARIANT");
    settings_variant = text_property(d, settings, "_GTK_THEME_VARIANT");
    about_variant = text_property(d, about, "_GTK_THEME_VARIANT");
    window.click(settings, 378, 336);  // "Close"
    EXPECT_TRUE(window.wait_for([](const Seen& s) { return !s.settings_open; }));
    EXPECT_TRUE(window.window_gone(SETTINGS_WINDOW_TITLE));
    XCloseDisplay(d);
  });
  EXPECT_EQ(read_file(folder.path() + "/cfg/Quarvex/appearance.txt"), "light");
  EXPECT_EQ(main_variant, "light");
  EXPECT_EQ(settings_variant, "light");
  EXPECT_EQ(about_variant, "light");
}

TEST(AboutWindow, TheGuideButtonHandsTheGuideToTheDesktopOpener) {
  ASSERT_FALSE(PrivateXServer::display.empty()) << "Xvfb did not start";
  const TempFolder folder;
  // An opener of our own first on the search path records what it was given.
  const std::string bin = folder.folder("bin");
  const std::string opened = folder.path() + "/opened.txt";
  folder.file("bin/xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + opened + "'\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  const std::string old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  WindowRun window(folder.path());
  window.run(folder.path(), {}, [&](Window main) {
    window.click(main, ABOUT_X, TOOLBAR_Y);
    const Window about = window.window_titled(ABOUT_WINDOW_TITLE);
    ASSERT_NE(about, 0u);
    window.click(about, 110, 360);  // "Command Line Guide (PDF)"
    wait_until([&] { return !read_file(opened).empty(); });
    window.click(about, 378, 360);  // "Close"
    EXPECT_TRUE(window.wait_for([](const Seen& s) { return !s.about_open; }));
  });
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(read_file(opened), "1|" + std::string(QUARVEX_BUILD_DIR) + "/Quarvex_Command_Line_Guide.pdf");
}

TEST(AboutWindow, AGuideOpenerThatStartsAndThenFailsIsReportedWithItsExitStatus) {
  ASSERT_FALSE(PrivateXServer::display.empty()) << "Xvfb did not start";
  const TempFolder folder;
  const std::string bin = folder.folder("bin");
  const std::string old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  struct Case {
    int exit_status;
    std::string shown;
  };
  // xdg-open's 3: no program handles the file.
  const Case cases[] = {{3, "Unable to open PDF (Windows shell error 3)."}, {0, ""}};
  WindowRun window(folder.path());
  window.run(folder.path(), {}, [&](Window main) {
    window.click(main, ABOUT_X, TOOLBAR_Y);
    const Window about = window.window_titled(ABOUT_WINDOW_TITLE);
    ASSERT_NE(about, 0u);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.exit_status);
      const std::string ran = folder.path() + "/ran-" + std::to_string(c.exit_status);
      folder.file("bin/xdg-open", "#!/bin/sh\n: > '" + ran + "'\nexit " + std::to_string(c.exit_status) + "\n");
      fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
      window.click(about, 110, 360);  // "Command Line Guide (PDF)"
      EXPECT_TRUE(wait_until([&] { return fs::exists(ran); }));
      EXPECT_TRUE(window.wait_for([&](const Seen& s) { return s.guide_error == c.shown; })) << window.seen().guide_error;
    }
    window.click(about, 378, 360);  // "Close"
    EXPECT_TRUE(window.wait_for([](const Seen& s) { return !s.about_open; }));
  });
  setenv("PATH", old_path.c_str(), 1);
}

// A drop on the main window, or on a child window, which takes it as one on the main window (none
// takes a drop and then ignores it).
TEST(DroppedFolders, AFolderDraggedOntoTheMainWindowOrAChildWindowBecomesTheLocation) {
  ASSERT_FALSE(PrivateXServer::display.empty()) << "Xvfb did not start";
  for (const bool on_child : {false, true}) {
    SCOPED_TRACE(on_child ? "About window" : "main window");
    const TempFolder folder;
    const std::string target = folder.folder("dropped here; too");
    const std::string file = folder.file("a file.txt", "x");
    WindowRun window(folder.path());
    bool first_accepted = false, second_accepted = false;
    window.run(folder.path(), [&](SearchApp& app) { app.windows.about_open = on_child; }, [&](Window main) {
      Display* d = XOpenDisplay(PrivateXServer::display.c_str());
      ASSERT_NE(d, nullptr);
      const Window target_window = on_child ? window.window_titled(ABOUT_WINDOW_TITLE) : main;
      ASSERT_NE(target_window, 0u);
      std::this_thread::sleep_for(300ms);
      first_accepted = test_support::xdnd_drop(d, target_window, 200, 200, file_uri(file) + "\r\n");
      EXPECT_TRUE(window.wait_for([](const Seen& s) { return s.status == DROP_NOTHING_USABLE; }));
      second_accepted = test_support::xdnd_drop(d, target_window, 200, 200, file_uri(target) + "\r\n");
      EXPECT_TRUE(window.wait_for([](const Seen& s) { return s.status == DROP_FOLDER_SET; }));
      EXPECT_EQ(window.seen().about_open, on_child) << "the drop changed the open windows";
      XCloseDisplay(d);
    });
    EXPECT_TRUE(first_accepted && second_accepted) << "the window took no XDND drop";
    EXPECT_EQ(window.seen().locations, "\"" + target + "\"");
  }
}

// The URI list is read as sent: a URI whose path would have to be cut short at an escaped NUL or
// a bad escape to name a folder, or whose host is another machine, names none here.
TEST(DroppedFolders, AUriThatNamesNoLocalFolderIsRefused) {
  ASSERT_FALSE(PrivateXServer::display.empty()) << "Xvfb did not start";
  const TempFolder folder;
  const std::string target = folder.folder("target");
  const std::string uri = file_uri(target);
  const std::string refused[] = {uri + "%00/x", uri + "%zz", uri + "%0", "file://elsewhere" + target, target};
  WindowRun window(folder.path());
  int accepted = 0;
  window.run(folder.path(), {}, [&](Window main) {
    Display* d = XOpenDisplay(PrivateXServer::display.c_str());
    ASSERT_NE(d, nullptr);
    std::this_thread::sleep_for(300ms);
    for (const std::string& item : refused) {
      SCOPED_TRACE(item);
      accepted += test_support::xdnd_drop(d, main, 500, 400, "# a comment line\r\n" + item + "\r\n");
      EXPECT_TRUE(window.wait_for([](const Seen& s) { return s.status == DROP_NOTHING_USABLE; })) << window.seen().status;
      EXPECT_EQ(window.seen().locations.find("target"), std::string::npos) << window.seen().locations;
      accepted += test_support::xdnd_drop(d, main, 500, 400, file_uri(folder.path()) + "\r\n");  // resets the status
      EXPECT_TRUE(window.wait_for([](const Seen& s) { return s.status == DROP_FOLDER_SET; }));
    }
    XCloseDisplay(d);
  });
  EXPECT_EQ(accepted, 2 * static_cast<int>(std::size(refused))) << "the window took no XDND drop";
}

}  // namespace
}  // namespace quarvex
