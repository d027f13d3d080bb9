#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {
namespace {

TEST(GuidTest, ParsesAndFormatsTheRegistryForm) {
  constexpr Guid g = MakeGuid("{757857F3-A941-445b-9304-5390D9AF5893}");
  EXPECT_EQ(g.data1, 0x757857F3u);
  EXPECT_EQ(g.data2, 0xA941);
  EXPECT_EQ(g.data3, 0x445B);
  EXPECT_EQ(g.data4[0], 0x93);
  EXPECT_EQ(g.data4[7], 0x93);
  EXPECT_EQ(g.ToString(), "{757857F3-A941-445B-9304-5390D9AF5893}");
  EXPECT_EQ(Guid::Parse("757857f3-a941-445b-9304-5390d9af5893"), g);
  for (const char* bad : {"", "{757857F3-A941-445B-9304-5390D9AF589}", "{757857F3A941-445B-9304-5390D9AF58933}",
                          "{757857G3-A941-445B-9304-5390D9AF5893}", "{757857F3-A941-445B-9304-5390D9AF5893"}) {
    EXPECT_FALSE(Guid::Parse(bad).has_value()) << bad;
  }
}

TEST(BstrTest, IsLengthPrefixedAndMayHoldNuls) {
  const char16_t text[] = {u'a', u'\0', u'b'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<unsigned char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);  // bytes, not characters
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], u'\0');  // closed by a NUL that is not counted
  Bstr owned = Bstr::Attach(s);
  Bstr copy = owned;
  EXPECT_EQ(copy.view(), std::u16string_view(text, 3));
  EXPECT_NE(copy.get(), owned.get());
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(Bstr().view(), u"");
}

TEST(BstrTest, ConvertsUtf8AndTheAnsiCodePage) {
  const Bstr b = Bstr::FromUtf8("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(b.length(), 9u);  // the emoji is a surrogate pair
  EXPECT_EQ(b.ToUtf8(), "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80");
  // Windows-1252: the euro sign is 0x80; characters outside it become '?', one per unit.
  EXPECT_EQ(b.ToAnsi(), "Gr\xFC\xDF \x80 ??");
  EXPECT_EQ(Bstr::FromAnsi("\x80\xFC").view(), u"\u20AC\u00FC");
  // Malformed UTF-8 becomes U+FFFD instead of being dropped or read past its end.
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xE0\x80\x80"), u"\uFFFD\uFFFD\uFFFD");
}

TEST(VariantTest, ConvertsBetweenTheKindsTheSystemUses) {
  struct Case {
    Variant in;
    VARTYPE to;
    HRESULT hr;
    std::string text;  // the result as BSTR, when hr is S_OK
  } cases[] = {
      {Variant::I4(-42), VT_BSTR, S_OK, "-42"},
      {Variant::Bool(true), VT_BSTR, S_OK, "True"},
      {Variant::Utf8(" 17 "), VT_I4, S_OK, "17"},
      {Variant::Utf8("2.5"), VT_I4, S_OK, "2"},   // halves round to even
      {Variant::Utf8("3.5"), VT_I4, S_OK, "4"},
      {Variant::Utf8("abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant::Utf8("40000"), VT_I2, DISP_E_OVERFLOW, ""},
      {Variant::I4(300), VT_UI1, DISP_E_OVERFLOW, ""},
      {Variant::I2(-5), VT_I4, S_OK, "-5"},
      {Variant::Utf8("false"), VT_BOOL, S_OK, "False"},
      {Variant::Utf8("0"), VT_BOOL, S_OK, "False"},
      {Variant(), VT_I4, S_OK, "0"},
      {Variant(), VT_BSTR, S_OK, ""},
      {Variant::Bytes(std::vector<std::uint8_t>{1}), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
      {Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, ""},
  };
  for (const Case& c : cases) {
    Variant out;
    EXPECT_EQ(c.in.ChangeType(c.to, &out), c.hr) << c.text;
    if (c.hr != S_OK) continue;
    EXPECT_EQ(out.vt(), c.to);
    Bstr text;
    ASSERT_EQ(out.ToBstr(&text), S_OK);
    EXPECT_EQ(text.ToUtf8(), c.text);
  }
}

TEST(VariantTest, ByteArraysAndReferencesBehaveAsAutomationValues) {
  const std::uint8_t bytes[] = {0, 1, 0xFF};
  Variant v = Variant::Bytes(bytes);
  EXPECT_EQ(v.vt(), VT_ARRAY | VT_UI1);
  ASSERT_NE(v.array(), nullptr);
  EXPECT_EQ(v.array()->count(), 3u);
  EXPECT_EQ(v.array()->lower_bound(), 0);
  Variant copy = v;  // deep copy
  copy.array()->bytes()[0] = 9;
  EXPECT_EQ(v.array()->bytes()[0], 0);
  v.Clear();
  EXPECT_EQ(v.vt(), VT_EMPTY);
  EXPECT_EQ(v.array(), nullptr);

  // Arrays of text: deep copies, and no other kind reads as one or converts from one.
  Variant texts = Variant::Strings({Bstr(u"1.0"), Bstr(), Bstr(u"2.0")});
  EXPECT_EQ(texts.vt(), VT_ARRAY | VT_BSTR);
  EXPECT_EQ(texts.array(), nullptr);
  ASSERT_NE(texts.strings(), nullptr);
  Variant texts_copy = texts;
  texts.Clear();
  EXPECT_EQ(texts.strings(), nullptr);
  ASSERT_EQ(texts_copy.strings()->size(), 3u);
  EXPECT_EQ((*texts_copy.strings())[0].ToUtf8(), "1.0");
  EXPECT_EQ((*texts_copy.strings())[1].get(), nullptr);
  EXPECT_EQ((*texts_copy.strings())[2].ToUtf8(), "2.0");
  Bstr not_text;
  EXPECT_EQ(texts_copy.ToBstr(&not_text), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Variant::Bytes(bytes).strings(), nullptr);

  std::int32_t n = 12;
  Variant ref = Variant::ByRefI4(&n);
  std::int32_t read = 0;
  ASSERT_EQ(ref.ToI4(&read), S_OK);
  EXPECT_EQ(read, 12);
  Variant inner = Variant::Utf8("7");
  EXPECT_EQ(Variant::ByRefVariant(&inner).ToI4(&read), S_OK);
  EXPECT_EQ(read, 7);
}

TEST(ErrorInfoTest, EachStatusHasOneHresult) {
  const struct {
    kj::base::Status status;
    HRESULT hresult;
  } cases[] = {
      {kj::base::Status(), S_OK},
      {kj::base::Status::OkWithCode(16), S_OK},
      {kj::base::Status::OkWithCode(S_FALSE), S_OK},
      {kj::base::Status(E_ACCESSDENIED, "Reg", "denied"), E_ACCESSDENIED},
      {kj::base::Status(SELFREG_E_CLASS, "ClassRegistry", "cannot write"), SELFREG_E_CLASS},
      {kj::base::Status(20001, "ScannerComm", "no reply"), MakeItfError(20001)},
      {kj::base::Status(2, "NamedObject", "ERROR_FILE_NOT_FOUND"), MakeItfError(2)},
      {kj::base::Status(0, "Driver", "failed without a code"), MakeItfError(0)},
      {kj::base::Status(0x12345, "Driver", "wide code"), MakeItfError(0x2345)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HresultFromStatus(c.status), c.hresult) << c.status.ToString();
    EXPECT_EQ(ReportStatus(c.status, IID_IUnknown), c.hresult) << c.status.ToString();
    (void)GetErrorInfo();
  }
}

TEST(ErrorInfoTest, StatusCrossesTheBoundaryWithSourceAndDescription) {
  const Guid iid = MakeGuid("{243E7C34-E4AA-4E40-B8E8-21F7945DF3BD}");
  // A driver code becomes an interface error; an HRESULT stays as it is.
  EXPECT_EQ(ReportStatus(kj::base::Status(20001, "ScannerComm", "no reply"), iid),
            MakeItfError(20001));
  kj::base::Status back = StatusFromResult(MakeItfError(20001), "caller");
  EXPECT_EQ(back.source(), "ScannerComm");
  EXPECT_EQ(back.description(), "no reply");
  EXPECT_FALSE(GetErrorInfo());  // taking it cleared the slot

  EXPECT_EQ(ReportStatus(kj::base::Status(E_ACCESSDENIED, "Reg", "denied"), iid), E_ACCESSDENIED);
  (void)GetErrorInfo();
  EXPECT_EQ(ReportStatus(kj::base::Status(), iid), S_OK);
  EXPECT_FALSE(GetErrorInfo());
  kj::base::Status none = StatusFromResult(E_FAIL, "caller");
  EXPECT_EQ(none.source(), "caller");
  EXPECT_TRUE(StatusFromResult(S_FALSE, "caller").ok());
}

// A caller decides on the kind of what came back through a COM call, not on its number: a
// Windows error wrapped as an HRESULT has the Windows code's kind, an interface's own code none.
TEST(ErrorInfoTest, AnHresultFromTheOtherSideHasItsKind) {
  using K = kj::base::StatusKind;
  const struct {
    HRESULT hr;
    K kind;
  } cases[] = {
      {E_ACCESSDENIED, K::kPermissionDenied},
      {MakeHresult(0x80070002), K::kNotFound},  // ERROR_FILE_NOT_FOUND as an HRESULT
      {MakeHresult(0x800705B4), K::kTimedOut},  // ERROR_TIMEOUT
      {REGDB_E_CLASSNOTREG, K::kNotFound},
      {E_NOTIMPL, K::kUnsupported},
      {E_INVALIDARG, K::kInvalidArgument},
      {E_OUTOFMEMORY, K::kResourceExhausted},
      {E_FAIL, K::kUnknown},
      {MakeItfError(2), K::kUnknown},  // a driver's 2 is not a Windows code
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusFromResult(c.hr, "caller").kind(), c.kind) << c.hr;
    const kj::base::Status made = StatusFromHresult(c.hr, "Server", "failed");
    EXPECT_EQ(made.kind(), c.kind) << c.hr;
    EXPECT_EQ(made.code(), c.hr);
    // The code the other side reported crosses back unchanged.
    EXPECT_EQ(HresultFromStatus(made), c.hr);
  }
  const Guid iid = MakeGuid("{243E7C34-E4AA-4E40-B8E8-21F7945DF3BD}");
  (void)ReportStatus(kj::base::Status(kj::base::StatusKind::kNotFound, MakeItfError(9), "Driver",
                                      "no such document"),
                     iid);
  EXPECT_EQ(StatusFromResult(MakeItfError(9), "caller").description(), "no such document");
  EXPECT_TRUE(StatusFromHresult(S_FALSE, "Server", "").ok());
}

// An object class with FinalRelease: it runs once, at the last Release, while the whole object
// (the most derived part included) still exists; an AddRef and Release that do not end the last
// reference never call it.
struct Probe : IUnknown {
  struct Seen {
    int final_releases = 0, destroyed = 0, whole_at_final = 0;
  };
  explicit Probe(Seen* s) : seen(s) {}
  virtual ~Probe() { ++seen->destroyed; }
  void* FindInterface(const Guid& iid) { return iid == IID_IUnknown ? this : nullptr; }
  virtual bool Whole() const { return false; }
  void FinalRelease() {
    ++seen->final_releases;
    seen->whole_at_final += (seen->destroyed == 0 && Whole()) ? 1 : 0;
  }
  Seen* seen;
};
struct WholeProbe : Probe {
  using Probe::Probe;
  bool Whole() const override { return true; }
};

TEST(ComObjectTest, FinalReleaseRunsOnceBeforeTheDestruction) {
  Probe::Seen seen;
  {
    ComPtr<ComObject<WholeProbe>> object = ComObject<WholeProbe>::Create(&seen);
    ASSERT_TRUE(object);
    ComPtr<ComObject<WholeProbe>> second = object;
    second = nullptr;
    EXPECT_EQ(seen.final_releases, 0);
  }
  EXPECT_EQ(seen.final_releases, 1);
  EXPECT_EQ(seen.whole_at_final, 1);
  EXPECT_EQ(seen.destroyed, 1);
}

}  // namespace
}  // namespace platform::com
