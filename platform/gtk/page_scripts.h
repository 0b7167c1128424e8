// Scripts the backend adds to every page of its windows.
#pragma once

#include <string>

namespace gtk_backend {

// Makes elements marked with data-drag-region move the window (a left press
// on the element itself) and toggle maximise (a double press), through the
// page bridge's window commands.
std::string drag_region_script();

}  // namespace gtk_backend
