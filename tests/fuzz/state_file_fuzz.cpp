// libFuzzer driver for the frame's state file: any bytes as the file, through the check and the
// toolkit's reader into a fresh context each time. Nothing may crash; no table section may
// survive; what a save then writes passes the check unchanged.
//   cmake --build build --target state_file_fuzzer && build/state_file_fuzzer -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/frame/state_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  quarvex::WindowGeometry loaded, saved;
  quarvex::GeometrySettings settings{&loaded, &saved};
  quarvex::add_geometry_settings_handler(settings);
  quarvex::load_state_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (context->SettingsTables.size() != 0) std::abort();
  std::size_t written = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&written);
  const std::string once = quarvex::checked_state_text(std::string_view(text, written));
  if (quarvex::checked_state_text(once) != once) std::abort();
  ImGui::DestroyContext(context);
  return 0;
}
