#include "plugins/instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

namespace plugins::instance {

using shell::make_error;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kMagic[4] = {'T', 'V', 'I', '1'};
constexpr char kAck = 'A';
// How long one connection may take to deliver its launch (a launch is a few
// bytes from this machine), and how long a second process waits for the
// primary's answer: long enough to sit behind one stalled connection.
constexpr auto kPeerTime = std::chrono::seconds(1);
constexpr auto kAnswerTime = std::chrono::seconds(4);
// How long a second process keeps trying while the lock holder is still
// starting to listen.
constexpr auto kClaimTime = std::chrono::seconds(5);

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

void put_u32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

uint32_t read_u32(const char* p) {
  auto b = [p](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

bool take_u32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = read_u32(in.data());
  in.remove_prefix(4);
  return true;
}

bool take_text(std::string_view& in, std::string& out) {
  uint32_t n = 0;
  if (!take_u32(in, n) || n > in.size()) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for `events`; false on time-out, error or when
// `wake` (if given) is signalled.
bool wait_ready(int fd, short events, Clock::time_point deadline, int wake = -1) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int n = ::poll(p, wake >= 0 ? 2 : 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (wake >= 0 && p[1].revents) return false;
    return (p[0].revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

bool read_exact(int fd, char* buf, std::size_t n, Clock::time_point deadline, int wake = -1) {
  while (n > 0) {
    if (!wait_ready(fd, POLLIN, deadline, wake)) return false;
    ssize_t got = ::recv(fd, buf, n, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const char* buf, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t put = ::send(fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) return false;
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// ---- the launch and its frame ----

std::vector<std::string> split_cmdline(std::string_view raw) {
  std::vector<std::string> args;
  while (!raw.empty()) {
    auto end = raw.find('\0');
    args.emplace_back(raw.substr(0, end));
    if (end == std::string_view::npos) break;
    raw.remove_prefix(end + 1);
  }
  return args;
}

Launch current_launch() {
  Launch launch;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  launch.args = split_cmdline(raw);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) launch.cwd = cwd.string();
  return launch;
}

std::optional<std::string> encode_frame(const Launch& launch) {
  std::size_t size = 4 + 4 + launch.cwd.size();
  for (const auto& a : launch.args) size += 4 + a.size();
  if (size > kMaxBody) return std::nullopt;
  std::string frame(kMagic, sizeof kMagic);
  frame.reserve(8 + size);
  put_u32(frame, static_cast<uint32_t>(size));
  put_u32(frame, static_cast<uint32_t>(launch.args.size()));
  for (const auto& a : launch.args) {
    put_u32(frame, static_cast<uint32_t>(a.size()));
    frame += a;
  }
  put_u32(frame, static_cast<uint32_t>(launch.cwd.size()));
  frame += launch.cwd;
  return frame;
}

std::optional<Launch> decode_body(std::string_view body) {
  uint32_t count = 0;
  if (!take_u32(body, count)) return std::nullopt;
  // Every argument takes at least its length field.
  if (count > body.size() / 4) return std::nullopt;
  Launch launch;
  launch.args.resize(count);
  for (auto& a : launch.args)
    if (!take_text(body, a)) return std::nullopt;
  if (!take_text(body, launch.cwd) || !body.empty()) return std::nullopt;
  return launch;
}

// ---- the private folder ----

shell::Result<std::filesystem::path> instance_dir(const std::string& bundle_id) {
  if (bundle_id.empty()) return make_error("the bundle identifier is empty");
  std::filesystem::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    dir = std::filesystem::path(runtime) / bundle_id;
  else
    dir = std::filesystem::path("/tmp") / (bundle_id + "-" + std::to_string(::geteuid()));

  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("cannot make " + dir.string() + ": " + system_text(errno));
  // Whatever was there before must be ours alone; a link or a folder someone
  // else made (in /tmp anyone can) is refused, not repaired.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return make_error(dir.string() + " is not a folder: " + system_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error("cannot read " + dir.string() + ": " + system_text(errno));
  if (st.st_uid != ::geteuid()) return make_error(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) return make_error(dir.string() + " is open to other users");
  return dir;
}

// ---- the primary ----

struct Listener::State {
  std::filesystem::path socket_path;
  Fd lock;
  Fd listening;
  Fd wake;  // eventfd: tells the accepting thread to stop
  OnLaunch on_launch;

  std::thread acceptor;
  std::thread worker;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Launch> queue;
  bool stopping = false;
  std::once_flag closed;

  void accept_loop();
  void serve(int fd);
  void work_loop();
};

void Listener::State::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listening.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (p[0].revents & (POLLERR | POLLNVAL)) return;
    if (!(p[0].revents & POLLIN)) continue;
    Fd conn(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) {
      // Out of descriptors and the like: do not spin on a backlog we
      // cannot take.
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    serve(conn.get());
  }
}

void Listener::State::serve(int fd) {
  // Another user's connection is closed before a byte of it is read.
  if (!peer_is_us(fd)) return;
  auto deadline = Clock::now() + kPeerTime;
  char head[8];
  if (!read_exact(fd, head, sizeof head, deadline, wake.get())) return;
  if (std::memcmp(head, kMagic, sizeof kMagic) != 0) return;
  uint32_t size = read_u32(head + 4);
  if (size > kMaxBody) return;
  std::string body(size, '\0');
  if (!read_exact(fd, body.data(), size, deadline, wake.get())) return;
  auto launch = decode_body(body);
  if (!launch) return;
  (void)::send(fd, &kAck, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(*launch));
  }
  ready.notify_one();
}

void Listener::State::work_loop() {
  for (;;) {
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return stopping || !queue.empty(); });
    if (stopping) return;
    Launch launch = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    on_launch(std::move(launch));
  }
}

void Listener::close_socket() {
  State& s = *state_;
  std::call_once(s.closed, [&s] {
    uint64_t one = 1;
    (void)!::write(s.wake.get(), &one, sizeof one);
    if (s.acceptor.joinable()) s.acceptor.join();
    // Removed while the lock is still held, so no newer primary's socket
    // can be the one removed.
    ::unlink(s.socket_path.c_str());
    s.listening.reset();
    s.lock.reset();
  });
}

Listener::~Listener() {
  close_socket();
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->ready.notify_all();
  if (state_->worker.joinable()) {
    if (state_->worker.get_id() == std::this_thread::get_id())
      state_->worker.detach();
    else
      state_->worker.join();
  }
}

namespace {

shell::Result<Claim> become_primary(const std::filesystem::path& socket_path, const sockaddr_un& addr, Fd lock,
                                    Listener::OnLaunch on_launch) {
  // Holding the lock means no primary lives: a socket file here is a
  // crashed one's leftover.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
    return make_error("cannot remove the old " + socket_path.string() + ": " + system_text(errno));
  Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening.valid()) return make_error("cannot make a socket: " + system_text(errno));
  if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return make_error("cannot bind " + socket_path.string() + ": " + system_text(errno));
  if (::listen(listening.get(), 16) != 0) return make_error("cannot listen: " + system_text(errno));
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) return make_error("cannot make an eventfd: " + system_text(errno));

  auto state = std::make_shared<Listener::State>();
  state->socket_path = socket_path;
  state->lock = std::move(lock);
  state->listening = std::move(listening);
  state->wake = std::move(wake);
  state->on_launch = std::move(on_launch);
  Listener::State* raw = state.get();
  raw->worker = std::thread([raw] { raw->work_loop(); });
  raw->acceptor = std::thread([raw] { raw->accept_loop(); });
  return Claim(std::make_unique<Listener>(std::move(state)));
}

// Nothing when no primary listens yet (it may be starting, or just gone).
shell::Result<std::optional<HandedOver>> hand_over(const std::filesystem::path& socket_path,
                                                  const sockaddr_un& addr, const std::string& frame) {
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return make_error("cannot make a socket: " + system_text(errno));
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR)
      return std::optional<HandedOver>();
    return make_error("cannot reach the running instance at " + socket_path.string() + ": " + system_text(errno));
  }
  if (!peer_is_us(s.get())) return make_error("the instance socket " + socket_path.string() + " is not ours");
  auto deadline = Clock::now() + kAnswerTime;
  if (!write_all(s.get(), frame.data(), frame.size(), deadline)) return std::optional<HandedOver>();
  char answer = 0;
  HandedOver done;
  done.acknowledged = read_exact(s.get(), &answer, 1, deadline) && answer == kAck;
  return std::optional<HandedOver>(done);
}

}  // namespace

shell::Result<Claim> claim(const std::filesystem::path& dir, const Launch& mine, Listener::OnLaunch on_launch) {
  auto frame = encode_frame(mine);
  if (!frame) return make_error("the arguments are too long to hand to the running instance");
  auto socket_path = dir / kSocketName;
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return make_error("the socket path " + socket_path.string() + " is too long");
  auto lock_path = dir / kLockName;
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) return make_error("cannot open " + lock_path.string() + ": " + system_text(errno));

  auto deadline = Clock::now() + kClaimTime;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
      return become_primary(socket_path, addr, std::move(lock), std::move(on_launch));
    if (errno != EWOULDBLOCK && errno != EINTR)
      return make_error("cannot lock " + lock_path.string() + ": " + system_text(errno));
    auto sent = hand_over(socket_path, addr, *frame);
    if (!sent) return sent.error();
    if (sent.value()) return Claim(*sent.value());
    if (Clock::now() >= deadline) return make_error("the running instance holds its lock but does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace plugins::instance
