// The About window and its hosting: emblem, name, version and description, and the button that
// opens the console program's guide (a PDF shipped beside the programs) with the desktop's viewer.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarvex {

struct SearchApp;
class FrameServices;

inline constexpr std::string_view GUIDE_FILE_NAME = "Quarvex_Command_Line_Guide.pdf";
// The frame's kept text that holds the last failure to open the guide.
inline constexpr std::string_view ABOUT_GUIDE_ERROR_ID = "quarvex-about-guide-error";
// A program folder inside a folder of this name is a build tree: the guide may be in its docs.
inline constexpr std::string_view BUILD_TREE_FOLDER = "build";

// The guide beside the running program, else in the build tree's docs folder; none when neither
// is a file (a folder of that name does not count; links are followed).
std::optional<std::string> find_guide_pdf();
std::optional<std::string> find_guide_pdf_for(std::string_view program_path);

// Opens the guide; the error code when the viewer could not be started.
using GuideOpener = std::function<std::optional<int>(const std::string&)>;
// The opener that started may still fail (no program handles PDF: xdg-open's exit status 3):
// `failed_exit` is then called with its exit status, on another thread.
std::optional<int> open_guide(const std::string& path, std::function<void(int)> failed_exit = {});
// "Unable to open PDF (Windows shell error {code})."
std::string guide_error_text(int code);

// The content. `guide_error` is the kept failure text, shown when not empty.
void show_about_window(const std::optional<std::string>& guide, std::string& guide_error, bool& close_pressed,
                       const GuideOpener& opener = [](const std::string& path) { return open_guide(path); });

// The window while app.windows.about_open, with the guide looked up afresh in every frame; closing it
// clears the kept guide error. Takes the app: it keeps the guide opener's receiver beside the flag.
void host_about_window(SearchApp& app, FrameServices& frame);

}  // namespace quarvex
