// The zoom factor of the main window's web view, 1.0 at every start.
#pragma once

#include <mutex>
#include <string_view>

namespace tovrel {

struct Zoom {
  explicit Zoom(double v = 1.0) : value(v) {}
  std::mutex mutex;
  double value;
};

// The next factor for "zoom_in", "zoom_out" or "zoom_reset": steps of 0.1
// rounded to tenths (halves away from zero), kept within 0.5 and 3.0.
double next_zoom(std::string_view id, double current);

}  // namespace tovrel
