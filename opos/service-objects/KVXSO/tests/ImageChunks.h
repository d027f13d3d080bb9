// The image-read chunks (command 38) the simulated older scanner received, by the transfer they
// belong to: the fast image transfer's (first data byte 0x32) and the ordinary read's (0x31).
#pragma once

#include <vector>

#include "sim/serialscanner.h"

namespace KVXSO::testing {

struct ImageChunks {
  int fast = 0, ordinary = 0;
};

inline ImageChunks CountImageChunks(const std::vector<sim::serialscanner::Frame>& frames) {
  ImageChunks chunks;
  for (const sim::serialscanner::Frame& f : frames) {
    if (f.command != 38 || f.data.empty()) continue;
    chunks.fast += f.data[0] == 0x32;
    chunks.ordinary += f.data[0] == 0x31;
  }
  return chunks;
}

}  // namespace KVXSO::testing
