/*
 * Keeps one check code line and the fields parsed from it, and serves both through calls by name
 * or dispid. A write goes through PutLine, which stores the text, has Micrline parse it and keeps
 * the result. Text properties copy from that stored state, while the two numeric ones are derived
 * on demand. One static member table feeds both the dispatch calls and the type library, so a
 * member added there shows up in both.
 */
#include "KVXMICR/MICR.h"

#include <string>

#include "MicrCodeLine/Micrline.h"
#include "OposCommon/OposConstants.h"
#include "platform/com/control.h"
#include "platform/com/error_info.h"
#include "platform/com/type_info.h"

namespace KVXMICR {
namespace {

using namespace platform::com;
using MicrCodeLine::MicrCodeLineFields;
using MicrCodeLine::kLineChars;
namespace Micrline = MicrCodeLine::Micrline;

class CMICR : public DispatchImpl<CMICR, IMICR>, public ISupportErrorInfo, public OleControl {
 public:
  CMICR()
      : OleControl(ControlTraits{CLSID_MICR, kMiscStatus, &ToolboxBitmap(), std::nullopt,
                                 KVXMICRTypeLibrary()}) {}
  virtual ~CMICR() = default;

  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IMICR) {
      // IUnknown is reachable through several bases, so it is answered from the IMICR one each
      // time: COM compares objects by that pointer. The result is a void pointer, so the cast must
      // name the very base asked for.
      return static_cast<IMICR*>(this);
    }
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    return FindControlInterface(iid);
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == IID_IMICR ? S_OK : S_FALSE;
  }
  // The library is a parameter because KVXMICRTypeLibrary calls this while building itself and
  // passes null; asking for the library there would re-enter the initialization of its static.
  static InterfaceIdentity Identity(std::shared_ptr<const LibraryDescription> library) {
    return {IID_IMICR, "IMICR", std::move(library), {}};
  }
  InterfaceIdentity TypeIdentity() const { return Identity(KVXMICRTypeLibrary()); }

  static std::span<const DispMember<CMICR>> DispTable() {
    static constexpr const char* kText = "[out, retval] BSTR* pVal";
    static constexpr const char* kLong = "[out, retval] long* pVal";
    static constexpr DispMember<CMICR> kTable[] = {
        {"MICRLine", 1, DISPATCH_PROPERTYGET, 0, &CMICR::GetLine, kText},
        {"MICRLine", 1, DISPATCH_PROPERTYPUT, 1, &CMICR::PutLine, "[in] BSTR newVal"},
        {"AccountNumber", 2, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::AccountNumber>, kText},
        {"Amount", 3, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::Amount>, kText},
        {"TranCode", 4, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::TranCode>, kText},
        {"TransitNumber", 5, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::TransitNumber>, kText},
        {"BankNumber", 6, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::BankNumber>, kText},
        {"EPC", 7, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::EPC>, kText},
        {"SerialNumber", 8, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::SerialNumber>, kText},
        {"CheckNumber", 9, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::CheckNumber>, kText},
        {"CheckType", 10, DISPATCH_PROPERTYGET, 0, &CMICR::GetCheckType, kLong},
        {"CountryCode", 11, DISPATCH_PROPERTYGET, 0, &CMICR::GetCountryCode, kLong},
        {"OnUs", 12, DISPATCH_PROPERTYGET, 0, &Field<&MicrCodeLineFields::OnUs>, kText},
    };
    return kTable;
  }

 private:
  // The codes are negative and so read as failed HRESULTs. The empty source reaches the caller as
  // it stands.
  static HRESULT Fail(std::int32_t code, std::string_view text) {
    return ReportError(IID_NULL, "", std::string("[CMICR: MICRLine()] ") + std::string(text),
                       static_cast<HRESULT>(code));
  }

  // After a refused 128-character write this returns the refused text, while the field properties
  // still describe the line before it.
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
    // Stored before the second length check: 129 characters leave the old line, 128 replace it but
    // fail below with fields_ untouched, and 127 is the longest line that gets parsed.
    self.line_ = std::u16string(text.view());
    if (text.length() >= kLineChars) {
      return Fail(kWideToAsciiFailed,
                  "Wchar2Ascii - Failed to convert a Wide Char String to ASCII.");
    }
    self.fields_ = Micrline::ParseCodeline(text.ToAnsi());
    return S_OK;
  }

  // Taking the member as a template argument gives each text property its own plain function of
  // the type the table needs.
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
    // The check type depends on the country: transit 123456789 gives country 1, and with serial
    // 0012345 that gives type 2. With both fields empty the two numbers are 99.
    const std::int32_t country = Micrline::CountryCode(self.fields_.TransitNumber);
    *result = Variant::I4(Micrline::CheckType(self.fields_.SerialNumber, country));
    return S_OK;
  }

  std::u16string line_;
  // Result of the last accepted line; its strings are empty until there is one.
  MicrCodeLineFields fields_;
};

}  // namespace

std::shared_ptr<const LibraryDescription> KVXMICRTypeLibrary() {
  static const std::shared_ptr<const LibraryDescription> library = [] {
    auto l = std::make_shared<LibraryDescription>();
    l->libid = LIBID_KVXMICRLib;
    l->name = "KVXMICRLib";
    l->doc = "KVXMICR 2.0 Type Library";
    const std::vector<DispRowView> rows = DispRowsOf<CMICR>(CMICR::DispTable());
    l->types.push_back(DescribeInterface(CMICR::Identity(nullptr), rows));
    l->types.push_back(DescribeCoclass(CLSID_MICR, "MICR", "MICR Class",
                                       {{"IMICR", IID_IMICR, IMPLTYPEFLAG_FDEFAULT}}));
    return l;
  }();
  return library;
}

// The temporary from Create drops its reference at the end of the statement, leaving the returned
// pointer's as the only one.
ComPtr<IMICR> CreateMICR() { return ComPtr<IMICR>(ComObject<CMICR>::Create().get()); }

}  // namespace KVXMICR
