// The shell's accelerator syntax ("CmdOrCtrl+Shift+L", "CmdOrCtrl+=") in
// GTK's terms: "CmdOrCtrl" is the Control key here.
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string_view>

namespace gtk_backend {

struct Accelerator {
  guint key = 0;  // a GDK key value, letters in lower case
  GdkModifierType modifiers = GdkModifierType(0);
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Nothing for an unknown modifier or key, a missing key or two keys.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace gtk_backend
