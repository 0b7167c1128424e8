#include "app/run.h"

#include <cstdio>
#include <cstdlib>

#include <tovrel/settings.h>

#include "commands/commands.h"
#include "config/context_builder.h"
#include "config/generated.h"
#include "instance/instance.h"
#include "menu/menu.h"
#include "plugins/plugins.h"
#include "plugins/window_state_file.h"
#include "shell/app.h"
#include "shell/startup_trace.h"
#include "app/setup.h"
#include "self_update/state.h"
#include "zoom/zoom.h"

namespace tovrel {

// Size, position, maximized, decorations and full screen; never visibility.
namespace kept = plugins::window_state_file;
inline constexpr uint32_t kWindowStateFlags =
    kept::kSize | kept::kPosition | kept::kMaximized | kept::kDecorations | kept::kFullscreen;

void run() {
  shell::startup_stage("main");
  shell::Builder builder;
  builder.plugin(plugins::single_instance(on_second_instance))
      .plugin(plugins::window_state(".window-state.json", kWindowStateFlags))
      .plugin(plugins::notifications())
      .plugin(plugins::opener())
      .plugin(plugins::deep_link())
      .plugin(plugins::clipboard())
      .plugin(plugins::updater());
  builder.manage(std::make_shared<Zoom>(1.0));
  // The start instant is read here, before the record and the app are built.
  builder.manage(new_updates_state(settings::kUpdateSchedule));
  builder.menu(build_menu)
      .on_menu_event(handle_menu_event)
      .invoke_handler(handle_own_command)
      .setup(setup_app)
      .on_window_event(handle_window_event);

  shell::startup_stage("builder");
  auto assets = config::embedded_assets();
  shell::startup_stage("embedded assets");
  auto context = config::build_context_on_thread(std::move(assets));
  shell::startup_stage("configuration record");
  if (!context) {
    std::fprintf(stderr, "tovrel: creating the configuration record failed: %s\n", context.error().message.c_str());
    std::exit(101);
  }
  auto app = builder.build(std::move(context).value());
  if (!app) {
    std::fprintf(stderr, "the app could not be built: %s\n", app.error().message.c_str());
    std::exit(101);
  }
  app.value().run(handle_run_event);
}

void app_main() { run(); }

}  // namespace tovrel
