// Property blocks: numbered 16-bit properties in five groups, one long
// command each. The setters enforce the documented ranges on the low 16 bits
// of the value before anything is sent.
#include <array>
#include <cstdint>

#include "thermal_cam_cmd_frame.h"

using namespace oskel::cmd;

namespace {

// Reads and writes numbered camera properties through long commands, with the property id in
// param0 and the value in param1. Setters cut the value to 16 bits, check it against their group's
// table if there is one, and send it with set_value; getters go through get_value, which picks the
// value out of a short reply. The flyer mode differs: it has its own command pair and a one-byte
// value, and is also reachable as an image property.
constexpr std::uint16_t kFlyerSet = 0xc814;
constexpr std::uint16_t kFlyerGet = 0x8814;
constexpr std::uint16_t kAutoShutterSet = 0xc214;
constexpr std::uint16_t kAutoShutterGet = 0x8214;
constexpr std::uint16_t kImageSet = 0xc314;
constexpr std::uint16_t kImageGet = 0x8314;
constexpr std::uint16_t kOverexposureSet = 0xc414;
constexpr std::uint16_t kOverexposureGet = 0x8414;
constexpr std::uint16_t kTpdSet = 0xc514;
constexpr std::uint16_t kTpdGet = 0x8514;
constexpr std::uint16_t kLoadDefaults = 0x0114;

// This id never goes out with the image commands; setter and getter both divert it to the flyer
// mode calls.
constexpr int kImageFlyerModeId = 10;

// Both bounds are inclusive, and name serves only the log message.
struct Range {
  int id;
  std::uint16_t low;
  std::uint16_t high;
  const char *name;
};

// Ids without a row, such as 0 or 3, are sent with no range check.
constexpr Range kAutoShutterRanges[] = {
    {1, 5, 655, "MIN_INTERVAL"},
    {2, 5, 655, "MAX_INTERVAL"},
    {6, 0, 655, "ANY_INTERVAL"},
    {9, 0, 655, "PREVIEW_START_1ST_DELAY"},
    {10, 0, 655, "PREVIEW_START_2ND_DELAY"},
    {11, 0, 655, "CHANGE_GAIN_1ST_DELAY"},
    {12, 0, 655, "CHANGE_GAIN_2ND_DELAY"},
};

constexpr Range kImageRanges[] = {
    {0, 0, 3, "TNR"},        {1, 0, 3, "SNR"},      {2, 0, 4, "DDE"},
    {3, 0, 255, "BRIGHTNESS"}, {4, 0, 255, "CONTRAST"}, {5, 0, 5, "AGC"},
    {6, 0, 255, "MAX_GAIN"}, {7, 0, 255, "BOS"},    {9, 0, 3, "MIRROR_FLIP"},
};

constexpr Range kTpdRanges[] = {
    {0, 0, 0x7fff, "DISTANCE"}, {1, 230, 900, "TU"}, {2, 230, 900, "TA"},
    {3, 1, 128, "EMS"},         {4, 1, 128, "TAU"},
};

// N is deduced, so a row can be added to a table without touching a count. The first row with a
// matching id decides: for auto shutter id 1, 4 is refused while 5 and 655 pass.
template <std::size_t N>
bool in_range(const char *fn, const Range (&ranges)[N], int id, std::uint16_t value) {
  for (const Range &r : ranges) {
    if (r.id != id) continue;
    if (value < r.low || value > r.high) {
      OSKEL_LOG_ERROR_AS(fn, "parameter %s out of range\n", r.name);
      return false;
    }
    return true;
  }
  return true;  // ids without a name are the camera's to judge
}

int set_value(std::uint16_t cmd_id, int id, std::uint16_t value) {
  return long_send(cmd_id, static_cast<std::uint16_t>(id), value);
}

// Reads a property reply of reply_len bytes and stores the big-endian value
// at value_at; the zeroed reply gives 0 when the read fails.
int get_value(const char *fn, std::uint16_t cmd_id, int id, std::size_t reply_len,
              std::size_t value_at, std::uint16_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR_AS(fn, "parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  // Four bytes is the longest reply asked for. reply_len must not exceed that, and value_at + 1
  // must stay inside the array.
  std::array<std::uint8_t, 4> reply{};
  const int result = long_read(cmd_id, static_cast<std::uint16_t>(id), 0, 0,
                               std::span<std::uint8_t>(reply.data(), reply_len));
  *out = be16(reply, value_at);
  return result;
}

}  // namespace

extern "C" {

int set_prop_auto_shutter_params(int id, int value) {
  // The check sees the cut value: -1 becomes 65535 and is refused, but 65541 becomes 5 and passes.
  const auto v = static_cast<std::uint16_t>(value);
  if (!in_range(__func__, kAutoShutterRanges, id, v)) return OSKEL_ERR_PARAM;
  return set_value(kAutoShutterSet, id, v);
}

int get_prop_auto_shutter_params(int id, uint16_t *out) {
  return get_value(__func__, kAutoShutterGet, id, 2, 0, out);
}

int set_prop_image_params(int id, int value) {
  const auto v = static_cast<std::uint16_t>(value);
  if (!in_range(__func__, kImageRanges, id, v)) return OSKEL_ERR_PARAM;
  // The table has no row for this id, so the check above lets it through. The flyer call then
  // sends only the low byte of value.
  if (id == kImageFlyerModeId) return set_prop_flyer_mode_status(value);
  return set_value(kImageSet, id, v);
}

int get_prop_image_params(int id, uint16_t *out) {
  // The null check on out is left to whichever getter is called.
  if (id == kImageFlyerModeId) return get_prop_flyer_mode_status(out);
  return get_value(__func__, kImageGet, id, 2, 0, out);
}

int set_prop_overexposure_params(int id, int value) {
  // This group has no range table, so the low 16 bits go out as given.
  return set_value(kOverexposureSet, id, static_cast<std::uint16_t>(value));
}

int get_prop_overexposure_params(int id, uint16_t *out) {
  // The reply here is four bytes with the value in the last two: 00 01 00 2a gives 42.
  return get_value(__func__, kOverexposureGet, id, 4, 2, out);
}

int set_prop_tpd_params(int id, int value) {
  // Must be tested explicitly, because in_range accepts ids that have no row in the table.
  if (id >= 6 && id <= 9) {
    OSKEL_LOG_ERROR("error parameter\n");
    return OSKEL_ERR_PARAM;
  }
  const auto v = static_cast<std::uint16_t>(value);
  if (!in_range(__func__, kTpdRanges, id, v)) return OSKEL_ERR_PARAM;
  return set_value(kTpdSet, id, v);
}

int get_prop_tpd_params(int id, uint16_t *out) {
  // Has to come first, since the refused ids below also write through out.
  if (out == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  // Ids 6 to 9 are answered here without asking the camera. Id 6 gives 0 and a parameter error,
  // while 7 to 9 give 1 and a different error code, so callers can tell the two cases apart.
  if (id == 6) {
    *out = 0;
    OSKEL_LOG_ERROR("error parameter\n");
    return OSKEL_ERR_PARAM;
  }
  if (id >= 7 && id <= 9) {
    *out = 1;
    OSKEL_LOG_ERROR("error parameter\n");
    return OSKEL_ERR_DEVICE_REPORTED;
  }
  return get_value(__func__, kTpdGet, id, 2, 0, out);
}

int set_prop_flyer_mode_status(int mode) {
  const std::array<std::uint8_t, 1> data{static_cast<std::uint8_t>(mode)};
  // The mode travels as a data byte with all parameters zero, so set_value cannot be used for it.
  return long_write(kFlyerSet, 0, 0, 0, data);
}

int get_prop_flyer_mode_status(uint16_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR("handle is empty\n");
    return OSKEL_ERR_PARAM;
  }
  // One byte is the whole reply; it is widened to 16 bits, and reads as 0 if the read stored
  // nothing.
  std::array<std::uint8_t, 1> reply{};
  const int result = long_read(kFlyerGet, 0, 0, 0, reply);
  *out = reply[0];
  return result;
}

int load_prop_default_params(int group) {
  return long_send(kLoadDefaults, static_cast<std::uint16_t>(group));
}

}  // extern "C"
