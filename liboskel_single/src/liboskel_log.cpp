// SDK logging hooks, version strings and the busy-wait delay.
#include <sys/time.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "liboskel.h"

namespace {

constexpr std::size_t kLineBufferSize = 200;

void print_line(const char *format, va_list args) {
  // One zero-filled buffer per line: the message is cut at 199 characters and
  // written with a single call so that lines from several threads never mix.
  std::array<char, kLineBufferSize> line{};
  std::vsnprintf(line.data(), line.size(), format, args);
  std::fputs(line.data(), stdout);
  std::fflush(stdout);
}

constexpr const char kVersion[] = "liboskel 2.0.1";
constexpr std::size_t kVersionNumberOffset = sizeof("liboskel ") - 1;

}  // namespace

extern "C" {

void oskel_debug_info(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_line(format, args);
  va_end(args);
}

void oskel_error_info(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_line(format, args);
  va_end(args);
}

void oskel_debug_void(const char *, ...) {}
void oskel_error_void(const char *, ...) {}

oskel_print_fn oskel_error_print = oskel_error_void;
oskel_print_fn oskel_debug_print = oskel_debug_void;

void oskel_log_register(int level) {
  switch (level) {
    case 0:
      oskel_debug_print = oskel_debug_info;
      oskel_error_print = oskel_error_info;
      break;
    case 1:
      oskel_debug_print = oskel_debug_void;
      oskel_error_print = oskel_error_info;
      break;
    default:
      oskel_debug_print = oskel_debug_void;
      oskel_error_print = oskel_error_void;
      break;
  }
}

const char *liboskel_version(void) { return kVersion; }
const char *oskel_version_number(void) { return kVersion + kVersionNumberOffset; }
const char *product_type(void) { return "THERMAL_CAM"; }

void delay(int ms) {
  timeval start{};
  gettimeofday(&start, nullptr);
  const std::int64_t requested_us = static_cast<std::int64_t>(ms) * 1000;
  if (requested_us <= 0) return;
  // Elapsed time is kept in 32-bit microseconds, which wraps after about
  // 35 minutes; longer requests are capped there instead of spinning forever.
  const std::int64_t target_us = requested_us > INT32_MAX ? INT32_MAX : requested_us;
  const std::uint32_t start_us = static_cast<std::uint32_t>(start.tv_sec) * 1000000u +
                                 static_cast<std::uint32_t>(start.tv_usec);
  for (;;) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const std::uint32_t now_us = static_cast<std::uint32_t>(now.tv_sec) * 1000000u +
                                 static_cast<std::uint32_t>(now.tv_usec);
    const auto elapsed = static_cast<std::int32_t>(now_us - start_us);
    if (elapsed >= target_us) return;
  }
}

}  // extern "C"
