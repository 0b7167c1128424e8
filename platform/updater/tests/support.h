// Helpers for the update facility's tests: temporary folders, the real
// minisign and openssl tools, gzip'd tar archives made with libarchive, and
// a local HTTPS server on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace updater::testing {

namespace fs = std::filesystem;

using tovrel::test::TempDir;

// Runs a program (no shell) with standard input from /dev/null; gives its
// exit status and, in *output, what it printed. Ends it after 60 s.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

std::vector<uint8_t> read_bytes(const fs::path& path);
std::string read_text(const fs::path& path);
void write_bytes(const fs::path& path, std::span<const uint8_t> bytes);
void write_text(const fs::path& path, std::string_view text);
std::vector<uint8_t> bytes_of(std::string_view text);
std::string base64(std::string_view bytes);

// A key pair made by `minisign -G` without a password.
struct MinisignKey {
  fs::path pub;
  fs::path sec;
  std::string file_text() const { return read_text(pub); }
  // As the settings carry it.
  std::string base64_of_file() const { return base64(file_text()); }
};
MinisignKey make_minisign_key(const fs::path& dir, const std::string& name);
// A key pair whose key id is `key_id`: the secret key of `minisign -G` given
// that id, and the public key file `minisign -R` makes from it, so the
// comment line is the one minisign writes for that id.
MinisignKey make_minisign_key_with_id(const fs::path& dir, const std::string& name, uint64_t key_id);
// The signature file's text from `minisign -S` (prehashed; `-l` for legacy).
std::string minisign_sign(const MinisignKey& key, const fs::path& file, const std::string& trusted_comment,
                          bool legacy = false);

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice } kind = File;
  std::string path;
  std::string data;  // a file's content, or a link's target
  mode_t mode = 0644;
};
std::vector<uint8_t> make_tar_gz(const std::vector<TarEntry>& entries);

// A certificate authority of its own and a server certificate it signed.
struct Pki {
  fs::path ca_cert;
  fs::path ca_key;
  fs::path cert;
  fs::path key;
};
// subject_alt_names in openssl's form: "IP:127.0.0.1,DNS:localhost". With an
// issuer, its CA signs the new certificate; else a new CA is made.
Pki make_pki(const fs::path& dir, const std::string& name, const std::string& subject_alt_names,
             const Pki* issuer = nullptr);

// https_server.py on a free port of 127.0.0.1, serving files from `root`.
class HttpsServer {
 public:
  HttpsServer(const fs::path& root, const Pki& pki);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  int port() const { return port_; }
  std::string url(std::string_view path) const;

 private:
  pid_t pid_ = -1;
  int lifeline_ = -1;
  int port_ = 0;
};

}  // namespace updater::testing
