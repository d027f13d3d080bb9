/*
 * Sends commands and data items to the scanner driver and carries the payload in a Variant as a
 * number, bytes or wide text. The wrappers make their driver call through CallScanner and turn a
 * failed one into trace entries plus a false result or a default value. Commands can fail in two
 * ways: the call itself fails, or it goes through and the driver answers VARIANT_FALSE. Failure
 * tracing usually asks the scanner for its last return code, so it must come straight after the
 * failed call, before another command can change that code.
 */
#include "ScannerProxy/ScannerCalls.h"

#include "kvxcommon/ComErrors.h"
#include "kvxcommon/KVXScannerData.h"

namespace kvxso {

namespace com = platform::com;
using ErrorUtils::TraceAssertionFailedRc;
using ErrorUtils::TraceErrorRaised;

namespace {

std::uint32_t U32(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Step 5 of every wrapper but the last-code one: the id, then (unless `id_only`) the scanner's
// last return code.
void TraceFailure(std::int32_t id, bool id_only, int line = __builtin_LINE()) {
  TraceAssertionFailedRc(kProxyFile, U32(id), line);
  // This is itself a scanner call. It cannot recurse, because SI_GetLastScannerReturnCode never
  // calls TraceFailure.
  if (!id_only) TraceAssertionFailedRc(kProxyFile, U32(SI_GetLastScannerReturnCode()), line);
}

// The VT_BSTR payload of the text forms: a copy of the wide text up to its terminator.
Variant TextVariant(const char16_t* text) {
  if (text == nullptr) return Variant::Str(Bstr());
  Bstr copy{std::u16string_view(text)};
  // Null input has already returned above, so a null handle here is treated as a failed
  // allocation.
  if (copy.get() == nullptr) throw ErrorUtils::ComError(com::E_OUTOFMEMORY);
  return Variant::Str(std::move(copy));
}

}  // namespace

bool BytesToVariant(Variant* v, const std::uint8_t* bytes, std::uint32_t size) {
  // A null pointer with size 0 is accepted and packs an empty span; a null pointer with size 4 is
  // refused.
  if (v == nullptr || (bytes == nullptr && size > 0)) return false;
  try {
    KVXScannerLib::PackBytes(v, std::span<const std::uint8_t>(bytes, size));
    return true;
  } catch (...) {
    return false;
  }
}

// Returning nullopt keeps a failed unpack distinct from a buffer that is validly empty.
std::optional<std::vector<std::uint8_t>> VariantToBytes(const Variant& v) {
  try {
    return KVXScannerLib::UnpackBytes(v);
  } catch (...) {
    return std::nullopt;
  }
}

Bstr AnsiBstr(const char* text) {
  if (text == nullptr) return Bstr();
  Bstr b = Bstr::FromAnsi(text);
  if (b.get() == nullptr) throw ErrorUtils::ComError(com::E_OUTOFMEMORY);
  return b;
}

std::int32_t SI_GetLastScannerReturnCode() {
  // The call's own result is dropped, so 0 is also the answer when the scanner could not be asked.
  std::int32_t code = 0;
  (void)CallScanner([&](IKVXScanner* s) { return s->get_LastScannerReturnCode(&code); });
  return code;
}

bool SI_ProcessCmd(enScannerCmds cmd, std::int32_t lParam1, std::int32_t lParam2, Variant* data) {
  Variant local;
  Variant* v = data != nullptr ? data : &local;
  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  bool error = !CallScanner([&](IKVXScanner* s) { return s->ProcessCmd(cmd, lParam1, lParam2, v, &ok); });
  // The answer counts as a refusal only if the call went through; otherwise `ok` may still hold
  // its initial value.
  if (!error && ok == com::VARIANT_FALSE) {
    error = true;
    TraceErrorRaised(kProxyFile, U32(SI_GetLastScannerReturnCode()));
  }
  // A refusal has already traced the last return code above, so only the command is added here.
  if (error) TraceFailure(cmd, /*id_only=*/true);
  return ok != com::VARIANT_FALSE;
}

std::int32_t SI_GetDataLong(enSIDataEnum id, std::int32_t qualifier) {
  Variant local;
  std::int32_t value = 0;
  if (!CallScanner([&](IKVXScanner* s) { return s->get_SIData(id, qualifier, &local, &value); })) {
    TraceFailure(id, false);
  }
  // A failed read is only traced: the caller gets 0 unless the driver wrote a value first, and
  // cannot tell that from a real 0.
  return value;
}

bool SI_PutDataLong(enSIDataEnum id, std::int32_t value, std::int32_t qualifier) {
  Variant local;
  if (!CallScanner([&](IKVXScanner* s) { return s->put_SIData(id, qualifier, &local, value); })) {
    TraceFailure(id, false);
    return false;
  }
  return true;
}

BytesReply SI_GetDataBytes(enSIDataEnum id, std::int32_t qualifier) {
  BytesReply reply;
  Variant local;
  bool error = !CallScanner([&](IKVXScanner* s) { return s->get_SIData(id, qualifier, &local, &reply.value); });
  if (!error) {
    std::optional<std::vector<std::uint8_t>> bytes = VariantToBytes(local);
    if (!bytes) {
      error = true;
      TraceErrorRaised(kProxyFile, 0);  // no buffer was made
    } else {
      reply.bytes = std::move(*bytes);
    }
  }
  if (error) {
    TraceFailure(id, false);
    // No bytes are handed out on failure, but `value` keeps whatever the driver wrote.
    reply.bytes.clear();
    return reply;
  }
  reply.ok = true;
  return reply;
}

bool SI_PutDataBytes(enSIDataEnum id, const std::uint8_t* bytes, std::uint32_t size,
                     std::int32_t value, std::int32_t qualifier) {
  Variant local;
  bool error = false;
  if (!BytesToVariant(&local, bytes, size)) {
    error = true;
    // The scanner was not called, so the size is traced: a null pointer with size 4 traces 4.
    TraceErrorRaised(kProxyFile, size);
  } else {
    error = !CallScanner([&](IKVXScanner* s) { return s->put_SIData(id, qualifier, &local, value); });
  }
  if (error) TraceFailure(id, false);
  return !error;
}

bool SI_ProcessCmdBytes(enScannerCmds cmd, const std::uint8_t* bytes, std::uint32_t size,
                        std::int32_t lParam1, std::int32_t lParam2) {
  Variant local;
  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  bool error = false;
  if (!BytesToVariant(&local, bytes, size)) {
    error = true;
    TraceErrorRaised(kProxyFile, size);
  } else if (!CallScanner([&](IKVXScanner* s) { return s->ProcessCmd(cmd, lParam1, lParam2, &local, &ok); })) {
    error = true;
  } else if (ok == com::VARIANT_FALSE) {
    error = true;
    TraceErrorRaised(kProxyFile, U32(cmd));
  }
  if (error) TraceFailure(cmd, false);
  return !error;
}

bool SI_GetDataString(enSIDataEnum id, Bstr* text, std::int32_t qualifier, std::int32_t* value) {
  Variant local;
  std::int32_t v = 0;
  bool error = false;
  if (text == nullptr) {
    error = true;
    TraceErrorRaised(kProxyFile, U32(id));
  } else {
    error = !CallScanner([&](IKVXScanner* s) { return s->get_SIData(id, qualifier, &local, &v); });
    // If the driver answers with another type, the caller's text stays as it was and the result is
    // still true.
    if (!error && local.vt() == com::VT_BSTR) *text = local.bstr();
  }
  // Written on failure too, as 0 or whatever the driver stored.
  if (value != nullptr) *value = v;
  if (error) {
    TraceFailure(id, false);
    if (text != nullptr) {
      Bstr error_text(u"[Error]");
      if (error_text.get() == nullptr) throw ErrorUtils::ComError(com::E_OUTOFMEMORY);
      *text = std::move(error_text);
    }
    return false;
  }
  return true;
}

// The two pointer levels differ: a null `text` is an error, while a `text` pointing to a null
// string sends an empty one.
bool SI_PutDataString(enSIDataEnum id, const char16_t* const* text, std::int32_t value,
                      std::int32_t qualifier) {
  bool error = false;
  if (text == nullptr) {
    error = true;
    TraceErrorRaised(kProxyFile, U32(id));
  } else {
    // TextVariant can throw ComError when memory runs out, so this form may throw where the byte
    // form returns false.
    Variant local = TextVariant(*text);
    error = !CallScanner([&](IKVXScanner* s) { return s->put_SIData(id, qualifier, &local, value); });
  }
  if (error) TraceFailure(id, false);
  return !error;
}

bool SI_ProcessCmdString(enScannerCmds cmd, const char16_t* const* text, std::int32_t lParam1,
                         std::int32_t lParam2) {
  com::VARIANT_BOOL ok = com::VARIANT_FALSE;
  bool error = false;
  if (text == nullptr) {
    error = true;
    TraceErrorRaised(kProxyFile, U32(cmd));
  } else {
    Variant local = TextVariant(*text);
    if (!CallScanner([&](IKVXScanner* s) { return s->ProcessCmd(cmd, lParam1, lParam2, &local, &ok); })) {
      error = true;
    } else if (ok == com::VARIANT_FALSE) {
      // A refused command makes three trace calls: the command here, then the command again and
      // the last return code from TraceFailure.
      error = true;
      TraceErrorRaised(kProxyFile, U32(cmd));
    }
  }
  if (error) TraceFailure(cmd, false);
  return !error;
}

}  // namespace kvxso
