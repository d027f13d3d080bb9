// The TIFF object as clients see it: registered with the registration tool, created by ProgID
// through the class registry, called through ITIFF and by name. libtiff's tiffinfo reads every
// file the object writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "KVXTIFF/ITIFF.h"
#include "kvxtiff_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/com/control.h"
#include "platform/com/testing/control_face.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/com/testing/type_walk.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"

namespace kvxtiff::test {
namespace {

using namespace platform::com;
namespace fs = std::filesystem;

// The error a failed call left: its description (taken from the thread).
std::string Description() {
  ComPtr<IErrorInfo> info = GetErrorInfo();
  if (!info) return "<none>";
  Bstr text;
  (void)info->GetDescription(&text);
  return text.ToUtf8();
}


// What a TIFF server's type library holds: the two enumerations, the interface's 26 members
// (dispatch ids 1 to 26) and the coclass. The two servers differ only in their names and ids.
std::vector<std::string> ExpectedTiffLibrary(const std::string& lib, const std::string& libid,
                                             const std::string& doc, const std::string& coclass,
                                             const std::string& clsid, const std::string& iface,
                                             const std::string& iid) {
  // Fixed lines come first and the member lines are appended below. Each string has to match what
  // WalkTypeLib prints for the same item, down to the blanks and quotes, because ExpectTiffLibrary
  // hands both lists to ExpectSameLines as plain text.
  std::vector<std::string> out = {
      "library " + lib + " " + libid + " 1.0 lcid=0 \"" + doc + "\"",
      "enum BinarizationMethod \"\"", "BinarizationMethod.BinarizationMethod_Bias = 0",
      "BinarizationMethod.BinarizationMethod_Threshold = 1",
      "enum CompressionFormat \"\"", "CompressionFormat.CompressionFormat_GIV = 0",
      "CompressionFormat.CompressionFormat_Jpeg = 1",
      "interface " + iface + " " + iid + " : IDispatch \"" + iface + " Interface\"",
      "coclass " + coclass + " " + clsid + " \"" + coclass + " Class\"",
      coclass + " has " + iface + " default",
  };
  // One row per accessor, not per member: a property that can be read and written takes two rows
  // under the same dispatch id. Ids 7, 8, 9 and 21 do so, which makes 30 rows for the 26 members.
  struct Row {
    int id;
    const char* name;
    const char* kind;
    const char* params;
  };
  const Row rows[] = {
      {1, "ImagePointer", "propget", "[out, retval] long* pVal"},
      {2, "ImageSize", "propget", "[out, retval] long* pVal"},
      {3, "ImageType", "propget", "[out, retval] long* pVal"},
      {4, "TiffImagePointer", "propget", "[out, retval] long* pVal"},
      {5, "TiffImageSize", "propget", "[out, retval] long* pVal"},
      {6, "TiffImageCount", "propget", "[out, retval] long* pVal"},
      {7, "TiffImageIndex", "propget", "[out, retval] long* pVal"},
      {7, "TiffImageIndex", "propput", "[in] long newVal"},
      {8, "TiffTagValue", "propget", "[in] long TiffTag, [out, retval] VARIANT* pVal"},
      {8, "TiffTagValue", "propput", "[in] long TiffTag, [in] VARIANT newVal"},
      {9, "KVXTagValue", "propget", "[in] long KVXTag, [out, retval] VARIANT* pVal"},
      {9, "KVXTagValue", "propput", "[in] long KVXTag, [in] VARIANT newVal"},
      {10, "LoadFromFile", "method", "[in] BSTR* Filespec"},
      {11, "LoadFromMemory", "method", "[in] long ImagePointer, [in] long ImageSize"},
      {12, "LoadFromVariant", "method", "[in] VARIANT* vImage"},
      {13, "UtilWriteToFile", "method", "[in] long ImagePointer, [in] long ImageSize, [in] BSTR* Filespec"},
      {14, "UtilWriteVToFile", "method", "[in] VARIANT* v, [in] BSTR* Filespec"},
      {15, "TiffImageAdd", "method", "[in] long TiffImagePointer, [in] long TiffImageSize"},
      {16, "TiffImageDelete", "method", "[in] long TiffImageIndex"},
      {17, "UtilVariantToBlob", "method", "[in] VARIANT v, [in] long BlobPointer, [out] long* pBlobSize"},
      {18, "UtilBlobToVariant", "method", "[out] VARIANT* v, [in] long BlobPointer, [in] long BlobSize"},
      {19, "UtilKVXFastToTiff", "method", "[in] long ImagePointerPointer, [in, out] long* pImageSize"},
      {20, "ImageIntelFormat", "propget", "[out, retval] VARIANT_BOOL* pVal"},
      {21, "TiffChangeFormat", "propget", "[out, retval] VARIANT_BOOL* pVal"},
      {21, "TiffChangeFormat", "propput", "[in] VARIANT_BOOL newVal"},
      {22, "TiffImageDataPointer", "propget", "[out, retval] long* pVal"},
      {23, "TiffImageDataSize", "propget", "[out, retval] long* pVal"},
      {24, "TiffImageBinarize", "method", "[in] BinarizationMethod method"},
      {25, "TiffImageCompress", "method", "[in] CompressionFormat compressionfomat"},
      {26, "TiffImageInflate", "method", ""},
  };
  for (const Row& r : rows) {
    // Copied into a std::string so that the comparison with "method" below compares characters; on
    // the two char pointers it would compare addresses.
    const std::string kind = r.kind;
    // For ITIFF, the second row of id 7 becomes: ITIFF.TiffImageIndex 7 propput ([in] long newVal)
    // "property TiffImageIndex".
    out.push_back(iface + "." + r.name + " " + std::to_string(r.id) + " " + kind + " (" + r.params +
                  ") \"" + (kind == "method" ? "method " : "property ") + r.name + "\"");
  }
  return out;
}

// The type library a script host reaches from the object, and its registration.
void ExpectTiffLibrary(IDispatch* object, const std::vector<std::string>& want, const std::string& libid,
                       const std::string& iid) {
  std::uint32_t count = 0;
  // A failed ASSERT leaves only this helper, since it expands to a return; the test that called it
  // goes on with its own next step.
  ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
  ComPtr<ITypeLib> lib;
  // The library is reached through the object's own type info and not opened from the server file,
  // so a wrong or missing registration shows up here as well. The null argument means the index
  // inside the library is not wanted.
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), S_OK);
  platform::com::testing::ExpectSameLines(platform::com::testing::WalkTypeLib(lib.get()), want);
  platform::win::RegistryStore& store = platform::win::DefaultRegistryStore();
  const platform::win::Hive hkcr = platform::win::Hive::kClassesRoot;
  // The key is built from the same facts as the library line of the expected list: the id, version
  // 1.0 and lcid 0, then the win32 platform.
  EXPECT_TRUE(store.KeyExists(hkcr, "TypeLib\\" + libid + "\\1.0\\0\\win32"));
  EXPECT_EQ(store.GetString(hkcr, "Interface\\" + iid + "\\TypeLib", "").value, libid);
}

// Each server, registered on its own: the type library a script host reaches from a new object
// is the server's, and unregistered, the library's keys go with the class's.
TEST(TiffServers, TypeLibraryAsAScriptHostReadsIt) {
  struct Server {
    const char* file;
    const char* progId;
    Guid created;  // the interface the object is created through
    const char* lib;
    const char* libid;
    const char* doc;
    const char* coclass;
    const char* clsid;
    const char* iface;
    const char* iid;
  };
  // A vector rather than an array, so that the second server can be appended when the build
  // defines it; the loop below then needs no knowledge of how many there are.
  std::vector<Server> servers = {
      {KVXTIFF_SERVER, kTiffIndependentProgId, IID_ITIFF, "KVXTIFFLib",
       "{E9A6FB2D-CA33-442C-9DF7-49564F15DB38}", "KVXTIFF 3.0 Type Library", "TIFF",
       "{0EA69A0A-1123-490E-840F-3E2642938947}", "ITIFF", "{2D6A5D7F-602D-4F7B-B263-99E1BFB69A16}"},
  };
#ifdef KVXTIFF_U_SERVER
  servers.push_back({KVXTIFF_U_SERVER, kTiffUIndependentProgId, IID_ITIFF_U, "KVXTIFF_ULib",
                     "{71D0C877-1A22-48BB-80E9-FE0C7F535F71}", "KVXTIFF_U 3.0 Type Library",
                     "TIFF_U", "{E9759363-D2B0-4EC8-B73E-933A94E4802F}", "ITIFF_U",
                     "{10515318-601D-461C-B4C3-5B2F9D107263}"});
#endif
  for (const Server& s : servers) {
    SCOPED_TRACE(s.lib);
    // A new root for each server keeps its registration apart from the one before. Without it,
    // keys left by one server could satisfy the checks of the next. The object is declared after
    // the root, so it is released before the root goes away.
    platform::win::ScopedTempDataRoot root;
    ASSERT_EQ(platform::com::testing::RunWithRoot(root.path(), {KJ_REGSVR, s.file}), 0);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateInstanceByProgID(s.progId, s.created, object.put_void()), S_OK);
    // The temporary ComPtr made by As lives until the end of this whole statement, which keeps the
    // raw IDispatch pointer valid throughout the helper.
    ExpectTiffLibrary(object.As<IDispatch>().get(),
                      ExpectedTiffLibrary(s.lib, s.libid, s.doc, s.coclass, s.clsid, s.iface, s.iid),
                      s.libid, s.iid);
    // The object is still held at this point. What is checked afterwards is the registry alone:
    // the TypeLib and Interface keys have to be gone once the tool has run with /u.
    ASSERT_EQ(platform::com::testing::RunWithRoot(root.path(), {KJ_REGSVR, "/u", s.file}), 0);
    EXPECT_FALSE(platform::win::DefaultRegistryStore().KeyExists(
        platform::win::Hive::kClassesRoot, std::string("TypeLib\\") + s.libid));
    EXPECT_FALSE(platform::win::DefaultRegistryStore().KeyExists(
        platform::win::Hive::kClassesRoot, std::string("Interface\\") + s.iid));
  }
}

// Gives each test its own data root, a fresh registration in it and one new, empty TIFF object.
// The helpers wrap caller memory in CallerBuffer handles, because the object's members take
// handles and sizes, and they read results back through BytesOf. Write helpers return the HRESULT
// so that a test can expect failure too.
class TiffObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration has to come before creation, since the ProgID is looked up in the registry
    // under this root. If either step fails, gtest skips the test body, so the tests can use tiff_
    // without a null check.
    ASSERT_EQ(platform::com::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KVXTIFF_SERVER}), 0);
    ASSERT_EQ(CreateInstanceByProgID(kTiffIndependentProgId, IID_ITIFF, tiff_.put_void()), S_OK);
  }

  HRESULT LoadBytes(const std::vector<std::uint8_t>& bytes) {
    // The buffer ends with this call. Whatever a test reads from the object afterwards must
    // therefore come from memory the object itself keeps, not from the bytes passed in.
    CallerBuffer b(bytes);
    return tiff_->LoadFromMemory(b.handle(), b.size());
  }
  std::int32_t Get(HRESULT (ITiffMembers::*get)(std::int32_t*)) {
    // The start value is one no getter is expected to give, so a getter that reports S_OK without
    // storing anything shows up in the comparison. EXPECT is used because ASSERT cannot appear in
    // a function that returns a value.
    std::int32_t v = -12345;
    EXPECT_EQ((tiff_.get()->*get)(&v), S_OK);
    return v;
  }
  // The held TIFF as the object shows it through its handle.
  std::vector<std::uint8_t> Held() {
    // Handle and size are asked for anew each time: an edit replaces the held buffer and closes
    // its old handle, so a handle remembered from before the edit would yield no bytes.
    return BytesOf(Get(&ITiffMembers::get_ImagePointer), Get(&ITiffMembers::get_ImageSize));
  }
  Variant Tag(std::int32_t tag) {
    Variant v;
    // gtest evaluates the streamed message only when the check fails, so a passing check does not
    // use up the thread's error through Description.
    EXPECT_EQ(tiff_->get_TiffTagValue(tag, &v), S_OK) << tag << ": " << Description();
    return v;
  }
  HRESULT WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    CallerBuffer b(bytes);
    // The method takes a BSTR*, so the raw pointer is put into a local whose address can be
    // passed. The Bstr remains its owner and has to outlive the call.
    Bstr file_name = Bstr::FromUtf8(path.string());
    BSTR raw = file_name.get();
    return tiff_->UtilWriteToFile(b.handle(), b.size(), &raw);
  }
  // Writes the held TIFF to a new file and has tiffinfo read it.
  void ExpectTiffinfoReadsHeld(const std::string& name, int pages) {
    // The name must not have been used before in the same test. UtilWriteToFile appends, so a
    // second TIFF would land behind the first, and tiffinfo, which starts from the header at the
    // front, would still report the old one.
    const fs::path file = root_.path() / (name + ".tif");
    ASSERT_EQ(WriteFile(file, Held()), S_OK) << Description();
    std::string report;
    EXPECT_TRUE(TiffinfoAccepts(file, &report)) << name << "\n" << report;
    EXPECT_EQ(TiffinfoPages(file), pages) << name;
  }

  // Declared before tiff_ on purpose: members are destroyed in reverse order, so the object is
  // released while the root still exists.
  platform::win::ScopedTempDataRoot root_;
  ComPtr<ITIFF> tiff_;
};

TEST_F(TiffObjectTest, CreatedByProgIdAndCalledByName) {
  Guid clsid;
  // The fixture creates its object through the other ProgID constant. Resolving this one to the
  // same class id shows that both names lead to the one class.
  ASSERT_EQ(CLSIDFromProgID(kTiffProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TIFF);
  // Braces with nothing in them are a page of the default shape: 64 x 40, Intel byte order,
  // uncompressed, one byte per pixel. The seed varies the pixels, so pages can be told apart by
  // content.
  CallerBuffer b(MultiPageTiff({{}, {.seed = 2}}));
  ComPtr<IDispatch> disp = tiff_.As<IDispatch>();
  ASSERT_EQ(InvokeByName(disp.get(), "LoadFromMemory", DISPATCH_METHOD,
                         {Variant::I4(b.handle()), Variant::I4(b.size())}, nullptr),
            S_OK);
  Variant count, intel;
  ASSERT_EQ(InvokeByName(disp.get(), "TiffImageCount", DISPATCH_PROPERTYGET, {}, &count), S_OK);
  EXPECT_EQ(count.integer(), 2);
  // The name is given in lower case on purpose: Automation names are looked up without regard to
  // case, and scripts rely on it.
  ASSERT_EQ(InvokeByName(disp.get(), "imageintelformat", DISPATCH_PROPERTYGET, {}, &intel), S_OK);
  EXPECT_EQ(intel.vt(), VT_BOOL);
  EXPECT_EQ(intel.integer(), 1);  // 1, not -1

  // A failure by name comes back as an exception with the member's code and description.
  ExcepInfo excep;
  // Two pages are loaded, so index 7 names no page. Invoke itself returns DISP_E_EXCEPTION, and
  // the member's own HRESULT travels in scode, the same -13020 that a direct call to
  // TiffImageDelete returns.
  EXPECT_EQ(InvokeByName(disp.get(), "TiffImageDelete", DISPATCH_METHOD, {Variant::I4(7)}, nullptr,
                         &excep),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, -13020);
  EXPECT_EQ(excep.description.ToUtf8(),
            "[CTIFF::TiffImageDelete()] Invalid Parameter [TiffImageIndex].");
  EXPECT_TRUE(excep.source.empty());
}

// ImageType is 2 for a TIFF whose maker string matches exactly and 1 for another valid TIFF,
// whatever the byte order. One character too few or too many is enough to turn 2 into 1.
TEST_F(TiffObjectTest, LoadSetsTypeCountPageAndByteOrder) {
  struct Case {
    std::string make;
    bool intel;
    std::int32_t type;
  } cases[] = {
      {"KVX Corp.", true, 2},
      {"KVX Corp.", false, 2},
      {"KVX Corp", true, 1},   // without its final period
      {"KVX Corp. ", true, 1}, // with a blank after it
      {"Other", false, 1},
  };
  for (const Case& c : cases) {
    // Only the first page gets the case's maker; the other two keep the default one, which is the
    // exact match. That the last three cases still give type 1 shows that the first page decides.
    ASSERT_EQ(LoadBytes(MultiPageTiff({{.intel = c.intel, .make = c.make},
                                       {.intel = c.intel, .seed = 3},
                                       {.intel = c.intel, .seed = 4}})),
              S_OK)
        << Description();
    EXPECT_EQ(Get(&ITiffMembers::get_ImageType), c.type) << c.make;
    EXPECT_EQ(Get(&ITiffMembers::get_TiffImageCount), 3);
    EXPECT_EQ(Get(&ITiffMembers::get_TiffImageIndex), 0);
    // Neither 0 nor 1, so the comparison below also proves that the getter stored something.
    VARIANT_BOOL intel = -7;
    ASSERT_EQ(tiff_->get_ImageIntelFormat(&intel), S_OK);
    EXPECT_EQ(intel, c.intel ? 1 : 0);
    // 64 x 40 pixels at one byte each make 2,560 bytes. Index 0 has just been confirmed, so the
    // pixels must be those of the first page, whose default seed is 1.
    EXPECT_EQ(Get(&ITiffMembers::get_TiffImageDataSize), 64 * 40);
    EXPECT_EQ(BytesOf(Get(&ITiffMembers::get_TiffImageDataPointer), 64 * 40),
              PagePixels({.seed = 1}));
  }
}

TEST_F(TiffObjectTest, SelectingPagesIgnoresIndexesOutsideThePages) {
  ASSERT_EQ(LoadBytes(MultiPageTiff({{}, {.seed = 5}, {.width = 48, .height = 30, .seed = 6}})), S_OK);
  // Three pages are loaded, so valid indexes run from 0 to 2. A value outside that range is
  // answered with S_OK and leaves the selection as it was; a caller has to read the index back to
  // know whether it took effect.
  EXPECT_EQ(tiff_->put_TiffImageIndex(3), S_OK);  // one past the last page
  EXPECT_EQ(tiff_->put_TiffImageIndex(-1), S_OK);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageIndex), 0);
  ASSERT_EQ(tiff_->put_TiffImageIndex(2), S_OK);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageIndex), 2);
  // Tags and page data follow the selected page: 48 is the third page's width, where the first two
  // have 64, and its data is 48 x 30 = 1,440 bytes.
  EXPECT_EQ(Tag(256).integer(), 48);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageDataSize), 48 * 30);
  // The current page is a one-page TIFF of its own.
  const std::vector<std::uint8_t> page =
      BytesOf(Get(&ITiffMembers::get_TiffImagePointer), Get(&ITiffMembers::get_TiffImageSize));
  const fs::path file = root_.path() / "page.tif";
  ASSERT_EQ(WriteFile(file, page), S_OK);
  EXPECT_TRUE(TiffinfoAccepts(file));
  EXPECT_EQ(TiffinfoPages(file), 1);
}

TEST_F(TiffObjectTest, ChangeFormatExtractsThePageInTheOtherByteOrder) {
  ASSERT_EQ(LoadBytes(CheckTiff({})), S_OK);
  // The flag is set after loading, and the page is neither loaded nor selected again. The getters
  // below still have to show it converted, so setting the flag alone is enough.
  ASSERT_EQ(tiff_->put_TiffChangeFormat(VARIANT_TRUE), S_OK);
  VARIANT_BOOL stored = 0;
  ASSERT_EQ(tiff_->get_TiffChangeFormat(&stored), S_OK);
  EXPECT_EQ(stored, VARIANT_TRUE);
  const std::vector<std::uint8_t> page =
      BytesOf(Get(&ITiffMembers::get_TiffImagePointer), Get(&ITiffMembers::get_TiffImageSize));
  ASSERT_GE(page.size(), 2u);
  // A TIFF starts with "II" for Intel order and "MM" for Motorola order. The loaded file is Intel,
  // so an M here proves that the extracted page was rewritten.
  EXPECT_EQ(page[0], 'M');
  // Tags of the current page read in its own order.
  EXPECT_EQ(Tag(256).integer(), 64);
  // A two-byte value shows a mix-up of byte orders at once: 1 read the wrong way round would come
  // back as 256.
  EXPECT_EQ(Tag(274).integer(), 1);
}

TEST_F(TiffObjectTest, NotATiffFailsWithItsText) {
  // A good TIFF is loaded first, so that the zeros checked at the end prove that the failed load
  // dropped the earlier state, and not just that the object started out empty.
  ASSERT_EQ(LoadBytes(CheckTiff({})), S_OK);
  // Apart from the two order letters this is a correct header: 42, then a directory offset of 8.
  // The refusal therefore comes from the letters.
  EXPECT_EQ(LoadBytes({'X', 'X', 42, 0, 8, 0, 0, 0}), -13022);
  EXPECT_EQ(Description(),
            "[CTIFF::LoadFromMemory()] m_pKvxtiff->ValidateTiffHeader - Not a valid Tiff.");
  EXPECT_EQ(Get(&ITiffMembers::get_ImageType), 0);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageCount), 0);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageSize), 0);
}

TEST_F(TiffObjectTest, TagsReadAsTheirFieldTypeSays) {
  ASSERT_EQ(LoadBytes(CheckTiff({})), S_OK);
  const Variant make = Tag(271);
  ASSERT_EQ(make.vt(), VT_BSTR);
  // The length is given explicitly because a view built from the literal alone would stop at the
  // zero: nine characters and the terminator make 10.
  EXPECT_EQ(make.bstr().view(), std::u16string_view(u"KVX Corp.\0", 10));  // its zero included
  EXPECT_EQ(Tag(256).vt(), VT_I4);
  EXPECT_EQ(Tag(256).integer(), 64);
  EXPECT_EQ(Tag(274).vt(), VT_I2);
  EXPECT_EQ(Tag(274).integer(), 1);
  // A RATIONAL's eight stored bytes, unconverted: 200/1.
  const Variant x = Tag(282);
  ASSERT_EQ(x.vt(), VT_R8);
  std::uint32_t parts[2] = {};
  const double stored = x.real();
  // The double is only a carrier for two 32-bit numbers, numerator and then denominator, so its
  // bytes are copied out. Its numeric value is not 200, and using it as a number would give
  // nonsense.
  std::memcpy(parts, &stored, sizeof parts);
  EXPECT_EQ(parts[0], 200u);
  EXPECT_EQ(parts[1], 1u);

  Variant missing;
  // The check file has no tag 315. A missing tag is an error with its own text, unlike a tag of an
  // undefined type, which reads as an empty value.
  EXPECT_EQ(tiff_->get_TiffTagValue(315, &missing), -13025);
  EXPECT_EQ(Description(), "[CTIFF::TiffTagValue(315)] m_pKvxtiff->GetMultiTiffTagValue - Failed "
                           "to get a tiff tag value.");
}

// A type TIFF does not define keeps only its entry's four bytes, whatever its count says: the
// tag reads as empty, and nothing past those bytes is read.
TEST_F(TiffObjectTest, ATagOfAnUndefinedFieldTypeReadsEmpty) {
  std::vector<std::uint8_t> tiff = CheckTiff({});
  std::uint32_t dir = 0;
  // Bytes 4 to 7 of the header hold the offset of the first directory, which starts with a
  // two-byte count of its entries. Copying them straight into integers works because the file is
  // in Intel order, like the host.
  std::memcpy(&dir, tiff.data() + 4, 4);
  std::uint16_t n = 0;
  std::memcpy(&n, tiff.data() + dir, 2);
  bool patched = false;
  for (std::uint16_t i = 0; i < n; ++i) {
    // Entries are 12 bytes each and follow the count: tag in bytes 0 and 1, field type in 2 and 3,
    // count in 4 to 7, value or offset in 8 to 11.
    std::uint8_t* entry = tiff.data() + dir + 2 + 12 * i;
    // Stored low byte first, 0x12 0x01 is 0x0112, which is 274. The assignments below can change
    // just the low bytes of type and count, because the high bytes of such small numbers are zero
    // already.
    if (entry[0] != 0x12 || entry[1] != 0x01) continue;  // 274
    entry[2] = 17;                                        // no TIFF type
    entry[4] = 10;                                        // ten values
    patched = true;
  }
  // Without this check the test would pass over an unpatched file if the tag were missing from it,
  // and would say nothing about undefined types.
  ASSERT_TRUE(patched);
  ASSERT_EQ(LoadBytes(tiff), S_OK) << Description();
  EXPECT_TRUE(Tag(274).is_empty());
}

TEST_F(TiffObjectTest, TagsWriteByTheLibrarysFieldType) {
  ASSERT_EQ(LoadBytes(MultiPageTiff({{}, {.seed = 2}})), S_OK);
  // The edit is made on page 1 and not on page 0, so that a write which ignored the selection
  // would be noticed when page 0 is read further down.
  ASSERT_EQ(tiff_->put_TiffImageIndex(1), S_OK);
  ASSERT_EQ(tiff_->put_TiffTagValue(274, Variant::I2(3)), S_OK) << Description();
  EXPECT_EQ(Tag(274).integer(), 3);
  // An edit rebuilds the held TIFF, and the selection has to survive that; falling back to page 0
  // would send the next put to the wrong page.
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageIndex), 1);
  ASSERT_EQ(tiff_->put_TiffTagValue(305, Variant::Utf8("KJ scan")), S_OK);
  EXPECT_EQ(Tag(305).bstr().view(), std::u16string_view(u"KJ scan\0", 8));
  // A text tag accepts an integer and stores its decimal digits, so 42 becomes "42" with a zero
  // behind it. A floating-point value is refused, as the last row of the mismatches shows.
  ASSERT_EQ(tiff_->put_TiffTagValue(305, Variant::I4(42)), S_OK);
  EXPECT_EQ(Tag(305).bstr().view(), std::u16string_view(u"42\0", 3));
  // The edit went into the held TIFF's page 1 only.
  ASSERT_EQ(tiff_->put_TiffImageIndex(0), S_OK);
  EXPECT_EQ(Tag(274).integer(), 1);
  ExpectTiffinfoReadsHeld("tags", 2);

  // Each value is close to what the tag takes but has the wrong VARIANT type: the type has to fit
  // the field, and integers are not widened or narrowed. Tag 282 takes an eight-byte VARIANT,
  // since a RATIONAL is moved as its raw eight bytes.
  struct Mismatch {
    std::int32_t tag;
    Variant value;
    const char* text;
  } mismatches[] = {
      {274, Variant::I4(3), "Variant_GetValue - Type Missmatch[Expected VT_I2, VT_UI2]."},
      {256, Variant::I2(3), "Variant_GetValue - Type Missmatch[Expected VT_I4, VT_UI4, VT_INT, VT_UINT]."},
      {282, Variant::I4(3), "Variant_GetValue - Type Missmatch.[Expected VT_CY, VT_R8]"},
      {305, Variant::R8(1.5), "Variant_GetValue - Type Missmatch [Expected VT_BSTR]."},
  };
  for (const Mismatch& m : mismatches) {
    EXPECT_EQ(tiff_->put_TiffTagValue(m.tag, m.value), -13023) << m.tag;
    EXPECT_EQ(Description(), "[CTIFF::TiffTagValue(" + std::to_string(m.tag) + ")] " + m.text);
  }
}

TEST_F(TiffObjectTest, PrivateSubTagsWriteAndReadUnderTag50227) {
  ASSERT_EQ(LoadBytes(CheckTiff({})), S_OK);
  ASSERT_EQ(tiff_->put_KVXTagValue(1003, Variant::Utf8("T123")), S_OK) << Description();
  Variant v;
  ASSERT_EQ(tiff_->get_KVXTagValue(1003, &v), S_OK) << Description();
  EXPECT_EQ(v.bstr().view(), std::u16string_view(u"T123\0", 5));
  // Sub-tag 1005 was not written, so asking for it fails as a missing ordinary tag does, with the
  // same code but with KVXTagValue in the text.
  EXPECT_EQ(tiff_->get_KVXTagValue(1005, &v), -13025);
  EXPECT_EQ(Description(), "[CTIFF::KVXTagValue(1005)] m_pKvxtiff->GetMultiTiffKVXTagValue - "
                           "Failed to get a tiff tag value.");
  // The sub-tags sit inside a private tag of the page, and a reader that does not know it must
  // still accept the file and count one page.
  ExpectTiffinfoReadsHeld("private", 1);
}

TEST_F(TiffObjectTest, AddingAndDeletingPages) {
  ASSERT_EQ(LoadBytes(CheckTiff({})), S_OK);
  {
    // The block ends the buffer before the pages are counted and written, so the added pages
    // cannot depend on the caller's memory.
    CallerBuffer more(MultiPageTiff({{.seed = 2}, {.width = 32, .seed = 3}}));
    ASSERT_EQ(tiff_->TiffImageAdd(more.handle(), more.size()), S_OK) << Description();
  }
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageCount), 3);
  ExpectTiffinfoReadsHeld("added", 3);
  {
    // One header sets the byte order for the whole TIFF, so pages stored in the other order cannot
    // simply be joined on. The add is refused with its own code, and the caller has to convert
    // first.
    CallerBuffer motorola(CheckTiff({.intel = false}));
    EXPECT_EQ(tiff_->TiffImageAdd(motorola.handle(), motorola.size()), -13011);
    EXPECT_EQ(Description(), "[CTIFF::TiffImageAdd()] Tiff formats do not match.");
  }
  // With three pages, 3 is the first index past the end. Unlike put_TiffImageIndex, which ignores
  // such a value, the delete reports it.
  EXPECT_EQ(tiff_->TiffImageDelete(3), -13020);
  EXPECT_EQ(tiff_->TiffImageDelete(-1), -13020);
  // Deleting a page that is not the last keeps the current page as it was.
  ASSERT_EQ(tiff_->put_TiffImageIndex(2), S_OK);
  // The pages carry seeds 1, 2 and 3. Deleting page 0 leaves 2 and 3, and the later delete of page
  // 1 leaves 2 alone, which is why the pixels are compared with seed 2 below.
  ASSERT_EQ(tiff_->TiffImageDelete(0), S_OK);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageCount), 2);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageIndex), 2);
  // Deleting the last page loads page 0 again.
  ASSERT_EQ(tiff_->TiffImageDelete(1), S_OK);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageCount), 1);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageIndex), 0);
  EXPECT_EQ(BytesOf(Get(&ITiffMembers::get_TiffImageDataPointer), 64 * 40), PagePixels({.seed = 2}));
  ExpectTiffinfoReadsHeld("deleted", 1);
  // The only page goes too: what is left holds an empty directory, which has no page to extract.
  EXPECT_EQ(tiff_->TiffImageDelete(0), -13025);
  EXPECT_EQ(Description(), "[CTIFF::TiffImageDelete()] m_pKvxtiff->GetMultiTiffImage - Failed to "
                           "GetMultiTiffImage.");
  EXPECT_EQ(Get(&ITiffMembers::get_ImageType), 1);
}

TEST_F(TiffObjectTest, AddingToAnEmptyObjectLoads) {
  CallerBuffer first(MultiPageTiff({{}, {.seed = 2}}));
  // With nothing held there is no byte order to match and nothing to join on to, so the add acts
  // as a load and brings in both pages.
  ASSERT_EQ(tiff_->TiffImageAdd(first.handle(), first.size()), S_OK);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageCount), 2);
  // The object's own TIFF added to itself doubles it.
  ASSERT_EQ(tiff_->TiffImageAdd(Get(&ITiffMembers::get_ImagePointer),
                                Get(&ITiffMembers::get_ImageSize)),
            S_OK)
      << Description();
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageCount), 4);
  ExpectTiffinfoReadsHeld("doubled", 4);
}

TEST_F(TiffObjectTest, InflateAndCompressRoundTripThePixels) {
  // Despite its name this is the shape of the page: 72 x 50, with compression 4, which is Group
  // IV. It is kept in a variable because the same shape produces the pixels that are compared
  // after each inflate.
  const PageShape file_name{.width = 72, .height = 50, .compression = 4};
  ASSERT_EQ(LoadBytes(CheckTiff(file_name)), S_OK);
  ASSERT_EQ(tiff_->TiffImageInflate(), S_OK) << Description();
  // The page is rewritten as uncompressed, 8 bits per pixel, so its data must be exactly 72 x 50 =
  // 3,600 bytes.
  EXPECT_EQ(Tag(259).integer(), 1);
  EXPECT_EQ(Tag(258).integer(), 8);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageDataSize), 72 * 50);
  EXPECT_EQ(BytesOf(Get(&ITiffMembers::get_TiffImageDataPointer), 72 * 50), PagePixels(file_name));
  ExpectTiffinfoReadsHeld("inflated", 1);

  // The page is uncompressed by now, so there is nothing to inflate. The Jpeg request after it
  // meets a page that could be compressed, which shows that the requested format alone is the
  // reason for that refusal.
  EXPECT_EQ(tiff_->TiffImageInflate(), -13034);
  EXPECT_EQ(Description(), "[CTIFF::TiffImageInflate()] Tiff data not group IV format.");
  EXPECT_EQ(tiff_->TiffImageCompress(CompressionFormat_Jpeg), -13036);
  EXPECT_EQ(Description(), "[CTIFF::TiffImageCompress()] Only CompressionFormat_GIV is supported.");

  ASSERT_EQ(tiff_->TiffImageCompress(CompressionFormat_GIV), S_OK) << Description();
  EXPECT_EQ(Tag(259).integer(), 4);
  EXPECT_EQ(Tag(262).integer(), 1);
  ExpectTiffinfoReadsHeld("compressed", 1);
  EXPECT_EQ(tiff_->TiffImageCompress(CompressionFormat_GIV), -13036);
  EXPECT_EQ(Description(), "[CTIFF::TiffImageCompress()] Tiff data not uncompressed format.");
  // Compressing and inflating again must give back the same bytes as the first inflate, so neither
  // direction may change a pixel or the row length.
  ASSERT_EQ(tiff_->TiffImageInflate(), S_OK);
  EXPECT_EQ(BytesOf(Get(&ITiffMembers::get_TiffImageDataPointer), 72 * 50), PagePixels(file_name));
}

// Each page decodes within the codec's own bound, but a small file of many large pages would
// inflate to hundreds of MiB: the held TIFF grows by inflating to at most 64 MiB. Eight pages of
// 3,000 x 3,000 (9 MB each inflated): seven are inflated, the eighth is refused before it is
// decoded and leaves the held TIFF as it was.
TEST_F(TiffObjectTest, InflatingPagesStopsAtTheBoundOnTheHeldTiff) {
  std::vector<PageShape> pages;
  for (std::uint8_t i = 0; i < 8; ++i) {
    // The cast is needed because i + 1 is an int, and a braced initializer does not accept
    // narrowing it to the one-byte seed.
    pages.push_back({.width = 3000, .height = 3000, .compression = 4, .seed = static_cast<std::uint8_t>(i + 1)});
  }
  const std::vector<std::uint8_t> file = MultiPageTiff(pages);
  // Confirms that the input is small, under 8 MiB for eight pages, so the size that the bound
  // deals with comes from inflating and not from loading.
  ASSERT_LT(file.size(), 8u << 20);
  ASSERT_EQ(LoadBytes(file), S_OK);
  ASSERT_EQ(Get(&ITiffMembers::get_TiffImageCount), 8);
  for (std::int32_t page = 0; page < 7; ++page) {
    ASSERT_EQ(tiff_->put_TiffImageIndex(page), S_OK);
    ASSERT_EQ(tiff_->TiffImageInflate(), S_OK) << "page " << page << ": " << Description();
    // Seven pages make 63,000,000 bytes of pixels, below 64 MiB, which is 67,108,864. An eighth
    // would bring them to 72,000,000.
    EXPECT_LE(Get(&ITiffMembers::get_ImageSize), std::int32_t{64} << 20);
  }
  const std::int32_t held = Get(&ITiffMembers::get_ImageSize);
  EXPECT_GT(held, 7 * 3000 * 3000);
  ASSERT_EQ(tiff_->put_TiffImageIndex(7), S_OK);
  // Size, data size and compression tag are compared after the refusal, so a page that was decoded
  // or partly replaced before the check would be noticed.
  const std::int32_t compressed = Get(&ITiffMembers::get_TiffImageDataSize);
  EXPECT_EQ(tiff_->TiffImageInflate(), -13034);
  EXPECT_EQ(Description(), "[CTIFF::TiffImageInflate()] Tiff data would inflate past 64 MiB.");
  EXPECT_EQ(Get(&ITiffMembers::get_ImageSize), held);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageDataSize), compressed);
  EXPECT_EQ(Tag(259).integer(), 4);
  // Deleting an inflated page makes room for the last one.
  ASSERT_EQ(tiff_->TiffImageDelete(0), S_OK);
  ASSERT_EQ(tiff_->put_TiffImageIndex(6), S_OK);
  EXPECT_EQ(tiff_->TiffImageInflate(), S_OK) << Description();
  EXPECT_LE(Get(&ITiffMembers::get_ImageSize), std::int32_t{64} << 20);
}

TEST_F(TiffObjectTest, BinarizeMakesAnEightBitPageNineteenSmaller) {
  // Binarizing takes 19 off each dimension: 60 rows become 41, and 64 columns become 45, then
  // rounded up to 48 so that the row length is a multiple of 4.
  ASSERT_EQ(LoadBytes(CheckTiff({.width = 64, .height = 60, .photometric = 1})), S_OK);
  ASSERT_EQ(tiff_->TiffImageBinarize(BinarizationMethod_Threshold), S_OK) << Description();
  EXPECT_EQ(Tag(257).integer(), 41);
  EXPECT_EQ(Tag(256).integer(), 48);  // 45 columns padded to a multiple of 4
  EXPECT_EQ(Tag(262).integer(), 1);   // the page's polarity
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageDataSize), 48 * 41);
  ExpectTiffinfoReadsHeld("binarized", 1);
  // A compressed page is refused before its data is treated as pixels. Inflating it first is the
  // caller's task.
  ASSERT_EQ(LoadBytes(CheckTiff({.compression = 4})), S_OK);
  EXPECT_EQ(tiff_->TiffImageBinarize(BinarizationMethod_Bias), -13035);
  EXPECT_EQ(Description(), "[CTIFF::TiffImageBinarize()] Tiff data not uncompressed format.");
}

// A page whose width and height say more pixels than its data holds is neither binarized nor
// compressed: both read width x height bytes.
TEST_F(TiffObjectTest, PixelDataShorterThanThePageIsRefused) {
  ASSERT_EQ(LoadBytes(CheckTiff({})), S_OK);
  // This changes the width tag and leaves the data alone: the page now claims 640 x 40 = 25,600
  // pixels while 2,560 bytes are stored, which the next line confirms.
  ASSERT_EQ(tiff_->put_TiffTagValue(256, Variant::I4(640)), S_OK) << Description();
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageDataSize), 64 * 40);
  EXPECT_EQ(tiff_->TiffImageBinarize(BinarizationMethod_Bias), -13035);
  EXPECT_EQ(Description(),
            "[CTIFF::TiffImageBinarize()] Tiff data is smaller than its width and height.");
  EXPECT_EQ(tiff_->TiffImageCompress(CompressionFormat_GIV), -13036);
  EXPECT_EQ(Description(),
            "[CTIFF::TiffImageCompress()] Tiff data is smaller than its width and height.");
}

TEST_F(TiffObjectTest, PageOperationsWithNothingLoaded) {
  // Each page operation has its own error code, so the same missing page gives three different
  // ones. The selection and the getters further down do not fail on an empty object; handles
  // simply read as 0.
  EXPECT_EQ(tiff_->TiffImageInflate(), -13034);
  EXPECT_EQ(Description(), "[CTIFF::TiffImageInflate()] Tiff image pointer is NULL.");
  EXPECT_EQ(tiff_->TiffImageBinarize(BinarizationMethod_Bias), -13035);
  EXPECT_EQ(Description(), "[CTIFF::TiffImageBinarize()] Tiff image pointer is NULL.");
  EXPECT_EQ(tiff_->TiffImageCompress(CompressionFormat_GIV), -13036);
  EXPECT_EQ(Description(), "[CTIFF::TiffImageCompress()] Tiff image pointer is NULL.");
  EXPECT_EQ(tiff_->put_TiffTagValue(274, Variant::I2(1)), -13025);
  EXPECT_EQ(Description(), "[CTIFF::TiffTagValue(274)] m_pKvxtiff->SetMultiTiffTagValue - Failed "
                           "to set a tiff tag value.");
  // With no pages even index 0 is out of range, and it is ignored with S_OK like other indexes
  // that name no page.
  EXPECT_EQ(tiff_->put_TiffImageIndex(0), S_OK);
  EXPECT_EQ(Get(&ITiffMembers::get_ImagePointer), 0);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImagePointer), 0);
}

TEST_F(TiffObjectTest, WritingAFileAppendsAndMakesItsFolders) {
  ASSERT_EQ(LoadBytes(MultiPageTiff({{}, {.seed = 2}})), S_OK);
  const std::vector<std::uint8_t> held = Held();
  ASSERT_FALSE(held.empty());
  // Neither folder exists yet, so the write has to create both levels before it can create the
  // file.
  const fs::path file = root_.path() / "missing" / "folders" / "check.tif";
  ASSERT_EQ(WriteFile(file, held), S_OK) << Description();
  EXPECT_TRUE(TiffinfoAccepts(file));
  EXPECT_EQ(TiffinfoPages(file), 2);
  ASSERT_EQ(WriteFile(file, held), S_OK);
  // The second write goes behind the first, so the file is twice as long. Callers that want to
  // replace a file have to delete it themselves.
  EXPECT_EQ(fs::file_size(file), 2 * held.size());

  // The same through a byte-array VARIANT, and the file read back in.
  const fs::path second = root_.path() / "v" / "second.tif";
  Variant bytes = Variant::Bytes(held);
  Bstr file_name = Bstr::FromUtf8(second.string());
  BSTR raw = file_name.get();
  ASSERT_EQ(tiff_->UtilWriteVToFile(&bytes, &raw), S_OK) << Description();
  ASSERT_EQ(tiff_->LoadFromFile(&raw), S_OK) << Description();
  EXPECT_EQ(Held(), held);

  Bstr missing = Bstr::FromUtf8((root_.path() / "none.tif").string());
  BSTR missing_raw = missing.get();
  // The code in the text is hexadecimal: 2 is ENOENT here, and the "e" expected in
  // AddressTakingMembersTakeOnlyRegisteredHandles is 14, EFAULT. The wording after it is the
  // system's text for that error.
  EXPECT_EQ(tiff_->LoadFromFile(&missing_raw), -13009);
  EXPECT_EQ(Description(), "[CTIFF::LoadFromFile()] File_ReadImage - CreateFile "
                           "failed[hFile=ffffffff]\n ERROR CODE = 2\n ERROR DESCRIPTION = No such "
                           "file or directory");
  Bstr long_name(std::u16string(1024, u'a'));
  BSTR long_raw = long_name.get();
  // Handle 0 and size 0 are passed as well, yet the name is what gets reported: 1,024 characters
  // are already too many.
  EXPECT_EQ(tiff_->UtilWriteToFile(0, 0, &long_raw), -13040);
  EXPECT_EQ(Description(), "[CTIFF::UtilWriteToFile()] String too long.");
}

TEST_F(TiffObjectTest, UntrustedCallersLoseTheFileMethods) {
  ComPtr<IObjectSafety> safety = tiff_.As<IObjectSafety>();
  ASSERT_TRUE(safety);
  // The two start values differ from the expected results, so the checks below prove that both
  // were stored.
  std::uint32_t supported = 0, enabled = 9;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_DATA);
  EXPECT_EQ(enabled, 0u);
  // Three requests that must be refused: one that asks for nothing, one for an interface the
  // object does not have, and one for untrusted data (2) on IDispatch, which supports untrusted
  // callers (1) alone.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 0, 0), E_FAIL);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IClassFactory, 1, 1), E_NOINTERFACE);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 2, 2), E_FAIL);

  const fs::path file = root_.path() / "trusted.tif";
  // Written while file access is still allowed, so that the refused load below cannot be explained
  // by a missing file.
  ASSERT_EQ(WriteFile(file, CheckTiff({})), S_OK);
  ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1), S_OK);
  Bstr file_name = Bstr::FromUtf8(file.string());
  BSTR raw = file_name.get();
  EXPECT_EQ(tiff_->LoadFromFile(&raw), -13044);
  EXPECT_EQ(Description(),
            "[CTIFF::LoadFromFile()] Function is disabled in safe-for-scripting mode.");
  EXPECT_EQ(WriteFile(file, CheckTiff({})), -13044);
  EXPECT_EQ(Description(),
            "[CTIFF::UtilWriteToFile()] Function is disabled in safe-for-scripting mode.");
  Variant bytes = Variant::Bytes(CheckTiff({}));
  EXPECT_EQ(tiff_->UtilWriteVToFile(&bytes, &raw), -13044);
  // A write appends, so any byte that got through either refused call would have made the file
  // longer than one copy.
  EXPECT_EQ(fs::file_size(file), CheckTiff({}).size());
  // The memory members stay.
  EXPECT_EQ(LoadBytes(CheckTiff({})), S_OK);
}

// A container that declares untrusted data may persist the object; such a request never takes
// the file methods away (only a request on IDispatch with untrusted callers does).
TEST_F(TiffObjectTest, UntrustedDataIsAcceptedForItsPersistence) {
  ComPtr<IObjectSafety> safety = tiff_.As<IObjectSafety>();
  struct Case {
    Guid iid;
    std::uint32_t mask, options;
    HRESULT want;
  };
  // The rows run in order on one object. The first must come before untrusted data has been
  // accepted, because it expects a request for untrusted callers alone to be refused on that
  // interface.
  const Case cases[] = {
      {IID_IPersistStreamInit, 1, 1, E_FAIL},  // untrusted data not asked for yet
      {IID_IPersistStreamInit, 2, 2, S_OK},
      {IID_IPersistStorage, 2, 2, S_OK},
      {IID_IOleObject, 2, 2, E_FAIL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(c.iid, c.mask, c.options), c.want)
        << c.iid.ToString();
  }
  std::uint32_t supported = 0, enabled = 0;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IPersistStorage, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_DATA);
  EXPECT_EQ(enabled, 3u);
  const fs::path file = root_.path() / "still-trusted.tif";
  // File access is tried after the accepted requests; had one of them switched the restricted mode
  // on, this would return -13044.
  ASSERT_EQ(WriteFile(file, CheckTiff({})), S_OK) << Description();
  Bstr file_name = Bstr::FromUtf8(file.string());
  BSTR raw = file_name.get();
  EXPECT_EQ(tiff_->LoadFromFile(&raw), S_OK) << Description();
}

// In a container the object is a control: registered with the control keys, it draws its own
// bitmap 101 at the top left of the rectangle, cut to the smaller of rectangle and picture.
TEST_F(TiffObjectTest, IsAControlThatDrawsItsPicture) {
  // Checked first, since a picture that failed to load would make the drawing comparison below
  // meaningless.
  ASSERT_EQ(ToolboxBitmap().width, 16);
  platform::com::testing::ExpectControlFace(
      tiff_.get(), {.clsid = CLSID_TIFF, .misc_status = 132497u, .picture = &ToolboxBitmap()});
  platform::com::testing::ExpectControlKeys(CLSID_TIFF, KVXTIFF_SERVER, kTiffProgId, 101, 132497u);
}

// Members that take caller memory take registered handles only: an unknown handle or one that
// names fewer bytes gives the member's memory error, and nothing is read or written.
TEST_F(TiffObjectTest, AddressTakingMembersTakeOnlyRegisteredHandles) {
  const std::vector<std::uint8_t> tiff = CheckTiff({});
  CallerBuffer good(tiff);
  // Far enough from the one handle issued so far that no buffer in this test should own it.
  const std::int32_t unknown = good.handle() + 1000;
  std::int32_t n = 0;
  Variant array = Variant::Bytes(tiff);
  Variant out;
  const fs::path file = root_.path() / "never.tif";
  Bstr file_name = Bstr::FromUtf8(file.string());
  BSTR raw = file_name.get();
  // UtilKVXFastToTiff goes through two handles: one for a four-byte variable, and in that variable
  // one for the image. This holder is valid itself but contains the unknown handle, so the last
  // case reaches the second lookup.
  CallerBuffer holder(std::vector<std::uint8_t>(4, 0));
  std::memcpy(holder.bytes().data(), &unknown, 4);

  // The calls are stored as functions and run one at a time in the loop, so each error description
  // can be read before the next call replaces it.
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {"LoadFromMemory unknown", [&] { return tiff_->LoadFromMemory(unknown, 8); }, -13016,
       "[CTIFF::LoadFromMemory()] No memory"},
      {"LoadFromMemory too long", [&] { return tiff_->LoadFromMemory(good.handle(), good.size() + 1); },
       -13016, "[CTIFF::LoadFromMemory()] No memory"},
      {"LoadFromMemory raw address",
       [&] { return tiff_->LoadFromMemory(static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(tiff.data())), 8); },
       -13016, "[CTIFF::LoadFromMemory()] No memory"},
      {"TiffImageAdd unknown", [&] { return tiff_->TiffImageAdd(unknown, 8); }, -13016,
       "[CTIFF::TiffImageAdd()] No memory"},
      {"UtilWriteToFile unknown", [&] { return tiff_->UtilWriteToFile(unknown, 8, &raw); }, -13004,
       "[CTIFF::UtilWriteToFile()] File_WriteImage - WriteFile failed\n ERROR CODE = e\n ERROR "
       "DESCRIPTION = Bad address"},
      {"UtilWriteToFile too long",
       [&] { return tiff_->UtilWriteToFile(good.handle(), good.size() + 1, &raw); }, -13004,
       "[CTIFF::UtilWriteToFile()] File_WriteImage - WriteFile failed\n ERROR CODE = e\n ERROR "
       "DESCRIPTION = Bad address"},
      {"UtilVariantToBlob unknown", [&] { return tiff_->UtilVariantToBlob(array, unknown, &n); },
       -13030, "[CTIFF::UtilVariantToBlob()] Failed."},
      {"UtilBlobToVariant unknown", [&] { return tiff_->UtilBlobToVariant(&out, unknown, 8); },
       -13031, "[CTIFF::UtilBlobToVariant()] Failed."},
      {"UtilBlobToVariant too long",
       [&] { return tiff_->UtilBlobToVariant(&out, good.handle(), good.size() + 1); }, -13031,
       "[CTIFF::UtilBlobToVariant()] Failed."},
      {"UtilKVXFastToTiff unknown holder",
       [&] {
         // The size goes in as well as out through n, and an earlier case passes the same
         // variable, so it is set again right before the call.
         n = 8;
         return tiff_->UtilKVXFastToTiff(unknown, &n);
       },
       -13043,
       "[CTIFF::UtilKVXFastToTiff()] m_pKvxtiff->FastImageToTiff - Failed to convert the KVX "
       "fast image to a tiff"},
      {"UtilKVXFastToTiff unknown image",
       [&] {
         n = 8;
         return tiff_->UtilKVXFastToTiff(holder.handle(), &n);
       },
       -13043,
       "[CTIFF::UtilKVXFastToTiff()] m_pKvxtiff->FastImageToTiff - Failed to convert the KVX "
       "fast image to a tiff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.hr) << c.name;
    EXPECT_EQ(Description(), c.text) << c.name;
  }
  // The end state of all the refusals together: no file was created, the object still holds
  // nothing, and the output VARIANT was not touched.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Get(&ITiffMembers::get_ImagePointer), 0);
  EXPECT_TRUE(out.is_empty());
}

TEST_F(TiffObjectTest, ByteArraysMoveThroughRegisteredBuffers) {
  const std::vector<std::uint8_t> tiff = MultiPageTiff({{}, {.seed = 9}});
  CallerBuffer source(tiff);
  Variant array;
  ASSERT_EQ(tiff_->UtilBlobToVariant(&array, source.handle(), source.size()), S_OK);
  ASSERT_NE(array.array(), nullptr);
  EXPECT_EQ(array.array()->bytes(), tiff);
  ASSERT_EQ(tiff_->LoadFromVariant(&array), S_OK);
  EXPECT_EQ(Get(&ITiffMembers::get_TiffImageCount), 2);

  // Exactly as large as the data, so the copy fits without a byte to spare; the buffer further
  // down is one byte shorter and must be refused.
  CallerBuffer room(std::vector<std::uint8_t>(tiff.size(), 0));
  std::int32_t n = 0;
  ASSERT_EQ(tiff_->UtilVariantToBlob(array, room.handle(), &n), S_OK);
  EXPECT_EQ(n, static_cast<std::int32_t>(tiff.size()));
  EXPECT_EQ(room.bytes(), tiff);

  // A copy larger than the handle's room is refused before a byte is written.
  CallerBuffer small(std::vector<std::uint8_t>(tiff.size() - 1, 0xAB));
  n = 0;
  EXPECT_EQ(tiff_->UtilVariantToBlob(array, small.handle(), &n), -13030);
  EXPECT_EQ(Description(), "[CTIFF::UtilVariantToBlob()] Failed.");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(small.bytes(), std::vector<std::uint8_t>(tiff.size() - 1, 0xAB));

  Variant not_bytes = Variant::I4(3);
  EXPECT_EQ(tiff_->LoadFromVariant(&not_bytes), -13030);
  EXPECT_EQ(Description(), "[CTIFF::LoadFromVariant()] Failed to get the bytes from the variant");

  // By name: the out-arguments are by-reference values.
  ComPtr<IDispatch> disp = tiff_.As<IDispatch>();
  Variant made;
  ASSERT_EQ(InvokeByName(disp.get(), "UtilBlobToVariant", DISPATCH_METHOD,
                         {Variant::ByRefVariant(&made), Variant::I4(source.handle()),
                          Variant::I4(source.size())},
                         nullptr),
            S_OK);
  EXPECT_EQ(made.array()->bytes(), tiff);
  std::int32_t size = 0;
  // The array just made by name is handed on as an argument, and the size comes back through a
  // by-reference I4, the way a script host passes out-arguments.
  ASSERT_EQ(InvokeByName(disp.get(), "UtilVariantToBlob", DISPATCH_METHOD,
                         {made, Variant::I4(room.handle()), Variant::ByRefI4(&size)}, nullptr),
            S_OK);
  EXPECT_EQ(size, static_cast<std::int32_t>(tiff.size()));
}

TEST_F(TiffObjectTest, FastImageBecomesATiffTheCallerCanWrite) {
  CallerBuffer fast(FastImageOf(CheckTiff({.compression = 4})));
  ASSERT_GT(fast.size(), 0);
  const std::uint32_t fast_handle = static_cast<std::uint32_t>(fast.handle());
  // The method is not given the image's handle but the handle of a four-byte variable that
  // contains it. It reads the image handle from there and on success stores the new TIFF's handle
  // in its place.
  std::vector<std::uint8_t> variable(4);
  std::memcpy(variable.data(), &fast_handle, 4);
  CallerBuffer holder(variable);
  // Goes in as the fast image's length and comes back as the TIFF's length, so it belongs to
  // whichever handle the variable holds at the time.
  std::int32_t size = fast.size();
  ASSERT_EQ(tiff_->UtilKVXFastToTiff(holder.handle(), &size), S_OK) << Description();
  std::uint32_t tiff_handle = 0;
  std::memcpy(&tiff_handle, holder.bytes().data(), 4);
  EXPECT_NE(tiff_handle, fast_handle);
  const std::vector<std::uint8_t> tiff = BytesOf(static_cast<std::int32_t>(tiff_handle), size);
  ASSERT_EQ(tiff.size(), static_cast<std::size_t>(size));

  const fs::path file = root_.path() / "fast.tif";
  Bstr file_name = Bstr::FromUtf8(file.string());
  BSTR raw = file_name.get();
  // The new handle has to work like one the caller registered: it is used here for writing a file
  // and below for loading.
  ASSERT_EQ(tiff_->UtilWriteToFile(static_cast<std::int32_t>(tiff_handle), size, &raw), S_OK)
      << Description();
  std::string report;
  EXPECT_TRUE(TiffinfoAccepts(file, &report)) << report;
  EXPECT_NE(report.find("Software: FW 1.2.3"), std::string::npos) << report;
  ASSERT_EQ(tiff_->LoadFromMemory(static_cast<std::int32_t>(tiff_handle), size), S_OK);
  EXPECT_EQ(Tag(274).integer(), 1);
  ASSERT_EQ(tiff_->TiffImageInflate(), S_OK) << Description();
  EXPECT_EQ(BytesOf(Get(&ITiffMembers::get_TiffImageDataPointer), 64 * 40), PagePixels({}));

  // A damaged fast image fails and leaves the caller's variable alone.
  CallerBuffer damaged(std::vector<std::uint8_t>(fast.bytes().begin(), fast.bytes().begin() + 12));
  const std::uint32_t damaged_handle = static_cast<std::uint32_t>(damaged.handle());
  std::memcpy(holder.bytes().data(), &damaged_handle, 4);
  size = damaged.size();
  EXPECT_EQ(tiff_->UtilKVXFastToTiff(holder.handle(), &size), -13043);
  std::uint32_t still = 0;
  std::memcpy(&still, holder.bytes().data(), 4);
  EXPECT_EQ(still, damaged_handle);
}

TEST_F(TiffObjectTest, HandlesOfReplacedBuffersAreClosed) {
  ASSERT_EQ(LoadBytes(CheckTiff({})), S_OK);
  const std::int32_t old_handle = Get(&ITiffMembers::get_ImagePointer);
  const std::int32_t old_size = Get(&ITiffMembers::get_ImageSize);
  ASSERT_FALSE(BytesOf(old_handle, old_size).empty());
  // Changing a single tag value is enough to replace the whole held buffer, so callers must fetch
  // handle and size again after any edit.
  ASSERT_EQ(tiff_->put_TiffTagValue(274, Variant::I2(2)), S_OK);
  // The edit replaced the held TIFF: the old handle names nothing any more.
  EXPECT_TRUE(BytesOf(old_handle, 1).empty());
  EXPECT_EQ(tiff_->LoadFromMemory(old_handle, old_size), -13016);
  // The object still holds a TIFF; it is simply reachable through a new handle.
  EXPECT_NE(Get(&ITiffMembers::get_ImagePointer), 0);
}

#ifdef KVXTIFF_U_SERVER
// The same arrangement for the second server, with a base folder of its own inside the root. File
// names given to this object are taken relative to that folder, so Write and Load pass the text on
// unchanged and do not build a full path.
class TiffUObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = root_.path() / "scripts";
    fs::create_directories(base_);
    ASSERT_EQ(platform::com::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KVXTIFF_U_SERVER}), 0);
    // Set before the object is created, so the base is in place from its first use. The variable
    // belongs to the whole process, so TearDown removes it again and later tests do not inherit a
    // folder that is gone.
    ASSERT_EQ(setenv("KJ_KVXTIFF_U_BASE", base_.c_str(), 1), 0);
    ASSERT_EQ(CreateInstanceByProgID(kTiffUIndependentProgId, IID_ITIFF_U, tiff_.put_void()), S_OK);
  }
  void TearDown() override { unsetenv("KJ_KVXTIFF_U_BASE"); }

  HRESULT Write(const std::string& name_text, const std::vector<std::uint8_t>& bytes) {
    CallerBuffer b(bytes);
    Bstr file_name = Bstr::FromUtf8(name_text);
    BSTR raw = file_name.get();
    return tiff_->UtilWriteToFile(b.handle(), b.size(), &raw);
  }
  HRESULT Load(const std::string& name_text) {
    Bstr file_name = Bstr::FromUtf8(name_text);
    BSTR raw = file_name.get();
    return tiff_->LoadFromFile(&raw);
  }

  platform::win::ScopedTempDataRoot root_;
  fs::path base_;
  ComPtr<ITIFF_U> tiff_;
};

TEST_F(TiffUObjectTest, KeepsItsFileMethodsForUntrustedCallersInsideItsBase) {
  Guid clsid;
  ASSERT_EQ(CLSIDFromProgID(kTiffUProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TIFF_U);
  EXPECT_FALSE(tiff_.As<ITIFF>());
  ComPtr<IObjectSafety> safety = tiff_.As<IObjectSafety>();
  // The same request that takes the file methods away from the first server's object. Here it must
  // succeed and the writes and loads below must still work.
  ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1), S_OK);

  const std::vector<std::uint8_t> tiff = MultiPageTiff({{}, {.seed = 2}});
  // Backslashes separate folders, so this ends up as batch/day1/check.tif under the base, with
  // both folders created. The second write appends, as with the other server.
  ASSERT_EQ(Write("batch\\day1\\check.tif", tiff), S_OK) << Description();
  ASSERT_EQ(Write("batch\\day1\\check.tif", tiff), S_OK);
  EXPECT_EQ(fs::file_size(base_ / "batch" / "day1" / "check.tif"), 2 * tiff.size());
  ASSERT_EQ(Write("single.tif", tiff), S_OK);
  EXPECT_TRUE(TiffinfoAccepts(base_ / "single.tif"));
  ASSERT_EQ(Load("single.tif"), S_OK) << Description();
  std::int32_t count = 0;
  ASSERT_EQ(tiff_->get_TiffImageCount(&count), S_OK);
  EXPECT_EQ(count, 2);

  fs::create_directories(root_.path() / "elsewhere");
  // A link that lies inside the base but points outside it. A check on the text of the name alone
  // would let "away/escape.tif" through, so the refusal shows that the link is followed first.
  fs::create_symlink(root_.path() / "elsewhere", base_ / "away");
  // Four ways out of the base: a step to the parent, two absolute paths and the link. Writing and
  // loading must refuse each with the same code.
  for (const std::string& file_name : {std::string("..\\escape.tif"), std::string("/tmp/escape.tif"),
                                  std::string("away/escape.tif"),
                                  (root_.path() / "escape.tif").string()}) {
    EXPECT_EQ(Write(file_name, tiff), -13044) << file_name;
    EXPECT_EQ(Description(),
              "[CTIFF::UtilWriteToFile()] File_WriteImage - Path is outside the base folder.");
    EXPECT_EQ(Load(file_name), -13044) << file_name;
  }
  EXPECT_FALSE(fs::exists(root_.path() / "escape.tif"));
  EXPECT_FALSE(fs::exists(root_.path() / "elsewhere" / "escape.tif"));
}

// Both servers in one process keep their own classes (neither library's code stands in for the
// other's).
TEST_F(TiffUObjectTest, BothServersLiveInOneProcess) {
  // Registers the first server in the root where the fixture has already registered the second, so
  // both sets of keys exist side by side.
  ASSERT_EQ(platform::com::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KVXTIFF_SERVER}), 0);
  ComPtr<ITIFF> safe;
  ASSERT_EQ(CreateInstanceByProgID(kTiffIndependentProgId, IID_ITIFF, safe.put_void()), S_OK);
  ComPtr<ITIFF_U> script;
  ASSERT_EQ(CreateInstanceByProgID(kTiffUIndependentProgId, IID_ITIFF_U, script.put_void()), S_OK);
  EXPECT_FALSE(safe.As<ITIFF_U>());
  EXPECT_FALSE(script.As<ITIFF>());
  // Both objects get the identical request, so the different results of the two writes below come
  // from their classes and not from how they were set up.
  ASSERT_EQ(safe.As<IObjectSafety>()->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1), S_OK);
  ASSERT_EQ(script.As<IObjectSafety>()->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1), S_OK);
  CallerBuffer b(CheckTiff({}));
  Bstr file_name = Bstr::FromUtf8("both.tif");
  BSTR raw = file_name.get();
  EXPECT_EQ(safe->UtilWriteToFile(b.handle(), b.size(), &raw), -13044);
  EXPECT_EQ(script->UtilWriteToFile(b.handle(), b.size(), &raw), S_OK) << Description();
  // The file did not exist before and the first write was refused, so its content must be exactly
  // one copy of the buffer.
  EXPECT_EQ(ReadFile(base_ / "both.tif"), b.bytes());
}

#endif  // KVXTIFF_U_SERVER

}  // namespace
}  // namespace kvxtiff::test
