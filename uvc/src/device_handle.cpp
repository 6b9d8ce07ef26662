// Opening and closing devices, interface claims, and the handle accessors.
#include <algorithm>
#include <memory>

#include "c_edge.h"
#include "context_private.h"
#include "device_handle_internal.h"
#include "vorla_uvc.h"

// Opens a device in stages and keeps what each stage acquired in one record, so that a single
// routine can undo a failure at any point. A unique_ptr holds the record until the open has
// succeeded; after that the context's list and the caller share a plain pointer to its public
// part, and uvc_free_devh() gets back to the whole record through priv, set here. A bit mask of
// claimed interfaces makes repeated claims and releases harmless. The descriptor accessors return
// pointers into the tree the handle owns, so these end with the handle.
UvcDeviceHandlePrivate::UvcDeviceHandlePrivate() { pub.priv = this; }

// Members are destroyed after this body in reverse order of declaration: leftover streams and the
// status transfer go before the libusb handle, if that is still held.
UvcDeviceHandlePrivate::~UvcDeviceHandlePrivate() {
  // A transfer still owned by libusb must not be freed under it.
  vorla::uvc::end_status_transfer(*this);
  // The tree hangs on a plain pointer that no member destructor frees. It is null when the open
  // failed before the tree was built, which the function accepts.
  uvc_free_device_info(pub.info);
}

namespace vorla::uvc {
namespace {

// Claims are tracked as 1u << idx in 32 bits, so 31 is the highest usable index; a shift by 32
// would be undefined.
constexpr int kMaxClaimableInterface = 31;

// Having no kernel driver to detach or attach, or a platform without that feature, does not stop a
// claim or a release.
bool driver_result_ok(int r) {
  return r == LIBUSB_SUCCESS || r == LIBUSB_ERROR_NOT_FOUND ||
         r == LIBUSB_ERROR_NOT_SUPPORTED;
}

bool valid_interface(const UvcDeviceHandle *devh, int idx) {
  return devh != nullptr && devh->usb_handle != nullptr && idx >= 0 &&
         idx <= kMaxClaimableInterface;
}

// Undoes a failed open: status transfer ended, VideoControl interface
// released when the tree exists, libusb handle closed, device reference
// dropped, record freed.
void undo_open(std::unique_ptr<UvcDeviceHandlePrivate> devh) {
  // Goes first because the transfer runs on the handle and the interface given up below.
  end_status_transfer(*devh);
  // Without a tree the interface number is unknown and nothing was claimed. If the claim itself
  // failed, its bit is clear and the release does nothing.
  if (devh->pub.info != nullptr)
    (void)uvc_release_if(&devh->pub, devh->pub.info->control_interface.interface_index);
  devh->usb_handle.reset();
  devh->pub.usb_handle = nullptr;
  // Copied out because the record is gone by the time the reference is dropped.
  UvcDevice *dev = devh->pub.device;
  // release() gives up ownership here because uvc_free_devh() builds its own unique_ptr from priv;
  // keeping both would free the record twice.
  uvc_free_devh(&devh.release()->pub);
  uvc_unref_device(dev);
}

int open_device(UvcDevice *dev, UvcDeviceHandle **out) {
  UvcContext &ctx = *dev->context;
  libusb_device_handle *raw_handle = nullptr;
  const int opened = libusb_open(dev->usb_device, &raw_handle);
  if (opened != LIBUSB_SUCCESS) return opened;
  // Owned from here on, so the early return below closes the handle.
  UsbHandlePtr usb_handle(raw_handle);

  std::unique_ptr<UvcDeviceHandlePrivate> devh;
  try {
    devh = std::make_unique<UvcDeviceHandlePrivate>();
  } catch (const std::bad_alloc &) {
    return UVC_ERROR_NO_MEM;
  }
  // The handle's own reference, dropped by undo_open() or uvc_close().
  uvc_ref_device(dev);
  devh->pub.device = dev;
  devh->usb_handle = std::move(usb_handle);
  devh->pub.usb_handle = raw_handle;

  int r = uvc_get_device_info(dev, &devh->pub.info);
  // The tree must exist first, since it supplies the number of the control interface.
  if (r == UVC_SUCCESS)
    r = uvc_claim_if(&devh->pub, devh->pub.info->control_interface.interface_index);
  if (r == UVC_SUCCESS) r = start_status_transfer(*devh);
  if (r == UVC_SUCCESS) {
    // Growing the list here, where a failure can still be undone, means the push_back after the
    // last check cannot throw.
    r = guarded([&] {
      ctx.open_handles.reserve(ctx.open_handles.size() + 1);
      return static_cast<int>(UVC_SUCCESS);
    });
  }
  // The first open handle of an owning context starts the event thread; a
  // handle without one would never see a transfer complete.
  if (r == UVC_SUCCESS && ctx.open_handles.empty() && !start_event_thread(ctx))
    r = UVC_ERROR_NO_MEM;
  if (r != UVC_SUCCESS) {
    undo_open(std::move(devh));
    return r;
  }
  ctx.open_handles.push_back(&devh->pub);
  *out = &devh.release()->pub;
  return UVC_SUCCESS;
}

}  // namespace
}  // namespace vorla::uvc

extern "C" {

int uvc_open(UvcDevice *dev, UvcDeviceHandle **devh) {
  if (dev == nullptr || dev->context == nullptr || devh == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  return vorla::uvc::open_device(dev, devh);
}

// Claims are not counted: after two claims of the same interface, one release gives it up.
int uvc_claim_if(UvcDeviceHandle *devh, int idx) {
  if (!vorla::uvc::valid_interface(devh, idx)) return UVC_ERROR_INVALID_PARAM;
  const uint32_t bit = 1u << idx;
  if ((devh->claimed_interfaces & bit) != 0) return UVC_SUCCESS;
  // A kernel driver bound to the interface would make the claim fail as busy.
  const int detached = libusb_detach_kernel_driver(devh->usb_handle, idx);
  if (!vorla::uvc::driver_result_ok(detached)) return detached;
  const int r = libusb_claim_interface(devh->usb_handle, idx);
  if (r != LIBUSB_SUCCESS) {
    // Give back the driver that we took away for nothing.
    if (detached == LIBUSB_SUCCESS) (void)libusb_attach_kernel_driver(devh->usb_handle, idx);
    return r;
  }
  // Set only after a successful claim; interface 1, for example, sets 0x2.
  devh->claimed_interfaces |= bit;
  return UVC_SUCCESS;
}

int uvc_release_if(UvcDeviceHandle *devh, int idx) {
  if (!vorla::uvc::valid_interface(devh, idx)) return UVC_ERROR_INVALID_PARAM;
  const uint32_t bit = 1u << idx;
  if ((devh->claimed_interfaces & bit) == 0) return UVC_SUCCESS;
  // Releasing the interface makes the kernel select alternate setting 0,
  // which ends any isochronous bandwidth reservation; selecting it here
  // first would add nothing but a call that libusb 1.0.26 turns into an
  // abort of the process when the device is leaving (usb_presence.h).
  const int released = libusb_release_interface(devh->usb_handle, idx);
  if (released != LIBUSB_SUCCESS) return released;
  // Cleared only once libusb has released the interface, so after a failure the claim stays
  // recorded and a later call tries again.
  devh->claimed_interfaces &= ~bit;
  const int attached = libusb_attach_kernel_driver(devh->usb_handle, idx);
  return vorla::uvc::driver_result_ok(attached) ? static_cast<int>(UVC_SUCCESS) : attached;
}

// Frees the record only. Leaving the context's list and dropping the device reference are up to
// the caller.
void uvc_free_devh(UvcDeviceHandle *devh) {
  if (devh == nullptr) return;
  std::unique_ptr<UvcDeviceHandlePrivate> owned(devh->priv);
}

int uvc_already_open(UvcContext *ctx, libusb_device *usb_dev) {
  if (ctx == nullptr) return 0;
  return std::any_of(ctx->open_handles.begin(), ctx->open_handles.end(),
                     [&](const UvcDeviceHandle *h) {
                       return h->device->usb_device == usb_dev;
                     })
             ? 1
             : 0;
}

// Counts the open handles of this context, not the devices attached.
int uvc_num_devices(UvcContext *ctx) {
  return ctx == nullptr ? 0 : static_cast<int>(ctx->open_handles.size());
}

// The caller gets a reference of its own and must drop it with uvc_unref_device().
UvcDevice *uvc_get_device(UvcDeviceHandle *devh) {
  if (devh == nullptr) return nullptr;
  uvc_ref_device(devh->device);
  return devh->device;
}

libusb_device_handle *uvc_get_libusb_handle(UvcDeviceHandle *devh) {
  return devh == nullptr ? nullptr : devh->usb_handle;
}

const UvcInputTerminal *uvc_get_input_terminals(UvcDeviceHandle *devh) {
  if (devh == nullptr || devh->info == nullptr) return nullptr;
  return devh->info->control_interface.input_terminals;
}

const UvcInputTerminal *uvc_get_camera_terminal(UvcDeviceHandle *devh) {
  for (const UvcInputTerminal *t = uvc_get_input_terminals(devh); t != nullptr; t = t->next)
    if (t->wTerminalType == UVC_ITT_CAMERA) return t;
  return nullptr;
}

const UvcOutputTerminal *uvc_get_output_terminals(UvcDeviceHandle *) { return nullptr; }

const UvcSelectorUnit *uvc_get_selector_units(UvcDeviceHandle *devh) {
  if (devh == nullptr || devh->info == nullptr) return nullptr;
  return devh->info->control_interface.selector_units;
}

const UvcProcessingUnit *uvc_get_processing_units(UvcDeviceHandle *devh) {
  if (devh == nullptr || devh->info == nullptr) return nullptr;
  return devh->info->control_interface.processing_units;
}

const UvcExtensionUnit *uvc_get_extension_units(UvcDeviceHandle *devh) {
  if (devh == nullptr || devh->info == nullptr) return nullptr;
  return devh->info->control_interface.extension_units;
}

// Returns the formats of the first streaming interface only; those of further interfaces are
// reached through the tree.
const UvcFormatDesc *uvc_get_format_descs(UvcDeviceHandle *devh) {
  if (devh == nullptr || devh->info == nullptr ||
      devh->info->streaming_interfaces == nullptr)
    return nullptr;
  return devh->info->streaming_interfaces->format_descs;
}

}  // extern "C"
