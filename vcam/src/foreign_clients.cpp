// Telling a host in another process by the peer of the connection umockdev
// accepted for it: the new socket under the testbed's directory whose peer
// credentials name another process.
#include "foreign_clients.hpp"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace vcam {
namespace {

std::mutex g_mu;
std::set<ino_t> g_seen_sockets;            // sockets of this process already looked at
std::set<UMockdevIoctlClient *> g_foreign;  // clients of other processes (never dereferenced)
std::set<pid_t> g_told;                      // processes already refused with a line

// The peer process of a socket of ours bound under `root`, or 0.
pid_t peer_under(int fd, const std::string &root) {
    sockaddr_un name{};
    socklen_t len = sizeof name;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&name), &len) != 0 || name.sun_family != AF_UNIX) return 0;
    const size_t path_len = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
    const std::string path(name.sun_path, strnlen(name.sun_path, std::min(path_len, sizeof name.sun_path)));
    if (path.compare(0, root.size(), root) != 0) return 0;
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) return 0;
    return cred.pid;
}

}  // namespace

bool note_if_foreign(UMockdevIoctlClient *client, const char *root, const char *devnode) {
    if (root == nullptr) return false;
    const std::string prefix(root);
    std::lock_guard lock(g_mu);
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) return false;
    pid_t foreign = 0;
    while (dirent *entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == dirfd(fds)) continue;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (!g_seen_sockets.insert(st.st_ino).second) continue;
        const pid_t peer = peer_under(fd, prefix);
        if (peer > 0 && peer != getpid()) foreign = peer;
    }
    closedir(fds);
    if (foreign == 0) return false;
    g_foreign.insert(client);
    if (!g_told.insert(foreign).second) return true;
    std::fprintf(stderr,
                 "vorla-virtual-camera: process %d refused on %s: the virtual camera serves only the program "
                 "the runner runs, not processes it starts\n",
                 static_cast<int>(foreign), devnode ? devnode : "?");
    std::fflush(stderr);
    return true;
}

bool is_foreign(UMockdevIoctlClient *client) {
    std::lock_guard lock(g_mu);
    return g_foreign.count(client) != 0;
}

}  // namespace vcam
