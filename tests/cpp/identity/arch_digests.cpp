// Prints a digest of everything whose bytes must not depend on the processor:
// the pixel conversions, the temperature statistics and hot spot (at the
// vector level this processor runs), and the virtual camera's scenes as the
// frames carry them. scripts/test-aarch64.sh runs it natively and under
// qemu-aarch64 and requires the two outputs to be identical line for line;
// a line names its case, so a difference says where the architectures part.
//
// Inputs come from a fixed-seed generator, so every run on every machine
// digests the same bytes. Needs the umockdev preload (the scenes are rendered
// by a virtual camera on a testbed).
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame_statistics.h"
#include "vcam.h"
#include "vorla_uvc.h"

namespace {

// FNV-1a, 64 bits: an identity check, not a defence against forgery.
class Digest {
 public:
  void add(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      state_ ^= b;
      state_ *= 0x100000001b3ULL;
    }
  }
  void add_u64(std::uint64_t v) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    add(bytes);
  }
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

void print(const std::string &name, const Digest &d) {
  std::printf("%s %016" PRIx64 "\n", name.c_str(), d.value());
}

// xorshift64*: the same sequence everywhere.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

 private:
  std::uint64_t state_;
};

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
  Generator g(seed);
  std::vector<std::uint8_t> out(n);
  for (auto &b : out) b = static_cast<std::uint8_t>(g.next() >> 56);
  return out;
}

struct FrameDeleter {
  void operator()(UvcFrame *f) const { uvc_free_frame(f); }
};
using FramePtr = std::unique_ptr<UvcFrame, FrameDeleter>;

using Conversion = int (*)(const UvcFrame *, UvcFrame *);

// Every conversion of a packed 4:2:2 source, at sizes whose rows end inside
// and outside a vector's width.
int digest_conversions() {
  struct Named {
    const char *name;
    Conversion convert;
    UvcFrameFormat source;
  };
  const Named conversions[] = {
      {"yuyv2rgb", uvc_yuyv2rgb, UVC_FRAME_FORMAT_YUYV}, {"yuyv2bgr", uvc_yuyv2bgr, UVC_FRAME_FORMAT_YUYV},
      {"yuyv2y", uvc_yuyv2y, UVC_FRAME_FORMAT_YUYV},     {"yuyv2uv", uvc_yuyv2uv, UVC_FRAME_FORMAT_YUYV},
      {"uyvy2rgb", uvc_uyvy2rgb, UVC_FRAME_FORMAT_UYVY}, {"uyvy2bgr", uvc_uyvy2bgr, UVC_FRAME_FORMAT_UYVY},
      {"any2rgb.yuyv", uvc_any2rgb, UVC_FRAME_FORMAT_YUYV}, {"any2bgr.uyvy", uvc_any2bgr, UVC_FRAME_FORMAT_UYVY},
  };
  const struct {
    std::uint32_t width, height;
  } sizes[] = {{2, 1}, {6, 5}, {34, 3}, {258, 7}, {256, 384}, {640, 480}};
  for (const Named &c : conversions) {
    for (const auto &size : sizes) {
      const std::size_t bytes = std::size_t{size.width} * size.height * 2;
      std::vector<std::uint8_t> pixels = random_bytes(bytes, 0x5eed0000ULL + bytes);
      FramePtr in(uvc_allocate_frame(bytes));
      FramePtr out(uvc_allocate_frame(0));
      if (!in || !out) return 1;
      std::memcpy(in->data, pixels.data(), bytes);
      in->width = size.width;
      in->height = size.height;
      in->step = std::size_t{size.width} * 2;
      in->pixel_format = c.source;
      const int result = c.convert(in.get(), out.get());
      Digest d;
      d.add_u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(result)));
      if (result == 0) {
        d.add_u64(out->width);
        d.add_u64(out->height);
        d.add_u64(out->step);
        d.add_u64(static_cast<std::uint64_t>(out->pixel_format));
        d.add({static_cast<const std::uint8_t *>(out->data), out->data_size});
      }
      print("convert." + std::string(c.name) + "." + std::to_string(size.width) + "x" +
                std::to_string(size.height),
            d);
    }
  }
  return 0;
}

std::vector<std::uint16_t> random_values(std::size_t n, std::uint64_t seed, std::uint16_t lo,
                                         std::uint16_t span) {
  Generator g(seed);
  std::vector<std::uint16_t> out(n);
  for (auto &v : out) v = static_cast<std::uint16_t>(lo + (g.next() >> 33) % span);
  return out;
}

void add_stats(Digest &d, const vorla::ValueStats &s) {
  d.add_u64(s.min);
  d.add_u64(s.max);
  d.add_u64(s.sum);
}

// Statistics and hot spot over lengths around every vector width, values at
// the extremes and ties for the maximum, and strided rectangles.
void digest_statistics() {
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 255, 4099, 256 * 192};
  for (std::size_t n : lengths) {
    // A thermal-looking range, then the whole 16-bit range with both extremes.
    for (int wide = 0; wide < 2; ++wide) {
      std::vector<std::uint16_t> v = wide ? random_values(n, 0xabc + n, 0, 0xFFFF)
                                          : random_values(n, 0xdef + n, 18000, 4000);
      if (wide && n > 2) {
        v[n / 3] = 0xFFFF;
        v[n - 1] = 0xFFFF;  // a tie: the first position wins
        v[n / 2] = 0;
      }
      Digest d;
      vorla::ValueStats s;
      vorla::accumulate_stats(v, s);
      add_stats(d, s);
      const vorla::Hottest h = vorla::find_hottest(v);
      d.add_u64(h.index);
      d.add_u64(h.value);
      print("stats." + std::string(wide ? "wide." : "thermal.") + std::to_string(n), d);
    }
  }
  const std::vector<std::uint16_t> frame = random_values(256 * 192, 0x77, 17000, 6000);
  const struct {
    std::size_t x, y, w, h;
  } rects[] = {{0, 0, 256, 192}, {3, 5, 17, 9}, {100, 100, 1, 1}, {240, 0, 16, 192}, {1, 1, 0, 4}};
  for (const auto &r : rects) {
    vorla::ValueStats s;
    vorla::accumulate_stats(frame.data() + r.y * 256 + r.x, 256, r.h, r.w, s);
    Digest d;
    add_stats(d, s);
    print("stats.rect." + std::to_string(r.x) + "." + std::to_string(r.y) + "." + std::to_string(r.w) +
              "x" + std::to_string(r.h),
          d);
  }
}

// Frames 1 to 25 of the spot and the room scene, in image and in temperature
// mode: the bytes a frame of the camera's committed format carries.
int digest_scenes() {
  const int dev = vcam_start_thermal();
  if (dev < 0) {
    std::fprintf(stderr, "arch_digests: no virtual camera: %s\n", vcam_last_error());
    return 1;
  }
  constexpr std::size_t kFrameBytes = 256 * 384 * 2;
  std::vector<std::uint8_t> frame(kFrameBytes);
  const struct {
    const char *name;
    vcam_scene_kind kind;
  } scenes[] = {{"spot", VCAM_SCENE_SPOT}, {"room", VCAM_SCENE_ROOM}};
  int status = 0;
  for (const auto &scene : scenes) {
    if (vcam_scene_select(dev, scene.kind) != 0) {
      std::fprintf(stderr, "arch_digests: cannot select the %s scene: %s\n", scene.name, vcam_last_error());
      status = 1;
      continue;
    }
    for (int mode = 0; mode < 2; ++mode) {
      for (std::uint32_t seq = 1; seq <= 25; ++seq) {
        Digest d;
        const int result = vcam_scene_render(dev, seq, mode, frame.data(), frame.size());
        d.add_u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(result)));
        if (result == 0) d.add(frame);
        print(std::string("scene.") + scene.name + (mode ? ".temperature." : ".image.") + std::to_string(seq),
              d);
      }
    }
  }
  vcam_testbed_stop();
  return status;
}

}  // namespace

int main() {
  // Not a digest line: the level differs between processors by design.
  std::fprintf(stderr, "arch_digests: vector level %s\n", vorla::cpu::level_name(vorla::cpu::detected_level()));
  int status = digest_conversions();
  digest_statistics();
  status |= digest_scenes();
  return status;
}
