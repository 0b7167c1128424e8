// One running instance per user: a Unix socket in a folder only the user can
// enter. The first process to take the folder's lock becomes the primary and
// listens; a later one hands its launch (arguments and working directory) to
// the primary and ends. The lock, not the socket file, says whether a primary
// lives: the kernel drops it when the process dies, so a socket file left by
// a crash is simply replaced.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/result.h"

namespace plugins::instance {

inline constexpr const char* kSocketName = "instance.sock";
inline constexpr const char* kLockName = "instance.lock";
// Largest launch body a primary reads; a longer one is dropped unread.
inline constexpr std::size_t kMaxBody = 256 * 1024;

// What a second launch hands over.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const Launch&, const Launch&) = default;
};

// This process's own launch: /proc/self/cmdline and the working directory.
Launch current_launch();
// The NUL-separated argument list of /proc/<pid>/cmdline.
std::vector<std::string> split_cmdline(std::string_view raw);

// The frame on the wire: "TVI1", the body's length (4 bytes, big-endian),
// the body: argument count, each argument and then the working directory as
// length (4 bytes, big-endian) and bytes. Nothing when the launch is larger
// than kMaxBody.
std::optional<std::string> encode_frame(const Launch& launch);
// A body as encode_frame writes it; nothing unless it is exactly that.
std::optional<Launch> decode_body(std::string_view body);

// The user's private folder for the socket: $XDG_RUNTIME_DIR/<bundle id>, or
// /tmp/<bundle id>-<uid> when there is no runtime directory. Made with mode
// 0700; an existing one is used only when it is a real folder owned by this
// user with no group or other permissions.
shell::Result<std::filesystem::path> instance_dir(const std::string& bundle_id);

// The primary's side: the listening socket, a thread that accepts and reads
// launches, and a worker thread that hands each good launch to the callback
// in arrival order.
class Listener {
 public:
  using OnLaunch = std::function<void(Launch)>;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Stops accepting, removes the socket and gives up the lock, so that the
  // next process becomes primary. The worker stays (idle) until the
  // Listener is destroyed; a launch already queued may still be delivered.
  void close_socket();

  // Made by claim(); State is private to it.
  struct State;
  explicit Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// The second process's side: the launch reached a primary.
struct HandedOver {
  bool acknowledged = false;  // the primary said it has the launch
};

using Claim = std::variant<HandedOver, std::unique_ptr<Listener>>;

// Becomes the primary in `dir` (a Listener that calls on_launch) or hands
// `mine` over to the primary that lives there. When two start at once
// exactly one becomes primary.
shell::Result<Claim> claim(const std::filesystem::path& dir, const Launch& mine, Listener::OnLaunch on_launch);

}  // namespace plugins::instance
