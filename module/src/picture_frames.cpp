// The camera's own picture (the upper half of each frame, YUYV) as 24-bit
// RGB or BGR, for the controls package, which calls it through ctypes (the
// Python module's own surface stays as it is). The UVC layer's conversion
// does the work on caller-owned frames, so nothing is allocated here and the
// caller's buffers are never reallocated.
#include <cstddef>
#include <cstdint>

#include "vorla_export.h"
#include "vorla_uvc.h"

VORLA_BEGIN_DECLS

/** Converts the YUYV picture of `width` x `height` pixels at `yuyv`
 *  (`yuyv_bytes` long) into `out` (`out_bytes` long): 3 bytes per pixel, R G B
 *  (or B G R when `bgr` is not 0), rows one after another.
 *  \returns 0; -1 a NULL pointer; -2 an odd or zero width, a zero height,
 *  or a source or target shorter than the picture needs. */
VORLA_API int vorla_yuyv_to_rgb(const std::uint8_t *yuyv, std::size_t yuyv_bytes, std::uint32_t width,
                                std::uint32_t height, std::uint8_t *out, std::size_t out_bytes, int bgr);

VORLA_END_DECLS

int vorla_yuyv_to_rgb(const std::uint8_t *yuyv, std::size_t yuyv_bytes, std::uint32_t width, std::uint32_t height,
                      std::uint8_t *out, std::size_t out_bytes, int bgr) {
  if (yuyv == nullptr || out == nullptr) return -1;
  if (width == 0 || height == 0 || width % 2 != 0) return -2;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // Checked before anything is read or written: the conversion trusts the frame's geometry.
  if (yuyv_bytes / 2 < pixels || out_bytes / 3 < pixels) return -2;
  UvcFrame in{};
  in.data = const_cast<std::uint8_t *>(yuyv);  // read only: the conversion never writes its source
  in.data_size = pixels * 2;
  in.width = width;
  in.height = height;
  in.pixel_format = UVC_FRAME_FORMAT_YUYV;
  in.step = static_cast<std::size_t>(width) * 2;
  in.owns_buffers = false;
  UvcFrame target{};
  target.data = out;
  target.data_size = pixels * 3;
  target.owns_buffers = false;
  const int result = bgr ? uvc_yuyv2bgr(&in, &target) : uvc_yuyv2rgb(&in, &target);
  return result == 0 ? 0 : -2;
}
