// The sizes of a stream's frame buffers, and one side of the frame exchange:
// a frame buffer and a metadata buffer with what they hold. The assembly
// side and the ready side are two of these, and a completed frame moves
// from one to the other by exchanging them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorla::uvc {

inline constexpr std::size_t kFrameBufferBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kMetadataBufferBytes = 4096;

struct FrameBuffers {
  std::unique_ptr<std::uint8_t[]> data;      // the stream's frame capacity
  std::size_t size = 0;
  std::unique_ptr<std::uint8_t[]> metadata;  // kMetadataBufferBytes
  std::size_t metadata_size = 0;
  std::uint32_t seq = 0;
  std::uint8_t damage = 0;  // UVC_FRAME_DAMAGE_* bits of the frame held
};

}  // namespace vorla::uvc
