// Making the configuration record at start-up.
#pragma once

#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/result.h"

namespace config {

// The makings of the asset table: the embedded files and their two hash
// tables, as the build step wrote them.
struct EmbeddedAssets {
  shell::AssetTable::Files files;
  std::vector<shell::PolicyHash> policy_hashes;
  shell::AssetTable::PageHashes page_policy_hashes;
};

// The policy sent with every local HTML page.
std::string content_security_policy();

// {"deep-link": {...}, "updater": {...}}.
shell::PluginSettings plugin_settings();

// The whole record. Fails only when the version text is no semantic version
// or a permission pattern does not compile.
shell::Result<shell::GeneratedContext> build_context(EmbeddedAssets assets);

// The configuration thread: in `slot` an EmbeddedAssets is handed in and the
// record (or the failure) handed back.
struct ContextThreadSlot {
  EmbeddedAssets assets;
  std::optional<shell::Result<shell::GeneratedContext>> result;
};
void* context_thread_body(void* slot);

inline constexpr size_t kContextThreadStack = 8388608;  // 8 MiB

// Runs context_thread_body on a thread with an 8 MiB stack and joins it. When
// the thread cannot be started the error is "unable to create thread with
// 8MiB stack: " and the system's reason.
shell::Result<shell::GeneratedContext> build_context_on_thread(EmbeddedAssets assets);

}  // namespace config
