# Compiling the module with Zig's clang for an older glibc (scripts/build-wheel.sh).
# VORLA_ZIG_BIN names the directory of the wrappers that script writes: cc,
# c++, ar and ranlib, each one `zig <tool> [-target ...]`.
set(_zig_bin "$ENV{VORLA_ZIG_BIN}")
if(NOT _zig_bin)
  message(FATAL_ERROR "VORLA_ZIG_BIN is not set; use scripts/build-wheel.sh")
endif()
set(CMAKE_C_COMPILER "${_zig_bin}/cc")
set(CMAKE_CXX_COMPILER "${_zig_bin}/c++")
set(CMAKE_AR "${_zig_bin}/ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${_zig_bin}/ranlib" CACHE FILEPATH "" FORCE)

# Zig's linker knows --whole-archive but not --push-state/--pop-state, which
# CMake wraps around it when the system's GNU ld (which it probes, not the
# compiler's linker) has them. These cache entries answer that probe: the
# first for CMake up to 3.28, the others for later versions.
set(_CMAKE_LINKER_PUSHPOP_STATE_SUPPORTED FALSE CACHE INTERNAL "")
foreach(_lang "" C_ CXX_)
  set(CMAKE_${_lang}LINKER_PUSHPOP_STATE_SUPPORTED FALSE CACHE INTERNAL "")
endforeach()

# pybind11 otherwise test-links with LTO while configuring, which costs Zig
# minutes of extra library builds; the module does not use LTO.
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF CACHE BOOL "" FORCE)

# Zig builds its C++ library with debug information, which would make the
# module about 14 MB; users of the wheel do not need it.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--strip-debug")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--strip-debug")
