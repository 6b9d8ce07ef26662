#include "thermal_camera.h"

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "oskel_frame_discard.h"
#include "sdk_tables.h"
#include "temperature_processor.h"

namespace py = pybind11;

namespace vorla {
namespace {

constexpr int kCommandPollBudget = 10000;  // camera commands may take ~10 s
constexpr int kFrameWaitMs = 1000;

// Messages go through the C library's standard output, flushed at once so a
// user watching a pipe sees the stabilisation notice before the wait.
void print_line(const char *text) {
  std::puts(text);
  std::fflush(stdout);
}

py::array_t<std::uint16_t> empty_frame() { return py::array_t<std::uint16_t>(0); }

// Camera objects that hold the process-wide camera system (their
// system_initialized_ is set). The SDK keeps one system for the whole
// process, so only the last holder releases it: an object that merely
// initialised it must not tear it down under another object's open camera.
// Every change runs with the interpreter lock held.
int camera_system_holders = 0;

// NumPy's first import costs about a third of a second. Paying it when the
// stream starts keeps it out of the first frame wait. A NumPy that cannot be
// imported is left to the first call that makes an array, which reports it.
void import_numpy_early() {
  try {
    (void)py::detail::npy_api::get();
  } catch (const py::error_already_set &) {
  }
}

py::str strict_utf8(const char *text) {
  PyObject *decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)),
                                           "strict");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace

VorlaThermalCamera::~VorlaThermalCamera() {
  if (stream_running_) {
    uvc_camera_stream_close(1);
    stream_running_ = false;
  }
  if (device_open_) {
    uvc_camera_close();
    device_open_ = false;
  }
  if (system_initialized_) {
    system_initialized_ = false;
    if (--camera_system_holders == 0) uvc_camera_release();
  }
  release_buffers();
}

bool VorlaThermalCamera::ensure_system() {
  if (system_initialized_) return true;
  if (uvc_camera_init() != 0) return false;
  system_initialized_ = true;
  ++camera_system_holders;
  return true;
}

bool VorlaThermalCamera::initialize() { return ensure_system(); }

std::tuple<bool, py::list> VorlaThermalCamera::get_device_list() {
  if (!ensure_system()) return {false, py::list()};
  DeviceTable table;
  if (uvc_camera_list(table.data()) < 0) return {false, py::list()};
  py::list devices;
  for (const DeviceConfig &slot : table) {
    if (slot.vid == 0) break;
    py::dict device;
    device["vid"] = slot.vid;
    device["pid"] = slot.pid;
    device["name"] = slot.name != nullptr ? strict_utf8(slot.name) : py::str("");
    devices.append(std::move(device));
  }
  return {true, std::move(devices)};
}

bool VorlaThermalCamera::open_camera(int vid, int pid) {
  if (device_open_) return true;
  if (!ensure_system()) return false;

  DeviceTable devices;
  if (uvc_camera_list(devices.data()) < 0) return false;
  // Every slot is searched, the zeroed ones after the listed cameras too.
  auto match = std::find_if(devices.begin(), devices.end(), [&](const DeviceConfig &slot) {
    return slot.vid == vid && slot.pid == pid;
  });
  if (match == devices.end()) return false;

  CameraInfoTable infos;
  if (uvc_camera_info_get(*match, infos.data()) < 0) return false;
  const CameraInfo &first = infos[0];
  // The geometry comes from the device's descriptors: a frame whose byte
  // count does not fit the 32-bit sizes of the stream request (or a negative
  // size) is refused here instead of overflowing the arithmetic below.
  const std::int64_t frame_size = std::int64_t{first.width} * first.height * 2;
  if (first.width < 0 || first.height < 0 || frame_size > INT32_MAX) return false;
  if (uvc_camera_open(*match) < 0) return false;

  vdcmd_set_polling_wait_time(kCommandPollBudget);
  vdcmd_init();

  device_name_ = match->name != nullptr ? match->name : "";
  format_name_ = first.format != nullptr ? first.format : "";
  stream_params_ = StreamParams{};
  stream_params_.dev_cfg.vid = match->vid;
  stream_params_.dev_cfg.pid = match->pid;
  stream_params_.dev_cfg.name = match->name != nullptr ? device_name_.data() : nullptr;
  stream_params_.format = first.format != nullptr ? format_name_.data() : nullptr;
  stream_params_.width = first.width;
  stream_params_.height = first.height;
  stream_params_.frame_size = static_cast<std::int32_t>(frame_size);
  stream_params_.fps = first.fps[0];
  stream_params_.timeout_ms = kFrameWaitMs;

  const auto width = static_cast<std::uint32_t>(first.width);
  const auto height = static_cast<std::uint32_t>(first.height);
  frame_bytes_ = width * height * 2;
  image_width_ = temperature_width_ = width;
  image_height_ = temperature_height_ = height / 2;

  device_open_ = true;
  return true;
}

bool VorlaThermalCamera::close_camera() {
  if (!device_open_) return true;
  if (stream_running_) {
    uvc_camera_stream_close(1);
    stream_running_ = false;
  }
  uvc_camera_close();
  device_open_ = false;
  return true;
}

VorlaThermalCamera &VorlaThermalCamera::enter() {
  if (!ensure_system()) throw std::runtime_error("Failed to initialize camera system");
  if (!open_camera(kDefaultVendorId, kDefaultProductId))
    throw std::runtime_error("Failed to open camera");
  return *this;
}

void VorlaThermalCamera::exit(const py::object &, const py::object &, const py::object &) {}

void VorlaThermalCamera::release_buffers() {
  frame_buffer_.reset();
  image_buffer_.reset();
  temperature_buffer_.reset();
}

bool VorlaThermalCamera::start_streaming(bool enable_temperature_mode, int wait_seconds) {
  if (!device_open_ || stream_running_) return false;

  release_buffers();
  // Sizes in 32-bit arithmetic from the geometry of the opened camera; the
  // frame buffer holds whole 16-bit values.
  frame_buffer_ = std::make_unique<std::uint16_t[]>((frame_bytes_ + 1) / 2);
  image_buffer_ = std::make_unique<std::uint8_t[]>(image_width_ * image_height_ * 3);
  temperature_buffer_ =
      std::make_unique<std::uint16_t[]>(temperature_width_ * temperature_height_);

  if (uvc_camera_stream_start(nullptr, stream_params_) < 0) {
    release_buffers();
    return false;
  }
  stream_running_ = true;
  import_numpy_early();
  if (!enable_temperature_mode) {
    if (temperature_output_) restore_picture_output();
    return true;
  }

  std::printf("Waiting %d seconds for camera stabilization before enabling temperature mode...\n",
              wait_seconds);
  std::fflush(stdout);
  // The wait is whole seconds; a negative request waits not at all rather
  // than for an unbounded time.
  std::this_thread::sleep_for(std::chrono::seconds(std::max(wait_seconds, 0)));

  print_line("Sending y16_preview_start command to enable temperature mode...");
  const int result = y16_preview_start(0, 0);
  if (result < 0) {
    std::printf("Warning: y16_preview_start failed with error %d\n", result);
    print_line("Camera may not be outputting temperature data.");
  } else {
    // Frames captured before the camera switched hold the picture, not
    // temperatures; none of them may reach the caller as a temperature frame.
    timespec confirmed{};
    clock_gettime(CLOCK_MONOTONIC, &confirmed);
    oskel::discard_frames_before(confirmed);
    temperature_output_ = true;
    print_line("Temperature mode enabled successfully.");
  }
  return true;
}

void VorlaThermalCamera::restore_picture_output() {
  // The camera still sends temperatures from an earlier start_stream(True):
  // the picture was asked for, so switch it back (the command set's
  // y16_preview_stop) and hand out no frame captured before the switch.
  const int result = y16_preview_stop(0);
  if (result < 0) {
    std::printf("Warning: y16_preview_stop failed with error %d\n", result);
    print_line("Camera may still be outputting temperature data.");
    return;
  }
  timespec confirmed{};
  clock_gettime(CLOCK_MONOTONIC, &confirmed);
  oskel::discard_frames_before(confirmed);
  temperature_output_ = false;
}

bool VorlaThermalCamera::stop_streaming() {
  if (!stream_running_) return true;
  const int result = uvc_camera_stream_close(1);
  stream_running_ = false;
  return result >= 0;
}

std::tuple<int, int, int> VorlaThermalCamera::get_camera_info() const {
  if (!device_open_) return {0, 0, 0};
  return {stream_params_.width, stream_params_.height, stream_params_.fps};
}

py::array_t<std::uint16_t> VorlaThermalCamera::get_raw_frame() {
  if (!stream_running_ || !frame_buffer_) return empty_frame();
  const auto rows = static_cast<py::ssize_t>(stream_params_.height);
  const auto columns = static_cast<py::ssize_t>(stream_params_.width);
  // The SDK copies the frame (frame_size = rows x columns x 2 bytes, the
  // size of its hand-off frame) straight into the new array; a stop in the
  // object's own buffer on the way would only add a copy of every frame.
  py::array_t<std::uint16_t> frame({rows, columns});
  if (uvc_frame_get(frame.mutable_data()) < 0) return empty_frame();
  return frame;
}

std::tuple<py::array_t<std::uint16_t>, py::array_t<std::uint8_t>>
VorlaThermalCamera::capture_frame() {
  auto raw = get_raw_frame();
  return {std::move(raw), py::array_t<std::uint8_t>(0)};
}

py::dict VorlaThermalCamera::get_temperature_stats(const Frame &frame) {
  return TemperatureProcessor::temperature_stats(frame);
}

std::tuple<std::tuple<std::int64_t, std::int64_t>, double> VorlaThermalCamera::find_hotspot(const Frame &frame) {
  return TemperatureProcessor::hotspot(frame);
}

}  // namespace vorla
