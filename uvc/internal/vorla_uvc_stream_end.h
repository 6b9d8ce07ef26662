// Why a running stream delivers no more frames, for the SDK to tell its
// caller at once instead of waiting out its budget. Internal to the shared
// object: not exported, not part of the C interface.
#pragma once

#include <cstdint>

#include "vorla_uvc.h"

namespace vorla::uvc {

enum class StreamEnd {
  kFlowing,          // frames can still come (or no stream runs)
  kHaltedForGood,    // the streaming endpoint stayed halted (or kept failing) through every clear
  kDeviceGone,       // the device went away; every transfer has retired
  kTransfersFailed,  // every transfer failed for another reason
};

struct StreamEndReport {
  StreamEnd end = StreamEnd::kFlowing;
  std::uint8_t endpoint = 0;  // the streaming endpoint
  unsigned clears = 0;        // halt clears made before the layer gave up
  bool transfer_errors = false;  // kHaltedForGood: transfers kept failing with bus errors, not stalls
};

// The first stream of `devh` that is running but can deliver no frame any
// more, or kFlowing. Called on the thread that starts and stops streams.
StreamEndReport stream_end(UvcDeviceHandle *devh);

}  // namespace vorla::uvc
