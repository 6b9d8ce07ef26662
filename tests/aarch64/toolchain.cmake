# The C/C++ test build for 64-bit ARM, cross-compiled with Debian's GNU
# toolchain (g++-aarch64-linux-gnu) and run under qemu-aarch64-static
# (scripts/test-aarch64.sh sets it up).
#
# VORLA_AARCH64_LIBS names a folder holding Debian's arm64 packages unpacked
# with dpkg -x: libusb, umockdev, GLib, GoogleTest and what they load. They
# are not installed: the machine keeps its own libraries untouched. The C and
# C++ runtimes come with the cross toolchain (/usr/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT VORLA_AARCH64_LIBS)
  message(FATAL_ERROR "VORLA_AARCH64_LIBS is not set; use scripts/test-aarch64.sh")
endif()
# CMake's compiler checks configure projects of their own: hand it on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORLA_AARCH64_LIBS)
set(_libs "${VORLA_AARCH64_LIBS}")
set(_multiarch_dirs "${_libs}/usr/lib/aarch64-linux-gnu" "${_libs}/lib/aarch64-linux-gnu")

# Headers, libraries and packages only from the target's folders; programs
# (pkg-config, the Python of the build machine) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${_libs}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${_libs}/usr/lib/aarch64-linux-gnu/pkgconfig:${_libs}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_libs}")

# The unpacked libraries' own dependencies (GLib's, umockdev's) are found at
# link time through -rpath-link.
list(JOIN _multiarch_dirs ":" _search_path)
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${_search_path}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${_search_path}")
string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${_search_path}")

# CTest (and GoogleTest's test discovery) start every target program through
# the emulator, by way of the target's dynamic loader named explicitly, with
# the libraries' folders as its search path. Not through qemu's -L prefix:
# that makes the emulated program see the prefix as "/" too, and programs
# that open "/" and walk down from it (libudev does, to find /sys) then look
# inside the toolchain's folder and not at the machine's /sys and /dev, nor
# at umockdev's stand-ins for them.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64-static /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1
    --library-path "/usr/aarch64-linux-gnu/lib:${_search_path}")
