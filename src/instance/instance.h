// Second launch, reopen, return and close: the main window lives as long as
// the process; closing hides it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.h"

namespace tovrel {

void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);
void spawn_return_thread(shell::AppHandle& app);
void return_thread_main(shell::AppHandle app);
void handle_run_event(shell::AppHandle& app, const shell::RunEvent& event);
void handle_window_event(shell::Window& window, const shell::WindowEvent& event);
void open_bundle_in_front(std::filesystem::path bundle);

}  // namespace tovrel
