// Build step: draws the default window icon, 32 × 32 RGBA, and writes it as
// C++ source. A near-black rounded square with a soft dark edge on a
// transparent ground, and the product mark, a light grey isometric cube, in
// the middle. Pure arithmetic, so every build gets the same bytes.
//   draw_icon OUT.cpp
// The same drawing at any size, as raw RGBA rows (what tools/gen/make_icons.py
// turns into the bundle's icon files):
//   draw_icon --rgba SIZE OUT.rgba
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "emit.h"

namespace {

constexpr int kSize = 32;
constexpr int kSamples = 8;  // per axis, per pixel of the 32 × 32 icon

// Larger icons need fewer samples per pixel for the same smoothness.
int samples_for(int size) { return std::clamp(kSamples * kSize / size, 2, kSamples); }

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;  // premultiplied
};

// Source-over with a straight colour of the given alpha.
void over(Rgba& dst, double r, double g, double b, double a) {
  dst.r = r * a + dst.r * (1 - a);
  dst.g = g * a + dst.g * (1 - a);
  dst.b = b * a + dst.b * (1 - a);
  dst.a = a + dst.a * (1 - a);
}

// Signed distance to a rounded square centred in the canvas.
double rounded_square(double x, double y, double half, double radius) {
  double qx = std::abs(x - kSize / 2.0) - (half - radius);
  double qy = std::abs(y - kSize / 2.0) - (half - radius);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

struct P {
  double x, y;
};

// Inside a convex polygon given counter- or clockwise.
bool inside(const std::vector<P>& poly, double x, double y) {
  int sign = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const P& a = poly[i];
    const P& b = poly[(i + 1) % poly.size()];
    double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
    if (s == 0) continue;
    if (sign == 0) sign = s;
    if (s != sign) return false;
  }
  return true;
}

// The icon at size × size pixels, RGBA, rows from the top.
std::vector<uint8_t> draw(int size) {
  // The cube: a pointy-top hexagon split into three faces at its centre.
  const double cx = kSize / 2.0, cy = kSize / 2.0, r = 8.5;
  const double dx = r * std::sqrt(3.0) / 2, dy = r / 2;
  const P top{cx, cy - r}, upper_right{cx + dx, cy - dy}, lower_right{cx + dx, cy + dy},
      bottom{cx, cy + r}, lower_left{cx - dx, cy + dy}, upper_left{cx - dx, cy - dy}, centre{cx, cy};
  const std::vector<P> top_face{top, upper_right, centre, upper_left};
  const std::vector<P> left_face{upper_left, centre, bottom, lower_left};
  const std::vector<P> right_face{centre, upper_right, lower_right, bottom};

  // The drawing is laid out on the 32-unit canvas; other sizes sample it finer or coarser.
  const double unit = static_cast<double>(kSize) / size;
  const int samples = samples_for(size);
  std::vector<uint8_t> rgba;
  rgba.reserve(static_cast<size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Rgba sum;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          double x = (px + (sx + 0.5) / samples) * unit;
          double y = (py + (sy + 0.5) / samples) * unit;
          Rgba c;
          double d = rounded_square(x, y, 14.0, 6.0);
          // The soft dark edge: a shadow fading out over 2 px beyond the square.
          if (d > 0 && d < 2.0) over(c, 0, 0, 0, 0.5 * (1 - d / 2.0) * (1 - d / 2.0));
          if (d <= 0) over(c, 20 / 255.0, 20 / 255.0, 23 / 255.0, 1.0);
          if (inside(top_face, x, y)) over(c, 232 / 255.0, 232 / 255.0, 235 / 255.0, 1.0);
          else if (inside(left_face, x, y)) over(c, 196 / 255.0, 196 / 255.0, 200 / 255.0, 1.0);
          else if (inside(right_face, x, y)) over(c, 158 / 255.0, 158 / 255.0, 164 / 255.0, 1.0);
          sum.r += c.r;
          sum.g += c.g;
          sum.b += c.b;
          sum.a += c.a;
        }
      }
      const double n = samples * samples;
      double a = sum.a / n;
      auto channel = [&](double premultiplied) {
        if (a <= 0) return uint8_t{0};
        return static_cast<uint8_t>(std::lround(std::clamp(premultiplied / n / a, 0.0, 1.0) * 255));
      };
      rgba.push_back(channel(sum.r));
      rgba.push_back(channel(sum.g));
      rgba.push_back(channel(sum.b));
      rgba.push_back(static_cast<uint8_t>(std::lround(std::clamp(a, 0.0, 1.0) * 255)));
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--rgba") {
    char* end = nullptr;
    long size = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || size < 1 || size > 4096) {
      std::fprintf(stderr, "draw_icon: SIZE must be a whole number from 1 to 4096\n");
      return 2;
    }
    auto rgba = draw(static_cast<int>(size));
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
    if (!out) {
      std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_icon OUT.cpp | draw_icon --rgba SIZE OUT.rgba\n");
    return 2;
  }

  const auto rgba = draw(kSize);
  std::string src =
      "// Generated by tools/gen/draw_icon; do not edit.\n"
      "#include \"config/generated.h\"\n\n"
      "namespace config {\nnamespace {\n\n"
      "const unsigned char kWindowIcon[" + std::to_string(rgba.size()) + "] = " + gen::byte_array(rgba) + ";\n\n"
      "}  // namespace\n\n"
      "std::span<const uint8_t> window_icon_rgba() { return {kWindowIcon, sizeof kWindowIcon}; }\n\n"
      "}  // namespace config\n";
  if (!gen::write_file(argv[1], src)) {
    std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
