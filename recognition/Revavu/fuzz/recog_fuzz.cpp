// One reader of the recognisers on hostile input, through the exports' own path: the input picks
// the speed setting and the build (for the CMC-7 target: Revavu_CMC7 or the CMC-7 mode of the
// 1.5.3 source), an image of input-chosen size for the E-13B image assist, and the waveform (what
// is left). Compiled twice: REVAVU_FUZZ_CMC7 selects the CMC-7 reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Revavu/Engine.h"
#include "kj_fuzz_input.h"

namespace {

using kj::fuzz::Input;

constexpr std::int32_t kSpeeds[] = {2001, 2500, 3240, 3999};
constexpr std::uint32_t kHeights[] = {199, 200, 231, 232, 600, 2231, 2232};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::int32_t speed = kSpeeds[in.Byte() % 4] + (in.Byte() % 9) - 4;
  const std::uint8_t flags = in.Byte();
#if defined(REVAVU_FUZZ_CMC7)
  const revavu::Build& build = flags & 1 ? revavu::kLaterCmc7Build : revavu::kCmc7Build;
#else
  const revavu::Build& build = revavu::kE13BBuild;
#endif
  // An image of up to 2,232 rows, its pixels repeated from the input, when the flag says so.
  std::vector<std::uint8_t> pixels;
  revavu::ImageView image;
  if (flags & 2) {
    image.height = kHeights[in.Byte() % std::size(kHeights)];
    image.width = flags & 4 ? revavu::kImageWidth : revavu::kImageWidth - 1;
    pixels.resize(std::size_t{image.height} * image.width);
    const std::uint8_t* rest = in.rest();
    const std::size_t left = in.left();
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = left ? rest[i % left] : 0;
    image.pixels = pixels.data();
  }
  const std::size_t count = std::min<std::size_t>(in.left(), 32769);
  auto result = std::make_unique<revavu::Result>();
  const auto status = revavu::Recognise(build, {in.rest(), count}, speed * 10,
                                        (flags & 2) && revavu::ImageUsable(true, image.height, image.width)
                                            ? &image
                                            : nullptr,
                                        *result);
  if (status.ok() && result->textLength > revavu::kMaxCharacters) __builtin_trap();
  return 0;
}
