// Errors as values: every shell operation answers a Result.
#pragma once

#include "value/result.h"

namespace shell {

using value::Error;
using value::Result;
using Status = Result<void>;

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace shell
