// Setup: runs once on the main thread when the event loop is ready.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"

namespace tovrel {

enum class NoticeMode { Always, Background };

shell::Status setup_app(shell::AppHandle& app);
// Unminimize, show and focus "main", from any thread; nothing without it.
void bring_main_window_forward(shell::AppHandle& app);

// The page integration script with its five placeholders filled.
std::string fill_page_init_script(NoticeMode notices);
// Lets notices show while the program is in front (setup's first step).
NoticeMode install_notice_presentation(shell::AppHandle& app);
// Starts the detached thread "tovrel-front" that reopens the bundle in front.
void start_front_thread(std::filesystem::path bundle);
// Reads and removes the restart marker; acts on a fresh one. `start_front`
// is given the bundle when a fresh "front" marker asks for it.
void handle_restart_marker(shell::AppHandle& app, const std::filesystem::path& executable,
                           const std::function<void(std::filesystem::path)>& start_front = start_front_thread);
// The bundle three levels above the executable, when it ends in ".app".
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);
// Fresh: modified less than 120 whole seconds before now.
bool marker_is_fresh(const std::filesystem::path& marker, std::chrono::system_clock::time_point now);

}  // namespace tovrel
