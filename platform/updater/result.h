// Errors as values for the update facility. Every error carries a text that
// is shown to people and written to the update log as it is.
#pragma once

#include "value/result.h"

namespace updater {

using value::Error;
using value::Result;

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace updater
