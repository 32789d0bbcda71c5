#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/thread.hpp"

namespace tarnwick::thread {

namespace {
// Nice 10 weighs about a tenth of nice 0 (110 against 1024): beside one busy
// thread of the window's the bulk thread keeps about 10 % of that core.
constexpr int kNice = 10;
}  // namespace

void yieldToInteractive() {
  // On Linux both calls act on the calling thread alone (pid 0, and its own
  // thread id). The batch policy keeps these threads from preempting a
  // waking one: a frame's work waits for no transfer's time slice.
  const sched_param none{};
  (void)::sched_setscheduler(0, SCHED_BATCH, &none);
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
}

}  // namespace tarnwick::thread
