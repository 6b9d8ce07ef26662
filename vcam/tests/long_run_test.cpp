// Long sessions: hundreds of devices plugged and unplugged in one process, a
// camera opened a thousand times, and processes that end with the testbed
// still running.
#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "usb_fixture.hpp"
#include "uvc_helpers.hpp"

namespace vcam_test {
namespace {

int open_descriptors() {
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent *e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n - 1;  // the directory's own
}

// An unplugged device gives its node back once the host has closed it, on
// the model's thread: wait (bounded) for the count to come down.
int settled_descriptors(int expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int n = open_descriptors();
    while (n != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = open_descriptors();
    }
    return n;
}

// Resident memory of this process, in kB.
long resident_kb() {
    long pages_total = 0, pages_resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
    std::fclose(statm);
    return read == 2 ? pages_resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

class LongRun : public UsbTest {
protected:
    // One cycle as a host lives it: it finds the thermal camera, opens and
    // claims it; `drop` takes the camera off the bus under the open handle,
    // which must then fail with NO_DEVICE; the host closes it.
    void open_claim_and_lose(int cycle, const std::function<void()> &drop) {
        libusb_device_handle *h = open(0x0bda, 0x5840);
        ASSERT_NE(h, nullptr) << "cycle " << cycle;
        handles.clear();  // closed here, not by the fixture
        ASSERT_EQ(claim(h, 0), 0) << "cycle " << cycle;
        drop();
        unsigned char buf[18];
        EXPECT_EQ(libusb_control_transfer(h, 0x80, 6, 0x0100, 0, buf, sizeof buf, 1000), LIBUSB_ERROR_NO_DEVICE)
            << "cycle " << cycle;
        libusb_release_interface(h, 0);
        libusb_close(h);
    }
};

// Each cycle: plug a camera in, let libusb find, open and claim it, unplug
// it under the open handle, close. umockdev's preload keeps a fixed table
// of descriptors, so a socket or pty left behind per device ends the
// process after a few dozen cycles.
TEST_F(LongRun, FiveHundredPlugCyclesKeepTheDescriptorCountFlat) {
    start({});
    int baseline = -1;
    for (int cycle = 0; cycle < 500; ++cycle) {
        const int id = vcam_add_device(VCAM_PROFILE_THERMAL, nullptr);
        ASSERT_EQ(id, cycle) << vcam_last_error();
        ASSERT_NO_FATAL_FAILURE(open_claim_and_lose(cycle, [&] { ASSERT_EQ(vcam_unplug(id), 0); }));
        // The first cycles open what libusb and umockdev keep for the
        // whole session; from then on every cycle must give back all.
        if (cycle == 4) baseline = settled_descriptors(-1);
    }
    ASSERT_GT(baseline, 0);
    EXPECT_EQ(settled_descriptors(baseline), baseline);
    EXPECT_EQ(vcam_device_count(), 500);
    vcam_device_info info{};
    ASSERT_EQ(vcam_get_device_info(499, &info), 0);
    EXPECT_EQ(info.unplugged, 1);
    EXPECT_EQ(info.bus_number, 4) << "126 addresses per bus";
    EXPECT_TRUE(list_devices().empty());
}

// A camera that keeps dropping off the bus and coming back: each time the
// host finds it on its new address, opens and claims it, and sees the old
// handle fail once it is gone. Each earlier address's node is given back
// once the host has closed it.
TEST_F(LongRun, TwoHundredReplugsKeepTheDescriptorCountFlat) {
    start({VCAM_PROFILE_THERMAL});
    int baseline = -1;
    for (int cycle = 0; cycle < 200; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(open_claim_and_lose(cycle, [&] {
            ASSERT_EQ(vcam_replug(0, 0), 0);
            ASSERT_EQ(vcam_wait_plugged(0, 2000), 0) << "cycle " << cycle;
        }));
        if (cycle == 4) baseline = settled_descriptors(-1);
    }
    ASSERT_GT(baseline, 0);
    EXPECT_EQ(settled_descriptors(baseline), baseline);
    vcam_device_info info{};
    ASSERT_EQ(vcam_get_device_info(0, &info), 0);
    EXPECT_EQ(info.unplugged, 0);
    EXPECT_EQ(info.bus_number, 2) << "addresses move on with every plug-in";
}

// A camera that stays plugged in while a host opens and closes its node a
// thousand times, as a program polling for it or a test suite does: the
// model forgets each host connection once the host has closed it, so the
// process's memory stays flat. Kept, each connection would hold about 1.3 kB
// (umockdev's client object and its socket stream) for the rest of the
// session.
TEST_F(LongRun, AThousandOpensOfAPluggedCameraKeepMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory resident in its quarantine; "
                    "LeakSanitizer checks what is never freed";
#endif
    start({VCAM_PROFILE_THERMAL});
    auto open_and_close = [&](int cycle) {
        libusb_device_handle *h = open(0x0bda, 0x5840);
        ASSERT_NE(h, nullptr) << "cycle " << cycle;
        handles.clear();  // closed here, not by the fixture
        libusb_close(h);
    };
    // The first opens settle what libusb, GLib and umockdev keep for the
    // whole session.
    for (int cycle = 0; cycle < 100; ++cycle) ASSERT_NO_FATAL_FAILURE(open_and_close(cycle));
    const int descriptors = settled_descriptors(-1);
    const long before = resident_kb();
    ASSERT_GT(before, 0);
    for (int cycle = 100; cycle < 1100; ++cycle) ASSERT_NO_FATAL_FAILURE(open_and_close(cycle));
    const long grown = resident_kb() - before;
    // A kept connection per open would add well over 1 MB; what is left
    // is the allocator's own slack.
    EXPECT_LT(grown, 300) << "kB of resident memory more after 1000 opens";
    EXPECT_EQ(settled_descriptors(descriptors), descriptors);
    vcam_device_info info{};
    ASSERT_EQ(vcam_get_device_info(0, &info), 0);
    EXPECT_EQ(info.unplugged, 0);
}

// The same without a host: the model alone must give back what it took.
TEST(LongRunNoHost, FiveHundredPlugCyclesKeepTheDescriptorCountFlat) {
    ASSERT_EQ(vcam_testbed_start(), 0) << vcam_last_error();
    int baseline = -1;
    for (int cycle = 0; cycle < 500; ++cycle) {
        const int id = vcam_add_device(VCAM_PROFILE_THERMAL, nullptr);
        ASSERT_GE(id, 0) << vcam_last_error();
        ASSERT_EQ(vcam_unplug(id), 0);
        if (cycle == 4) baseline = settled_descriptors(-1);  // after what umockdev keeps
    }
    ASSERT_GT(baseline, 0);
    EXPECT_EQ(settled_descriptors(baseline), baseline);
    vcam_testbed_stop();
}

// --- processes that exit with the testbed running ---------------------------

struct ExitCase {
    const char *name;
    std::function<void()> run;  // in the child; returns to exit(0)
};

// A program that leaves its testbed running leaks by design: the point is
// how it exits. LeakSanitizer (in AddressSanitizer builds) asks this hook
// at exit; it answers for the children of these tests alone.
bool g_leaking_child = false;

// A testbed with a streaming thermal camera and a libusb host taking its
// frames on a thread of the program's own; nothing is stopped, closed or
// exited, and the thread is still streaming when main returns.
void stream_and_forget() {
    if (vcam_start_thermal() != 0) _exit(3);
    vcam_set_pacing(0, VCAM_PACING_FAST);
    std::promise<bool> streaming;
    std::future<bool> started = streaming.get_future();
    std::thread([&streaming] {
        libusb_context *ctx = nullptr;
        if (libusb_init(&ctx) != 0) _exit(4);
        libusb_device_handle *h = libusb_open_device_with_vid_pid(ctx, 0x0bda, 0x5840);
        if (!h || claim(h, 0) != 0 || claim(h, 1) != 0) _exit(5);
        ProbeCtrl c;
        if (negotiate(h, 1, 26, c) != 0 || libusb_set_interface_alt_setting(h, 1, 3) != 0) _exit(6);
        EventThread events(ctx);
        IsoReceiver rx(h, 0x82, 32, 3072);
        streaming.set_value(rx.submit_all() == 0 && rx.wait_frames(3));
        for (;;) pause();
    }).detach();
    if (started.wait_for(std::chrono::seconds(20)) != std::future_status::ready || !started.get()) _exit(7);
}

// Runs `run` in a child process that then calls exit(0), as returning from
// main does; returns the wait status and the child's emulated root.
int run_child(const std::function<void()> &run, std::string &root) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        g_leaking_child = true;
        close(pipe_fds[0]);
        run();
        const char *dir = std::getenv("UMOCKDEV_DIR");
        if (dir && write(pipe_fds[1], dir, std::strlen(dir)) < 0) _exit(8);
        close(pipe_fds[1]);
        std::exit(0);
    }
    close(pipe_fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) root.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

TEST(TestbedAtExit, AProcessLeavingItRunningExitsCleanly) {
    const ExitCase cases[] = {
        {"forgets to stop an idle camera", [] {
             if (vcam_start_thermal() != 0) _exit(3);
         }},
        {"forgets everything while streaming to libusb", stream_and_forget},
        {"leaves main through an exception", [] {
             try {
                 if (vcam_start_thermal() != 0) _exit(3);
                 throw std::runtime_error("the program's own failure");
             } catch (const std::runtime_error &) {
             }
         }},
    };
    for (const ExitCase &c : cases) {
        std::string root;
        const int status = run_child(c.run, root);
        ASSERT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
        ASSERT_FALSE(root.empty()) << c.name;
        struct stat st {};
        EXPECT_NE(stat(root.c_str(), &st), 0) << c.name << ": the emulated /sys and /dev stay in " << root;
    }
}

}  // namespace
}  // namespace vcam_test

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return vcam_test::g_leaking_child ? 1 : 0; }
#endif
