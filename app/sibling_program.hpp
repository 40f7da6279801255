#pragma once
// Running a program that is installed beside the running executable in place of it.

#include <string>
#include <string_view>

namespace eovanti {

// The window program: desktop mode, with the window's libraries (GLFW, OpenGL, X11),
// which e-ovanti itself does not load.
inline constexpr std::string_view kWindowProgram = "e-ovanti-gui";

// Replaces this process by the program `name` found in the directory of the running
// executable (with the executable's extension when it has one), with the same argv and
// environment. Returns only when that failed, with the reason.
std::string exec_beside(std::string_view name, char** argv);

}  // namespace eovanti
