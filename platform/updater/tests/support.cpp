#include "support.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child.h"
#include "value/digest.h"

extern char** environ;

namespace updater::testing {
namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

int run(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty() || argv[0].empty()) {
    ADD_FAILURE() << "a helper program is missing (see tools/lib.sh)";
    return -1;
  }
  char log_name[] = "/tmp/tovrel-updater-run-XXXXXX";
  int log = ::mkstemp(log_name);
  if (log < 0) return -1;
  ::unlink(log_name);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  pid_t pid;
  auto args = c_argv(argv);
  int err = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    ::close(log);
    ADD_FAILURE() << "could not start " << argv[0] << ": " << std::strerror(err);
    return -1;
  }
  const tovrel::test::ChildEnd end = tovrel::test::wait_child(pid, std::chrono::seconds(60));
  if (end.timed_out) ADD_FAILURE() << argv[0] << " did not finish in time";
  const int status = tovrel::test::exit_status(end);
  std::string text;
  char buf[4096];
  ssize_t n;
  ::lseek(log, 0, SEEK_SET);
  while ((n = ::read(log, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(log);
  if (output) *output = text;
  if (status != 0) ADD_FAILURE() << argv[0] << " failed (" << status << "): " << text;
  return status;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key")};
  run({TOVREL_TEST_MINISIGN, "-G", "-W", "-p", key.pub.string(), "-s", key.sec.string()});
  return key;
}

MinisignKey make_minisign_key_with_id(const fs::path& dir, const std::string& name, uint64_t key_id) {
  MinisignKey key = make_minisign_key(dir, name);
  // A secret key without a password: "Ed", KDF "\0\0", "B2", salt (32),
  // KDF limits (16), then the key id (8, little-endian), the secret key (64)
  // and BLAKE2b-256 over "Ed", key id and secret key, which minisign checks.
  constexpr size_t kId = 54, kSecret = kId + 8, kCheck = kSecret + 64, kSize = kCheck + 32;
  const std::string text = read_text(key.sec);
  const size_t nl = text.find('\n');
  const auto bytes = value::base64_decode(text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1));
  std::string raw = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  if (raw.size() != kSize || raw.compare(0, 6, std::string("Ed\0\0B2", 6)) != 0) {
    ADD_FAILURE() << "minisign wrote a secret key of another layout";
    return key;
  }
  for (size_t i = 0; i < 8; ++i) raw[kId + i] = static_cast<char>(key_id >> (8 * i));
  std::string covered = raw.substr(0, 2) + raw.substr(kId, kCheck - kId);
  crypto_generichash(reinterpret_cast<unsigned char*>(&raw[kCheck]), 32,
                     reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), nullptr, 0);
  write_text(key.sec, text.substr(0, nl + 1) + base64(raw) + "\n");
  fs::remove(key.pub);
  run({TOVREL_TEST_MINISIGN, "-R", "-s", key.sec.string(), "-p", key.pub.string()});
  return key;
}

std::string minisign_sign(const MinisignKey& key, const fs::path& file, const std::string& trusted_comment,
                          bool legacy) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {TOVREL_TEST_MINISIGN, "-S", "-s", key.sec.string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  run(argv);
  return read_text(sig);
}

std::vector<uint8_t> make_tar_gz(const std::vector<TarEntry>& entries) {
  std::vector<uint8_t> out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // No padding after the compressed stream: its end is the file's end, so
  // cutting the bytes cuts the stream.
  archive_write_set_bytes_in_last_block(a, 1);
  auto on_write = [](archive*, void* user, const void* data, size_t n) -> la_ssize_t {
    auto* v = static_cast<std::vector<uint8_t>*>(user);
    v->insert(v->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return static_cast<la_ssize_t>(n);
  };
  archive_write_open(a, &out, nullptr, on_write, nullptr);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        archive_entry_set_size(entry, 0);
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case TarEntry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) {
      ADD_FAILURE() << "tar writer: " << archive_error_string(a);
    }
    if (e.kind == TarEntry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

Pki make_pki(const fs::path& dir, const std::string& name, const std::string& subject_alt_names,
             const Pki* issuer) {
  const std::string openssl = TOVREL_TEST_OPENSSL;
  const std::string base = (dir / name).string();
  Pki pki{base + "-ca.pem", base + "-ca.key", base + ".pem", base + ".key"};
  if (issuer) {
    pki.ca_cert = issuer->ca_cert;
    pki.ca_key = issuer->ca_key;
  } else {
    run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", pki.ca_key.string(), "-out", pki.ca_cert.string(), "-days", "2", "-subj",
         "/CN=" + name + " test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
  }
  const std::string csr = base + ".csr";
  const std::string ext = base + ".ext";
  write_text(ext, "subjectAltName=" + subject_alt_names +
                      "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=serverAuth\n");
  run({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       pki.key.string(), "-out", csr, "-subj", "/CN=" + name});
  run({openssl, "x509", "-req", "-in", csr, "-CA", pki.ca_cert.string(), "-CAkey", pki.ca_key.string(),
       "-CAcreateserial", "-out", pki.cert.string(), "-days", "2", "-extfile", ext});
  return pki;
}

HttpsServer::HttpsServer(const fs::path& root, const Pki& pki) {
  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv = {TOVREL_TEST_PYTHON3,
                                   TOVREL_TEST_SERVER_SCRIPT,
                                   "--root", root.string(), "--cert", pki.cert.string(), "--key",
                                   pki.key.string()};
  auto args = c_argv(argv);
  int err = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  lifeline_ = in[1];
  if (err != 0) {
    ::close(out[0]);
    pid_ = -1;
    throw std::runtime_error("could not start the test server");
  }
  // "PORT <n>\n", within 20 s.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the test server did not start: " + line);
  port_ = std::stoi(line.substr(5));
}

HttpsServer::~HttpsServer() {
  if (lifeline_ >= 0) ::close(lifeline_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (tovrel::test::wait_child(pid_, std::chrono::seconds(20)).timed_out)
      ADD_FAILURE() << "the test server did not stop on SIGTERM";
  }
}

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace updater::testing
