// The proxy's readers of driver replies (records, texts, images, counted replies) on hostile
// answers: a fuzzing driver answers every call from the input (the result, the long value, and
// what it leaves in the VARIANT: bytes, a text, nothing, or a throw), and the proxy runs each of
// its operations against it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvxcommon/ComErrors.h"
#include "kvxcommon/KVXScannerData.h"
#include "ScannerProxy/Marshal.h"
#include "ScannerProxy/SOScannerInterface.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/win/known_folders.h"

namespace {

namespace com = platform::com;
using namespace KVXScannerLib;
using platform::com::HRESULT;

class FuzzScanner final : public ITarnXInterface {
 public:
  FuzzScanner(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void* FindInterface(const com::Guid& iid) {
    return iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID_ITarnXInterface ? this : nullptr;
  }
  HRESULT QueryInterface(const com::Guid& iid, void** out) override {
    *out = FindInterface(iid);
    if (*out == nullptr) return com::E_NOINTERFACE;
    AddRef();
    return com::S_OK;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(std::uint32_t*) override { return com::E_NOTIMPL; }
  HRESULT GetIDsOfNames(const com::Guid&, std::span<const std::u16string>, std::uint32_t, com::DISPID*) override {
    return com::E_NOTIMPL;
  }
  HRESULT Invoke(com::DISPID, const com::Guid&, std::uint32_t, std::uint16_t, com::DispParams*, com::Variant*,
                 com::ExcepInfo*, std::uint32_t*) override {
    return com::E_NOTIMPL;
  }
  HRESULT get_LastScannerReturnCode(std::int32_t* v) override { return Answer(nullptr, v); }
  HRESULT get_SIData(enSIDataEnum, std::int32_t, com::Variant* d, std::int32_t* v) override { return Answer(d, v); }
  HRESULT put_SIData(enSIDataEnum, std::int32_t, com::Variant* d, std::int32_t) override {
    std::int32_t ignored = 0;
    return Answer(d, &ignored);
  }
  HRESULT ProcessCmd(enScannerCmds, std::int32_t, std::int32_t, com::Variant* d, com::VARIANT_BOOL* ok) override {
    std::int32_t v = 0;
    const HRESULT hr = Answer(d, &v);
    *ok = (v & 1) != 0 ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    return hr;
  }

 private:
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

  // One answer: kind, a 32-bit value, a 16-bit length and that many bytes.
  HRESULT Answer(com::Variant* d, std::int32_t* v) {
    const std::uint8_t kind = Byte();
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    std::size_t length = Byte();
    length |= static_cast<std::size_t>(Byte()) << 8;
    length = std::min(length, size_ - std::min(at_, size_));
    std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + length);
    at_ += length;
    if (v != nullptr) *v = static_cast<std::int32_t>(value);
    switch (kind % 7) {
      case 0:
        if (d != nullptr) PackBytes(d, bytes);
        return com::S_OK;
      case 1:
        if (d != nullptr) *d = com::Variant::Str(com::Bstr::FromBytes(std::string(bytes.begin(), bytes.end())));
        return com::S_OK;
      case 2:
        if (d != nullptr) *d = com::Variant();
        return com::S_OK;
      case 3:
        return com::S_FALSE;
      case 4:
        throw ErrorUtils::ComError(static_cast<HRESULT>(value | 0x80000000u));
      case 5:
        throw std::runtime_error("fuzz");
      default:
        if (d != nullptr) *d = com::Variant::I4(static_cast<std::int32_t>(value));
        return com::S_OK;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint32_t refs_ = 0;
};

void RunOperations(kvxso::CSOScannerInterface& p) {
  std::uint8_t buffer[512];
  char text[256];
  std::int32_t a = 0, b = 0;
  std::vector<std::uint8_t> image;
  std::string caps;
  bool answer = false;
  std::uint8_t byte = 0;
  (void)p.Initialize();
  (void)p.GetScannerStatus();
  (void)p.GetCodeline(text, 129);
  (void)p.GetIRN(text, 26);
  (void)p.GetDateTime(text, 128);
  (void)p.GetConfig(0xCF03, 0, text, &a, 0);
  (void)p.GetJpegProperties();
  p.GetDocDimensions(&a, &b);
  (void)p.GetVtcStatus(&a, &b);
  (void)p.GetFtpStatus(&a, &b);
  (void)p.DirectCommand(0x41, nullptr, 0, buffer);
  (void)p.GetBytes(buffer, sizeof buffer);
  (void)p.GetBytesEx(&image, &a);
  (void)p.GetDiagnostics(buffer, 4, buffer, sizeof buffer, &a, &answer);
  a = 100;
  (void)p.GetImageSize(&image, &a, 0, 0);
  (void)p.GetImageBytes(&image, &a, 0, -1, 0, &b);
  (void)p.GetImageConcurrently(&image, &a, 0);
  p.GetCapabilities(&caps);
  (void)p.GetPassThroughConfig(&byte);
  (void)p.GetFlowMode();
  (void)p.m_Msr.GetPrimaryAccountNumber();
  (void)p.m_Msr.GetName();
  (void)p.m_Ocr.GetRecoResults();
  (void)p.m_Ocr.IsZoneIdUnique("Z");
  (void)p.m_Ocr.ClearZone("Z");
}


struct Input {
  const std::uint8_t* data;
  std::size_t size;
};

// The newer family's class, served from this process: each object answers from the input.
com::ComPtr<com::IUnknown> MakeFuzzScanner(void* context) {
  const Input* in = static_cast<const Input*>(context);
  return com::ComPtr<com::IUnknown>(static_cast<ITarnXInterface*>(new FuzzScanner(in->data, in->size)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The registry stand-in of a folder of its own: the host service's class is never found.
  static platform::win::ScopedTempDataRoot root;
  ErrorUtils::SetTraceModule("KVXSO");
  kvxso::ResetMarshalCacheForTesting();
  Input input{data, size};
  com::ComPtr<com::IClassFactory> factory =
      com::ComObject<com::FunctionClassFactory>::Create(&MakeFuzzScanner, &input);
  std::uint32_t cookie = 0;
  if (com::CoRegisterClassObject(CLSID_TarnXInterface, factory.get(), &cookie) != com::S_OK) return 0;
  {
    kvxso::CSOScannerInterface proxy;
    // The connection's own answers (connect, the four settings) come first in the input.
    if (proxy.SI_ConnectAgent(0, 1000, 4096)) RunOperations(proxy);
  }
  (void)com::CoRevokeClassObject(cookie);
  kvxso::ResetMarshalCacheForTesting();
  return 0;
}
