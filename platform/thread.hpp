#pragma once

// The scheduling of the calling thread.
namespace tarnwick::thread {

// Marks the calling thread as bulk work that may wait for the CPU: the
// window's threads (the shell's and the web view's processes) then go first
// whenever every core is busy, and the thread still gets whatever they leave.
// Linux: the batch policy at nice 10; Windows: below-normal priority. Best
// effort: a system that refuses leaves the thread as it was. Threads the
// caller starts afterwards inherit it on Linux, not on Windows.
void yieldToInteractive();

}  // namespace tarnwick::thread
