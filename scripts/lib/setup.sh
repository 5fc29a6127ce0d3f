# Shared set-up of scripts/test and scripts/demo: installs what a fresh Debian 12 machine lacks,
# configures and builds the two builds. Source it; it defines functions only.

px_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
px_native_build=${PX_NATIVE_BUILD:-$px_root/build/native}
px_win32_build=${PX_WIN32_BUILD:-$px_root/build/win32}
px_win64_build=${PX_WIN64_BUILD:-$px_root/build/win64}

px_log() { printf '== %s\n' "$*" >&2; }

# Debian packages the builds and tests need, checked by the files they provide.
px_install_packages() {
  local need=()
  command -v cmake >/dev/null || need+=(cmake)
  command -v g++ >/dev/null || need+=(g++)
  command -v make >/dev/null || need+=(make)
  command -v clang >/dev/null || need+=(clang)
  # libFuzzer's runtime for the PixResize fuzz run.
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null || need+=(libclang-rt-dev)
  command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix)
  command -v i686-w64-mingw32-windres >/dev/null || need+=(binutils-mingw-w64-i686)
  # x86-64: the package, the installer and the test tools for 64-bit Windows, tested in a
  # 64-bit Wine prefix.
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix)
  command -v x86_64-w64-mingw32-windres >/dev/null || need+=(binutils-mingw-w64-x86-64)
  [ -x /usr/lib/wine/wine64 ] || need+=(wine64)
  [ -d /usr/src/googletest ] || need+=(googletest)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  [ -f /usr/include/wine/wine/windows/twain.h ] || need+=(libwine-dev)
  command -v wine >/dev/null || need+=(wine)
  dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
  command -v Xvfb >/dev/null || need+=(xvfb)
  command -v xauth >/dev/null || need+=(xauth)
  command -v identify >/dev/null || need+=(imagemagick)
  /usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
  command -v flock >/dev/null || need+=(util-linux)
  # The settings-window tests: real mouse input, a Chinese font for Wine, the two system
  # locales the window is checked under (compiled into the build folder by the tests).
  command -v xdotool >/dev/null || need+=(xdotool)
  [ -f /usr/share/fonts/truetype/wqy/wqy-microhei.ttc ] || need+=(fonts-wqy-microhei)
  [ -f /usr/share/i18n/locales/zh_CN ] || need+=(locales)
  # The settings window's help file is compiled with chmcmd.
  command -v chmcmd >/dev/null || need+=(fp-utils)
  if [ ${#need[@]} -gt 0 ]; then
    px_log "installing: ${need[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then dpkg --add-architecture i386; fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${need[@]}"
  fi
}

px_configure_and_build() {
  px_log "native build ($px_native_build)"
  cmake -S "$px_root" -B "$px_native_build" -DCMAKE_BUILD_TYPE=Debug -DPX_SANITIZE=ON >/dev/null
  cmake --build "$px_native_build" -j"$(nproc)"
  px_build_windows_only
}

# The 32-bit Windows build, then the x86-64 one (the 64-bit package and Install64.exe).
px_build_windows_only() {
  px_log "Windows build ($px_win32_build)"
  cmake -S "$px_root" -B "$px_win32_build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$px_root/cmake/toolchain-i686-mingw32.cmake" >/dev/null
  cmake --build "$px_win32_build" -j"$(nproc)"
  px_log "x86-64 Windows build ($px_win64_build)"
  cmake -S "$px_root" -B "$px_win64_build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$px_root/cmake/toolchain-x86_64-mingw32.cmake" -DPX_WIN32_BUILD="$px_win32_build" >/dev/null
  cmake --build "$px_win64_build" -j"$(nproc)"
}

# One X display for everything that makes a window, and one wineserver kept up for the run.
px_start_display_and_wineserver() {
  export PX_WINEPREFIX=${PX_WINEPREFIX:-$px_win32_build/wineprefix}
  if [ -z "${DISPLAY:-}" ]; then
    local n=99
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    px_xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
  # Creates the prefix on first use, then keeps its wineserver up until px_stop_services.
  "$px_root/scripts/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true
  WINEPREFIX=$PX_WINEPREFIX wineserver -p 2>/dev/null || true
  trap px_stop_services EXIT
}

px_stop_services() {
  WINEPREFIX=${PX_WINEPREFIX:-} wineserver -k 2>/dev/null || true
  if [ -n "${px_xvfb_pid:-}" ]; then kill "$px_xvfb_pid" 2>/dev/null || true; fi
}
