#include "platform/com/dispatch.h"

namespace platform::com {

namespace dispatch_internal {

bool NameEquals(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    char16_t x = a[i];
    char16_t y = static_cast<unsigned char>(b[i]);
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

HRESULT FillException(HRESULT hr, ExcepInfo* excep) {
  // Without an ExcepInfo the error object stays on the thread for the caller to take.
  if (SUCCEEDED(hr) || excep == nullptr) return hr;
  ComPtr<IErrorInfo> info = GetErrorInfo();
  if (!info) return hr;
  (void)info->GetSource(&excep->source);
  (void)info->GetDescription(&excep->description);
  excep->scode = hr;
  return DISP_E_EXCEPTION;
}

}  // namespace dispatch_internal

HRESULT InvokeByName(IDispatch* object, std::string_view name, std::uint16_t flags,
                     std::vector<Variant> args, Variant* result, ExcepInfo* excep) {
  if (object == nullptr) return E_POINTER;
  const std::u16string names[] = {Utf8ToUtf16(name)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DispParams params;
  params.args.assign(std::make_move_iterator(args.rbegin()), std::make_move_iterator(args.rend()));
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.named.push_back(DISPID_PROPERTYPUT);
  }
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep,
                        nullptr);
}

}  // namespace platform::com
