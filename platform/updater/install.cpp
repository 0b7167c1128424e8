#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace updater::install {
namespace {

namespace fs = std::filesystem;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class Reader {
 public:
  Reader() : a_(archive_read_new()) {}
  ~Reader() {
    if (a_) archive_read_free(a_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  archive* get() const { return a_; }

 private:
  archive* a_;
};

std::string errno_text(int err) { return std::strerror(err); }

Error io_error(const std::string& what, int err) {
  return fail("could not unpack the update: " + what + ": " + errno_text(err));
}

Error damaged(archive* a) {
  const char* text = archive_error_string(a);
  return fail(std::string("the update archive is damaged: ") + (text ? text : "unreadable"));
}

using Components = std::vector<std::string>;

std::string join(const Components& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// An entry's path as its components inside the tree ("./a//b" -> {a, b}), or
// an error for absolute paths and "..".
Result<Components> entry_components(const std::string& path, const char* what) {
  if (path.starts_with('/')) {
    return fail(std::string("the update archive holds ") + what + " with an absolute path: " + path);
  }
  Components parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      return fail(std::string("the update archive holds ") + what +
                  " with a path that leaves its folder: " + path);
    }
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    i = j + 1;
  }
  return parts;
}

// Where a symbolic link's target lies, read as text from the link's folder:
// false when it is absolute or climbs above the tree.
bool link_target_stays_inside(const Components& link, const std::string& target) {
  if (target.empty() || target.starts_with('/')) return false;
  Components at(link.begin(), link.end() - 1);
  size_t i = 0;
  while (i <= target.size()) {
    size_t j = target.find('/', i);
    if (j == std::string::npos) j = target.size();
    std::string part = target.substr(i, j - i);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(std::move(part));
    }
    i = j + 1;
  }
  return true;
}

// Opens the folder holding the entry's last component, walking from the
// root without following any link; missing folders are made when `create`.
Result<Fd> open_parent(int root, const Components& parts, bool create) {
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return io_error("folder", errno);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    int fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name, 0700) != 0 && errno != EEXIST) {
        return io_error(join(parts, i + 1), errno);
      }
      ::fchmodat(current.get(), name, 0755, 0);
      fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      int err = errno;
      struct stat st;
      if (::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return fail("the update archive writes through a link: " + join(parts, parts.size()));
      }
      return io_error(join(parts, i + 1), err);
    }
    current = Fd(fd);
  }
  return current;
}

Error duplicate(const Components& parts) {
  return fail("the update archive holds " + join(parts, parts.size()) + " twice");
}

Result<void> write_file(archive* a, archive_entry* entry, int parent, const Components& parts) {
  const std::string& name = parts.back();
  Fd out(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) {
    if (errno == EEXIST) return duplicate(parts);
    return io_error(join(parts, parts.size()), errno);
  }
  const void* block;
  size_t size;
  la_int64_t offset;
  la_int64_t end = 0;
  for (;;) {
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return damaged(a);
    const char* p = static_cast<const char*>(block);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(out.get(), p + done, size - done, offset + static_cast<la_int64_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_error(join(parts, parts.size()), errno);
      }
      done += static_cast<size_t>(n);
    }
    end = std::max(end, offset + static_cast<la_int64_t>(size));
  }
  // A sparse file may end in a hole that no block covers.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end &&
      ::ftruncate(out.get(), archive_entry_size(entry)) != 0) {
    return io_error(join(parts, parts.size()), errno);
  }
  mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) {
    return io_error(join(parts, parts.size()), errno);
  }
  return {};
}

Result<void> make_folder(int parent, const Components& parts) {
  const char* name = parts.back().c_str();
  if (::mkdirat(parent, name, 0700) != 0) {
    int err = errno;
    struct stat st;
    // Folders may be named again (tar lists a folder before or after its
    // contents); anything else under the same name is a duplicate.
    if (err == EEXIST && ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      return {};
    }
    if (err == EEXIST) return duplicate(parts);
    return io_error(join(parts, parts.size()), err);
  }
  if (::fchmodat(parent, name, 0755, 0) != 0) return io_error(join(parts, parts.size()), errno);
  return {};
}

Result<void> make_symlink(int parent, const Components& parts, const char* target) {
  if (!target || !link_target_stays_inside(parts, target)) {
    return fail("the update archive holds a link that points out of its folder: " +
                join(parts, parts.size()) + " -> " + (target ? target : ""));
  }
  if (::symlinkat(target, parent, parts.back().c_str()) != 0) {
    if (errno == EEXIST) return duplicate(parts);
    return io_error(join(parts, parts.size()), errno);
  }
  return {};
}

Result<void> make_hard_link(int root, int parent, const Components& parts, const std::string& target) {
  auto target_parts = entry_components(target, "a hard link");
  if (!target_parts) {
    return fail("the update archive holds a hard link to outside its folder: " +
                join(parts, parts.size()) + " -> " + target);
  }
  const Components& tp = target_parts.value();
  if (tp.empty()) return fail("the update archive holds a hard link to its own folder: " + join(parts, parts.size()));
  auto target_parent = open_parent(root, tp, /*create=*/false);
  if (!target_parent) return target_parent.error();
  struct stat st;
  // Only files unpacked before can be linked: nothing outside the staging
  // folder is reachable from it.
  if (::fstatat(target_parent.value().get(), tp.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return fail("the update archive holds a hard link to something that is not a file it holds: " +
                join(parts, parts.size()) + " -> " + target);
  }
  if (::linkat(target_parent.value().get(), tp.back().c_str(), parent, parts.back().c_str(), 0) != 0) {
    if (errno == EEXIST) return duplicate(parts);
    return io_error(join(parts, parts.size()), errno);
  }
  return {};
}

// Text alone cannot tell where a link lands once other links take part
// ("a/up/.." with a/up -> ".."), so every link is resolved for real, by the
// kernel, confined to the tree.
Result<void> check_links_resolve_inside(int root, const std::vector<std::string>& links) {
  for (const std::string& link : links) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, root, link.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      continue;
    }
    if (errno == ENOENT) continue;  // dangling, but inside
    if (errno == EXDEV) {
      return fail("the update archive holds a link that points out of its folder: " + link);
    }
    if (errno == ELOOP) return fail("the update archive holds a link that never ends: " + link);
    return io_error(link, errno);
  }
  return {};
}

bool sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

// The files were flushed as they were written; their folders' entries too.
Result<void> sync_folders(const fs::path& top) {
  std::error_code ec;
  if (!sync_folder(top)) return fail("could not prepare the new version: " + errno_text(errno));
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec) && !sync_folder(it->path())) {
      return fail("could not prepare the new version: " + errno_text(errno));
    }
  }
  if (ec) return fail("could not prepare the new version: " + ec.message());
  return {};
}

}  // namespace

Result<void> extract(std::span<const uint8_t> bytes, int root) {
  Reader reader;
  archive* a = reader.get();
  if (!a) return fail("could not unpack the update: out of memory");
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) return damaged(a);

  std::vector<std::string> links;
  archive_entry* entry;
  for (;;) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return damaged(a);

    const char* raw_path = archive_entry_pathname(entry);
    if (!raw_path) return fail("the update archive holds an entry without a name");
    const char* hardlink = archive_entry_hardlink(entry);
    mode_t type = archive_entry_filetype(entry);

    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return fail(std::string("the update archive holds a device, pipe or socket: ") + raw_path);
    }
    auto parts = entry_components(raw_path, "an entry");
    if (!parts) return parts.error();
    const Components& p = parts.value();
    if (p.empty()) {
      if (type == AE_IFDIR && !hardlink) continue;  // the tree's own root, "./"
      return fail(std::string("the update archive holds an entry without a name: ") + raw_path);
    }
    auto parent = open_parent(root, p, /*create=*/true);
    if (!parent) return parent.error();
    int dir = parent.value().get();

    Result<void> done;
    if (hardlink) {
      done = make_hard_link(root, dir, p, hardlink);
    } else if (type == AE_IFDIR) {
      done = make_folder(dir, p);
    } else if (type == AE_IFLNK) {
      done = make_symlink(dir, p, archive_entry_symlink(entry));
      if (done) links.push_back(join(p, p.size()));
    } else {
      done = write_file(a, entry, dir, p);
    }
    if (!done) return done;
  }
  return check_links_resolve_inside(root, links);
}

Result<void> replace_tree(std::span<const uint8_t> archive, const fs::path& install_dir,
                          std::string_view executable_name) {
  fs::path target = install_dir.lexically_normal();
  if (target.filename().empty()) target = target.parent_path();
  struct stat installed;
  if (::lstat(target.c_str(), &installed) != 0) {
    return fail("the installed program's folder " + target.string() + " is missing");
  }
  if (!S_ISDIR(installed.st_mode)) {
    return fail("the installed program's folder " + target.string() + " is not a folder");
  }
  fs::path name = target.filename();
  if (name.empty()) return fail("the installed program's folder " + target.string() + " cannot be replaced");

  // An install that was killed leaves its staging folder (a whole program
  // tree) behind; only one install runs at a time, so any such folder is
  // left over and goes now. Removal never follows links out of it.
  const std::string staging_prefix = "." + name.string() + ".update-";
  {
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      if (entry.size() == staging_prefix.size() + 6 && entry.compare(0, staging_prefix.size(), staging_prefix) == 0 &&
          it->is_directory(ec) && !it->is_symlink(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
      }
    }
  }

  // Beside the installed folder, so that both are on one filesystem.
  std::string pattern = (target.parent_path() / (staging_prefix + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    return fail("could not make a staging folder beside " + target.string() + ": " + errno_text(errno));
  }
  const fs::path staging(buf.data());
  auto remove_staging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };

  Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) {
    int err = errno;
    remove_staging();
    return fail("could not open the staging folder " + staging.string() + ": " + errno_text(err));
  }
  if (auto unpacked = extract(archive, root.get()); !unpacked) {
    remove_staging();
    return unpacked;
  }
  struct stat exe;
  std::string exe_name(executable_name);
  if (::fstatat(root.get(), exe_name.c_str(), &exe, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(exe.st_mode) ||
      !(exe.st_mode & S_IXUSR)) {
    remove_staging();
    return fail("the update archive does not hold the program " + exe_name);
  }
  // The new folder takes the old one's permissions, and its contents reach
  // the disk before it takes the old one's place.
  if (::fchmod(root.get(), installed.st_mode & 07777) != 0) {
    int err = errno;
    remove_staging();
    return fail("could not prepare the new version: " + errno_text(err));
  }
  if (auto synced = sync_folders(staging); !synced) {
    remove_staging();
    return synced;
  }
  root.reset();

  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    remove_staging();
    return fail("could not swap in the new version: " + errno_text(err));
  }
  (void)sync_folder(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  // The old version now sits under the staging name. A failure to remove it
  // leaves only a stray folder; the new version is in place.
  remove_staging();
  return {};
}

}  // namespace updater::install
