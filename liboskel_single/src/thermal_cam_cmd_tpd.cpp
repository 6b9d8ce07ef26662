// Temperature measurement: the conditions kept in class 0x0e and the results
// and overlays of class 0x11. Coordinates travel as x << 16 | y; results are
// big-endian 16-bit values converted to host order without scaling.
#include <array>
#include <cstdint>

#include "thermal_cam_cmd_frame.h"

using namespace oskel::cmd;

namespace {

// Each function checks its arguments, packs them into command words and passes the command to the
// shared framing helpers, whose result goes back to the caller. Settings use standard_read and
// standard_write, measurements use read_values on top of long_read, and overlays use long_send
// with no reply buffer. The low byte of every id is the command class. Refused arguments return
// OSKEL_ERR_PARAM before anything is sent. The only state touched is the polling budget, which the
// two-point recalibration raises and then resets.
constexpr std::uint16_t kDistanceGet = 0x820e;
constexpr std::uint16_t kDistanceSet = 0x020e;
constexpr std::uint16_t kEmsGet = 0x810e;
constexpr std::uint16_t kEmsSet = 0x010e;
constexpr std::uint16_t kRecal1Point = 0xc40e;
constexpr std::uint16_t kRecal2Point = 0xc50e;
constexpr std::uint16_t kMaxTemp = 0x8111;
constexpr std::uint16_t kMinTemp = 0x8211;
constexpr std::uint16_t kMaxMinInfo = 0x8311;
constexpr std::uint16_t kPointInfo = 0x8611;
constexpr std::uint16_t kLineInfo = 0x8911;
constexpr std::uint16_t kRectInfo = 0x8c11;
constexpr std::uint16_t kShowPoint = 0x0f11;
constexpr std::uint16_t kHidePoint = 0x1011;
constexpr std::uint16_t kShowRect = 0x1311;
constexpr std::uint16_t kHideRect = 0x1411;
constexpr std::uint16_t kShowFrame = 0x1511;
constexpr std::uint16_t kHideFrame = 0x1611;
constexpr std::uint16_t kRectTempThd = 0x0d11;

// The two-point recalibration may run far longer than other commands.
constexpr int kRecal2PointPollingBudget = 20000;
constexpr int kDefaultPollingBudget = 2000;

// Both limits are inclusive, so valid positions cover 256 columns and 192 rows.
constexpr std::uint16_t kMaxX = 255;
constexpr std::uint16_t kMaxY = 191;
constexpr std::uint8_t kMaxPointIndex = 11;

// True means the pointer was refused and the caller must return. The caller's name is passed in so
// that the log shows the exported function and not this helper.
bool null_out(const char *fn, const void *out) {
  if (out != nullptr) return false;
  OSKEL_LOG_ERROR_AS(fn, "parameter error\n");
  return true;
}

// One long read whose whole reply is a row of big-endian values, stored
// whatever the read's result (zeros where nothing arrived).
template <std::size_t Bytes>
int read_values(std::uint16_t cmd_id, std::uint32_t param1, std::uint32_t param2,
                std::uint16_t *out) {
  std::array<std::uint8_t, Bytes> reply{};
  const int result = long_read(cmd_id, 0, param1, param2, reply);
  // The caller's array must hold Bytes / 2 values: a 14-byte reply fills seven.
  store_be16_values(reply, std::span<std::uint16_t>(out, Bytes / 2));
  return result;
}

// Bit 15 carries the lowest bit of selector, the low byte carries the index, and the bits between
// are fixed. Selector 1 with index 3 gives 0xff03, selector 0 with index 3 gives 0x7f03.
std::uint16_t overlay_selector(int selector, int index) {
  return static_cast<std::uint16_t>(((selector & 1) << 15) | 0x7f00 |
                                    static_cast<std::uint8_t>(index));
}

bool point_index_ok(const char *fn, int index) {
  // Tests the same low byte that overlay_selector sends, so -1 turns into 255 and is refused.
  if (static_cast<std::uint8_t>(index) <= kMaxPointIndex) return true;
  OSKEL_LOG_ERROR_AS(fn, "point_idx out of the range\n");
  return false;
}

// The checks shared by the line and rectangle reads; only the message of
// the last one differs between them.
bool span_ok(const char *fn, TpdPoint start, TpdPoint end, bool rect) {
  if (start.x > kMaxX) {
    OSKEL_LOG_ERROR_AS(fn, "start position's x is invalid\n");
    return false;
  }
  if (start.y > kMaxY) {
    OSKEL_LOG_ERROR_AS(fn, "start position's y is invalid\n");
    return false;
  }
  // An end on the start's own column passes, which allows vertical lines.
  if (end.x < start.x || end.x > kMaxX) {
    OSKEL_LOG_ERROR_AS(fn, "end position's x is invalid\n");
    return false;
  }
  // Unlike x, the end's y is compared only with the limit, so a line may run from (10, 100) to
  // (20, 50).
  if (end.y > kMaxY) {
    if (rect) OSKEL_LOG_ERROR_AS(fn, "end position's y is invalid\n");
    else OSKEL_LOG_ERROR_AS(fn, "position's y is invalid\n");
    return false;
  }
  return true;
}

// High byte first, as the camera expects: 0x1234 becomes 0x12, 0x34. Bits above the low 16 are
// dropped.
std::array<std::uint8_t, 2> be16_bytes(int value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

extern "C" {

// The caller provides two bytes. They are not converted to host order here, unlike the results
// that go through read_values.
int tpd_distance_get(uint8_t *out) {
  if (null_out(__func__, out)) return OSKEL_ERR_PARAM;
  return standard_read(kDistanceGet, 0, std::span<std::uint8_t>(out, 2));
}

int tpd_distance_set(const uint8_t *data) {
  if (null_out(__func__, data)) return OSKEL_ERR_PARAM;
  return standard_write(kDistanceSet, 0, std::span<const std::uint8_t>(data, 2));
}

int tpd_ems_get(uint8_t *out) {
  if (null_out(__func__, out)) return OSKEL_ERR_PARAM;
  return standard_read(kEmsGet, 0, std::span<std::uint8_t>(out, 1));
}

// Only the low byte of value is sent, so 128 goes out as 0x80.
int tpd_ems_set(int value) {
  const std::array<std::uint8_t, 1> data{static_cast<std::uint8_t>(value)};
  return standard_write(kEmsSet, 0, data);
}

int tpd_ktbt_recal_1point(int reference) {
  return standard_write(kRecal1Point, 0, be16_bytes(reference));
}

int tpd_ktbt_recal_2point(int point, int reference) {
  if (point != 0 && point != 1) {
    OSKEL_LOG_ERROR("error parameter\n");
    return OSKEL_ERR_PARAM;
  }
  // The budget must be raised before the write, because the waiting for the command to finish
  // happens inside that write.
  vdcmd_set_polling_wait_time(kRecal2PointPollingBudget);
  const int result = standard_write(kRecal2Point, addr_top(point), be16_bytes(reference));
  // Runs before result is returned, so a failed recalibration also ends with the short budget. It
  // sets the fixed 2000 and not the value that was in force before the call.
  vdcmd_set_polling_wait_time(kDefaultPollingBudget);
  return result;
}

int tpd_get_max_temp(uint16_t *out) {
  if (null_out(__func__, out)) return OSKEL_ERR_PARAM;
  return read_values<2>(kMaxTemp, 0, 0, out);
}

int tpd_get_min_temp(uint16_t *out) {
  if (null_out(__func__, out)) return OSKEL_ERR_PARAM;
  return read_values<2>(kMinTemp, 0, 0, out);
}

// The 12-byte reply fills six values, so out needs room for six.
int tpd_get_max_min_temp_info(uint16_t *out) {
  if (null_out(__func__, out)) return OSKEL_ERR_PARAM;
  return read_values<12>(kMaxMinInfo, 0, 0, out);
}

int tpd_get_point_temp_info(TpdPoint point, uint16_t *out) {
  if (null_out(__func__, out)) return OSKEL_ERR_PARAM;
  if (point.x > kMaxX) {
    OSKEL_LOG_ERROR("position's x is invalid\n");
    return OSKEL_ERR_PARAM;
  }
  if (point.y > kMaxY) {
    OSKEL_LOG_ERROR("position's y is invalid\n");
    return OSKEL_ERR_PARAM;
  }
  // A two-byte reply gives one value. The position fills the first parameter word and the second
  // stays zero.
  return read_values<2>(kPointInfo, point_word(point), 0, out);
}

int tpd_get_line_temp_info(TpdLine line, uint16_t *out) {
  if (null_out(__func__, out)) return OSKEL_ERR_PARAM;
  if (!span_ok(__func__, line.start_point, line.end_point, false)) return OSKEL_ERR_PARAM;
  // Seven values are stored in out. The start goes in the first parameter word and the end in the
  // second.
  return read_values<14>(kLineInfo, point_word(line.start_point), point_word(line.end_point), out);
}

int tpd_get_rect_temp_info(TpdRect rect, uint16_t *out) {
  if (null_out(__func__, out)) return OSKEL_ERR_PARAM;
  if (!span_ok(__func__, rect.start_point, rect.end_point, true)) return OSKEL_ERR_PARAM;
  return read_values<14>(kRectInfo, point_word(rect.start_point), point_word(rect.end_point), out);
}

int tpd_show_point_temp(int selector, int index, TpdPoint point) {
  if (!point_index_ok(__func__, index)) return OSKEL_ERR_PARAM;
  // Only the index is checked here; the position is packed as given.
  return long_send(kShowPoint, overlay_selector(selector, index), point_word(point));
}

int tpd_hide_point_temp(int selector, int index) {
  if (!point_index_ok(__func__, index)) return OSKEL_ERR_PARAM;
  return long_send(kHidePoint, overlay_selector(selector, index));
}

int tpd_show_rect_temp(int selector, int index, TpdRect rect) {
  return long_send(kShowRect, overlay_selector(selector, index), point_word(rect.start_point),
                   point_word(rect.end_point));
}

int tpd_hide_rect_temp(int selector, int index) {
  return long_send(kHideRect, overlay_selector(selector, index));
}

// The selector is sent as its low 16 bits, not reduced to one bit as in overlay_selector. For
// color 0x00112233 the last parameter becomes 0x33221100; the top byte of color is not used.
int tpd_show_frame_temp(int selector, uint32_t color) {
  // param2's bytes are the colour's three low bytes, lowest first.
  const std::uint32_t colour_bytes = ((color & 0xffu) << 24) | ((color & 0xff00u) << 8) |
                                     ((color >> 8) & 0xff00u);
  return long_send(kShowFrame, static_cast<std::uint16_t>(selector), 0x7f7f7f00u, colour_bytes);
}

int tpd_hide_frame_temp(int selector) {
  return long_send(kHideFrame, static_cast<std::uint16_t>(selector));
}

int tpd_set_rect_temp_thd(TpdRectTempThd thd) {
  // Three thresholds share two words: 1, 2 and 3 become 0x00010002 and 0x00030000, with the low
  // half of the second word left at zero.
  const std::uint32_t param1 = (static_cast<std::uint32_t>(thd.thd[0]) << 16) | thd.thd[1];
  const std::uint32_t param2 = static_cast<std::uint32_t>(thd.thd[2]) << 16;
  return long_send(kRectTempThd, 0, param1, param2);
}

}  // extern "C"
