#include <windows.h>

#include "platform/thread.hpp"

namespace tarnwick::thread {

void yieldToInteractive() {
  // Not THREAD_MODE_BACKGROUND_BEGIN: that also lowers the thread's disk and
  // memory priority, and the files it writes would wait behind everything.
  (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace tarnwick::thread
