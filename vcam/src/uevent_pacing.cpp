#include "uevent_pacing.hpp"

#include <dirent.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace vcam {

namespace {

// The descriptors of this process that are udev monitor sockets of the testbed.
std::vector<int> listener_sockets(const std::string &root) {
    std::vector<int> found;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return found;
    while (const dirent *e = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_un addr{};
        socklen_t len = sizeof addr;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&addr), &len) != 0) continue;
        if (addr.sun_family != AF_UNIX || len <= offsetof(sockaddr_un, sun_path)) continue;
        const std::size_t path_len = strnlen(addr.sun_path, len - offsetof(sockaddr_un, sun_path));
        const std::string path(addr.sun_path, path_len);
        // The preload binds each monitor's socket as <root>/event<N>; the
        // other sockets under root carry emulated ioctls.
        const std::string prefix = root + "/event";
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
            found.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    return found;
}

bool queue_empty(int fd) {
    int pending = 0;
    // For a datagram socket: the size of the next queued datagram, 0 if none.
    // A descriptor closed meanwhile counts as empty.
    return ioctl(fd, SIOCINQ, &pending) != 0 || pending == 0;
}

}  // namespace

void wait_for_uevent_listeners(const std::string &root, std::chrono::milliseconds budget) {
    if (root.empty()) return;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (int fd : listener_sockets(root))
        while (!queue_empty(fd) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace vcam
