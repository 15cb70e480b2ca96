// Detached threads with a stack of a chosen size. Connections are served one thread each; most of
// their time goes to waiting, so a modest stack lets many of them exist at once.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace sfprom::http {

// Runs task on a new detached thread with stackSize bytes of stack. Fails, without running task,
// when the system refuses the thread. task must not let an exception escape.
[[nodiscard]] Status startDetachedThread(std::move_only_function<void()> task, std::size_t stackSize);

}  // namespace sfprom::http
