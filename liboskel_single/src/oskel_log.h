// Internal logging macros of the SDK: every message carries the emitting
// file's base name, the line and the function, in the fixed prefix shape.
#pragma once

#include "liboskel.h"

#define OSKEL_LOG_ERROR(text, ...)                                           \
  oskel_error_print("liboskel error [%s:%d/%s] " text, __FILE_NAME__,      \
                    __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)

#define OSKEL_LOG_DEBUG(text, ...)                                           \
  oskel_debug_print("liboskel debug [%s:%d/%s] " text, __FILE_NAME__,      \
                    __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)

// The completion waits name a function of their own in the prefix.
#define OSKEL_LOG_ERROR_AS(function_name, text, ...)                         \
  oskel_error_print("liboskel error [%s:%d/%s] " text, __FILE_NAME__,      \
                    __LINE__, function_name __VA_OPT__(, ) __VA_ARGS__)

#define OSKEL_LOG_DEBUG_AS(function_name, text, ...)                         \
  oskel_debug_print("liboskel debug [%s:%d/%s] " text, __FILE_NAME__,      \
                    __LINE__, function_name __VA_OPT__(, ) __VA_ARGS__)
