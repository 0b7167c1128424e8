#include "zoom/zoom.h"

#include <cmath>

namespace tovrel {

double next_zoom(std::string_view id, double current) {
  if (id == "zoom_reset") return 1.0;
  const double step = id == "zoom_in" ? 0.1 : -0.1;
  double t = current + step;
  // std::round sends halves away from zero.
  double v = std::round(t * 10.0) / 10.0;
  if (v < 0.5) v = 0.5;
  if (v > 3.0) v = 3.0;
  return v;
}

}  // namespace tovrel
