/*
 * Export control shared by the UVC host layer and the camera SDK.
 *
 * Everything in the shared object is hidden by default; only declarations
 * marked VORLA_API are part of the C interface that C programs and the
 * Python module link against. Both public headers wrap their declarations
 * in extern "C", so every exported function keeps its plain C name.
 */
#ifndef VORLA_EXPORT_H
#define VORLA_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define VORLA_API __attribute__((visibility("default")))
#define VORLA_PRINTF_LIKE(fmt_index, first_arg) \
  __attribute__((format(printf, fmt_index, first_arg)))
#else
#define VORLA_API
#define VORLA_PRINTF_LIKE(fmt_index, first_arg)
#endif

#ifdef __cplusplus
#define VORLA_BEGIN_DECLS extern "C" {
#define VORLA_END_DECLS }
#else
#define VORLA_BEGIN_DECLS
#define VORLA_END_DECLS
#endif

#endif /* VORLA_EXPORT_H */
