// Camera discovery, open and close on the virtual camera: listing mixed and
// identical cameras, the stream geometry from descriptors, opening the n-th
// identical camera, the already-open checks, close and reopen, reset, clear
// halt and release, with no libusb reference left behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config_builder.h"
#include "liboskel.h"
#include "support/camera_fixture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"

namespace sdk_test {
namespace {

using Lines = std::vector<std::string>;
using uvc_test::Bytes;

// The caller's marker in a name it set before listing.
char kCallersName[] = "left as the caller set it";

void free_names(std::vector<DeviceConfig> &table) {
  for (DeviceConfig &entry : table)
    if (entry.name != kCallersName) std::free(entry.name);
}

void free_formats(std::vector<CameraInfo> &table) {
  for (CameraInfo &entry : table) std::free(entry.format);
}

// A table of `size` entries whose every field carries a marker.
std::vector<DeviceConfig> marked_device_table(std::size_t size) {
  return std::vector<DeviceConfig>(size, DeviceConfig{-7, -7, kCallersName});
}

std::string name_of(const DeviceConfig &entry) {
  if (entry.name == nullptr) return "(none)";
  if (entry.name == kCallersName) return "(caller's)";
  return entry.name;
}

std::vector<int32_t> rates(const CameraInfo &info) {
  return std::vector<int32_t>(info.fps, info.fps + OSKEL_CAMERA_INFO_FPS_COUNT);
}

std::vector<int32_t> rates_then_zeros(std::initializer_list<int32_t> leading) {
  std::vector<int32_t> all(leading);
  all.resize(OSKEL_CAMERA_INFO_FPS_COUNT, 0);
  return all;
}

class Camera : public CameraTest {};

TEST_F(Camera, ListWithoutCamerasClearsOnlyTheFirstEntry) {
  start({});
  auto table = marked_device_table(2);
  ASSERT_EQ(uvc_camera_list(table.data()), 0);
  EXPECT_EQ(table[0].pid, 0);
  EXPECT_EQ(table[0].vid, 0);
  EXPECT_EQ(table[0].name, nullptr);
  EXPECT_EQ(table[1].pid, -7);
  EXPECT_EQ(table[1].name, kCallersName);
}

TEST_F(Camera, ListMixedCamerasWithAndWithoutProductStrings) {
  start({VCAM_PROFILE_NO_PRODUCT, VCAM_PROFILE_NON_VIDEO, VCAM_PROFILE_MJPEG, VCAM_PROFILE_THERMAL,
         VCAM_PROFILE_199E_8202});
  oskel_log_register(0);
  auto table = marked_device_table(5);
  StdoutCapture capture;
  ASSERT_EQ(uvc_camera_list(table.data()), 0);
  const std::string printed = capture.finish();
  // Only video devices are listed, in libusb's order (the device plugged in
  // last comes first); a device without a product string keeps the name the
  // caller left in its entry, and the entries after the last device are
  // untouched.
  std::vector<std::string> listed;
  for (const DeviceConfig &e : table) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x ", e.vid & 0xffff, e.pid & 0xffff);
    listed.push_back(ids + name_of(e));
  }
  EXPECT_EQ(listed, (Lines{"0bda:5840 Vorla Thermal Camera", "1d6b:0102 Vorla Test Camera",
                           "0bda:5840 (caller's)", "fff9:fff9 (caller's)", "fff9:fff9 (caller's)"}));
  EXPECT_EQ(log_texts(printed), (Lines{"product name is null!\n", "uvc camera devices listed\n"}));
  free_names(table);
}

TEST_F(Camera, ListNeverWritesPastItsCapacity) {
  start({});
  ASSERT_GE(vcam_add_devices(VCAM_PROFILE_THERMAL, 70), 0) << vcam_last_error();
  auto table = marked_device_table(OSKEL_CAMERA_LIST_CAPACITY + 1);
  ASSERT_EQ(uvc_camera_list(table.data()), 0);
  for (std::size_t i = 0; i < OSKEL_CAMERA_LIST_CAPACITY; ++i) {
    EXPECT_EQ(table[i].pid, 0x5840) << i;
    EXPECT_EQ(table[i].vid, 0x0bda) << i;
    EXPECT_EQ(name_of(table[i]), "Vorla Thermal Camera") << i;
  }
  EXPECT_EQ(table[OSKEL_CAMERA_LIST_CAPACITY].pid, -7);
  EXPECT_EQ(table[OSKEL_CAMERA_LIST_CAPACITY].name, kCallersName);
  free_names(table);
}

TEST_F(Camera, GeometryOfTheThermalAndTheMjpegCamera) {
  start({VCAM_PROFILE_THERMAL, VCAM_PROFILE_MJPEG});
  std::vector<CameraInfo> infos(3);
  infos[1].width = -7;
  ASSERT_EQ(uvc_camera_info_get(thermal_camera(), infos.data()), 0);
  EXPECT_STREQ(infos[0].format, "YUY2");
  EXPECT_EQ(infos[0].width, 256);
  EXPECT_EQ(infos[0].height, 384);
  EXPECT_EQ(infos[0].frame_size, 256 * 384 * 2);
  EXPECT_EQ(rates(infos[0]), rates_then_zeros({25}));  // interval 400000
  EXPECT_EQ(infos[1].width, -7);
  free_formats(infos);

  std::vector<CameraInfo> mjpeg(3);
  ASSERT_EQ(uvc_camera_info_get(DeviceConfig{0x0102, 0x1d6b, nullptr}, mjpeg.data()), 0);
  EXPECT_STREQ(mjpeg[0].format, "MJPG");
  EXPECT_EQ(mjpeg[0].width, 640);
  EXPECT_EQ(mjpeg[0].height, 480);
  EXPECT_EQ(rates(mjpeg[0]), rates_then_zeros({30, 15}));
  EXPECT_STREQ(mjpeg[1].format, "MJPG");
  EXPECT_EQ(mjpeg[1].width, 320);
  EXPECT_EQ(mjpeg[1].height, 240);
  EXPECT_EQ(mjpeg[2].format, nullptr);
  free_formats(mjpeg);
}

// A camera whose descriptors test the bounds of the geometry table: a frame
// with the intervals 333333, 666666 and 1000000, a frame with 40 intervals,
// a format whose GUID has no zero byte, and 37 (format, frame) pairs in all.
int add_geometry_camera() {
  using namespace uvc_test;
  std::vector<std::uint32_t> forty;
  for (std::uint32_t i = 1; i <= 40; ++i) forty.push_back(100000 * i);
  const Bytes wide_guid{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
  Bytes vs = cat({vs_input_header(2, 0x82, 3, 0), format_uncompressed(1, "YUY2", 16, 2),
                  frame(0x05, 1, 160, 120, {333333, 666666, 1000000}), frame(0x05, 2, 320, 240, forty),
                  blk({{0x24, 0x04, 2, 35}, wide_guid, {16, 1, 0, 0, 0, 0}})});
  for (std::uint8_t k = 1; k <= 35; ++k) vs = cat({vs, frame(0x05, k, static_cast<std::uint16_t>(16 * k), 16, {400000})});
  const Bytes config = camera_config(thermal_vc(), {vs});
  const Bytes device{18, 0x01, 0x00, 0x02, 0xef, 0x02, 0x01, 64, 0x6b, 0x1d, 0x77, 0x07, 0x00, 0x01, 1, 2, 3, 1};
  const char *strings[] = {"Vorla Imaging", "Geometry Camera", "GC01"};
  return vcam_add_raw_device(device.data(), device.size(), config.data(), config.size(), strings, 3, 480);
}

TEST_F(Camera, GeometryTableRatesAndFormatNamesStayWithinTheirBounds) {
  start({});
  ASSERT_GE(add_geometry_camera(), 0) << vcam_last_error();
  std::vector<CameraInfo> infos(OSKEL_CAMERA_INFO_CAPACITY + 1);
  infos.back().width = -7;
  ASSERT_EQ(uvc_camera_info_get(DeviceConfig{0x0777, 0x1d6b, nullptr}, infos.data()), 0);

  EXPECT_STREQ(infos[0].format, "YUY2");
  EXPECT_EQ(infos[0].width, 160);
  EXPECT_EQ(rates(infos[0]), rates_then_zeros({30, 15, 10}));

  EXPECT_EQ(infos[1].width, 320);
  std::vector<int32_t> first_33;
  for (int i = 1; i <= OSKEL_CAMERA_INFO_FPS_COUNT; ++i) first_33.push_back(100 / i);
  EXPECT_EQ(rates(infos[1]), first_33);

  for (std::size_t i = 2; i < OSKEL_CAMERA_INFO_CAPACITY; ++i) {
    EXPECT_STREQ(infos[i].format, "ABCDEFGHIJKLMNOP") << i;
    EXPECT_EQ(infos[i].width, static_cast<int32_t>(16 * (i - 1))) << i;
  }
  EXPECT_EQ(infos.back().width, -7);  // the 33rd pair and later are left out
  EXPECT_EQ(infos.back().format, nullptr);
  free_formats(infos);
}

TEST_F(Camera, GeometryOfAnUnknownCamera) {
  start({VCAM_PROFILE_THERMAL});
  oskel_log_register(0);
  std::vector<CameraInfo> infos(1);
  StdoutCapture capture;
  EXPECT_EQ(uvc_camera_info_get(DeviceConfig{1, 2, nullptr}, infos.data()), -4);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"uvc camera find device failed (uvc_error_code:-4)\n"}));
}

TEST_F(Camera, OpenTwiceCloseAndReopen) {
  start({VCAM_PROFILE_THERMAL});
  oskel_log_register(0);
  StdoutCapture capture;
  ASSERT_EQ(uvc_camera_open(thermal_camera()), 0);
  EXPECT_EQ(uvc_camera_open(thermal_camera()), -8);
  EXPECT_EQ(uvc_camera_open_same(thermal_camera(), 0), -8);
  uvc_camera_close();
  EXPECT_EQ(uvc_camera_open(thermal_camera()), 0);
  const auto lines = parse_log(capture.finish());
  ASSERT_EQ(lines.size(), 5u);
  const struct {
    const char *level, *function, *text;
  } expected[] = {
      {"debug", "uvc_camera_open", "uvc camera opened success\n"},
      {"error", "uvc_camera_open", "dev already opened!\n"},
      {"error", "uvc_camera_open_same", "uvc camera already opened!\n"},
      {"debug", "uvc_camera_close", "uvc camera closed\n"},
      {"debug", "uvc_camera_open", "uvc camera opened success\n"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, expected[i].level) << i;
    EXPECT_EQ(lines[i].file, "liboskel_camera.cpp") << i;
    EXPECT_EQ(lines[i].function, expected[i].function) << i;
    EXPECT_EQ(lines[i].text, expected[i].text) << i;
    const std::string text = expected[i].text;
    EXPECT_TRUE(points_at_source(lines[i], text.substr(0, text.size() - 1))) << i;
  }
}

TEST_F(Camera, OpenWithoutAProductNameMatchesAnyProduct) {
  start({VCAM_PROFILE_THERMAL});
  ASSERT_EQ(uvc_camera_open(DeviceConfig{0x5840, 0x0bda, nullptr}), 0);
  // The open camera is known by its own product string now.
  EXPECT_EQ(uvc_camera_open(thermal_camera()), -8);
}

// The device (0 or 1) that the open camera's commands reach.
int commanded_device() {
  const int before0 = vcam_command_count(0);
  const int before1 = vcam_command_count(1);
  StandardCmd block{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  EXPECT_EQ(standard_cmd_write(&block, 0, nullptr), 0);
  if (vcam_command_count(0) == before0 + 1 && vcam_command_count(1) == before1) return 0;
  if (vcam_command_count(1) == before1 + 1 && vcam_command_count(0) == before0) return 1;
  return -1;
}

TEST_F(Camera, OpenTheSecondOfTwoIdenticalCameras) {
  start({VCAM_PROFILE_THERMAL, VCAM_PROFILE_THERMAL});
  ASSERT_EQ(vdcmd_init(), 0);
  ASSERT_EQ(uvc_camera_open_same(thermal_camera(), 1), 0);
  const int second = commanded_device();
  ASSERT_NE(second, -1);
  // Identity, not the index, decides whether a camera is already open.
  EXPECT_EQ(uvc_camera_open_same(thermal_camera(), 0), -8);
  EXPECT_EQ(uvc_camera_open(thermal_camera()), -8);

  uvc_camera_close();
  ASSERT_EQ(uvc_camera_open_same(thermal_camera(), 0), 0);
  EXPECT_EQ(commanded_device(), 1 - second);
  uvc_camera_close();
  ASSERT_EQ(uvc_camera_open(thermal_camera()), 0);  // the first match
  EXPECT_EQ(commanded_device(), 1 - second);
}

TEST_F(Camera, OpenFailures) {
  start({VCAM_PROFILE_THERMAL});
  oskel_log_register(1);
  StdoutCapture capture;
  EXPECT_EQ(uvc_camera_open_same(thermal_camera(), 1), -4);
  EXPECT_EQ(uvc_camera_open(DeviceConfig{0x5840, 0x0bda, const_cast<char *>("Another Camera")}), -4);
  ASSERT_EQ(vcam_fault_claim_busy(0, 0, 1), 0);
  EXPECT_EQ(uvc_camera_open(thermal_camera()), -6);
  ASSERT_EQ(vcam_fault_claim_busy(0, 0, 0), 0);
  // Nothing of the failed attempts stays open; at level 1 its success is
  // not reported.
  EXPECT_EQ(uvc_camera_open(thermal_camera()), 0);
  EXPECT_EQ(log_texts(capture.finish()),
            (Lines{"uvc camera find device failed (uvc_error_code:-4)\n",
                   "uvc camera find device failed (uvc_error_code:-4)\n",
                   "uvc camera open device failed (uvc_error_code:-6)\n"}));
}

TEST_F(Camera, CameraWithoutProductString) {
  start({VCAM_PROFILE_NO_PRODUCT});
  oskel_log_register(1);
  StdoutCapture capture;
  ASSERT_EQ(uvc_camera_open(DeviceConfig{0x5840, 0x0bda, nullptr}), 0);
  // Its identity cannot match, but its handle is open: a second open is
  // refused instead of replacing the handle.
  EXPECT_EQ(uvc_camera_open(DeviceConfig{0x5840, 0x0bda, nullptr}), -8);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"product name is empty!\n", "dev already opened!\n"}));
}

TEST_F(Camera, ResetKeepsTheHandleUntilClose) {
  start({VCAM_PROFILE_THERMAL});
  ASSERT_EQ(uvc_camera_open(thermal_camera()), 0);
  ASSERT_EQ(vdcmd_init(), 0);
  ASSERT_EQ(uvc_camera_reset(), 0);
  // Still open: commands reach the camera, and a new open is refused.
  StandardCmd block{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  EXPECT_EQ(standard_cmd_write(&block, 0, nullptr), 0);
  EXPECT_EQ(uvc_camera_open(thermal_camera()), -8);
  uvc_camera_close();
  EXPECT_EQ(uvc_camera_open(thermal_camera()), 0);
}

TEST_F(Camera, ResetAndClearHaltFailures) {
  start({VCAM_PROFILE_THERMAL});
  oskel_log_register(1);
  StdoutCapture capture;
  EXPECT_EQ(uvc_camera_reset(), -18);          // no camera
  EXPECT_EQ(uvc_control_clear_halt(), -19);    // no camera
  ASSERT_EQ(uvc_camera_open(thermal_camera()), 0);
  EXPECT_EQ(uvc_control_clear_halt(), -19);    // no stream
  ASSERT_EQ(vcam_unplug(0), 0);
  EXPECT_EQ(uvc_camera_reset(), -18);          // the device is gone
  Lines texts = log_texts(capture.finish());
  ASSERT_EQ(texts.size(), 4u);
  // libusb says "no device" or "not found", depending on how far the
  // removal has got.
  EXPECT_TRUE(texts[3] == "reset device failed:(usb_err_code -4)\n" ||
              texts[3] == "reset device failed:(usb_err_code -5)\n")
      << texts[3];
  texts.pop_back();
  EXPECT_EQ(texts, (Lines{"reset device failed:(usb_err_code -4)\n", "libusb clear halt failed:-4\n",
                          "libusb clear halt failed:-5\n"}));
}

TEST_F(Camera, ReleaseClosesACameraStillOpen) {
  start({VCAM_PROFILE_THERMAL});
  ASSERT_EQ(uvc_camera_init(), 0);  // a second call keeps the context
  std::vector<CameraInfo> infos(1);
  ASSERT_EQ(uvc_camera_info_get(thermal_camera(), infos.data()), 0);
  free_formats(infos);
  ASSERT_EQ(uvc_camera_open(thermal_camera()), 0);
  uvc_camera_release();
  // The teardown's leak check covers the device references of the query,
  // the open and the release.
  EXPECT_EQ(uvc_camera_open(thermal_camera()), -4);  // no context any more
}

TEST(CameraNoContext, EverythingFailsCleanlyBeforeInit) {
  std::vector<DeviceConfig> table(1);
  std::vector<CameraInfo> infos(1);
  EXPECT_EQ(uvc_camera_list(table.data()), -3);
  EXPECT_EQ(uvc_camera_list(nullptr), -1);
  EXPECT_EQ(uvc_camera_info_get(thermal_camera(), infos.data()), -4);
  EXPECT_EQ(uvc_camera_info_get(thermal_camera(), nullptr), -1);
  EXPECT_EQ(uvc_camera_open(thermal_camera()), -4);
  EXPECT_EQ(uvc_camera_reset(), -18);
  EXPECT_EQ(uvc_control_clear_halt(), -19);
  StdoutCapture capture;  // silent by default, and close without a camera does nothing
  uvc_camera_close();
  EXPECT_EQ(uvc_camera_reset(), -18);
  EXPECT_EQ(capture.finish(), "");
}

}  // namespace
}  // namespace sdk_test
