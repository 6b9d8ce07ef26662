/*
 * Owns a pseudo-terminal pair through raw system calls and turns its state into poll() events.
 * open() creates both ends with output stopped, set_ready() toggles the flow, and hang_up() ends
 * the session. A descriptor of -1 marks an absent end, and the moves, close_all() and the guards
 * in set_ready() and set_mode() rely on that.
 */
#include "pty.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace vcam {

namespace {
long raw_ioctl(int fd, unsigned long request, long arg) { return syscall(SYS_ioctl, fd, request, arg); }
void raw_close(int fd) {
    if (fd >= 0) syscall(SYS_close, fd);
}
}  // namespace

Pty::~Pty() { close_all(); }

// The source is left with -1 in both descriptors, so its destructor closes nothing.
Pty::Pty(Pty &&o) noexcept
    : master_(std::exchange(o.master_, -1)), slave_(std::exchange(o.slave_, -1)), ready_(o.ready_),
      path_(std::move(o.path_)) {}

Pty &Pty::operator=(Pty &&o) noexcept {
    if (this != &o) {
        close_all();
        master_ = std::exchange(o.master_, -1);
        slave_ = std::exchange(o.slave_, -1);
        ready_ = o.ready_;
        path_ = std::move(o.path_);
    }
    return *this;
}

void Pty::close_all() {
    raw_close(slave_);
    raw_close(master_);
    slave_ = master_ = -1;
}

bool Pty::open() {
    close_all();
    const long m = syscall(SYS_openat, AT_FDCWD, "/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return false;
    master_ = static_cast<int>(m);
    int unlock = 0;
    int number = -1;
    if (raw_ioctl(master_, TIOCSPTLCK, reinterpret_cast<long>(&unlock)) < 0 ||
        raw_ioctl(master_, TIOCGPTN, reinterpret_cast<long>(&number)) < 0) {
        close_all();
        return false;
    }
    // The kernel opens the peer through the master itself, so no /dev/pts path has to resolve
    // here.
    const long s = raw_ioctl(master_, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        close_all();
        return false;
    }
    slave_ = static_cast<int>(s);
    path_ = "/dev/pts/" + std::to_string(number);
    // Claiming readiness first makes set_ready(false) see a change; with ready_ already false it
    // would return early and leave output running.
    ready_ = true;
    set_ready(false);
    return true;
}

void Pty::set_ready(bool ready) {
    if (slave_ < 0 || ready == ready_) return;
    raw_ioctl(slave_, TCXONC, ready ? TCOON : TCOOFF);
    ready_ = ready;
}

void Pty::hang_up() {
    // Keep our slave descriptor until the master is gone so the hang-up
    // reaches every other opener at once.
    raw_close(master_);
    master_ = -1;
    raw_close(slave_);
    slave_ = -1;
}

bool Pty::set_mode(unsigned mode) {
    if (slave_ < 0) return false;
    return syscall(SYS_fchmod, slave_, mode) == 0;
}

}  // namespace vcam
