// The page bridge as pages see it: a frozen global object whose
// `invoke(command, args)` returns a promise of the command's answer (a
// rejection carries the error text as a plain string). Page scripts of the
// program and of the plugins look it up by this name at each call.
#pragma once

namespace shell {

inline constexpr const char* kBridgeGlobal = "__tovrel_ipc__";

}  // namespace shell
