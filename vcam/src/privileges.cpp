/*
 * Reads the calling thread's capability sets, changes two effective bits and writes the sets back.
 */
#include "privileges.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vcam {

bool set_dac_override(bool override) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: this thread
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Only permitted bits are raised: capset refuses an effective bit outside the permitted set.
    if (override) data[0].effective |= mask & data[0].permitted;
    else data[0].effective &= ~mask;
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace vcam
