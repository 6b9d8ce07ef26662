// Per-thread lowering of root's file-access overrides, so that a device node
// with mode 000 refuses libusb_open() with EACCES even for root.
#pragma once
namespace vcam {
// Lowers (override = false) or restores the calling thread's effective
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH; they stay permitted.
bool set_dac_override(bool override);
}  // namespace vcam
