// Preview and capture, shutter, OOC, cover and lens, pseudo colour and zoom:
// single commands whose one-byte arguments go into the top byte of addr.
#include <array>
#include <cstdint>

#include "thermal_cam_cmd_frame.h"

using namespace oskel::cmd;

namespace {

// Maps each preview, capture, shutter, cover, colour and zoom call to one framed command and
// returns its result. Arguments are checked, where a limit is known, before anything is sent, so a
// refused call never reaches the camera. Simple arguments go into the top byte of addr,
// preview_start and pseudo_color_set send data bytes, and the zoom calls use long commands.
// Two-byte readings share read_be16, and zooms at a position share zoom_position. No state is held
// here, so nothing checks that a stop follows a start.
constexpr std::uint16_t kY16PreviewStart = 0x010a;
constexpr std::uint16_t kY16PreviewStop = 0x020a;
constexpr std::uint16_t kPreviewStart = 0xc10f;
constexpr std::uint16_t kPreviewStop = 0x020f;
constexpr std::uint16_t kSwitchFps = 0x080f;
constexpr std::uint16_t kStartCapture = 0x0106;
constexpr std::uint16_t kGetCaptureData = 0x0206;
constexpr std::uint16_t kExitCapture = 0x0306;
constexpr std::uint16_t kOocBUpdate = 0xc10d;
constexpr std::uint16_t kShutterStaGet = 0x830c;
constexpr std::uint16_t kShutterStaSet = 0x410c;
constexpr std::uint16_t kShutterManualSwitch = 0x420c;
constexpr std::uint16_t kShutterVtempGet = 0x890c;
constexpr std::uint16_t kCurVtempGet = 0x8b0d;
constexpr std::uint16_t kTeclessTempAreaGet = 0x8a0d;
constexpr std::uint16_t kRmcoverOff = 0x050d;
constexpr std::uint16_t kRmcoverOn = 0x0d0d;
constexpr std::uint16_t kRmcoverAutoCalc = 0x0e0d;
constexpr std::uint16_t kLensKCal = 0x0c0d;
constexpr std::uint16_t kPseudoColorGet = 0x8409;
constexpr std::uint16_t kPseudoColorSet = 0xc409;
constexpr std::uint16_t kZoomCenterUp = 0x0112;
constexpr std::uint16_t kZoomCenterDown = 0x0212;
constexpr std::uint16_t kZoomPositionUp = 0x0312;
constexpr std::uint16_t kZoomPositionDown = 0x0412;

// Reads a two-byte big-endian value; the zeroed reply makes a failed read
// deliver 0 rather than stale caller memory.
int read_be16(const char *fn, std::uint16_t cmd_id, std::uint16_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR_AS(fn, "parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  std::array<std::uint8_t, 2> reply{};
  const int result = standard_read(cmd_id, 0, reply);
  *out = be16(reply, 0);
  return result;
}

// first fills the high byte and second the low one: 1 and 2 give 0x0102. second has to stay within
// 0 to 255, since 256 would carry into first, making (1, 256) equal to (2, 0).
std::uint16_t zoom_param0(int first, int second) {
  return static_cast<std::uint16_t>(first * 256 + second);
}

// Shared by both directions; fn carries the public function's name into the log. The limits are
// inclusive and match a grid of 256 by 192 points. The last point, (255, 191), travels as
// 0x00ff00bf.
int zoom_position(const char *fn, std::uint16_t cmd_id, int first, int second, TpdPoint position) {
  if (position.x > 255) {
    OSKEL_LOG_ERROR_AS(fn, "zoom position's x is invalid\n");
    return OSKEL_ERR_PARAM;
  }
  if (position.y > 191) {
    OSKEL_LOG_ERROR_AS(fn, "zoom position's y is invalid\n");
    return OSKEL_ERR_PARAM;
  }
  return long_send(cmd_id, zoom_param0(first, second), point_word(position));
}

}  // namespace

extern "C" {

int y16_preview_start(int selector, int value) {
  // selector takes the top byte and value the lowest, with the two between left zero: 1 and 2 give
  // 0x01000002.
  const std::uint32_t addr = addr_top(selector) | static_cast<std::uint8_t>(value);
  return standard_send(kY16PreviewStart, addr);
}

int y16_preview_stop(int selector) { return standard_send(kY16PreviewStop, addr_top(selector)); }

int preview_start(const PreviewStartParams *params) {
  if (params == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  // The bytes are laid out one by one, so the wire order does not depend on the layout or byte
  // order of PreviewStartParams. Width 256 and height 192 become 01 00 00 c0. Only a switch_flag
  // of exactly 1 sets 0x80; other values count as off.
  const std::array<std::uint8_t, 8> data{
      params->channel,
      static_cast<std::uint8_t>(params->switch_flag == 1 ? 0x80 : 0x00),
      static_cast<std::uint8_t>(params->width >> 8),
      static_cast<std::uint8_t>(params->width),
      static_cast<std::uint8_t>(params->height >> 8),
      static_cast<std::uint8_t>(params->height),
      params->fps,
      params->mode};
  return standard_write(kPreviewStart, 0, data);
}

// addr_top keeps only the low byte of an argument, here and in the calls below, so 257 is sent as
// 1.
int preview_stop(int selector) { return standard_send(kPreviewStop, addr_top(selector)); }
int switch_fps(int value) { return standard_send(kSwitchFps, addr_top(value)); }
int start_capture(void) { return standard_send(kStartCapture); }
int get_capture_data(void) { return standard_send(kGetCaptureData); }
int exit_capture(void) { return standard_send(kExitCapture); }

int ooc_b_update(int value) { return standard_send(kOocBUpdate, addr_top(value)); }

int shutter_sta_get(uint8_t *first, uint8_t *second) {
  // Both pointers are needed, because one reply fills both results.
  if (first == nullptr || second == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  // Zeroed because both bytes are handed out even when the read fails.
  std::array<std::uint8_t, 2> reply{};
  const int result = standard_read(kShutterStaGet, 0, reply);
  *first = reply[0];
  *second = reply[1];
  return result;
}

int shutter_sta_set(int value) { return standard_send(kShutterStaSet, addr_top(value)); }
int shutter_manual_switch(int value) {
  return standard_send(kShutterManualSwitch, addr_top(value));
}
int shutter_vtemp_get(uint16_t *out) { return read_be16(__func__, kShutterVtempGet, out); }
int cur_vtemp_get(uint16_t *out) { return read_be16(__func__, kCurVtempGet, out); }

// Sends nothing. The result is set to 0 so that a caller who ignores the error still reads a
// defined value; null is accepted here.
int lens_vtemp_get(uint16_t *out) {
  if (out != nullptr) *out = 0;
  OSKEL_LOG_ERROR("unsupported command\n");
  return OSKEL_ERR_UNSUPPORTED;
}

int tecless_temp_area_get(uint8_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  // The reply goes straight into the caller's byte. Unlike read_be16, no 0 is stored on failure,
  // so check the result before using the byte.
  return standard_read(kTeclessTempAreaGet, 0, std::span<std::uint8_t>(out, 1));
}

int rmcover_sts_switch(int enable) {
  if (enable != 0 && enable != 1) {
    OSKEL_LOG_ERROR("parameter:en_sts error\n");
    return OSKEL_ERR_PARAM;
  }
  // The state is chosen by the command id, not by an argument, which is why values other than 0
  // and 1 are refused above.
  return standard_send(enable == 0 ? kRmcoverOff : kRmcoverOn);
}

int rmcover_auto_calc(int scale) {
  // Narrowed before the test, so the value checked is the very byte that is sent.
  const auto s = static_cast<std::uint8_t>(scale);
  if (s != 1 && s != 2 && s != 4) {
    OSKEL_LOG_ERROR("parameter:zoom_scale error\n");
    return OSKEL_ERR_PARAM;
  }
  return standard_send(kRmcoverAutoCalc, addr_top(s));
}

int lens_k_cal(void) { return standard_send(kLensKCal); }

int pseudo_color_get(int selector, uint8_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  // As in tecless_temp_area_get, the byte is only meaningful when the result is 0.
  return standard_read(kPseudoColorGet, addr_top(selector), std::span<std::uint8_t>(out, 1));
}

int pseudo_color_set(int selector, int color) {
  // Tested on the full int before the narrowing below, so 257 is refused rather than sent as 1.
  if (color < 1 || color > 11) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  const std::array<std::uint8_t, 1> data{static_cast<std::uint8_t>(color)};
  return standard_write(kPseudoColorSet, addr_top(selector), data);
}

int zoom_center_up(int first, int second) {
  // param1 and param2 keep their default of 0, since a centre zoom has no position.
  return long_send(kZoomCenterUp, zoom_param0(first, second));
}
int zoom_center_down(int first, int second) {
  return long_send(kZoomCenterDown, zoom_param0(first, second));
}
int zoom_position_up(int first, int second, TpdPoint position) {
  return zoom_position(__func__, kZoomPositionUp, first, second, position);
}
int zoom_position_down(int first, int second, TpdPoint position) {
  return zoom_position(__func__, kZoomPositionDown, first, second, position);
}

}  // extern "C"
