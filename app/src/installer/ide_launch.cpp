#include "installer/ide_launch.h"

#include "detect.h"
#include "platform/process.h"

namespace dorvex {

Status launch_kiro() {
  const auto exe = find_kiro_exe();
  if (!exe) return fail(kNoKiroMessage);
  // The IDE alone is started with the default creation flags: it shows
  // its own window.
  ProcessSpec spec;
  spec.program = *exe;
  if (Status s = spawn_detached(spec); !s) return fail("Không mở được Kiro: " + s.error());
  return {};
}

}  // namespace dorvex
