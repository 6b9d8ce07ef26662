// The frame format table: how the layer's format codes map onto the format
// GUIDs that devices put into their format descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vorla_uvc.h"

namespace vorla::uvc {

using Guid = std::span<const std::uint8_t, 16>;

// The first concrete code, in code order, whose GUID is `guid`; none when
// the table has no such row.
std::optional<UvcFrameFormat> concrete_format_of(Guid guid);

}  // namespace vorla::uvc

// True when the code's format-table row is concrete with this GUID, or one
// of its children matches (recursively). Internal: the only function of the
// layer that is not exported.
bool _uvc_frame_format_matches_guid(UvcFrameFormat format, const uint8_t guid[16]);
