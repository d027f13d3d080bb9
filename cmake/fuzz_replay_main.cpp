// Stand-alone driver for fuzz targets in builds without libFuzzer: feeds every file of the given
// corpus folders to the target, then a fixed number of deterministic mutations of each (bit
// flips, truncations, byte overwrites), so the sanitizer build exercises the target in CI.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Run(const std::vector<uint8_t>& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

void Mutations(const std::vector<uint8_t>& seed, std::mt19937& rng, int count) {
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> m = seed;
    switch (rng() % 4) {
      case 0:
        if (!m.empty()) m[rng() % m.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!m.empty()) m.resize(rng() % m.size());
        break;
      case 2:
        for (int k = 0; k < 8 && !m.empty(); ++k) m[rng() % m.size()] = static_cast<uint8_t>(rng());
        break;
      default:
        m.insert(m.begin() + (m.empty() ? 0 : rng() % m.size()), static_cast<uint8_t>(rng()));
        break;
    }
    Run(m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 rng(12345);
  std::vector<std::vector<uint8_t>> seeds{{}};
  for (int a = 1; a < argc; ++a) {
    if (!std::filesystem::is_directory(argv[a])) continue;
    for (const auto& entry : std::filesystem::directory_iterator(argv[a])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (const auto& s : seeds) {
    Run(s);
    Mutations(s, rng, 200);
  }
  std::printf("replayed %zu seeds with mutations\n", seeds.size());
  return 0;
}
