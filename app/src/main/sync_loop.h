#pragma once

#include "app_handle.h"
#include "async/runtime.h"
#include "sync/loop.h"

namespace dorvex {

// The setup hook: starts the loop as a detached task and returns at once.
// Without a pass there is no loop to start.
void setup_hook(AsyncRuntime& runtime, AppHandlePtr app, SyncPass pass);

}  // namespace dorvex
