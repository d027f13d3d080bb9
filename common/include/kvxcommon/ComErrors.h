// The second family's COM error reporting: what a component raises to its COM client beside a
// failed result (a description on the calling thread, platform/com error_info.h, made from a
// title out of the module's string table, the caller's result code and a formatted text), and
// the COM error that code throws where it cannot return a result. Its own library
// (kvx_com_errors), so that components that only trace do not link the COM runtime.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "kvxcommon/ErrorUtils.h"
#include "platform/com/error_info.h"
namespace ErrorUtils {

// A COM failure thrown by code that cannot return a result (the counterpart of a smart pointer's
// raised error): the result and the message text traced as "More Info".
class ComError : public std::exception {
 public:
  explicit ComError(platform::com::HRESULT hr) : hr_(hr), message_(ComErrorMessage(static_cast<uint32_t>(hr))) {}
  platform::com::HRESULT Error() const { return hr_; }
  const std::string& ErrorMessage() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  platform::com::HRESULT hr_;
  std::string message_;
};

// One string of a module's string table.
struct StringResource {
  uint32_t id;
  const char* text;
};

// The module's string table (a static table of the module; not copied). RaiseComError takes its
// titles from here; a number the table does not hold gives an empty title.
void SetStringTable(std::span<const StringResource> table);
std::string LoadStringResource(uint32_t id);

inline constexpr platform::com::Guid IID_ICreateErrorInfo =
    platform::com::MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
inline constexpr platform::com::Guid IID_IErrorHelpContext =
    platform::com::MakeGuid("{6B1C1D8E-1F7A-4E55-9C2B-3E0A51C7D4A1}");

// The writable side of an error-information object.
class ICreateErrorInfo : public platform::com::IUnknown {
 public:
  static constexpr platform::com::Guid kIid = IID_ICreateErrorInfo;
  virtual platform::com::HRESULT SetSource(std::u16string_view source) = 0;
  virtual platform::com::HRESULT SetDescription(std::u16string_view description) = 0;
  virtual platform::com::HRESULT SetHelpContext(uint32_t context) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

// The help context an error-information object of this unit carries.
class IErrorHelpContext : public platform::com::IUnknown {
 public:
  static constexpr platform::com::Guid kIid = IID_IErrorHelpContext;
  virtual platform::com::HRESULT GetHelpContext(uint32_t* context) = 0;

 protected:
  ~IErrorHelpContext() = default;
};

// Makes the error-information object (the system's CreateErrorInfo). Replaceable for tests.
using ErrorInfoFactory = platform::com::HRESULT (*)(platform::com::ComPtr<ICreateErrorInfo>* out);
platform::com::HRESULT CreateErrorInfoObject(platform::com::ComPtr<ICreateErrorInfo>* out);

class ScopedErrorInfoFactory {
 public:
  explicit ScopedErrorInfoFactory(ErrorInfoFactory factory);
  ~ScopedErrorInfoFactory();
  ScopedErrorInfoFactory(const ScopedErrorInfoFactory&) = delete;
  ScopedErrorInfoFactory& operator=(const ScopedErrorInfoFactory&) = delete;

 private:
  ErrorInfoFactory previous_;
};

// Puts "<title>, rc=0x<rc>. <text>" with help context `resource_id` on the calling thread for
// the COM client. Returns 0, or the failing COM result when the description could not be set
// (traced; the caller's rc is only what the client reads in the description).
platform::com::HRESULT RaiseComError(uint32_t resource_id, uint32_t rc, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace ErrorUtils
