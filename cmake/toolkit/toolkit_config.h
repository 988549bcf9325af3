// The toolkit's build options of ours (IMGUI_USER_CONFIG: read by imgui.h before anything else).
#pragma once

// The current context is one per thread, not one for the process. The font baker builds atlases
// on a thread of its own, and the toolkit's allocator counts every block in the current context:
// with one shared pointer it wrote into whichever context the UI thread had just made current,
// or just destroyed (a child window closing). A thread that never makes a context current has
// none, so nothing it allocates touches a context.
struct ImGuiContext;
inline thread_local ImGuiContext* quarvex_toolkit_context = nullptr;
#define GImGui quarvex_toolkit_context
