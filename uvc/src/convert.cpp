// Frame conversions from packed YUV 4:2:2 and the two dispatchers. The
// checks live here; the per-pixel work is in the pixel kernels.
#include <cstddef>

#include "pixel_kernels.h"
#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

struct Conversion {
  UvcFrameFormat source_format;
  UvcFrameFormat target_format;
  std::size_t target_bytes_per_pixel;
  // Colour kernels read whole 4-byte groups, so an odd pixel count needs the
  // last group complete; the byte copies read exactly 2 bytes per pixel.
  bool whole_groups;
  pixels::Kernel pixels::KernelSet::*kernel;
};

constexpr Conversion kYuyvToRgb{UVC_FRAME_FORMAT_YUYV, UVC_FRAME_FORMAT_RGB, 3, true,
                                &pixels::KernelSet::yuyv_to_rgb};
constexpr Conversion kYuyvToBgr{UVC_FRAME_FORMAT_YUYV, UVC_FRAME_FORMAT_BGR, 3, true,
                                &pixels::KernelSet::yuyv_to_bgr};
constexpr Conversion kUyvyToRgb{UVC_FRAME_FORMAT_UYVY, UVC_FRAME_FORMAT_RGB, 3, true,
                                &pixels::KernelSet::uyvy_to_rgb};
constexpr Conversion kUyvyToBgr{UVC_FRAME_FORMAT_UYVY, UVC_FRAME_FORMAT_BGR, 3, true,
                                &pixels::KernelSet::uyvy_to_bgr};
constexpr Conversion kYuyvLuma{UVC_FRAME_FORMAT_YUYV, UVC_FRAME_FORMAT_GRAY8, 1, false,
                               &pixels::KernelSet::yuyv_luma};
constexpr Conversion kYuyvChroma{UVC_FRAME_FORMAT_YUYV, UVC_FRAME_FORMAT_GRAY8, 1, false,
                                 &pixels::KernelSet::yuyv_chroma};

// Source bytes that `pixel_count` pixels occupy, or false on overflow.
bool source_bytes(std::size_t pixel_count, bool whole_groups, std::size_t &bytes) {
  const std::size_t rounded = whole_groups ? pixel_count + (pixel_count & 1) : pixel_count;
  return rounded >= pixel_count && !__builtin_mul_overflow(rounded, 2, &bytes);
}

int convert(const UvcFrame *in, UvcFrame *out, const Conversion &c) {
  if (in == nullptr || out == nullptr || in == out) return UVC_ERROR_INVALID_PARAM;
  if (in->pixel_format != c.source_format) return UVC_ERROR_INVALID_PARAM;
  std::size_t pixel_count = 0;
  std::size_t need_in = 0;
  std::size_t need_out = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(in->width),
                             static_cast<std::size_t>(in->height), &pixel_count) ||
      !source_bytes(pixel_count, c.whole_groups, need_in) ||
      __builtin_mul_overflow(pixel_count, c.target_bytes_per_pixel, &need_out))
    return UVC_ERROR_INVALID_PARAM;
  // Never read past what the source holds: a frame shorter than its size
  // says (a payload lost on the way) is refused, not converted in part.
  if (in->data_size < need_in || (need_in > 0 && in->data == nullptr))
    return UVC_ERROR_INVALID_PARAM;
  if (uvc_ensure_frame_size(out, need_out) != UVC_SUCCESS) return UVC_ERROR_NO_MEM;

  out->width = in->width;
  out->height = in->height;
  out->pixel_format = c.target_format;
  out->step = static_cast<std::size_t>(in->width) * c.target_bytes_per_pixel;
  out->sequence = in->sequence;
  out->capture_time = in->capture_time;
  out->finish_time = in->finish_time;
  out->source_handle = in->source_handle;
  // A converted damaged frame is damaged all the same.
  out->damage = in->damage;
  if (pixel_count > 0)
    (pixels::kernels().*c.kernel)(static_cast<const std::uint8_t *>(in->data),
                                  static_cast<std::uint8_t *>(out->data), pixel_count);
  return UVC_SUCCESS;
}

}  // namespace
}  // namespace vorla::uvc

extern "C" {

int uvc_yuyv2rgb(const UvcFrame *in, UvcFrame *out) {
  return vorla::uvc::convert(in, out, vorla::uvc::kYuyvToRgb);
}

int uvc_yuyv2bgr(const UvcFrame *in, UvcFrame *out) {
  return vorla::uvc::convert(in, out, vorla::uvc::kYuyvToBgr);
}

int uvc_uyvy2rgb(const UvcFrame *in, UvcFrame *out) {
  return vorla::uvc::convert(in, out, vorla::uvc::kUyvyToRgb);
}

int uvc_uyvy2bgr(const UvcFrame *in, UvcFrame *out) {
  return vorla::uvc::convert(in, out, vorla::uvc::kUyvyToBgr);
}

int uvc_yuyv2y(const UvcFrame *in, UvcFrame *out) {
  return vorla::uvc::convert(in, out, vorla::uvc::kYuyvLuma);
}

int uvc_yuyv2uv(const UvcFrame *in, UvcFrame *out) {
  return vorla::uvc::convert(in, out, vorla::uvc::kYuyvChroma);
}

int uvc_any2rgb(const UvcFrame *in, UvcFrame *out) {
  if (in == nullptr || out == nullptr) return UVC_ERROR_INVALID_PARAM;
  switch (in->pixel_format) {
    case UVC_FRAME_FORMAT_YUYV: return uvc_yuyv2rgb(in, out);
    case UVC_FRAME_FORMAT_UYVY: return uvc_uyvy2rgb(in, out);
    case UVC_FRAME_FORMAT_RGB: return uvc_duplicate_frame(in, out);
    default: return UVC_ERROR_NOT_SUPPORTED;
  }
}

int uvc_any2bgr(const UvcFrame *in, UvcFrame *out) {
  if (in == nullptr || out == nullptr) return UVC_ERROR_INVALID_PARAM;
  switch (in->pixel_format) {
    case UVC_FRAME_FORMAT_YUYV: return uvc_yuyv2bgr(in, out);
    case UVC_FRAME_FORMAT_UYVY: return uvc_uyvy2bgr(in, out);
    case UVC_FRAME_FORMAT_BGR: return uvc_duplicate_frame(in, out);
    default: return UVC_ERROR_NOT_SUPPORTED;
  }
}

}  // extern "C"
