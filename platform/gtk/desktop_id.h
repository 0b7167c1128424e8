// The one name a desktop matches the program by. A dock ties a window to
// its launcher by WM_CLASS and the entry's StartupWMClass, and a badge to
// it by the entry's file name (<id>.desktop); tools/release names the entry
// from the same setting, so these agree.
#pragma once

#include <tovrel/settings.h>

namespace gtk_backend {

inline const char* desktop_id() { return tovrel::settings::kDesktopId; }

}  // namespace gtk_backend
