#pragma once

// The desktop's top-level windows, as far as the launcher needs to see them.
// Linux: X11 (platform/linux/windows_x11.cpp); Windows: user32's EnumWindows,
// GetWindowThreadProcessId and IsWindowVisible, loaded on first use.
namespace tarnwick::windows {

// Whether the process `pid` owns at least one visible top-level window right
// now. Only that process's own windows count, not those of processes it started.
// False when the desktop cannot be asked (no display). Holds nothing between calls.
bool hasVisibleWindow(long pid);

}  // namespace tarnwick::windows
