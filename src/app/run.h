#pragma once

namespace tovrel {

// The one place the application is assembled; never returns.
[[noreturn]] void run();
[[noreturn]] void app_main();

}  // namespace tovrel
