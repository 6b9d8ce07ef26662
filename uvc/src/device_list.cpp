// Device recognition, device records and their reference counts, device
// identity strings, and the searches by identity.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "c_edge.h"
#include "context_private.h"
#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

// Lists the USB devices that offer video streaming, wraps each in a reference-counted record, and
// searches them by vendor, product and product string. References travel in a vector of DeviceRef,
// so an early return or an exception drops them; they reach the caller only through release().
// Each reference on a record is paired with one on the libusb device, and the record is freed when
// its own count reaches zero.
constexpr std::uint16_t kVendor199E = 0x199E;
constexpr std::uint8_t kClassVideo = 0x0E;
constexpr std::uint8_t kClassVendor = 0xFF;
constexpr std::uint8_t kSubclassStreaming = 0x02;
// A string descriptor is read into 64 bytes, terminator included.
constexpr int kStringBufferBytes = 64;

// Drops one reference when it goes out of scope unless released.
struct DeviceUnref {
  void operator()(UvcDevice *dev) const noexcept { uvc_unref_device(dev); }
};
using DeviceRef = std::unique_ptr<UvcDevice, DeviceUnref>;

// The pointer stays null when the descriptor could not be read, and then there is nothing to free.
struct ConfigGuard {
  libusb_config_descriptor *config = nullptr;
  ~ConfigGuard() {
    if (config != nullptr) libusb_free_config_descriptor(config);
  }
};

// Whether the device's first configuration offers video streaming, with the
// vendor special cases of 0x199E: two products stream through a vendor-
// specific interface, and a family of others is never taken.
bool is_video_device(libusb_device *usb_dev) {
  ConfigGuard guard;
  // A device whose first configuration cannot be read is left out of the list rather than failing
  // the whole listing.
  if (libusb_get_config_descriptor(usb_dev, 0, &guard.config) != 0) return false;
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(usb_dev, &desc) != 0) return false;

  const bool vendor_199e = desc.idVendor == kVendor199E;
  // Both ends of the range are included, and the test comes before the interface scan, so these
  // products are refused even if they show a standard video interface.
  if (vendor_199e && desc.idProduct >= 0x8201 && desc.idProduct <= 0x8208)
    return false;
  // For these two products class 0xFF with subclass 0x02 also counts as streaming; on other
  // devices that pair is ignored.
  const bool vendor_class_streams =
      vendor_199e && (desc.idProduct == 0x8101 || desc.idProduct == 0x8102);

  const libusb_config_descriptor &config = *guard.config;
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface &iface = config.interface[i];
    // One matching alternate setting of one interface is enough, so the scan covers them all until
    // it finds it.
    for (int a = 0; a < iface.num_altsetting; ++a) {
      const libusb_interface_descriptor &alt = iface.altsetting[a];
      if (alt.bInterfaceSubClass != kSubclassStreaming) continue;
      if (alt.bInterfaceClass == kClassVideo) return true;
      if (vendor_class_streams && alt.bInterfaceClass == kClassVendor) return true;
    }
  }
  return false;
}

// A new record holding one reference (and one libusb reference).
DeviceRef make_device(UvcContext *ctx, libusb_device *usb_dev) {
  auto dev = std::make_unique<UvcDevice>();
  dev->context = ctx;
  // Starts at zero so that uvc_ref_device() below raises both counts together; starting at one
  // would leave a reference that nobody drops.
  dev->ref_count = 0;
  dev->usb_device = usb_dev;
  UvcDevice *raw = dev.release();
  uvc_ref_device(raw);
  return DeviceRef(raw);
}

struct UsbListGuard {
  libusb_device **list = nullptr;
  ~UsbListGuard() {
    // The 1 makes libusb drop the list's reference on each device. The records made from the list
    // stay valid because make_device() took their own.
    if (list != nullptr) libusb_free_device_list(list, 1);
  }
};

int list_devices(UvcContext *ctx, std::vector<DeviceRef> &out) {
  UsbListGuard usb;
  const ssize_t count = libusb_get_device_list(ctx->usb_context, &usb.list);
  // A negative count is a libusb error code and there is no list to free, so the guard is
  // disarmed.
  if (count < 0) {
    usb.list = nullptr;
    return UVC_ERROR_IO;
  }
  for (ssize_t i = 0; i < count; ++i) {
    // If push_back throws, the temporary DeviceRef still owns the new record and drops it.
    if (is_video_device(usb.list[i])) out.push_back(make_device(ctx, usb.list[i]));
  }
  return UVC_SUCCESS;
}

struct DescriptorFree {
  void operator()(UvcDeviceDescriptor *desc) const noexcept {
    uvc_free_device_descriptor(desc);
  }
};
using DescriptorPtr = std::unique_ptr<UvcDeviceDescriptor, DescriptorFree>;

// An id of 0 or a null product matches anything: vendor 0x199E with product 0 and no name accepts
// each listed device of that vendor.
bool matches(UvcDevice *dev, int vendor_id, int product_id, const char *product) {
  UvcDeviceDescriptor *raw = nullptr;
  if (uvc_get_device_descriptor(dev, &raw) != UVC_SUCCESS) return false;
  const DescriptorPtr desc(raw);
  if (vendor_id != 0 && vendor_id != desc->vendor_id) return false;
  if (product_id != 0 && product_id != desc->product_id) return false;
  if (product != nullptr) {
    // The name is missing when the device has none or could not be opened, so a search by name
    // passes over such a device even if its ids fit.
    if (desc->product == nullptr) return false;
    if (std::string_view(desc->product) != std::string_view(product)) return false;
  }
  return true;
}

// A heap copy of at most `length` characters, terminated.
char *copy_string(const unsigned char *text, int length) {
  // `length` must not be negative; the extra byte holds the terminator.
  auto copy = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
  std::memcpy(copy.get(), text, static_cast<std::size_t>(length));
  copy[static_cast<std::size_t>(length)] = '\0';
  return copy.release();
}

// Null stands for no string, a failed read and an empty string alike. Otherwise the caller owns a
// new[] buffer.
char *read_string(libusb_device_handle *handle, std::uint8_t index) {
  if (index == 0) return nullptr;  // the device names no string
  unsigned char buffer[kStringBufferBytes] = {};
  const int r = libusb_get_string_descriptor_ascii(handle, index, buffer,
                                                   kStringBufferBytes);
  if (r <= 0) return nullptr;
  // r is the number of characters read: 5 gives a 6-byte copy. The cap of 63 keeps the copy inside
  // the buffer.
  return copy_string(buffer, std::min(r, kStringBufferBytes - 1));
}

}  // namespace

// One slot more than there are devices holds the null that ends the array: three devices take four
// slots. The array comes from new[], as uvc_free_device_list() expects, and no reference is taken
// here.
UvcDevice **make_device_array(const std::vector<UvcDevice *> &devices) {
  auto array = std::make_unique<UvcDevice *[]>(devices.size() + 1);
  std::copy(devices.begin(), devices.end(), array.get());
  array[devices.size()] = nullptr;
  return array.release();
}

namespace {

// Gives the references in `refs` to a new NULL-terminated array.
UvcDevice **hand_out(std::vector<DeviceRef> &refs) {
  std::vector<UvcDevice *> raw;
  raw.reserve(refs.size());
  for (const DeviceRef &ref : refs) raw.push_back(ref.get());
  // Allocation comes before any release(), so if it throws, `refs` still owns every reference.
  UvcDevice **array = make_device_array(raw);
  for (DeviceRef &ref : refs) (void)ref.release();
  return array;
}

}  // namespace
}  // namespace vorla::uvc

using vorla::uvc::DeviceRef;

extern "C" {

int uvc_get_device_list(UvcContext *ctx, UvcDevice ***list) {
  if (ctx == nullptr || list == nullptr) return UVC_ERROR_INVALID_PARAM;
  return vorla::uvc::guarded([&] {
    std::vector<DeviceRef> devices;
    const int r = vorla::uvc::list_devices(ctx, devices);
    if (r != UVC_SUCCESS) return r;
    *list = vorla::uvc::hand_out(devices);
    return static_cast<int>(UVC_SUCCESS);
  });
}

void uvc_free_device_list(UvcDevice **list, uint8_t unref_devices) {
  if (list == nullptr) return;
  std::unique_ptr<UvcDevice *[]> owned(list);
  // With 0 only the array is freed, and the caller keeps the reference on each device.
  if (unref_devices == 0) return;
  // `owned` frees the array when the function returns, so the entries are still readable here.
  for (UvcDevice **entry = list; *entry != nullptr; ++entry) uvc_unref_device(*entry);
}

void uvc_ref_device(UvcDevice *dev) {
  if (dev == nullptr) return;
  // The count is a plain integer in a C record; atomic_ref lets several threads change it at once.
  std::atomic_ref<int32_t>(dev->ref_count).fetch_add(1);
  libusb_ref_device(dev->usb_device);
}

void uvc_unref_device(UvcDevice *dev) {
  if (dev == nullptr) return;
  // Must come before the count is lowered: after that, another thread may drop the last reference
  // and free the record, and dev could no longer be read.
  libusb_unref_device(dev->usb_device);
  // fetch_sub returns the value before the subtraction, so 1 means that this call took the last
  // reference. Only one thread can see it.
  if (std::atomic_ref<int32_t>(dev->ref_count).fetch_sub(1) == 1) {
    std::unique_ptr<UvcDevice> last(dev);
  }
}

int uvc_get_device_descriptor(UvcDevice *dev, UvcDeviceDescriptor **out) {
  if (dev == nullptr || out == nullptr) return UVC_ERROR_INVALID_PARAM;
  libusb_device_descriptor usb_desc{};
  const int r = libusb_get_device_descriptor(dev->usb_device, &usb_desc);
  if (r != LIBUSB_SUCCESS) return r;
  return vorla::uvc::guarded([&] {
    vorla::uvc::DescriptorPtr desc(std::make_unique<UvcDeviceDescriptor>().release());
    desc->vendor_id = usb_desc.idVendor;
    desc->product_id = usb_desc.idProduct;
    libusb_device_handle *handle = nullptr;
    // Failing to open is not an error: the ids are still returned and the three strings stay null.
    if (libusb_open(dev->usb_device, &handle) == LIBUSB_SUCCESS) {
      // Closes the handle also when a string copy throws; strings already stored are then freed
      // with desc.
      struct CloseGuard {
        libusb_device_handle *h;
        ~CloseGuard() { libusb_close(h); }
      } close_guard{handle};
      desc->serial_number = vorla::uvc::read_string(handle, usb_desc.iSerialNumber);
      desc->manufacturer = vorla::uvc::read_string(handle, usb_desc.iManufacturer);
      desc->product = vorla::uvc::read_string(handle, usb_desc.iProduct);
    }
    *out = desc.release();
    return static_cast<int>(UVC_SUCCESS);
  });
}

// The strings must be null or come from new char[], as read_string() makes them, because they are
// freed with delete[].
void uvc_free_device_descriptor(UvcDeviceDescriptor *desc) {
  if (desc == nullptr) return;
  std::unique_ptr<UvcDeviceDescriptor> record(desc);
  std::unique_ptr<char[]> serial(desc->serial_number);
  std::unique_ptr<char[]> manufacturer(desc->manufacturer);
  std::unique_ptr<char[]> product(desc->product);
}

int uvc_find_device(UvcContext *ctx, UvcDevice **dev, int vendor_id,
                    int product_id, const char *product, int index) {
  if (ctx == nullptr || dev == nullptr) return UVC_ERROR_INVALID_PARAM;
  return vorla::uvc::guarded([&] {
    std::vector<DeviceRef> devices;
    const int r = vorla::uvc::list_devices(ctx, devices);
    if (r != UVC_SUCCESS) return r;
    // Checked after listing, so a listing error is reported ahead of a negative index.
    if (index < 0) return static_cast<int>(UVC_ERROR_NO_DEVICE);
    int seen = 0;
    for (DeviceRef &candidate : devices) {
      if (!vorla::uvc::matches(candidate.get(), vendor_id, product_id, product))
        continue;
      // Counts matching devices only, from zero. With index 1 the first match compares 0 and is
      // skipped, and the second compares 1 and is returned; the references left in the vector are
      // dropped on return.
      if (seen++ != index) continue;
      // The list's reference becomes the caller's.
      *dev = candidate.release();
      return static_cast<int>(UVC_SUCCESS);
    }
    return static_cast<int>(UVC_ERROR_NO_DEVICE);
  });
}

int uvc_find_devices(UvcContext *ctx, UvcDevice ***devs, int vendor_id,
                     int product_id, const char *product) {
  if (ctx == nullptr || devs == nullptr) return UVC_ERROR_INVALID_PARAM;
  return vorla::uvc::guarded([&] {
    std::vector<DeviceRef> devices;
    const int r = vorla::uvc::list_devices(ctx, devices);
    if (r != UVC_SUCCESS) return r;
    std::vector<DeviceRef> found;
    for (DeviceRef &candidate : devices) {
      // Moving leaves a null entry behind, so when `devices` is destroyed only the references of
      // devices that did not match are dropped.
      if (vorla::uvc::matches(candidate.get(), vendor_id, product_id, product))
        found.push_back(std::move(candidate));
    }
    // No match is an error here and leaves *devs untouched, whereas uvc_get_device_list() succeeds
    // with an array holding just the final null.
    if (found.empty()) return static_cast<int>(UVC_ERROR_NO_DEVICE);
    *devs = vorla::uvc::hand_out(found);
    return static_cast<int>(UVC_SUCCESS);
  });
}

// A null device gives 0, with no separate error result.
uint8_t uvc_get_bus_number(UvcDevice *dev) {
  return dev == nullptr ? 0 : libusb_get_bus_number(dev->usb_device);
}

uint8_t uvc_get_device_address(UvcDevice *dev) {
  return dev == nullptr ? 0 : libusb_get_device_address(dev->usb_device);
}

}  // extern "C"
