#include "camera_fixture.h"

#include <cstdio>

namespace sdk_test {

DeviceConfig thermal_camera() {
  static char name[] = "Vorla Thermal Camera";
  return {0x5840, 0x0bda, name};
}

void CameraTest::start(std::initializer_list<vcam_profile> profiles) {
  ASSERT_EQ(vcam_testbed_start(), VCAM_OK) << vcam_last_error();
  for (vcam_profile p : profiles) ASSERT_GE(vcam_add_device(p, nullptr), 0) << vcam_last_error();
  ASSERT_EQ(uvc_camera_init(), 0);
}

void CameraTest::start_open_thermal() {
  start({VCAM_PROFILE_THERMAL});
  ASSERT_EQ(uvc_camera_open(thermal_camera()), 0);
  ASSERT_EQ(vdcmd_init(), 0);
  vcam_wire_clear();
}

void CameraTest::TearDown() {
  oskel_log_register(2);
  uvc_camera_stream_close(0);
  uvc_camera_close();
  uvc_camera_release();
  if (vcam_testbed_active()) {
    EXPECT_EQ(vcam_libusb_leak_warnings(), 0) << "libusb device references or handles leaked";
    vcam_testbed_stop();
  }
  vdcmd_read_hanle = {};
  vdcmd_write_hanle = {};
  set_polling_wait_time(2000);
  register_i2c_device_node("/dev/i2c-1");
}

std::vector<Transfer> wire_log() {
  std::vector<Transfer> transfers;
  const int n = vcam_wire_count();
  for (int i = 0; i < n; ++i) {
    vcam_wire_entry e{};
    std::vector<std::uint8_t> data(70000);
    const int len = vcam_wire_get(i, &e, data.data(), data.size());
    if (len < 0) break;
    data.resize(static_cast<std::size_t>(len));
    Transfer t;
    t.i2c = e.kind == VCAM_WIRE_I2C;
    t.device = e.device;
    t.result = e.result;
    t.request_type = e.setup[0];
    t.request = e.setup[1];
    t.value = static_cast<std::uint16_t>(e.setup[2] | (e.setup[3] << 8));
    t.index = static_cast<std::uint16_t>(e.setup[4] | (e.setup[5] << 8));
    t.length = static_cast<std::uint16_t>(e.setup[6] | (e.setup[7] << 8));
    t.i2c_addr = e.i2c_addr;
    t.i2c_read = (e.i2c_flags & 1) != 0;
    t.data = std::move(data);
    transfers.push_back(std::move(t));
  }
  return transfers;
}

std::string hex(const std::vector<std::uint8_t> &bytes) {
  std::string text;
  char part[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(part, sizeof part, text.empty() ? "%02x" : " %02x", b);
    text += part;
  }
  return text;
}

std::string out(std::uint16_t reg, const std::vector<std::uint8_t> &bytes) {
  char head[16];
  std::snprintf(head, sizeof head, "w %04x ", reg);
  return head + hex(bytes);
}

std::string in(std::uint16_t reg, std::size_t length) {
  char text[32];
  std::snprintf(text, sizeof text, "r %04x %zu", reg, length);
  return text;
}

std::vector<std::string> describe(const std::vector<Transfer> &transfers) {
  std::vector<std::string> lines;
  for (const Transfer &t : transfers) {
    char text[64];
    if (t.i2c) {
      if (t.i2c_read) {
        std::snprintf(text, sizeof text, "i2c %02x r %zu", t.i2c_addr, t.data.size());
        lines.emplace_back(text);
      } else {
        std::snprintf(text, sizeof text, "i2c %02x w ", t.i2c_addr);
        lines.push_back(text + hex(t.data));
      }
      continue;
    }
    if (t.request_type == 0xc1 && t.request == 0x44 && t.value == 0x78 && t.index == 0x0200 &&
        t.length == 1) {
      lines.emplace_back(kPoll);
    } else if (t.request_type == 0xc1 && t.request == 0x44 && t.value == 0x78) {
      lines.push_back(in(t.index, t.length));
    } else if (t.request_type == 0x41 && t.request == 0x45 && t.value == 0x78) {
      lines.push_back(out(t.index, t.data));
    } else {
      std::snprintf(text, sizeof text, "ctrl %02x %02x %04x %04x %u", t.request_type, t.request, t.value,
                    t.index, t.length);
      lines.emplace_back(text);
    }
  }
  return lines;
}

}  // namespace sdk_test
