// The MICR object as a script reaches it: registered, created by its ProgID and called by name;
// as a form designer reaches it: a control drawn as its bitmap.
#include "KVXMICR/MICR.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/com/testing/control_face.h"
#include "platform/com/testing/type_walk.h"
#include "platform/win/known_folders.h"
#include "platform/win/shared_library.h"

namespace KVXMICR {
namespace {

namespace pc = platform::com;
namespace win = platform::win;

// Uses EXPECT because googletest's ASSERT macros need a function returning void. A failed read is
// reported with the member's name and the test goes on.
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
// Hands the HRESULT back unchecked so that tests can expect refusals as well; excep may be null
// where no error details are wanted.
pc::HRESULT PutLine(pc::IDispatch* micr, const std::string& line, pc::ExcepInfo* excep) {
  return pc::InvokeByName(micr, "MICRLine", pc::DISPATCH_PROPERTYPUT, {pc::Variant::Utf8(line)},
                          nullptr, excep);
}

// Calls the server's DllRegisterServer or DllUnregisterServer, as kj_regsvr does.
pc::HRESULT CallServer(const char* entry) {
  // A server that does not load and an entry point that is not found both come back as E_FAIL, so
  // the caller's check for S_OK covers them too.
  auto lib = win::SharedLibrary::Load(KVXMICR_SERVER);
  if (!lib.ok()) return pc::E_FAIL;
  auto call = lib.value()->Function<pc::DllRegisterServerFn>(entry);
  return call.ok() ? (*call)() : pc::E_FAIL;
}

TEST(MICRObjectTest, CreatedByProgIdAfterRegistration) {
  // Declared first so that it is in place before registration writes anything, and destroyed last,
  // after the object pointer below it.
  win::ScopedTempDataRoot root;
  ASSERT_EQ(CallServer("DllRegisterServer"), pc::S_OK);

  pc::ComPtr<pc::IDispatch> micr;
  ASSERT_EQ(pc::CreateInstanceByProgID(kMicrIndependentProgId, pc::IID_IDispatch,
                                       micr.put_void()),
            pc::S_OK);
  // Before the first line: empty fields and the unknown numbers.
  EXPECT_EQ(Text(micr.get(), "TransitNumber"), "");
  EXPECT_EQ(Number(micr.get(), "CountryCode"), 99);
  EXPECT_EQ(Number(micr.get(), "CheckType"), 99);

  // The serial stands between the two O symbols, the transit number between the two T symbols, and
  // the rest is the on-us part.
  ASSERT_EQ(PutLine(micr.get(), "O0012345OT123456789T987654321O", nullptr), pc::S_OK);
  EXPECT_EQ(Text(micr.get(), "MICRLine"), "O0012345OT123456789T987654321O");
  EXPECT_EQ(Text(micr.get(), "SerialNumber"), "0012345");
  EXPECT_EQ(Text(micr.get(), "CheckNumber"), "0012345");
  EXPECT_EQ(Text(micr.get(), "AccountNumber"), "987654321");
  EXPECT_EQ(Text(micr.get(), "TransitNumber"), "123456789");
  // Characters five to eight of the transit number 123456789; the ninth digit is left out.
  EXPECT_EQ(Text(micr.get(), "BankNumber"), "5678");
  // The on-us field keeps its closing O symbol, while AccountNumber above holds the digits alone.
  EXPECT_EQ(Text(micr.get(), "OnUs"), "987654321O");
  EXPECT_EQ(Number(micr.get(), "CountryCode"), 1);
  EXPECT_EQ(Number(micr.get(), "CheckType"), 2);

  // Each write replaces every field.
  ASSERT_EQ(PutLine(micr.get(), "3T12345D678T1O 77A0000012345A", nullptr), pc::S_OK);
  // This line has no serial between O symbols, so 0012345 from the first write would show up here
  // if old fields survived.
  EXPECT_EQ(Text(micr.get(), "SerialNumber"), "");
  // The single digit in front of the first T.
  EXPECT_EQ(Text(micr.get(), "EPC"), "3");
  // The ten digits between the two A symbols, with their leading zeros kept.
  EXPECT_EQ(Text(micr.get(), "Amount"), "0000012345");
  EXPECT_EQ(Text(micr.get(), "TranCode"), "77");
  // The D inside transit 12345D678 changes the country from 1 to 2, and with the serial empty the
  // check type falls from 2 to 1.
  EXPECT_EQ(Number(micr.get(), "CountryCode"), 2);
  EXPECT_EQ(Number(micr.get(), "CheckType"), 1);
}

// The object's type information leads to KVXMICRLib, which holds IMICR with its twelve members
// and the coclass; registration writes the library's keys and unregistration takes them away.
TEST(MICRObjectTest, TypeLibraryAsAScriptHostReadsIt) {
  win::ScopedTempDataRoot root;
  ASSERT_EQ(CallServer("DllRegisterServer"), pc::S_OK);
  pc::ComPtr<pc::IDispatch> micr;
  ASSERT_EQ(pc::CreateInstanceByProgID(kMicrIndependentProgId, pc::IID_IDispatch, micr.put_void()), pc::S_OK);
  std::uint32_t count = 0;
  ASSERT_EQ(micr->GetTypeInfoCount(&count), pc::S_OK);
  EXPECT_EQ(count, 1u);
  pc::ComPtr<pc::ITypeInfo> info;
  ASSERT_EQ(micr->GetTypeInfo(0, 0, info.put()), pc::S_OK);
  pc::ComPtr<pc::ITypeLib> tlib;
  ASSERT_EQ(info->GetContainingTypeLib(tlib.put(), nullptr), pc::S_OK);
  // MICRLine is the one member with two lines, a propget and a propput under the same dispid 1.
  // The read-only members are appended below.
  std::vector<std::string> want = {
      "library KVXMICRLib {6FB80CBE-7C2E-4ED9-BCC4-C02D78808331} 1.0 lcid=0 \"KVXMICR 2.0 Type Library\"",
      "interface IMICR {35B66276-97F0-4D3E-ADA8-D5EC35394F85} : IDispatch \"IMICR Interface\"",
      "IMICR.MICRLine 1 propget ([out, retval] BSTR* pVal) \"property MICRLine\"",
      "IMICR.MICRLine 1 propput ([in] BSTR newVal) \"property MICRLine\"",
      "coclass MICR {0215E068-612B-4848-9B94-E3374FB1B6E9} \"MICR Class\"",
      "MICR has IMICR default",
  };
  // These nine differ only in dispid and name. With the two long properties further down and
  // MICRLine they make up the twelve members.
  const std::pair<int, const char*> texts[] = {{2, "AccountNumber"}, {3, "Amount"},       {4, "TranCode"},
                                               {5, "TransitNumber"}, {6, "BankNumber"},   {7, "EPC"},
                                               {8, "SerialNumber"},  {9, "CheckNumber"},  {12, "OnUs"}};
  for (const auto& [id, name] : texts) {
    want.push_back(std::string("IMICR.") + name + " " + std::to_string(id) +
                   " propget ([out, retval] BSTR* pVal) \"property " + name + "\"");
  }
  for (const auto& [id, name] : {std::pair<int, const char*>{10, "CheckType"}, {11, "CountryCode"}}) {
    want.push_back(std::string("IMICR.") + name + " " + std::to_string(id) +
                   " propget ([out, retval] long* pVal) \"property " + name + "\"");
  }
  pc::testing::ExpectSameLines(pc::testing::WalkTypeLib(tlib.get()), want);
  // Each reference that cannot be resolved becomes its own failure, so one run lists them all.
  for (const std::string& miss : pc::testing::UnresolvedReferences(tlib.get())) ADD_FAILURE() << miss;

  win::RegistryStore& store = win::DefaultRegistryStore();
  const win::Hive hkcr = win::Hive::kClassesRoot;
  const std::string key = "TypeLib\\{6FB80CBE-7C2E-4ED9-BCC4-C02D78808331}";
  EXPECT_EQ(store.GetString(hkcr, key + "\\1.0", "").value, "KVXMICR 2.0 Type Library");
  // The path below the library id is version, locale and platform; the 0 matches the lcid=0
  // expected above.
  EXPECT_TRUE(store.KeyExists(hkcr, key + "\\1.0\\0\\win32"));
  // The interface's key points back to the library, which is how a host gets from IMICR to its
  // description.
  EXPECT_EQ(store.GetString(hkcr, "Interface\\{35B66276-97F0-4D3E-ADA8-D5EC35394F85}\\TypeLib", "").value,
            "{6FB80CBE-7C2E-4ED9-BCC4-C02D78808331}");
  ASSERT_EQ(CallServer("DllUnregisterServer"), pc::S_OK);
  EXPECT_FALSE(store.KeyExists(hkcr, key));
  // The interface key was written with the type library and the CLSID key with the class, so these
  // checks need both halves of the unregistration to have worked.
  EXPECT_FALSE(store.KeyExists(hkcr, "Interface\\{35B66276-97F0-4D3E-ADA8-D5EC35394F85}"));
  EXPECT_FALSE(store.KeyExists(hkcr, "CLSID\\{0215E068-612B-4848-9B94-E3374FB1B6E9}"));
}

// Registered and created as a script host or a form designer does, the object is a control:
// the control keys, its interfaces, misc status and class id, drawn as its bitmap 101; and it
// supports error information for IMICR.
TEST(MICRObjectTest, IsAControlDrawnAsItsBitmap) {
  win::ScopedTempDataRoot root;
  ASSERT_EQ(CallServer("DllRegisterServer"), pc::S_OK);
  // The misc status is written out as a number here and below instead of using kMiscStatus, so a
  // change to the constant makes the test fail.
  pc::testing::ExpectControlKeys(CLSID_MICR, KVXMICR_SERVER, kMicrProgId, kToolboxBitmapId, 132497);

  pc::ComPtr<pc::IUnknown> micr;
  ASSERT_EQ(pc::CreateInstanceByProgID(kMicrIndependentProgId, pc::IID_IUnknown, micr.put_void()),
            pc::S_OK);
  const pc::Bitmap& picture = ToolboxBitmap();
  // The size is settled first, with ASSERT, so that a malformed picture stops the test before it
  // serves as the reference for the drawn face.
  ASSERT_EQ(picture.width, 16);
  ASSERT_EQ(picture.height, 16);
  pc::testing::ExpectControlFace(micr.get(), {CLSID_MICR, 132497, &picture});

  pc::ComPtr<pc::ISupportErrorInfo> errors;
  ASSERT_EQ(micr->QueryInterface(pc::IID_ISupportErrorInfo, errors.put_void()), pc::S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IMICR), pc::S_OK);
  // Only IMICR carries error information; the control interfaces answer S_FALSE, although the same
  // object implements them.
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(pc::IID_IOleObject), pc::S_FALSE);
  // Persisted and loaded again, a resized control keeps its size.
  pc::ComPtr<pc::IOleObject> ole;
  ASSERT_EQ(micr->QueryInterface(pc::IID_IOleObject, ole.put_void()), pc::S_OK);
  // Extents are in hundredths of a millimetre, so this is 25.4 by 12.7 mm. Unequal sides also
  // reveal a width and height that were swapped.
  ASSERT_EQ(ole->SetExtent(pc::DVASPECT_CONTENT, {2540, 1270}), pc::S_OK);
  auto stream = pc::ComObject<pc::MemoryStream>::Create();
  pc::ComPtr<pc::IPersistStreamInit> persist;
  ASSERT_EQ(micr->QueryInterface(pc::IID_IPersistStreamInit, persist.put_void()), pc::S_OK);
  ASSERT_EQ(persist->Save(stream.get(), true), pc::S_OK);
  // A fresh object that was never resized, so the extent read back below can only have come from
  // the stream.
  pc::ComPtr<IMICR> other = CreateMICR();
  // Saving left the position behind the written data; Load has to start from the beginning.
  stream->Rewind();
  ASSERT_EQ(other.As<pc::IPersistStreamInit>()->Load(stream.get()), pc::S_OK);
  pc::Extent loaded;
  ASSERT_EQ(other.As<pc::IOleObject>()->GetExtent(pc::DVASPECT_CONTENT, &loaded), pc::S_OK);
  EXPECT_EQ(loaded, (pc::Extent{2540, 1270}));
}

// A line that does not fit its 128-character field: the code as the HRESULT, the text as error
// information, and the parsed fields of the last good line kept.
TEST(MICRObjectTest, LinesThatDoNotFitAreRefused) {
  // Created directly, so this test needs neither registration nor a registry root.
  pc::ComPtr<IMICR> object = CreateMICR();
  pc::IDispatch* micr = object.get();
  // Leaves TranCode at 1001, the digits after the O symbol. Each refused write below is checked
  // against that value.
  ASSERT_EQ(PutLine(micr, "T123456789T12345678O1001", nullptr), pc::S_OK);
  // The order matters: 129 characters must find the good line still in MICRLine, and the
  // 128-character case then replaces it. line_kept says whether the refused text itself is what
  // MICRLine returns afterwards.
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
    // Invoke reports a member's failure as DISP_E_EXCEPTION; the member's own code travels in
    // scode.
    EXPECT_EQ(PutLine(micr, line, &excep), pc::DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, c.code);
    EXPECT_EQ(excep.description.ToUtf8(), c.description);
    EXPECT_EQ(excep.source.ToUtf8(), "");
    EXPECT_EQ(Text(micr, "MICRLine") == line, c.line_kept) << c.length;
    // The refused lines are all ones, so a parse that had run anyway would have replaced 1001.
    EXPECT_EQ(Text(micr, "TranCode"), "1001") << c.length;
  }
  // One character below the limit is accepted. Without any symbols to split it, the whole run of
  // digits ends up in TranCode.
  ASSERT_EQ(PutLine(micr, std::string(127, '1'), nullptr), pc::S_OK);
  EXPECT_EQ(Text(micr, "TranCode"), std::string(127, '1'));
}

}  // namespace
}  // namespace KVXMICR
