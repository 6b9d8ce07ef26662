# Debian's arm64 libraries for building and running the project's aarch64
# programs on an x86-64 machine (sourced, not run; needs scripts/steps.sh):
#
#   source scripts/steps.sh; steps_begin NAME
#   source scripts/aarch64-libs.sh
#   aarch64_libs            # sets AARCH64_LIBS and AARCH64_SEARCH_PATH
#
# Installs only the cross compiler and qemu on the machine. The libraries
# are downloaded with a private apt state (arm64 only) kept in
# build/aarch64/apt and unpacked with dpkg -x into build/aarch64/libs: the
# machine's dpkg and apt configuration stay as they are, and nothing the
# x86-64 build uses can be replaced. (Installing them as arm64 packages would
# not work anyway: libumockdev-dev:arm64 cannot sit beside the amd64 one, and
# apt would replace the machine's own libc to match the archive's.)

# What the tests link and load on the target, and what those load in turn
# (the shared-library dependencies of libumockdev0, umockdev's preload,
# libusb and GLib in Debian 12; libc and the C++ runtime come with the cross
# toolchain, /usr/aarch64-linux-gnu). The -dev packages give headers,
# pkg-config files and GoogleTest's static libraries; their own dependencies
# are not needed.
AARCH64_RUNTIME_PACKAGES=(libusb-1.0-0 libumockdev0 umockdev libglib2.0-0 libpcap0.8 libffi8
                          libpcre2-8-0 libmount1 libblkid1 libselinux1 zlib1g libdbus-1-3
                          libsystemd0 libudev1 libcap2 libgcrypt20 libgpg-error0 liblz4-1
                          liblzma5 libzstd1)
AARCH64_DEV_PACKAGES=(libusb-1.0-0-dev libumockdev-dev libglib2.0-dev libpcre2-dev libffi-dev
                      libgtest-dev)
# The Python layer on ARM (scripts/test-aarch64-python.sh): Debian 12's
# CPython 3.11 with its headers, what its standard library's extension
# modules load, NumPy with the BLAS and LAPACK it is linked to, and pytest.
AARCH64_PYTHON_PACKAGES=(python3.11 python3.11-minimal libpython3.11-minimal libpython3.11-stdlib
                         libpython3.11-dev python3-numpy libblas3 liblapack3 libgfortran5
                         libexpat1 libssl3 libbz2-1.0 libsqlite3-0 libcrypt1 libuuid1 libncursesw6
                         libtinfo6 libreadline8 media-types python3-pytest python3-pluggy
                         python3-iniconfig python3-packaging python3-attr python3-py
                         python3-more-itertools python3-pkg-resources)

_aarch64_fetch() {
  local root=$1 deb
  local options=(-o APT::Architecture=arm64 -o "APT::Architectures::=arm64"
                 -o "Dir::State::Lists=$root/apt/lists" -o "Dir::Cache=$root/apt/cache"
                 -o "Dir::State::status=$root/apt/status" -o Debug::NoLocking=1
                 -o APT::Sandbox::User=root)
  rm -rf "$root/apt" "$root/debs" "$root/libs"
  mkdir -p "$root/apt/lists/partial" "$root/apt/cache/archives/partial" "$root/debs" "$root/libs"
  : >"$root/apt/status"
  apt-get "${options[@]}" update
  (cd "$root/debs" &&
     apt-get "${options[@]}" download "${AARCH64_RUNTIME_PACKAGES[@]}" "${AARCH64_DEV_PACKAGES[@]}" \
                                        "${AARCH64_PYTHON_PACKAGES[@]}")
  for deb in "$root"/debs/*.deb; do dpkg -x "$deb" "$root/libs"; done
}

aarch64_libs() {
  local root=$PWD/build/aarch64 wanted
  apt_install_missing g++-aarch64-linux-gnu qemu-user-static
  # Fetched again when the list of packages changes (the stamp holds it).
  wanted="${AARCH64_RUNTIME_PACKAGES[*]} ${AARCH64_DEV_PACKAGES[*]} ${AARCH64_PYTHON_PACKAGES[*]}"
  if [ ! -f "$root/libs.stamp" ] || [ "$(cat "$root/libs.stamp")" != "$wanted" ]; then
    step "downloading Debian's arm64 libraries, unpacking them into build/aarch64/libs" \
      _aarch64_fetch "$root"
    echo "$wanted" >"$root/libs.stamp"
  fi
  AARCH64_LIBS=$root/libs
  # The target loader's search path: the cross toolchain's C runtime, then
  # the unpacked libraries.
  AARCH64_SEARCH_PATH=/usr/aarch64-linux-gnu/lib:$AARCH64_LIBS/usr/lib/aarch64-linux-gnu:$AARCH64_LIBS/lib/aarch64-linux-gnu
  # NumPy's BLAS and LAPACK sit in folders of their own (Debian's
  # alternatives would link them into the folder above on an installed system).
  AARCH64_SEARCH_PATH+=:$AARCH64_LIBS/usr/lib/aarch64-linux-gnu/blas:$AARCH64_LIBS/usr/lib/aarch64-linux-gnu/lapack
}

# aarch64_run PROGRAM [ARGS...]: runs an aarch64 program under qemu through
# the target's dynamic loader, as CTest does (tests/aarch64/toolchain.cmake
# says why not through qemu's -L prefix).
aarch64_run() {
  qemu-aarch64-static /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 \
    --library-path "$AARCH64_SEARCH_PATH" "$@"
}
