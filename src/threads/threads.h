#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tovrel {

inline constexpr size_t kDefaultStack = 2 * 1024 * 1024;

// Starts a detached thread with that name and stack size; false when the
// system would not start it.
bool spawn_named_thread(const std::string& name, std::function<void()> body, size_t stack_size = kDefaultStack);

}  // namespace tovrel
