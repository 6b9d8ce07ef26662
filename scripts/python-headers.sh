# The headers of a CPython version, for building the module's wheel for it
# without that interpreter (sourced, not run; needs scripts/steps.sh):
#
#   source scripts/steps.sh; steps_begin NAME
#   source scripts/python-headers.sh
#   python_headers 3.14        # sets PYTHON_HEADERS (a CMake list) and PYTHON_HEADERS_FROM
#
# An extension module needs only the interpreter's headers to be compiled.
# They come, in this order, from Debian's libpython3.X-dev of the machine's
# release or of unstable (which carries the newest CPython), unpacked with
# dpkg -x into build/python-headers/ for amd64 and arm64 together: Debian's
# pyconfig.h includes the one of the architecture being compiled for, so
# the same folders serve both wheels. Or else from an interpreter of that
# version on this machine (pyenv, the PATH): its pyconfig.h is an x86-64
# one, which differs from an aarch64 build's only in what CPython's own
# sources use (x87 and x86-64 assembler, its hash library's vector code,
# wchar_t's sign, the platform's support tier), nothing an extension's
# structures or calls depend on. The machine's apt set-up is left alone:
# the package lists live in build/python-headers/apt.

_python_headers_root() { echo "$PWD/build/python-headers"; }

# The machine's Debian mirror and release, from its apt sources; unstable is
# read from the same mirror.
_python_headers_sources() {
  local f line uri="" suite=""
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    line=$(grep -E '^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[a-z]+://[^[:space:]]+/debian/?[[:space:]]' "$f" | head -n1) || true
    if [ -n "$line" ]; then
      read -r uri suite < <(sed -E 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//' <<<"$line" | awk '{print $1, $2}')
      break
    fi
  done
  if [ -z "$uri" ]; then
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      uri=$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ {print $2; exit}' "$f")
      suite=$(awk -v u="$uri" '/^URIs:/ {hit = ($2 == u)} hit && /^Suites:/ {print $2; exit}' "$f")
      [ -n "$uri" ] && break
    done
  fi
  [ -n "$uri" ] && [ -n "$suite" ] || return 1
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri unstable main"
}

_python_headers_apt() {
  local root=$1
  APT_OPTIONS=(-o "Dir::Etc::SourceList=$root/apt/sources.list" -o "Dir::Etc::SourceParts=$root/apt/none"
               -o "Dir::State::Lists=$root/apt/lists" -o "Dir::Cache=$root/apt/cache"
               -o "Dir::State::status=$root/apt/status" -o Debug::NoLocking=1
               -o APT::Sandbox::User=root -o APT::Architecture=amd64
               -o "APT::Architectures::=amd64" -o "APT::Architectures::=arm64")
}

_python_headers_update() {
  local root=$1
  rm -rf "$root/apt"
  mkdir -p "$root/apt/lists/partial" "$root/apt/cache/archives/partial" "$root/apt/none"
  : >"$root/apt/status"
  _python_headers_sources >"$root/apt/sources.list"
  _python_headers_apt "$root"
  apt-get -q "${APT_OPTIONS[@]}" update
  date +%F >"$root/apt/updated"
}

_python_headers_fetch() {
  local root=$1 version=$2 deb
  _python_headers_apt "$root"
  rm -rf "$root/$version" "$root/debs-$version"
  mkdir -p "$root/debs-$version"
  (cd "$root/debs-$version" &&
     apt-get -q "${APT_OPTIONS[@]}" download "libpython$version-dev:amd64" "libpython$version-dev:arm64")
  for deb in "$root/debs-$version"/*.deb; do dpkg -x "$deb" "$root/$version"; done
  dpkg-deb -f "$(ls "$root/debs-$version"/*_amd64.deb)" Version >"$root/$version/debian-version"
  rm -rf "$root/debs-$version"
}

# An interpreter of that version on this machine, or nothing.
_python_headers_local() {
  local version=$1 candidate
  for candidate in "python$version" "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$version".*/bin/"python$version" \
      "/usr/bin/python$version"; do
    if "$candidate" -c "import sys; assert '%d.%d' % sys.version_info[:2] == '$version'" >/dev/null 2>&1; then
      "$candidate" -c 'import sysconfig; print(sysconfig.get_paths()["include"])'
      return 0
    fi
  done
  return 1
}

python_headers() {
  local version=$1 root include
  root=$(_python_headers_root)
  mkdir -p "$root"
  if [ ! -f "$root/$version/usr/include/python$version/Python.h" ]; then
    # The package lists are read again once a day at most.
    if [ "$(cat "$root/apt/updated" 2>/dev/null)" != "$(date +%F)" ]; then
      step "reading Debian's package lists for CPython headers (build/python-headers/apt)" \
        _python_headers_update "$root"
    fi
    _python_headers_apt "$root"
    if apt-cache "${APT_OPTIONS[@]}" show "libpython$version-dev:arm64" >/dev/null 2>&1; then
      step "unpacking Debian's libpython$version-dev (amd64, arm64) into build/python-headers/$version" \
        _python_headers_fetch "$root" "$version"
    fi
  fi
  if [ -f "$root/$version/usr/include/python$version/Python.h" ]; then
    PYTHON_HEADERS="$root/$version/usr/include/python$version;$root/$version/usr/include"
    PYTHON_HEADERS_FROM="Debian's libpython$version-dev $(cat "$root/$version/debian-version" 2>/dev/null)"
    return 0
  fi
  if include=$(_python_headers_local "$version") && [ -f "$include/Python.h" ]; then
    PYTHON_HEADERS=$include
    PYTHON_HEADERS_FROM="this machine's CPython $version ($include)"
    return 0
  fi
  echo "$STEPS_NAME: no headers of CPython $version: neither Debian (its release or unstable) nor this machine has them" >&2
  return 1
}
