// One update check as the program makes it, for bench_update.py: the update
// facility asks the endpoint for the release manifest, downloads the archive
// and verifies its signature, with the program's time-outs; the archive stays
// in memory. The test CA is passed through Config::ca_file.
//
//   bench_update_driver ENDPOINT PUBKEY_BASE64 CA_FILE RUNNING_VERSION TARGET
//
// Prints the verified archive's size in bytes; exits 1 with the facility's
// error text, or 2 when no newer release is offered.
#include <chrono>
#include <cstdio>

#include "updater/updater.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ENDPOINT PUBKEY_BASE64 CA_FILE RUNNING_VERSION TARGET\n", argv[0]);
    return 64;
  }
  updater::Config config;
  config.endpoints = {argv[1]};
  config.pubkey_base64 = argv[2];
  config.ca_file = argv[3];
  config.current_version = argv[4];
  config.target = argv[5];

  auto built = updater::UpdaterBuilder(config).timeout(20s).build();
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().message.c_str());
    return 1;
  }
  auto checked = built.value().check();
  if (!checked) {
    std::fprintf(stderr, "%s\n", checked.error().message.c_str());
    return 1;
  }
  if (!checked.value()) {
    std::fprintf(stderr, "no newer release is offered\n");
    return 2;
  }
  updater::Update& update = *checked.value();
  update.set_download_timeout(300s);
  auto archive = update.download({}, {});
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().message.c_str());
    return 1;
  }
  std::printf("%zu\n", archive.value().size());
  return 0;
}
