#include "app/shell/settings.h"

#include <exception>
#include <map>
#include <utility>

#include "app/shell/app_error.h"
#include "app/shell/cipher.h"
#include "app/shell/logs.h"
#include "app/shell/mod_registry.h"
#include "platform/win/win_error.h"

namespace a_GlobalFunctions {

namespace {

struct SettingEntry {
  std::string_view name;
  SettingKind kind;
};

// Every value the set-up form writes, in its order, with its kind.
constexpr SettingEntry kSettings[] = {
    {"Username", SettingKind::kEnciphered},      {"Password", SettingKind::kEnciphered},
    {"LogErrors", SettingKind::kFlag},           {"VerboseLog", SettingKind::kFlag},
    {"PWProtect", SettingKind::kFlag},           {"QVZ_PW", SettingKind::kEnciphered},
    {"QVZ_SecretKey", SettingKind::kEnciphered}, {"QVZ_AcctNum", SettingKind::kEnciphered},
    {"MarkEmailBatch", SettingKind::kFlag},      {"MagtekFlash", SettingKind::kFlag},
    {"Encrypted", SettingKind::kFlag},           {"WriteInvoice", SettingKind::kFlag},
    {"WriteDescMemo", SettingKind::kFlag},       {"CheckReader", SettingKind::kPlain},
    {"ConnectionType", SettingKind::kPlain},     {"ZTStoreID", SettingKind::kEnciphered},
    {"ZTStoreKey", SettingKind::kEnciphered},    {"ZTMerchantID", SettingKind::kEnciphered},
    {"ZTLocationID", SettingKind::kEnciphered},  {"DefaultBank", SettingKind::kEnciphered},
    {"DefaultARAccount", SettingKind::kEnciphered},
    {"DefaultAssetAccount", SettingKind::kEnciphered},
    {"MerchantType", SettingKind::kEnciphered},  {"MachineKey", SettingKind::kEnciphered},
    {"FrankChecks", SettingKind::kFlag},         {"LogDir", SettingKind::kPlain},
};

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string CompanyKeyPath(const std::string& company) { return SettingsRoot() + company; }

// What a ScopedSettingsReads holds: stored texts by company key and value name (names as the
// caller spelled them; the registry compares without case, so a second spelling is one more read).
struct HeldReads {
  bool active = false;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> values;
};

HeldReads& ThreadHeldReads() {
  thread_local HeldReads held;
  return held;
}

void ForgetHeldReads() { ThreadHeldReads().values.clear(); }

// A look-up with a handler of its own: a failure is reported and the answer is empty.
template <typename F>
std::string Guarded(const std::string& company, std::string_view what, F read) {
  try {
    return read();
  } catch (...) {
    const kj::AppError err = kj::AppErrorFrom(std::current_exception());
    ReportError("GlobalFunctions - Encountered error on " + std::string(what) + ": " +
                    err.description(),
                company, err.number(), err.source());
    return {};
  }
}

}  // namespace

std::string SettingsRoot() { return "Software\\KestrunOrvalis\\KJ\\"; }

std::optional<SettingKind> KindOfSetting(std::string_view value_name) {
  for (const SettingEntry& e : kSettings) {
    if (SameNameIgnoringCase(e.name, value_name)) return e.kind;
  }
  return std::nullopt;
}

ScopedSettingsReads::ScopedSettingsReads() {
  HeldReads& held = ThreadHeldReads();
  if (held.active) return;
  held.active = true;
  outermost_ = true;
}

ScopedSettingsReads::~ScopedSettingsReads() {
  if (!outermost_) return;
  HeldReads& held = ThreadHeldReads();
  held.active = false;
  held.values.clear();
}

std::optional<std::string> TryReadStoredSetting(const std::string& company,
                                                std::string_view value_name, std::int32_t* code) {
  HeldReads& held = ThreadHeldReads();
  std::pair<std::string, std::string> key;
  if (held.active) {
    key = {company, std::string(value_name)};
    if (const auto it = held.values.find(key); it != held.values.end()) return it->second;
  }
  const auto read = modRegistry::ReadRegValue("HKCU", CompanyKeyPath(company), value_name, "S",
                                              std::string());
  if (code) *code = read.code;
  // A company never set up has no key or value: that reads as empty. Any other failure is a
  // store that could not be read, which is not the same as a value never written.
  if (read.code != 0 && read.code != platform::win::ERROR_FILE_NOT_FOUND) return std::nullopt;
  const std::string* text = std::get_if<std::string>(&read.value);
  std::string value = text ? *text : std::string();
  if (held.active) held.values.emplace(std::move(key), value);
  return value;
}

std::string ReadStoredSetting(const std::string& company, std::string_view value_name) {
  return TryReadStoredSetting(company, value_name).value_or(std::string());
}

std::string SettingsUnreadableText(const std::string& company, std::int32_t code) {
  return "The settings of " + company + " could not be read (error " + std::to_string(code) +
         "). The disk that holds the program's data may be full or unreadable: free some space "
         "or check the folder, then try again.";
}

std::string ReadCompanySetting(const std::string& company, std::string_view value_name) {
  const std::string stored = ReadStoredSetting(company, value_name);
  if (KindOfSetting(value_name) == SettingKind::kEnciphered) return CryptSetting(stored, company);
  return stored;
}

bool ReadCompanyFlag(const std::string& company, std::string_view value_name) {
  return ReadStoredSetting(company, value_name) == "1";
}

std::int32_t SaveCompanySetting(const std::string& company, std::string_view value_name,
                                const std::string& text) {
  const std::string stored = KindOfSetting(value_name) == SettingKind::kEnciphered
                                 ? CryptSetting(text, company)
                                 : text;
  ForgetHeldReads();
  return modRegistry::WriteRegValue("HKCU", CompanyKeyPath(company), value_name, "S", stored);
}

std::int32_t SaveCompanyFlag(const std::string& company, std::string_view value_name, bool on) {
  ForgetHeldReads();
  return modRegistry::WriteRegValue("HKCU", CompanyKeyPath(company), value_name, "S",
                                    std::string(on ? "1" : "0"));
}

std::string LookupGatewayUsername(const std::string& company) {
  return Guarded(company, "LookupGatewayUsername", [&] {
    WriteTrace("Before LookupGatewayUsername", company);
    std::string user = ReadCompanySetting(company, "Username");
    WriteTrace("After LookupGatewayUsername", company);
    return user;
  });
}

std::string LookupGatewayPassword(const std::string& company) {
  // The wording of this message differs from its neighbours' ("lookup ..."); callers and
  // support staff match on it as it stands.
  return Guarded(company, "lookup LookupGatewayPassword", [&] {
    WriteTrace("Before LookupGatewayPassword", company);
    return ReadCompanySetting(company, "Password");
  });
}

std::string LookupMachineKey(const std::string& company) {
  return Guarded(company, "LookupMachineKey",
                 [&] { return ReadStoredSetting(company, "MachineKey"); });
}

std::string LookupCheckReader(const std::string& c) { return ReadCompanySetting(c, "CheckReader"); }
std::string LookupDefaultBank(const std::string& c) { return ReadCompanySetting(c, "DefaultBank"); }
std::string LookupQVZAcctNum(const std::string& c) { return ReadCompanySetting(c, "QVZ_AcctNum"); }
std::string LookupQVZSecretKey(const std::string& c) {
  return ReadCompanySetting(c, "QVZ_SecretKey");
}
bool LookupMarkEmailBatch(const std::string& c) { return ReadCompanyFlag(c, "MarkEmailBatch"); }
bool LookupLogErrors(const std::string& c) { return ReadCompanyFlag(c, "LogErrors"); }
bool LookupVerboseLog(const std::string& c) { return ReadCompanyFlag(c, "VerboseLog"); }
bool LookupPWProtect(const std::string& c) { return ReadCompanyFlag(c, "PWProtect"); }
bool LookupWriteInvoice(const std::string& c) { return ReadCompanyFlag(c, "WriteInvoice"); }
bool LookupWriteDescMemo(const std::string& c) { return ReadCompanyFlag(c, "WriteDescMemo"); }
bool LookupMagtekFlash(const std::string& c) { return ReadCompanyFlag(c, "MagtekFlash"); }
bool LookupEncrypted(const std::string& c) { return ReadCompanyFlag(c, "Encrypted"); }

}  // namespace a_GlobalFunctions
