// The remembered state of windows, as kept in ".window-state.json": one
// object per window label. This half knows no toolkit: it reads and writes
// the file's text and decides whether a saved position is still on screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace plugins::window_state_file {

// The properties a window-state plugin keeps, as bits of its flag set.
enum Flag : uint32_t {
  kSize = 1u << 0,
  kPosition = 1u << 1,
  kMaximized = 1u << 2,
  kVisible = 1u << 3,
  kDecorations = 1u << 4,
  kFullscreen = 1u << 5,
};

// What is known of one window; a property not kept (or not in the file) is
// empty. Size and position are those of the window when neither maximized
// nor full screen, so that they can be given back after either.
struct SavedWindow {
  std::optional<int> width, height;
  std::optional<int> x, y;
  std::optional<bool> maximized, visible, decorated, fullscreen;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

using SavedWindows = std::map<std::string, SavedWindow>;

// The file's text; nothing when it is not a JSON object of windows (a
// corrupt file is then ignored and replaced at the next save). Within a
// window, a property of the wrong type or out of range is left out.
std::optional<SavedWindows> parse(std::string_view text);
std::string format(const SavedWindows& windows);

// Only the properties in `flags`.
SavedWindow keep_only(SavedWindow window, uint32_t flags);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
// A saved position is given back only when the window's top-left corner lies
// on one of the current monitors; elsewhere the window could not be reached.
bool on_a_monitor(int x, int y, const std::vector<Rect>& monitors);

// Reads the file; nothing when it is missing, unreadable or corrupt.
std::optional<SavedWindows> load(const std::filesystem::path& file);
// Writes through a temporary file in the same folder and a rename, so a
// reader sees the old file or the new one, never half of one.
shell::Status save(const std::filesystem::path& file, const SavedWindows& windows);

}  // namespace plugins::window_state_file
