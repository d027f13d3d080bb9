// CompanySettings: what the program remembers about one accounting company between runs, as
// text values under HKCU\Software\KestrunOrvalis\KJ\<company key>. Values are plain text, flags
// ("1" on, anything else off) or enciphered with CryptSetting keyed by the company key. A missing
// value or key reads as the empty text. Nothing is cached across a stretch of work: each read
// opens the registry anew, unless a ScopedSettingsReads on this thread holds what was read within
// it (one batch record, say), so a setting changed by the set-up form takes effect at its next
// use after that stretch.
//
// Writers (the set-up form, the machine token) use SaveCompanySetting, which enciphers the values
// whose kind says so. Every procedure here runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace a_GlobalFunctions {

// "Software\KestrunOrvalis\KJ\" (closing backslash included); the company key follows directly.
std::string SettingsRoot();

enum class SettingKind { kPlain, kFlag, kEnciphered };

// The kind of a known value name (compared without case); nothing for an unknown name.
std::optional<SettingKind> KindOfSetting(std::string_view value_name);

// The stored text of a value, as stored (enciphered values stay enciphered); "" when missing.
std::string ReadStoredSetting(const std::string& company, std::string_view value_name);
// The same, told apart from a read that failed: "" when the company has no such value, nothing
// when the settings could not be read (a full or unreadable data folder), with the registry's
// result code in `code`.
std::optional<std::string> TryReadStoredSetting(const std::string& company,
                                                std::string_view value_name,
                                                std::int32_t* code = nullptr);
// What the program says when a company's settings could not be read.
std::string SettingsUnreadableText(const std::string& company, std::int32_t code);
// The value's text: deciphered when its kind is enciphered.
std::string ReadCompanySetting(const std::string& company, std::string_view value_name);
// True exactly when the stored text is "1".
bool ReadCompanyFlag(const std::string& company, std::string_view value_name);

// Writes the value (enciphered when its kind says so); returns the registry's result code.
std::int32_t SaveCompanySetting(const std::string& company, std::string_view value_name,
                                const std::string& text);
// Writes a flag as "1" or "0".
std::int32_t SaveCompanyFlag(const std::string& company, std::string_view value_name, bool on);

// While one lives, each stored value read on this thread is read from the registry once and then
// answered from memory; a save on this thread forgets what was held. Scopes nest (the outer one
// holds). For a stretch of work short enough that a change made meanwhile may wait for its end.
class ScopedSettingsReads {
 public:
  ScopedSettingsReads();
  ~ScopedSettingsReads();
  ScopedSettingsReads(const ScopedSettingsReads&) = delete;
  ScopedSettingsReads& operator=(const ScopedSettingsReads&) = delete;

 private:
  bool outermost_ = false;
};

// The look-ups of the settings table. Username, Password and MachineKey report their own
// failures (ReportError) and then answer the empty text; the others let a failure pass.
std::string LookupGatewayUsername(const std::string& company);
std::string LookupGatewayPassword(const std::string& company);
std::string LookupMachineKey(const std::string& company);  // still enciphered
std::string LookupCheckReader(const std::string& company);
std::string LookupDefaultBank(const std::string& company);
std::string LookupQVZAcctNum(const std::string& company);
std::string LookupQVZSecretKey(const std::string& company);
bool LookupMarkEmailBatch(const std::string& company);
bool LookupLogErrors(const std::string& company);
bool LookupVerboseLog(const std::string& company);
bool LookupPWProtect(const std::string& company);
bool LookupWriteInvoice(const std::string& company);
bool LookupWriteDescMemo(const std::string& company);
bool LookupMagtekFlash(const std::string& company);
bool LookupEncrypted(const std::string& company);

}  // namespace a_GlobalFunctions
