// The program's own page commands: `open_external` and `set_badge`.
#pragma once

#include "shell/command.h"

namespace tovrel {

// True when the command is one of ours (the call is then answered).
bool handle_own_command(shell::CommandCall& call);

}  // namespace tovrel
