#include "instance/instance.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "threads/threads.h"
#include "links/deep_link.h"
#include "app/setup.h"
#include "self_update/install.h"

extern char** environ;

namespace tovrel {

void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  (void)cwd;
  if (args.size() >= 2) {
    bring_main_window_forward(app);
    for (size_t i = 1; i < args.size(); ++i) open_deep_link(app, args[i]);
    return;
  }
  spawn_return_thread(app);
}

void spawn_return_thread(shell::AppHandle& app) {
  shell::AppHandle clone = app;
  (void)spawn_named_thread("tovrel-return", [clone]() mutable { return_thread_main(std::move(clone)); });
}

void return_thread_main(shell::AppHandle app) {
  InstallOutcome outcome = install_pending_update(app, InstallMode::Returning);
  if (outcome.kind == InstallOutcome::Kind::Restarting) return;
  bring_main_window_forward(app);
}

void handle_run_event(shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::Reopen) return;
  if (event.has_visible_windows)
    bring_main_window_forward(app);
  else
    spawn_return_thread(app);
}

void handle_window_event(shell::Window& window, const shell::WindowEvent& event) {
  if (window.label() != "main" || event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  auto fullscreen = window.is_fullscreen();
  if (fullscreen.ok() && fullscreen.value()) (void)window.set_fullscreen(false);
  (void)window.hide();
}

void open_bundle_in_front(std::filesystem::path bundle) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string path = bundle.string();
  char open_cmd[] = "/usr/bin/open";
  char* argv[] = {open_cmd, path.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, open_cmd, &actions, nullptr, argv, environ) == 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace tovrel
