// Definitions of the SDK's process-wide camera state.
#include "liboskel_state.h"

namespace oskel {

UvcContext *ctx = nullptr;
UvcDevice *dev = nullptr;
UvcDeviceHandle *devh = nullptr;
OpenCameraIdentity cur_dev_cfg;
std::shared_mutex camera_lock;

UvcStreamCtrl ctrl{};
FrameHandoff handoff;
std::atomic<int> max_delay_ms{2000};

void replace_dev(UvcDevice *found) {
  // `found` brings a reference of its own even when it is the same record,
  // and an open handle keeps its own too, so dropping ours never frees a
  // device that is still in use.
  if (dev != nullptr) uvc_unref_device(dev);
  dev = found;
}

}  // namespace oskel
