#include "app/main_window.h"

namespace tovrel {

shell::WindowConfig main_window_config() {
  shell::WindowConfig config;
  config.label = "main";
  config.title = "Tovrel";
  config.local_page = "index.html";
  config.width = 1280;
  config.height = 860;
  config.min_width = 480;
  config.min_height = 600;
  config.overlay_titlebar = true;
  config.hidden_title = true;
  config.traffic_light_position = std::make_pair(16.0, 22.0);
  config.drag_drop_enabled = false;
  config.background_throttling = false;
  return config;
}

}  // namespace tovrel
