// Runs every file of the given corpus directories through the fuzz target
// once, so that a compiler without libFuzzer replays the corpus as a test;
// then a short fuzz smoke: every input mutated a fixed number of times by a
// generator with a fixed seed (bit flips, new byte values, cuts, pieces of
// itself copied elsewhere, splices with another input). The same inputs
// come on every run, so a failure reproduces. A target's own check traps,
// which ends the process and fails the test: the smoke cannot pass while the
// target stops on its first input.
//
//   replay [--mutations N] DIRECTORY...     (N per input, 0: replay only)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

// Mutated inputs stay below the length the fuzz runs use (-max_len=8192).
constexpr std::size_t kMaxMutatedBytes = 8192;

std::size_t below(std::mt19937_64 &rng, std::size_t n) {
  return n == 0 ? 0 : static_cast<std::size_t>(rng() % n);
}

// One to four edits of `input`, drawn from `rng`; `other` is another input
// of the corpus for splices.
Input mutate(const Input &input, const Input &other, std::mt19937_64 &rng) {
  Input out = input;
  const std::size_t edits = 1 + below(rng, 4);
  for (std::size_t e = 0; e < edits; ++e) {
    switch (below(rng, 6)) {
      case 0:  // flip one bit
        if (!out.empty()) out[below(rng, out.size())] ^= static_cast<std::uint8_t>(1u << below(rng, 8));
        break;
      case 1: {  // a byte value that header rules care about
        static constexpr std::uint8_t kValues[] = {0, 1, 2, 3, 0x0c, 0x40, 0x80, 0xfc, 0xfe, 0xff};
        if (!out.empty()) out[below(rng, out.size())] = kValues[below(rng, std::size(kValues))];
        break;
      }
      case 2:  // any byte value
        if (!out.empty()) out[below(rng, out.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 3: {  // cut a piece out
        if (out.size() < 2) break;
        const std::size_t at = below(rng, out.size());
        const std::size_t n = 1 + below(rng, std::min<std::size_t>(out.size() - at, 64));
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                  out.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 4: {  // copy a piece of itself elsewhere (repeats records and payloads)
        if (out.empty()) break;
        const std::size_t from = below(rng, out.size());
        const std::size_t n = 1 + below(rng, std::min<std::size_t>(out.size() - from, 64));
        const Input piece(out.begin() + static_cast<std::ptrdiff_t>(from),
                          out.begin() + static_cast<std::ptrdiff_t>(from + n));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(below(rng, out.size() + 1)), piece.begin(),
                   piece.end());
        break;
      }
      default: {  // splice: this input's head, the other's tail
        const std::size_t head = below(rng, out.size() + 1);
        const std::size_t tail = below(rng, other.size() + 1);
        out.resize(head);
        out.insert(out.end(), other.begin() + static_cast<std::ptrdiff_t>(tail), other.end());
        break;
      }
    }
  }
  if (out.size() > kMaxMutatedBytes) out.resize(kMaxMutatedBytes);
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  std::size_t mutations = 0;
  std::vector<Input> inputs;
  for (int a = 1; a < argc; ++a) {
    if (std::string_view(argv[a]) == "--mutations" && a + 1 < argc) {
      mutations = std::strtoull(argv[++a], nullptr, 10);
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(argv[a]))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());  // a fixed order: the smoke's inputs depend on it
    for (const auto &path : files) {
      std::ifstream in(path, std::ios::binary);
      inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (const Input &input : inputs) LLVMFuzzerTestOneInput(input.data(), input.size());
  std::printf("replayed %zu inputs\n", inputs.size());
  if (inputs.empty()) return 1;  // an empty corpus would test nothing

  std::mt19937_64 rng(0x766f726c61ULL);
  std::size_t runs = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (std::size_t m = 0; m < mutations; ++m) {
      const Input mutated = mutate(inputs[i], inputs[below(rng, inputs.size())], rng);
      LLVMFuzzerTestOneInput(mutated.data(), mutated.size());
      ++runs;
    }
  }
  if (mutations != 0) std::printf("ran %zu mutated inputs\n", runs);
  return 0;
}
