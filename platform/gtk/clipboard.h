// The desktop clipboard's text, for the clipboard plugin.
#pragma once

#include <optional>
#include <string>

namespace gtk_backend {

// The clipboard's text, or nothing when it holds none. Main thread only:
// waits for the owner's answer in a nested loop.
std::optional<std::string> clipboard_text();

}  // namespace gtk_backend
