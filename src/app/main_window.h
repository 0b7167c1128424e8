// The main window's look: label, title, page, sizes and title bar. Setup
// adds the page script and the handlers; the GTK backend's smoke test opens
// a window of the same look.
#pragma once

#include "shell/window.h"

namespace tovrel {

shell::WindowConfig main_window_config();

}  // namespace tovrel
