// What a frame of each scene costs the virtual camera to render: the hot
// spot (the default), the room, and a recording played back, side by side in
// one run (a 256x384 thermal frame in temperature mode, through
// vcam_scene_render, which renders exactly what the streaming engine sends).
// At 25 fps a frame may take 40 ms; as fast as possible the engine sends
// about 1400 frames/s, 0.7 ms each, so a scene should stay well under that.
//
// Build: cmake -S vcam -B build-vcam -DVCAM_BENCH=ON && cmake --build build-vcam --target vcam_scene_render
// Run:   LD_PRELOAD=libumockdev-preload.so.0 build-vcam/vcam_scene_render [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vcam.h"

namespace {

constexpr size_t kFrameBytes = 196608;

// Median over five runs of `frames` renders, in microseconds per frame.
double micros_per_frame(unsigned frames) {
    std::vector<uint8_t> out(kFrameBytes);
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (unsigned seq = 1; seq <= frames; ++seq)
            if (vcam_scene_render(0, seq, 1, out.data(), out.size()) != 0) {
                std::fprintf(stderr, "render: %s\n", vcam_last_error());
                std::exit(1);
            }
        runs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                       frames);
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

}  // namespace

int main(int argc, char **argv) {
    const unsigned frames = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 500;
    if (vcam_start_thermal() != 0) {
        std::fprintf(stderr, "testbed: %s\n", vcam_last_error());
        return 1;
    }
    const double spot = micros_per_frame(frames);
    vcam_scene_select(0, VCAM_SCENE_ROOM);
    micros_per_frame(1);  // the room's static part is computed once, on first use
    const double room = micros_per_frame(frames);
    std::vector<uint16_t> recording(50u * 256 * 192);
    for (size_t i = 0; i < recording.size(); ++i) recording[i] = static_cast<uint16_t>(18000 + i % 3000);
    vcam_scene_play(0, recording.data(), 50, 256, 192, nullptr);
    const double replay = micros_per_frame(frames);
    vcam_testbed_stop();
    std::printf("scene       us/frame   x spot   frames/s (render only)\n");
    std::printf("spot      %10.1f %8.2f %10.0f\n", spot, 1.0, 1e6 / spot);
    std::printf("room      %10.1f %8.2f %10.0f\n", room, room / spot, 1e6 / room);
    std::printf("recording %10.1f %8.2f %10.0f\n", replay, replay / spot, 1e6 / replay);
    return 0;
}
