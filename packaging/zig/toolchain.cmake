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

# Zig reads -O3 as its ReleaseFast mode and runs clang at -O2 under it; the
# source build compiles at -O3, and so shall the wheel: -Xclang hands the
# level to clang itself, after Zig's own.
set(CMAKE_C_FLAGS_RELEASE_INIT "-Xclang -O3")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Xclang -O3")

# pybind11 otherwise test-links with LTO while configuring, which costs Zig
# minutes of extra library builds; the module does not use LTO.
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF CACHE BOOL "" FORCE)

# Zig builds its C++ library with debug information, which would make the
# module about 14 MB; users of the wheel do not need it.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--strip-debug")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--strip-debug")
