// The native object behind Python's ThermalCamera.
//
// The camera SDK keeps one camera system, one open camera and one stream for
// the whole process. This object owns no SDK handle: three flags record what
// it has done to that shared state, and every decision is taken from them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include <pybind11/numpy.h>
#include <pybind11/pytypes.h>

#include "liboskel.h"
#include "numpy_frame.h"

namespace vorla {

class VorlaThermalCamera {
 public:
  // The camera the Python defaults and the context manager open.
  static constexpr int kDefaultVendorId = 3034;    // 0x0BDA
  static constexpr int kDefaultProductId = 22592;  // 0x5840

  VorlaThermalCamera() = default;
  ~VorlaThermalCamera();
  VorlaThermalCamera(const VorlaThermalCamera &) = delete;
  VorlaThermalCamera &operator=(const VorlaThermalCamera &) = delete;

  bool initialize();
  std::tuple<bool, pybind11::list> get_device_list();
  bool open_camera(int vid, int pid);
  bool close_camera();
  bool is_camera_open() const { return device_open_; }
  bool is_camera_streaming() const { return stream_running_; }
  VorlaThermalCamera &enter();
  void exit(const pybind11::object &type, const pybind11::object &value,
            const pybind11::object &traceback);

  bool start_streaming(bool enable_temperature_mode, int wait_seconds);
  bool stop_streaming();
  std::tuple<int, int, int> get_camera_info() const;
  pybind11::array_t<std::uint16_t> get_raw_frame();
  std::tuple<pybind11::array_t<std::uint16_t>, pybind11::array_t<std::uint8_t>> capture_frame();

  // Statistics and hotspot of any frame; they use no camera state.
  pybind11::dict get_temperature_stats(const Frame &frame);
  std::tuple<std::tuple<std::int64_t, std::int64_t>, double> find_hotspot(const Frame &frame);

 private:
  bool ensure_system();
  void release_buffers();
  void restore_picture_output();

  bool system_initialized_ = false;
  bool device_open_ = false;
  bool stream_running_ = false;
  // This object switched the camera to temperature output (y16_preview_start)
  // and has not switched it back. The camera keeps that output across stream
  // stops and even a close, so a later start_stream(False), which asks for
  // the picture, switches it back first.
  bool temperature_output_ = false;
  StreamParams stream_params_{};
  // The opened camera's product name and format name; stream_params_ points
  // into them, so they live exactly as long as the parameters that use them.
  std::string device_name_;
  std::string format_name_;

  // The three stream buffers live from a stream start to the next one or
  // the object's end. Frames no longer pass through frame_buffer_ (the SDK
  // copies each straight into its NumPy array); it marks a started stream.
  std::unique_ptr<std::uint16_t[]> frame_buffer_;
  std::unique_ptr<std::uint8_t[]> image_buffer_;
  std::unique_ptr<std::uint16_t[]> temperature_buffer_;
  std::uint32_t frame_bytes_ = 0;
  std::uint32_t image_width_ = 0;
  std::uint32_t image_height_ = 0;
  std::uint32_t temperature_width_ = 0;
  std::uint32_t temperature_height_ = 0;
};

}  // namespace vorla
