# Dear ImGui (Debian's static libimgui, with stb_truetype from libstb), GLFW 3 and
# OpenGL for the desktop window, as one interface target: eovanti_imgui.
#
# Debian's archive carries the GLFW and OpenGL 3 backends; when an archive without them
# is found, the backend sources shipped with the package are compiled in instead.

find_path(EOVANTI_IMGUI_INCLUDE imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(EOVANTI_IMGUI_LIB NAMES imgui REQUIRED)
find_library(EOVANTI_STB_LIB NAMES stb REQUIRED)
find_package(glfw3 3.3 CONFIG REQUIRED)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)

add_library(eovanti_imgui INTERFACE)
target_include_directories(eovanti_imgui INTERFACE
  ${EOVANTI_IMGUI_INCLUDE} ${EOVANTI_IMGUI_INCLUDE}/backends)
target_link_libraries(eovanti_imgui INTERFACE
  ${EOVANTI_IMGUI_LIB} ${EOVANTI_STB_LIB} glfw OpenGL::GL ${CMAKE_DL_LIBS})

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_INCLUDES ${EOVANTI_IMGUI_INCLUDE} ${EOVANTI_IMGUI_INCLUDE}/backends)
set(CMAKE_REQUIRED_LIBRARIES ${EOVANTI_IMGUI_LIB} ${EOVANTI_STB_LIB} glfw OpenGL::GL ${CMAKE_DL_LIBS})
check_cxx_source_compiles([[
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
int main() { ImGui_ImplGlfw_Shutdown(); ImGui_ImplOpenGL3_Shutdown(); return 0; }
]] EOVANTI_IMGUI_HAS_BACKENDS)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)

if(NOT EOVANTI_IMGUI_HAS_BACKENDS)
  find_path(EOVANTI_IMGUI_BACKEND_SRC imgui_impl_glfw.cpp
    PATHS /usr/share/doc/libimgui-dev/examples/backends NO_DEFAULT_PATH REQUIRED)
  add_library(eovanti_imgui_backends STATIC
    ${EOVANTI_IMGUI_BACKEND_SRC}/imgui_impl_glfw.cpp
    ${EOVANTI_IMGUI_BACKEND_SRC}/imgui_impl_opengl3.cpp)
  target_include_directories(eovanti_imgui_backends PUBLIC
    ${EOVANTI_IMGUI_INCLUDE} ${EOVANTI_IMGUI_INCLUDE}/backends)
  target_compile_options(eovanti_imgui_backends PRIVATE -w)
  target_link_libraries(eovanti_imgui_backends PUBLIC glfw OpenGL::GL ${CMAKE_DL_LIBS})
  # Backends first, so the link resolves their symbols before the core archive.
  target_link_libraries(eovanti_imgui INTERFACE eovanti_imgui_backends)
endif()
