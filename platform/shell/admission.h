// The permission check every page command passes before any handler runs.
#pragma once

#include <optional>
#include <string>

#include "shell/command.h"
#include "shell/context.h"

namespace shell {

// The refusal text when no grant admits the call; nothing when admitted.
std::optional<std::string> refuse_call(const GeneratedContext& context, const CommandCall& call);

}  // namespace shell
