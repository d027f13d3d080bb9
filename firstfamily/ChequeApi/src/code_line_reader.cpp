#include "code_line_reader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "GlyphRead/Records.h"
#include "chequeapi/result_codes.h"
#include "codelinesplit/codelinesplit.h"
#include "device_session.h"
#include "image_request.h"
#include "platform/win/global_memory.h"
#include "platform/win/win_error.h"

namespace chequeapi {
namespace {

kj::base::Status Failed(std::int32_t code, const char* what) {
  return kj::base::Status(code, "ChequeApi", what);
}

// The folder this library was loaded from (the driver folder).
std::string OwnFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ReadCodeLineFromPicture), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::weakly_canonical(info.dli_fname, ec);
  return ec ? std::string{} : self.parent_path().string();
}

// The recogniser reads the line along the rows near the image's right edge with the characters'
// tops to the left: the upright picture turned a quarter turn counter-clockwise, so that the
// check's lower edge lies on the right and its first character in reading order at the largest
// row.
std::vector<std::uint8_t> TurnForTheRecogniser(const FrontPicture& p) {
  const std::size_t w = p.width, h = p.height;
  std::vector<std::uint8_t> turned(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = p.pixels + y * w;
    for (std::size_t x = 0; x < w; ++x) turned[(w - 1 - x) * h + y] = row[x];
  }
  return turned;
}

// The recogniser's band is at most 2,200 rows: the rows nearest the check's right edge, where
// the code line ends, up to that length.
constexpr std::int32_t kLongestBand = 2200;

}  // namespace

kj::base::StatusOr<std::unique_ptr<CodeLineReader>> CodeLineReader::Load(const std::string& folder) {
  const std::string where = folder.empty() ? OwnFolder() : folder;
  if (where.empty()) return Failed(ERR_PARAM, "driver folder unknown");
  std::unique_ptr<CodeLineReader> reader(new (std::nothrow) CodeLineReader);
  if (!reader) return Failed(ERR_NO_MEMORY, "code line reader");
  auto library = platform::win::SharedLibrary::Load(std::filesystem::path(where) / "libGlyphRead.so");
  if (!library.ok()) return library.status();
  reader->recogniser_ = *library;
  auto recognise = reader->recogniser_->Function<Recognise>("MICR_OCR_recognition");
  auto reg = reader->recogniser_->Function<Register>("kvx_handle_register");
  auto rel = reader->recogniser_->Function<Release>("kvx_handle_release");
  if (!recognise.ok()) return recognise.status();
  if (!reg.ok()) return reg.status();
  if (!rel.ok()) return rel.status();
  reader->recognise_ = *recognise;
  reader->register_ = *reg;
  reader->release_ = *rel;
  const ModuleLocation parser_location{"CodeLineSplit.dll", where.c_str()};
  reader->parserModule_ = MV_LoadModule(&parser_location);
  if (reader->parserModule_ == 0) return Failed(ERR_PARAM, "code line parser not loaded");
  reader->parser_ =
      reinterpret_cast<CodeLineSplitParser*>(MV_CreateInstance(reader->parserModule_, 0));
  if (reader->parser_ == nullptr) return Failed(ERR_PARAM, "code line parser not created");
  return reader;
}

CodeLineReader::~CodeLineReader() {
  if (parser_ != nullptr) {
    MV_DeleteInstance(parserModule_, reinterpret_cast<ModuleInstance*>(parser_), 0);
  }
  if (parserModule_ != 0) MV_FreeModule(parserModule_);
}

kj::base::Status CodeLineReader::Read(const FrontPicture& picture, CoreMicrRecord& answer) const {
  std::memset(answer.codeLine, 0, sizeof answer.codeLine);
  std::memset(answer.characters, 0, sizeof answer.characters);
  for (CoreMicrField& f : answer.fields) std::memset(f.text, 0, sizeof f.text);
  answer.checkType = 0;
  answer.countryCode = 0;
  answer.fieldStatus = 0;
  const std::uint64_t dots = static_cast<std::uint64_t>(picture.width) * picture.height;
  if (picture.pixels == nullptr || picture.width == 0 || picture.height == 0 ||
      dots > picture.bytes || dots > kMaxFrontPictureBytes) {
    return kj::base::Status::Ok();  // no picture to read: an empty code line
  }
  std::vector<std::uint8_t> turned;
  try {
    turned = TurnForTheRecogniser(picture);
  } catch (const std::bad_alloc&) {
    return Failed(ERR_NO_MEMORY, "front picture");
  }
  const std::uint32_t handle = register_(turned.data(), static_cast<std::uint32_t>(turned.size()));
  if (handle == 0) return Failed(ERR_NO_MEMORY, "front picture handle");
  MicrImageRecord image{};
  image.pixels = handle;
  image.width = static_cast<std::int32_t>(picture.height);
  image.height = static_cast<std::int32_t>(picture.width);
  // No location of the line comes with the picture: the band runs from the first row along the
  // whole check (bandStart = startRow + 64 = 0, bandEnd = endRow + 121), and no reference
  // reading is given (its first advance is negative).
  MicrAreaRecord area{};
  area.startRow = -64;
  area.endRow = std::min(image.height - 1, kLongestBand) - 121;
  area.referenceAdvance[0] = -1;
  char text[128] = {};
  CharacterResult results[128] = {};
  std::uint8_t rejects = 0;
  const std::int32_t rc = area.endRow < area.startRow
                              ? -2
                              : recognise_(&image, &area, text, results, &rejects);
  release_(handle);
  if (rc != 0) return kj::base::Status::Ok();  // nothing read: an empty code line

  const std::size_t length = ::strnlen(text, sizeof text);
  const std::size_t kept = std::min<std::size_t>(length, 80);
  std::memcpy(answer.codeLine, text, kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const CharacterResult& from = results[i];
    CoreMicrCharacter& to = answer.characters[i];
    to.position = static_cast<std::uint16_t>(from.position);
    to.firstChoice = from.firstChoice;
    to.secondChoice = from.secondChoice;
    to.firstConfidence = static_cast<std::uint16_t>(from.firstConfidence);
    to.secondConfidence = static_cast<std::uint16_t>(from.secondConfidence);
  }
  if (answer.parseFields == 0) return kj::base::Status::Ok();

  auto request = std::unique_ptr<CodeLineParseRequest>(new (std::nothrow) CodeLineParseRequest{});
  auto result = std::unique_ptr<CodeLineParseResult>(new (std::nothrow) CodeLineParseResult{});
  if (!request || !result) return Failed(ERR_NO_MEMORY, "code line parse");
  std::memcpy(request->text, answer.codeLine, kept);
  result->splitFields = 1;
  const bool split = parser_->operations->Parse(parser_, request.get(), result.get()) == 0;
  const char* fields[6] = {result->account, result->amount, result->bank,
                           result->serial,  result->epc,    result->transit};
  for (int i = 0; i < 6 && split; ++i) {
    std::memcpy(answer.fields[i].text, fields[i], ::strnlen(fields[i], 80));
  }
  answer.checkType = split ? result->checkType : 0;
  answer.countryCode = split ? result->countryCode : 0;
  // A line with characters the recogniser could not read splits into doubtful fields.
  answer.fieldStatus = !split || std::memchr(answer.codeLine, '?', kept) != nullptr ? 1 : 0;
  return kj::base::Status::Ok();
}

std::int32_t ReadCodeLineFromPicture(EngineHubDevice* core, const CodeLineReader& reader,
                                     CoreMicrRecord& answer) {
  FaceScanSettings grey;
  grey.imageFormat = 2;  // raw
  grey.imageDepth = 8;
  grey.imageColor = 0x30;
  ImageRequestParts parts;
  parts.face = 0;
  parts.resolution = 200;
  ImageRequest request(grey, parts);
  const std::int32_t rc = MapCoreResult(core->operations->GetImage(core, request.bytes()), false);
  if (rc != 0) return rc;
  const CoreImageRequest& got = request.record();
  const std::span<std::uint8_t> bytes = platform::win::GlobalLock(got.image);
  FrontPicture picture{bytes.data(), std::min<std::size_t>(bytes.size(), got.imageSize),
                       got.imageValue1, got.imageValue2};
  const kj::base::Status read = reader.Read(picture, answer);
  platform::win::GlobalFree(got.image);
  return read.ok() ? 0 : read.code();
}

}  // namespace chequeapi
