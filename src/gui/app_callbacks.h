// The frame's callbacks that run SearchApp: one set for the program, its on-screen tests and its
// benchmarks, so that all of them run the frame path the program runs.
#pragma once
#include <functional>
#include <optional>

#include "gui/frame/frame.h"

namespace quarvex {

struct SearchApp;

// Over `app`: made by `make` once the main window exists (start_search_app, so the look is
// installed), each whole frame (update_frame) and each catch-up frame (catch_up_frame), the app
// dropped before the frame goes (its teardown stops a running search), and the look's clear
// colour. Tests and benchmarks wrap these with their probes and keep what they wrap.
FrameCallbacks search_app_callbacks(std::optional<SearchApp>& app, std::function<SearchApp(FrameContext&)> make);

}  // namespace quarvex
