// The run-time choice of vector kernels: the level found with cpuid is the
// one the kernel's own report (/proc/cpuinfo) implies, and the exported name
// tells that level.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "vorla_cpu.h"

namespace {

#if VORLA_CPU_X86
std::set<std::string> cpuinfo_flags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags;
  }
  return {};
}
#endif

TEST(VectorLevel, DetectedLevelIsWhatTheKernelReports) {
#if !VORLA_CPU_X86
  // The levels above the baseline are x86 instruction sets; elsewhere the
  // portable loops run. (Under user-mode emulation /proc/cpuinfo describes
  // the host's processor, not the emulated one.)
  EXPECT_EQ(vorla::cpu::detected_level(), vorla::cpu::Level::kBaseline);
#else
  const std::set<std::string> flags = cpuinfo_flags();
  ASSERT_FALSE(flags.empty()) << "no flags line in /proc/cpuinfo";
  // The kernel drops avx and avx2 from the list when it does not save the
  // 256-bit registers, as the detection's xgetbv check does.
  vorla::cpu::Level expected = vorla::cpu::Level::kBaseline;
  if (flags.contains("ssse3") && flags.contains("sse4_1")) expected = vorla::cpu::Level::kSse41;
  if (expected == vorla::cpu::Level::kSse41 && flags.contains("avx2"))
    expected = vorla::cpu::Level::kAvx2;
  EXPECT_EQ(vorla::cpu::detected_level(), expected);
#endif
}

TEST(VectorLevel, AvailableLevelsRunFromBaselineToTheDetectedOne) {
  const auto levels = vorla::cpu::available_levels();
  ASSERT_FALSE(levels.empty());
  for (std::size_t i = 0; i < levels.size(); ++i)
    EXPECT_EQ(static_cast<std::size_t>(levels[i]), i);
  EXPECT_EQ(levels.back(), vorla::cpu::detected_level());
}

TEST(VectorLevel, ExportedNameIsTheDetectedLevel) {
  EXPECT_STREQ(vorla_vector_level(), vorla::cpu::level_name(vorla::cpu::detected_level()));
  EXPECT_STREQ(vorla::cpu::level_name(vorla::cpu::Level::kBaseline), "baseline");
  EXPECT_STREQ(vorla::cpu::level_name(vorla::cpu::Level::kSse41), "sse4.1");
  EXPECT_STREQ(vorla::cpu::level_name(vorla::cpu::Level::kAvx2), "avx2");
}

}  // namespace
