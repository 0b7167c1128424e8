// Installing a release archive: a gzip'd tar of the installed program's
// folder (entries relative to that folder, "./" allowed). It is unpacked into
// a fresh staging folder beside the installed one, on the same filesystem,
// and the two folders are swapped in one step, so that the installed path
// holds either the old or the new version, whole, at every moment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "updater/result.h"

namespace updater::install {

// Unpacks the archive into the empty folder open as dir_fd. Refuses absolute
// paths, "..", links whose target lies outside the folder (absolute, or
// relative and leaving it), hard links to anything outside, devices, pipes
// and sockets, and entries written through a link. Files get 0755 when the
// archive marks them executable, else 0644; folders 0755. On an error part
// of the archive may have been written; the caller removes the folder.
Result<void> extract(std::span<const uint8_t> archive, int dir_fd);

// Unpacks into a staging folder beside install_dir, checks that it holds the
// regular, executable file executable_name, swaps it with install_dir and
// removes the old tree. On any failure the staging folder is removed and
// install_dir is left as it was.
Result<void> replace_tree(std::span<const uint8_t> archive, const std::filesystem::path& install_dir,
                          std::string_view executable_name);

}  // namespace updater::install
