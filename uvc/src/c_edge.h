// Helpers for the C edge of the layer: objects handed to C callers are made
// by std::make_unique and given up with release(); the matching free
// function takes them back into a unique_ptr. Allocation failures become
// UVC_ERROR_NO_MEM instead of exceptions crossing the C interface.
#pragma once

#include <new>
#include <utility>

#include "vorla_uvc.h"

namespace vorla::uvc {

// Runs `body` (returning an int result) and turns an allocation failure
// into UVC_ERROR_NO_MEM. Anything else escaping would be a bug of ours; it
// ends the process through std::terminate as a noexcept boundary should.
template <typename Body>
int guarded(Body &&body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc &) {
    return UVC_ERROR_NO_MEM;
  }
}

}  // namespace vorla::uvc
