// Writes the window icon's pixels, as compiled into the configuration
// record, to a file: the icon files must show the same picture.
//   tovrel_window_icon_dump OUT.rgba
#include <cstdio>
#include <fstream>

#include "config/generated.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tovrel_window_icon_dump OUT.rgba\n");
    return 2;
  }
  auto rgba = config::window_icon_rgba();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  return out ? 0 : 1;
}
