#include "KVXMICR/MICR.h"

#include <string>

#include "MicrCodeLine/Micrline.h"
#include "OposCommon/OposConstants.h"
#include "platform/com/error_info.h"

namespace KVXMICR {
namespace {

using namespace platform::com;
using MicrCodeLine::MicrCodeLineFields;
using MicrCodeLine::kLineChars;
namespace Micrline = MicrCodeLine::Micrline;

class CMICR : public DispatchImpl<CMICR, IMICR>, public ISupportErrorInfo {
 public:
  virtual ~CMICR() = default;

  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IMICR) {
      return static_cast<IMICR*>(this);
    }
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    return nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == IID_IMICR ? S_OK : S_FALSE;
  }

  static std::span<const DispMember<CMICR>> DispTable() {
    static constexpr DispMember<CMICR> kTable[] = {
        {"MICRLine", 1, DISPATCH_PROPERTYGET, 0, &CMICR::GetLine},
        {"MICRLine", 1, DISPATCH_PROPERTYPUT, 1, &CMICR::PutLine},
        {"AccountNumber", 2, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::AccountNumber>},
        {"Amount", 3, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::Amount>},
        {"TranCode", 4, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::TranCode>},
        {"TransitNumber", 5, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::TransitNumber>},
        {"BankNumber", 6, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::BankNumber>},
        {"EPC", 7, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::EPC>},
        {"SerialNumber", 8, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::SerialNumber>},
        {"CheckNumber", 9, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::CheckNumber>},
        {"CheckType", 10, DISPATCH_PROPERTYGET, 0, &CMICR::GetCheckType},
        {"CountryCode", 11, DISPATCH_PROPERTYGET, 0, &CMICR::GetCountryCode},
        {"OnUs", 12, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::OnUs>},
    };
    return kTable;
  }

 private:
  static HRESULT Fail(std::int32_t code, std::string_view text) {
    return ReportError(IID_NULL, "", std::string("[CMICR: MICRLine()] ") + std::string(text),
                       static_cast<HRESULT>(code));
  }

  static HRESULT GetLine(CMICR& self, DispArgs&, Variant* result) {
    *result = Variant::Str(self.line_);
    return S_OK;
  }

  static HRESULT PutLine(CMICR& self, DispArgs& args, Variant*) {
    Bstr text;
    if (FAILED(args.Text(0, &text))) {
      return Fail(kBstrToWideFailed,
                  "Bstr2Wchar - Failed to convert a BString to a Wide Char.");
    }
    // The line field holds 128 wide characters; its ANSI copy 128 bytes with the terminator.
    if (text.length() > kLineChars) return Fail(kBstrToWideFailed, "Bstr2Wchar - String too long.");
    self.line_ = std::u16string(text.view());
    if (text.length() >= kLineChars) {
      return Fail(kWideToAsciiFailed,
                  "Wchar2Ascii - Failed to convert a Wide Char String to ASCII.");
    }
    self.fields_ = Micrline::ParseCodeline(text.ToAnsi());
    return S_OK;
  }

  template <std::string MicrCodeLineFields::*field>
  static HRESULT Field(CMICR& self, DispArgs&, Variant* result) {
    *result = Variant::Str(Bstr::FromAnsi(self.fields_.*field));
    return S_OK;
  }

  // Both numbers are computed at each read from the current fields, country first.
  static HRESULT GetCountryCode(CMICR& self, DispArgs&, Variant* result) {
    *result = Variant::I4(Micrline::CountryCode(self.fields_.TransitNumber));
    return S_OK;
  }
  static HRESULT GetCheckType(CMICR& self, DispArgs&, Variant* result) {
    const std::int32_t country = Micrline::CountryCode(self.fields_.TransitNumber);
    *result = Variant::I4(Micrline::CheckType(self.fields_.SerialNumber, country));
    return S_OK;
  }

  std::u16string line_;
  MicrCodeLineFields fields_;
};

}  // namespace

ComPtr<IMICR> CreateMICR() { return ComPtr<IMICR>(ComObject<CMICR>::Create().get()); }

}  // namespace KVXMICR
