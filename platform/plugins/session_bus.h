// The desktop session's D-Bus connection, shared by the plugins that talk
// to desktop services.
#pragma once

#include <gio/gio.h>

#include <string>

#include "shell/result.h"

namespace plugins {

// A new reference to the session bus; an error text when there is none.
shell::Result<GDBusConnection*> session_bus();

// A GError's message without D-Bus's remote-error prefix; frees the error.
std::string take_error_text(GError* error);

}  // namespace plugins
