// Linux I2C register access through i2c-dev: a 16-bit register address sent
// high byte first, then the data, as one I2C_RDWR transaction.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "liboskel.h"
#include "oskel_log.h"

namespace {

// The node path, shared by every thread that reaches the camera over I2C.
std::mutex path_mutex;
std::array<char, OSKEL_I2C_NODE_PATH_SIZE> i2c_dev_node_path{"/dev/i2c-1"};

// The message length field is 16 bits and carries the two register bytes.
constexpr int kMaxWriteData = 0xffff - 2;

std::array<char, OSKEL_I2C_NODE_PATH_SIZE> node_path() {
  std::lock_guard lock(path_mutex);
  return i2c_dev_node_path;
}

// An i2c-dev descriptor opened for one transaction.
class NodeDescriptor {
 public:
  NodeDescriptor() : fd_(::open(node_path().data(), O_RDWR | O_CLOEXEC)) {}
  ~NodeDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  NodeDescriptor(const NodeDescriptor &) = delete;
  NodeDescriptor &operator=(const NodeDescriptor &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

extern "C" {

int register_i2c_device_node(const char *path) {
  // strnlen never reads past the field's size; a longer path is refused, as
  // a shortened one would name another node.
  const std::size_t length = path == nullptr ? 0 : strnlen(path, OSKEL_I2C_NODE_PATH_SIZE);
  if (path == nullptr || length >= OSKEL_I2C_NODE_PATH_SIZE) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  std::lock_guard lock(path_mutex);
  i2c_dev_node_path.fill('\0');
  std::memcpy(i2c_dev_node_path.data(), path, length);
  return OSKEL_SUCCESS;
}

int get_i2c_register(int fd, uint8_t device, uint16_t reg, uint8_t *buffer, uint16_t length) {
  if (buffer == nullptr && length != 0) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  std::array<std::uint8_t, 2> address{static_cast<std::uint8_t>(reg >> 8),
                                      static_cast<std::uint8_t>(reg)};
  // Register pointer, then a repeated start and the read.
  std::array<i2c_msg, 2> messages{{
      {device, 0, static_cast<__u16>(address.size()), address.data()},
      {device, I2C_M_RD, length, buffer},
  }};
  i2c_rdwr_ioctl_data transaction{messages.data(), static_cast<__u32>(messages.size())};
  if (ioctl(fd, I2C_RDWR, &transaction) < 0) {
    OSKEL_LOG_ERROR("Unable to send data\n");
    return OSKEL_ERR_I2C_TRANSFER;
  }
  return OSKEL_SUCCESS;
}

int set_i2c_register(int fd, uint8_t device, uint16_t reg, const uint8_t *data, int length) {
  if (length < 0 || length > kMaxWriteData || (data == nullptr && length != 0)) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  std::vector<std::uint8_t> staging;
  try {
    staging.resize(static_cast<std::size_t>(length) + 2);
  } catch (const std::bad_alloc &) {
    OSKEL_LOG_ERROR("malloc fail\n");
    return OSKEL_ERR_NO_MEMORY;
  }
  staging[0] = static_cast<std::uint8_t>(reg >> 8);
  staging[1] = static_cast<std::uint8_t>(reg);
  if (length != 0) std::memcpy(staging.data() + 2, data, static_cast<std::size_t>(length));
  i2c_msg message{device, 0, static_cast<__u16>(staging.size()), staging.data()};
  i2c_rdwr_ioctl_data transaction{&message, 1};
  if (ioctl(fd, I2C_RDWR, &transaction) < 0) {
    OSKEL_LOG_ERROR("Unable to send data\n");
    return OSKEL_ERR_I2C_TRANSFER;
  }
  return OSKEL_SUCCESS;
}

int ql_get_i2c_register(uint8_t device, uint16_t reg, uint8_t *buffer, uint16_t length) {
  if (buffer == nullptr && length != 0) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  const NodeDescriptor node;
  if (node.get() < 0) {
    OSKEL_LOG_ERROR("Unable to open i2c control file\n");
    return OSKEL_ERR_I2C_OPEN;
  }
  if (get_i2c_register(node.get(), device, reg, buffer, length) != 0) {
    OSKEL_LOG_ERROR("get i2c register failed\n\n");
    return OSKEL_ERR_I2C_READ;
  }
  return OSKEL_SUCCESS;
}

int ql_set_i2c_register(uint8_t device, uint16_t reg, const uint8_t *data, int length) {
  if (length < 0 || length > kMaxWriteData || (data == nullptr && length != 0)) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  const NodeDescriptor node;
  if (node.get() < 0) {
    OSKEL_LOG_ERROR("Unable to open i2c control file\n");
    return OSKEL_ERR_I2C_OPEN;
  }
  if (set_i2c_register(node.get(), device, reg, data, length) != 0) {
    OSKEL_LOG_ERROR("set i2c register failed\n\n");
    return OSKEL_ERR_I2C_WRITE;
  }
  return OSKEL_SUCCESS;
}

}  // extern "C"
