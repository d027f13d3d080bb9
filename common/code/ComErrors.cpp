#include "kvxcommon/ComErrors.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/com/bstr.h"
#include "platform/win/code_page.h"

// ---- COM errors ----

namespace ErrorUtils {

namespace {

namespace com = platform::com;

std::atomic<const StringResource*> g_strings{nullptr};
std::atomic<std::size_t> g_string_count{0};

// The error-information object: the description, source and help context a client reads.
class ComErrorInfo : public com::IErrorInfo, public ICreateErrorInfo, public IErrorHelpContext {
 public:
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IErrorInfo) return static_cast<com::IErrorInfo*>(this);
    if (iid == IID_ICreateErrorInfo) return static_cast<ICreateErrorInfo*>(this);
    if (iid == IID_IErrorHelpContext) return static_cast<IErrorHelpContext*>(this);
    return nullptr;
  }
  com::HRESULT GetGUID(com::Guid* iid) override {
    if (iid == nullptr) return com::E_POINTER;
    *iid = com::Guid{};
    return com::S_OK;
  }
  com::HRESULT GetSource(com::Bstr* source) override {
    if (source == nullptr) return com::E_POINTER;
    *source = com::Bstr(source_);
    return com::S_OK;
  }
  com::HRESULT GetDescription(com::Bstr* description) override {
    if (description == nullptr) return com::E_POINTER;
    *description = com::Bstr(description_);
    return com::S_OK;
  }
  com::HRESULT SetSource(std::u16string_view source) override {
    source_ = source;
    return com::S_OK;
  }
  com::HRESULT SetDescription(std::u16string_view description) override {
    description_ = description;
    return com::S_OK;
  }
  com::HRESULT SetHelpContext(uint32_t context) override {
    help_context_ = context;
    return com::S_OK;
  }
  com::HRESULT GetHelpContext(uint32_t* context) override {
    if (context == nullptr) return com::E_POINTER;
    *context = help_context_;
    return com::S_OK;
  }

 private:
  std::u16string source_;
  std::u16string description_;
  uint32_t help_context_ = 0;
};

com::HRESULT DefaultErrorInfoFactory(com::ComPtr<ICreateErrorInfo>* out) {
  com::ComPtr<com::ComObject<ComErrorInfo>> object = com::ComObject<ComErrorInfo>::Create();
  if (!object) return com::E_OUTOFMEMORY;
  *out = com::ComPtr<ICreateErrorInfo>(object);
  return com::S_OK;
}

std::atomic<ErrorInfoFactory> g_error_info_factory{&DefaultErrorInfoFactory};

constexpr char kErrorUtilsFile[] = "ErrorUtils";

}  // namespace

void SetStringTable(std::span<const StringResource> table) {
  g_string_count.store(0, std::memory_order_release);
  g_strings.store(table.data(), std::memory_order_release);
  g_string_count.store(table.size(), std::memory_order_release);
}

std::string LoadStringResource(uint32_t id) {
  const StringResource* table = g_strings.load(std::memory_order_acquire);
  const std::size_t count = g_string_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; table != nullptr && i < count; ++i) {
    if (table[i].id == id && table[i].text != nullptr) return table[i].text;
  }
  return std::string();
}

com::HRESULT CreateErrorInfoObject(com::ComPtr<ICreateErrorInfo>* out) {
  return g_error_info_factory.load()(out);
}

ScopedErrorInfoFactory::ScopedErrorInfoFactory(ErrorInfoFactory factory)
    : previous_(g_error_info_factory.exchange(factory)) {}

ScopedErrorInfoFactory::~ScopedErrorInfoFactory() { g_error_info_factory.store(previous_); }

com::HRESULT RaiseComError(uint32_t resource_id, uint32_t rc, const char* format, ...) {
  com::ComPtr<ICreateErrorInfo> create;
  try {
    const com::HRESULT hr = CreateErrorInfoObject(&create);
    if (com::FAILED(hr) || !create) {
      const com::HRESULT failed = com::FAILED(hr) ? hr : com::E_OUTOFMEMORY;
      TraceErrorRaised(kErrorUtilsFile, static_cast<uint32_t>(failed));
      return failed;
    }
  } catch (const ComError& e) {
    TraceComErrorRaised(kErrorUtilsFile, static_cast<uint32_t>(e.Error()), e.ErrorMessage().c_str());
    return e.Error();
  } catch (...) {
    TraceUnknownError(kErrorUtilsFile);
    return com::E_FAIL;
  }

  const std::string title = LoadStringResource(resource_id);
  // The caller's text as the trace formats it: printf rules, at most 1024 characters.
  char buffer[kTraceBufferSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, kFormatLimit + 1, format, args);
  va_end(args);
  const std::string text(buffer, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), kFormatLimit));

  const int needed = std::snprintf(nullptr, 0, "%s, rc=0x%x. %s", title.c_str(), rc, text.c_str());
  std::string description(needed > 0 ? static_cast<std::size_t>(needed) : 0, '\0');
  std::snprintf(description.data(), description.size() + 1, "%s, rc=0x%x. %s", title.c_str(), rc,
                text.c_str());
  (void)create->SetDescription(com::Utf8ToUtf16(platform::win::AnsiToUtf8(description)));
  (void)create->SetSource(com::Utf8ToUtf16(TraceModule()));
  (void)create->SetHelpContext(resource_id);

  try {
    com::ComPtr<com::IErrorInfo> info;
    const com::HRESULT hr = create->QueryInterface(com::IID_IErrorInfo, info.put_void());
    if (com::FAILED(hr) || !info) {
      const com::HRESULT failed = com::FAILED(hr) ? hr : com::E_NOINTERFACE;
      TraceErrorRaised(kErrorUtilsFile, static_cast<uint32_t>(failed));
      return failed;
    }
    com::SetErrorInfo(std::move(info));
  } catch (const ComError& e) {
    TraceComErrorRaised(kErrorUtilsFile, static_cast<uint32_t>(e.Error()), e.ErrorMessage().c_str());
    return e.Error();
  } catch (...) {
    TraceUnknownError(kErrorUtilsFile);
    return com::E_FAIL;
  }
  return com::S_OK;
}

}  // namespace ErrorUtils
