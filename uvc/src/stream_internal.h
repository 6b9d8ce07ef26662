// The stream owner's own steps that more than one of its files uses, as
// plain functions so that they can be tested without a device, and the
// lower parts they are built on.
#pragma once

#include <cstddef>

#include "delivery.h"
#include "frame_buffers.h"
#include "iso_plan.h"
#include "payload.h"
#include "stream_private.h"
#include "transfers.h"
#include "vorla_uvc.h"

struct UvcDeviceHandlePrivate;

namespace vorla::uvc {

// Allocates the two frame buffers (frame_capacity bytes each; a frame that
// grows past it is dropped) and the two metadata buffers of a stream.
// Returns 0 or UVC_ERROR_NO_MEM.
int allocate_stream_buffers(UvcStreamHandlePrivate &stream,
                            std::size_t frame_capacity = kFrameBufferBytes);

// Starts a run: sequence numbers from 1, nothing assembled, nothing ready,
// nothing delivered. Frames of an earlier run are not handed out again.
void reset_for_start(UvcStreamHandlePrivate &stream);

// Stop's end of the transfers: cancels every one in flight and waits until
// all have retired.
void cancel_and_wait(UvcStreamHandlePrivate &stream);

inline bool all_transfers_retired(const UvcStreamHandlePrivate &stream) {
  return all_transfers_retired(stream.transfers);
}

// The shape every frame of the stream shares: the committed frame's size,
// looked up over the whole device, and the stream's format.
FrameShape frame_shape_of(const UvcStreamHandlePrivate &stream);

// Frees a stream; the device handle's list of streams holds it with this.
void destroy_stream(UvcStreamHandlePrivate *stream);

// Mirrors the handle's list of streams into pub.streams and the streams'
// `next` links for C readers; called after every change of the list.
void relink_streams(UvcDeviceHandlePrivate &handle);

}  // namespace vorla::uvc
