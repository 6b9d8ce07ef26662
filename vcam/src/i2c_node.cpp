// The emulated Linux I2C adapter /dev/i2c-1: I2C_RDWR transactions to the
// camera's command processor at 7-bit address 0x3c.  A message that writes
// only two bytes sets the register pointer for a following read; a longer
// write stores its data at the register it names.
#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <umockdev.h>

#include <cstring>

#include "clock.hpp"
#include "model.hpp"

namespace vcam {

namespace {
constexpr uint16_t kCameraAddress = 0x3c;

// Runs one I2C_RDWR transaction, message by message, with tb.mu held. Returns the message count or
// a negative errno. The register pointer starts at 0 on each call, so a read at a chosen register
// must follow its address write within the same transaction.
long rdwr(Testbed &tb, i2c_rdwr_ioctl_data *io) {
    if (!io || !io->msgs || io->nmsgs == 0 || io->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) return -EINVAL;
    Device *d = tb.device(tb.i2c_device);
    uint16_t pointer = 0;
    for (unsigned i = 0; i < io->nmsgs; ++i) {
        i2c_msg &m = io->msgs[i];
        vcam_wire_entry e{};
        e.time_ns = now_ns();
        e.kind = VCAM_WIRE_I2C;
        e.device = d ? d->id : -1;
        e.i2c_addr = m.addr;
        e.i2c_flags = m.flags;
        const bool read = (m.flags & I2C_M_RD) != 0;
        // The first message to meet this test ends the transaction; messages already run keep
        // their effect. The wire log gets the bytes a write offered, but none for a read, whose
        // buffer was not filled.
        if (m.addr != kCameraAddress || !d || !d->window || d->unplugged) {  // nobody acknowledges
            e.result = VCAM_WIRE_ERROR;
            tb.wire.add(e, read ? std::span<const uint8_t>{} : std::span<const uint8_t>(m.buf, m.len));
            return -ENXIO;
        }
        if (read) {
            d->window->host_read(pointer, std::span<uint8_t>(m.buf, m.len));
            pointer = static_cast<uint16_t>(pointer + m.len);
        } else if (m.len >= 2) {
            // The register number is big-endian: bytes 0x12 0x34 give 0x1234, and a 4-byte read
            // after that leaves the pointer at 0x1238. Data in a longer write does not advance it.
            pointer = static_cast<uint16_t>((m.buf[0] << 8) | m.buf[1]);
            if (m.len > 2) d->window->host_write(pointer, std::span<const uint8_t>(m.buf + 2, m.len - 2u));
        }
        e.result = VCAM_WIRE_OK;
        tb.wire.add(e, std::span<const uint8_t>(m.buf, m.len));
    }
    return static_cast<long>(io->nmsgs);
}
}  // namespace

int on_i2c_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *user) {
    auto *tb = static_cast<Testbed *>(user);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    void *p = nullptr;
    // The argument's data holds the caller's pointer value, not the structure itself; p is then
    // used directly, which needs the caller to share this process.
    if (arg && arg->data && arg->data_len >= static_cast<int>(sizeof p)) std::memcpy(&p, arg->data, sizeof p);
    long result;
    switch (request) {
    case I2C_RDWR: {
        std::lock_guard lock(tb->mu);
        result = rdwr(*tb, static_cast<i2c_rdwr_ioctl_data *>(p));
        break;
    }
    // Accepted without storing anything, since rdwr() takes the address from each message.
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
    case I2C_TENBIT:
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        result = 0;
        break;
    case I2C_FUNCS: {
        const unsigned long funcs = I2C_FUNC_I2C;
        if (p) std::memcpy(p, &funcs, sizeof funcs);
        result = 0;
        break;
    }
    default:
        result = -ENOTTY;
        break;
    }
    if (result < 0) umockdev_ioctl_client_complete(client, -1, static_cast<int>(-result));
    else umockdev_ioctl_client_complete(client, result, 0);
    return 1;
}

}  // namespace vcam
