// The MICR object as a script reaches it: registered, created by its ProgID and called by name.
#include "KVXMICR/MICR.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/win/known_folders.h"
#include "platform/win/shared_library.h"

namespace KVXMICR {
namespace {

namespace pc = platform::com;
namespace win = platform::win;

std::string Text(pc::IDispatch* micr, const char* name) {
  pc::Variant v;
  EXPECT_EQ(pc::InvokeByName(micr, name, pc::DISPATCH_PROPERTYGET, {}, &v), pc::S_OK) << name;
  return v.bstr().ToUtf8();
}
std::int32_t Number(pc::IDispatch* micr, const char* name) {
  pc::Variant v;
  EXPECT_EQ(pc::InvokeByName(micr, name, pc::DISPATCH_PROPERTYGET, {}, &v), pc::S_OK) << name;
  std::int32_t n = 0;
  EXPECT_EQ(v.ToI4(&n), pc::S_OK);
  return n;
}
pc::HRESULT PutLine(pc::IDispatch* micr, const std::string& line, pc::ExcepInfo* excep) {
  return pc::InvokeByName(micr, "MICRLine", pc::DISPATCH_PROPERTYPUT, {pc::Variant::Utf8(line)},
                          nullptr, excep);
}

TEST(MICRObjectTest, CreatedByProgIdAfterRegistration) {
  win::ScopedTempDataRoot root;
  auto lib = win::SharedLibrary::Load(KVXMICR_SERVER);
  ASSERT_TRUE(lib.ok());
  auto reg = lib.value()->Function<pc::DllRegisterServerFn>("DllRegisterServer");
  ASSERT_TRUE(reg.ok());
  ASSERT_EQ((*reg)(), pc::S_OK);

  pc::ComPtr<pc::IDispatch> micr;
  ASSERT_EQ(pc::CreateInstanceByProgID(kMicrIndependentProgId, pc::IID_IDispatch,
                                       micr.put_void()),
            pc::S_OK);
  // Before the first line: empty fields and the unknown numbers.
  EXPECT_EQ(Text(micr.get(), "TransitNumber"), "");
  EXPECT_EQ(Number(micr.get(), "CountryCode"), 99);
  EXPECT_EQ(Number(micr.get(), "CheckType"), 99);

  ASSERT_EQ(PutLine(micr.get(), "O0012345OT123456789T987654321O", nullptr), pc::S_OK);
  EXPECT_EQ(Text(micr.get(), "MICRLine"), "O0012345OT123456789T987654321O");
  EXPECT_EQ(Text(micr.get(), "SerialNumber"), "0012345");
  EXPECT_EQ(Text(micr.get(), "CheckNumber"), "0012345");
  EXPECT_EQ(Text(micr.get(), "AccountNumber"), "987654321");
  EXPECT_EQ(Text(micr.get(), "TransitNumber"), "123456789");
  EXPECT_EQ(Text(micr.get(), "BankNumber"), "5678");
  EXPECT_EQ(Text(micr.get(), "OnUs"), "987654321O");
  EXPECT_EQ(Number(micr.get(), "CountryCode"), 1);
  EXPECT_EQ(Number(micr.get(), "CheckType"), 2);

  // Each write replaces every field.
  ASSERT_EQ(PutLine(micr.get(), "3T12345D678T1O 77A0000012345A", nullptr), pc::S_OK);
  EXPECT_EQ(Text(micr.get(), "SerialNumber"), "");
  EXPECT_EQ(Text(micr.get(), "EPC"), "3");
  EXPECT_EQ(Text(micr.get(), "Amount"), "0000012345");
  EXPECT_EQ(Text(micr.get(), "TranCode"), "77");
  EXPECT_EQ(Number(micr.get(), "CountryCode"), 2);
  EXPECT_EQ(Number(micr.get(), "CheckType"), 1);
}

// A line that does not fit its 128-character field: the code as the HRESULT, the text as error
// information, and the parsed fields of the last good line kept.
TEST(MICRObjectTest, LinesThatDoNotFitAreRefused) {
  pc::ComPtr<IMICR> object = CreateMICR();
  pc::IDispatch* micr = object.get();
  ASSERT_EQ(PutLine(micr, "T123456789T12345678O1001", nullptr), pc::S_OK);
  const struct {
    std::size_t length;
    pc::HRESULT code;
    const char* description;
    bool line_kept;
  } kCases[] = {
      {129, kBstrToWideFailed, "[CMICR: MICRLine()] Bstr2Wchar - String too long.", false},
      {128, kWideToAsciiFailed,
       "[CMICR: MICRLine()] Wchar2Ascii - Failed to convert a Wide Char String to ASCII.", true},
  };
  for (const auto& c : kCases) {
    const std::string line(c.length, '1');
    pc::ExcepInfo excep;
    EXPECT_EQ(PutLine(micr, line, &excep), pc::DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, c.code);
    EXPECT_EQ(excep.description.ToUtf8(), c.description);
    EXPECT_EQ(excep.source.ToUtf8(), "");
    EXPECT_EQ(Text(micr, "MICRLine") == line, c.line_kept) << c.length;
    EXPECT_EQ(Text(micr, "TranCode"), "1001") << c.length;
  }
  ASSERT_EQ(PutLine(micr, std::string(127, '1'), nullptr), pc::S_OK);
  EXPECT_EQ(Text(micr, "TranCode"), std::string(127, '1'));
}

}  // namespace
}  // namespace KVXMICR
