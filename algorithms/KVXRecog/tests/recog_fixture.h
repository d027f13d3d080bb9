// Calls the exports as an outside caller does: every buffer registered for a handle, released
// when the fixture ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KVXRecog/Blocks.h"

namespace kvxrecog::testing {

// Keeps the handles it gives out and releases them together in its destructor, so a test that
// stops at a failed ASSERT still gives them back.
class Handles {
 public:
  ~Handles() {
    for (std::uint32_t h : handles_) kvx_handle_release(h);
  }
  template <class T>
  std::uint32_t Of(T& object) {
    // Registers the object's own bytes. For a vector that would be its control fields and not its
    // elements, so vectors go through Register with data() and a size in bytes.
    return Register(&object, sizeof object);
  }
  std::uint32_t Register(const void* data, std::size_t bytes) {
    const std::uint32_t h = kvx_handle_register(data, static_cast<std::uint32_t>(bytes));
    handles_.push_back(h);
    return h;
  }

 private:
  std::vector<std::uint32_t> handles_;
};

// One Recog_MICR call with every output wanted.
struct MicrCall {
  Handles handles;
  std::vector<std::int8_t> samples;
  std::int32_t version = -1;
  std::int32_t count = -1;
  std::vector<char> characters = std::vector<char>(130, 0);
  std::vector<std::int32_t> positions = std::vector<std::int32_t>(130, -1);
  char text[131] = {};
  std::int32_t status = -1;
  RecogResult result{};
  RecogMicrOptions options{};
  RecogMicrParams params{};

  MicrCall(std::uint8_t font, std::vector<std::int8_t> waveform, std::uint32_t rate)
      : samples(std::move(waveform)) {
    // The handles refer to the members' storage, so the vectors must not be resized after this
    // point. The waveform was moved into samples beforehand for the same reason. 24 here and 32
    // below are the sizes of the two blocks.
    result = {24, handles.Of(count), handles.Register(characters.data(), characters.size()),
              handles.Register(positions.data(), positions.size() * 4),
              handles.Register(text, sizeof text), handles.Of(status)};
    params.size = 32;
    params.font = font;
    // An empty waveform is passed as handle 0, since data() of an empty vector may be null.
    params.samples = samples.empty() ? 0 : handles.Register(samples.data(), samples.size());
    params.sampleCount = static_cast<std::uint32_t>(samples.size());
    params.samplingRate = rate;
    params.versionOut = handles.Of(version);
    params.result = handles.Of(result);
  }

  std::int32_t Run() { return Recog_MICR(&params); }
  std::string Read() const {
    // count stays at -1 until the library writes it, so a call that fails before that reads as an
    // empty string, just like a count of 0.
    return count > 0 ? std::string(characters.data(), static_cast<std::size_t>(count)) : "";
  }
};

}  // namespace kvxrecog::testing
