// The shell's plugins, in the order the program registers them. Each factory
// gives a plugin to hand to shell::Builder::plugin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/plugin.h"
#include "updater/updater.h"  // UpdaterPlugin::builder() hands out its builder

namespace plugins {

// One running instance per user. Register it first: while the application is
// built it either becomes the primary (listening on a socket private to the
// user) or hands this launch's arguments and working directory to the
// primary and ends the process with status 0 before any window exists. The
// primary calls `on_second` for each later launch, in arrival order, on a
// worker thread of its own (never the main thread); launches that arrive
// before the setup handler has run wait for it.
shell::PluginPtr single_instance(shell::SecondInstanceHandler on_second);

// Remembers each window's state in `filename` in the configuration folder
// and gives it back when the window is made; `flags` as
// plugins::window_state_file::Flag (size, position, maximized, visibility,
// decorations, full screen). A saved position off every monitor is not
// given back.
shell::PluginPtr window_state(std::string filename, uint32_t flags);

// The page's standard Notification API, shown through the desktop's
// notification service.
std::shared_ptr<shell::NotificationsPlugin> notifications();

// Opens URLs with the desktop's default handler; shows files in the file
// manager.
std::shared_ptr<shell::OpenerPlugin> opener();

// The own-scheme URLs on this process's command line.
std::shared_ptr<shell::DeepLinkPlugin> deep_link();

// Text from the desktop clipboard.
std::shared_ptr<shell::ClipboardPlugin> clipboard();

// The update facility, preset from the configuration's updater settings.
std::shared_ptr<shell::UpdaterPlugin> updater();

// After an update is installed: the program the shell starts when it
// restarts, in place of the running one.
void set_restart_executable(const shell::AppHandle& app, std::filesystem::path executable);

}  // namespace plugins
