// Payload processing throughput against a plain memcpy of the same bytes,
// in one run: a realistic isochronous sequence of the thermal camera
// (256x384 YUY2 frames of 196608 bytes in 3072-byte payloads with 12-byte
// headers carrying PTS and SCR, the frame ID toggling, end of frame on each
// frame's last payload), fed to the stream's assembly exactly as the
// completion function feeds it, frame completion included.
//
// Build: cmake -S . -B build/bench -DVORLA_BUILD_BENCH=ON -DVORLA_BUILD_MODULE=OFF
//        cmake --build build/bench --target payload_throughput
// Run:   taskset -c 0 build/bench/bench/payload_throughput [frames] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 256 * 384 * 2;
constexpr std::size_t kPayloadBytes = 3072;
constexpr std::size_t kHeaderBytes = 12;

struct Payload {
  std::size_t offset, length;
  bool last_of_frame;
};

// Payload bytes of `frames` frames, one after another, and where each lies.
void build_sequence(std::size_t frames, std::vector<std::uint8_t> &bytes,
                    std::vector<Payload> &payloads) {
  std::uint32_t pts = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    std::size_t sent = 0;
    pts += 1920000;
    while (sent < kFrameBytes) {
      const std::size_t data = std::min(kPayloadBytes - kHeaderBytes, kFrameBytes - sent);
      const bool last = sent + data == kFrameBytes;
      const std::uint8_t flags = static_cast<std::uint8_t>(0x80 | 0x08 | 0x04 | (f & 1) | (last ? 0x02 : 0));
      const std::size_t at = bytes.size();
      bytes.push_back(kHeaderBytes);
      bytes.push_back(flags);
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(pts >> (8 * i)));
      for (int i = 0; i < 6; ++i) bytes.push_back(static_cast<std::uint8_t>(at >> i));
      for (std::size_t i = 0; i < data; ++i) bytes.push_back(static_cast<std::uint8_t>((sent + i) * 7 + f));
      payloads.push_back({at, kHeaderBytes + data, last});
      sent += data;
    }
  }
}

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char **argv) {
  const std::size_t frames = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  std::vector<std::uint8_t> bytes;
  std::vector<Payload> payloads;
  build_sequence(frames, bytes, payloads);

  UvcStreamHandlePrivate stream;
  if (vorla::uvc::allocate_stream_buffers(stream) != UVC_SUCCESS) return 1;
  std::vector<std::uint8_t> target(vorla::uvc::kFrameBufferBytes);
  // Touch every page once so that neither side pays for first faults.
  std::memset(target.data(), 0, target.size());
  std::memset(stream.assembly.frame.data.get(), 0, vorla::uvc::kFrameBufferBytes);
  std::memset(stream.ready.buffers.data.get(), 0, vorla::uvc::kFrameBufferBytes);

  double best_process = 1e9, best_copy = 1e9;
  std::size_t checksum = 0;
  for (int r = 0; r < rounds; ++r) {
    // The same bytes, payload by payload, appended to a frame buffer that
    // starts over with each frame, as the assembly does.
    Clock::time_point t = Clock::now();
    std::size_t filled = 0;
    for (const Payload &p : payloads) {
      std::memcpy(target.data() + filled, bytes.data() + p.offset, p.length);
      filled = p.last_of_frame ? 0 : filled + p.length;
    }
    best_copy = std::min(best_copy, seconds(t));
    checksum += target[kFrameBytes / 2];

    vorla::uvc::reset_for_start(stream);
    t = Clock::now();
    for (const Payload &p : payloads)
      _uvc_process_payload(&stream.pub, bytes.data() + p.offset, p.length);
    best_process = std::min(best_process, seconds(t));
    if (stream.ready.buffers.seq != frames || stream.ready.buffers.size != kFrameBytes) {
      std::fprintf(stderr, "assembly went wrong: %u frames of %zu bytes\n", stream.ready.buffers.seq,
                   stream.ready.buffers.size);
      return 1;
    }
  }
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  std::printf("payload sequence: %zu frames, %zu payloads, %.1f MB (checksum %zu)\n", frames,
              payloads.size(), mb, checksum);
  std::printf("memcpy of the payloads:   %8.3f ms  %8.1f MB/s\n", best_copy * 1e3, mb / best_copy);
  std::printf("payload processing:       %8.3f ms  %8.1f MB/s\n", best_process * 1e3,
              mb / best_process);
  std::printf("ratio processing / memcpy: %.2f (target at most 1.5)\n", best_process / best_copy);
  return 0;
}
