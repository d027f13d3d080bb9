// The four recognition exports on hostile blocks: the input picks an export, fills its block
// field by field (sizes, counts, rates, formats) and picks each handle field from a set of
// registered buffers of input-chosen sizes, unknown handles and 0; what is left is the waveform
// or the image. Images large enough for a code line to be looked for come from what is left too:
// the image export's pixels, and the assist image of the waveform export (the same bytes taken as
// 800-byte lines).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KVXRecog/Blocks.h"
#include "kj_fuzz_input.h"

namespace {

using kj::fuzz::Input;

constexpr std::uint32_t kAnchors[] = {0,     9,     10,    1000,  13563, 16562,
                                     24126, 27126, 33168, 40680, 50000, 150000};

std::uint32_t Near(Input& in) { return in.Near(kAnchors, 200, 2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t which = in.Byte() % 4;

  // Output and block buffers of input-chosen sizes; the library must stay inside each.
  std::array<std::vector<std::uint8_t>, 6> buffers;
  std::array<std::uint32_t, 8> handles{};
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    buffers[i].assign(in.Byte() * 4u + 1, 0);
    handles[i] = kvx_handle_register(buffers[i].data(), static_cast<std::uint32_t>(buffers[i].size()));
  }
  handles[6] = 0;
  handles[7] = 0x7FFFFFFC;  // never handed out
  auto handle = [&]() { return handles[in.Byte() % handles.size()]; };

  std::array<std::uint8_t, 64> block{};
  std::array<std::uint8_t, 64> inner{};
  for (auto& b : block) b = in.Byte();
  for (auto& b : inner) b = in.Byte();
  // Inner blocks (options, result, image, zones) are the registered buffer 5, filled from input.
  std::memcpy(buffers[5].data(), inner.data(), std::min(inner.size(), buffers[5].size()));
  const std::uint8_t shape = in.Byte();
  std::vector<std::uint8_t> payload(in.rest(), in.rest() + in.left());
  const std::uint32_t payloadHandle =
      kvx_handle_register(payload.data(), static_cast<std::uint32_t>(payload.size()));

  auto put = [&](std::size_t offset, std::uint32_t v) { std::memcpy(block.data() + offset, &v, 4); };
  // An image block and an assist option over the payload, for the cases that choose them.
  const std::int32_t rowLength = 125 + (shape % 8) * 96;
  RecogImage image{28, payloadHandle, static_cast<std::int32_t>(payload.size()) / rowLength, rowLength,
                   8, shape & 8 ? 1 : 6, (shape >> 4) & 1};
  RecogMicrOptions options{20, payloadHandle, static_cast<std::int32_t>(payload.size() / 800), 800,
                           (shape >> 5) % 3};
  const std::uint32_t imageHandle = kvx_handle_register(&image, sizeof image);
  const std::uint32_t optionsHandle = kvx_handle_register(&options, sizeof options);
  // The omni-font export: the payload as lines of 800 bytes, zones from the input (the inner
  // buffer), and well-formed result records.
  RecogImage omniImage{28, payloadHandle, static_cast<std::int32_t>(payload.size() / 800),
                       200 + (shape % 8) * 75, 8, 6, (shape >> 4) & 1};
  std::array<std::uint8_t, 256> zoneText{};
  std::array<std::int32_t, 130> zoneConfidences{};
  std::int32_t zoneCount = 0, zoneLength = 0, zoneStatus = 0;
  const std::uint32_t outputs[] = {
      kvx_handle_register(&omniImage, sizeof omniImage),
      kvx_handle_register(zoneText.data(), zoneText.size()),
      kvx_handle_register(zoneConfidences.data(), sizeof zoneConfidences),
      kvx_handle_register(&zoneCount, 4), kvx_handle_register(&zoneLength, 4),
      kvx_handle_register(&zoneStatus, 4)};
  std::array<OmniZoneResult, 10> zoneResults{};
  zoneResults.fill({24, outputs[3], outputs[1], outputs[4], outputs[2], outputs[5]});
  const std::uint32_t resultsHandle = kvx_handle_register(zoneResults.data(), sizeof zoneResults);
  switch (which) {
    case 0: {
      put(8, in.Byte() & 1 ? payloadHandle : handle());
      put(12, in.Byte() & 1 ? static_cast<std::uint32_t>(payload.size()) : Near(in));
      put(16, Near(in));
      put(20, shape & 0x80 ? optionsHandle : handle());
      put(24, handle());
      put(28, handle());
      RecogMicrParams p;
      std::memcpy(&p, block.data(), sizeof p);
      Recog_MICR(&p);
      break;
    }
    case 1: {
      put(8, payloadHandle);
      put(12, in.Byte() & 1 ? static_cast<std::uint32_t>(payload.size()) : Near(in));
      put(16, Near(in));
      put(20, handle());
      put(36, handle());
      put(40, handle());
      RecogSmpParams p;
      std::memcpy(&p, block.data(), sizeof p);
      Recog_SMP_MICR(&p);
      break;
    }
    case 2: {
      put(8, shape & 0x40 ? imageHandle : handle());
      put(12, handle());
      put(16, handle());
      RecogOcrParams p;
      std::memcpy(&p, block.data(), sizeof p);
      Recog_OCR(&p);
      break;
    }
    default: {
      put(8, handle());
      put(12, shape & 0x40 ? outputs[0] : handle());
      put(16, handle());
      put(20, shape & 0x40 ? resultsHandle : handle());
      RecogOmniFontParams p;
      std::memcpy(&p, block.data(), sizeof p);
      Recog_OmniFont(&p);
      break;
    }
  }
  kvx_handle_release(resultsHandle);
  for (std::uint32_t h : outputs) kvx_handle_release(h);
  kvx_handle_release(imageHandle);
  kvx_handle_release(optionsHandle);
  kvx_handle_release(payloadHandle);
  for (std::size_t i = 0; i < 6; ++i) kvx_handle_release(handles[i]);
  return 0;
}
