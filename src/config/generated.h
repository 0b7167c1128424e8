// What the build step generates from ui/, capabilities/ and the icon program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "acl/tables.h"
#include "config/context_builder.h"

namespace config {

// The files of ui/, brotli-compressed, with the policy hashes of its scripts.
EmbeddedAssets embedded_assets();

// The capabilities, resolved against the manifests; patterns still as text.
acl::TablesSpec permission_spec();

// The ids of the capabilities the tables were resolved from, in file order.
std::vector<std::string> capability_ids();

// 32 × 32 RGBA pixels of the window icon.
std::span<const uint8_t> window_icon_rgba();

}  // namespace config
