#include "kvxcommon/KVXScannerLib.h"

#include <gtest/gtest.h>

#include "kvxcommon/KVXScannerData.h"

namespace KVXScannerLib {
namespace {

using namespace platform::com;

TEST(KVXScannerLibTest, EnumerationsKeepTheirFixedValues) {
  EXPECT_EQ(SI_RUN_TEST_CODE, 38);
  EXPECT_EQ(SI_ENDORSER_SET_DATA, 35);
  EXPECT_EQ(SI_IQA_RESULTS, 55);
  EXPECT_EQ(SI_GET_DATETIME, 57);  // no member has 56
  EXPECT_EQ(SI_JPEG_PROPERTIES, 64);
  EXPECT_FALSE(IsSIDataMember(56));
  EXPECT_FALSE(IsSIDataMember(65));
  EXPECT_TRUE(IsSIDataMember(0));
  EXPECT_EQ(DERODE_PRINTER_HEAD_HOT, 22);
  EXPECT_EQ(DERODE_PRINTER_HEAD_WAIT, 50);
  EXPECT_EQ(DERODE_FM_AUTOENDORSE, 5);  // there is no 4
  EXPECT_EQ(sizeof(enSIDataEnum), 4u);
  EXPECT_EQ(CLSID_TarnXInterface.ToString(), "{757857F3-A941-445B-9304-5390D9AF5893}");
}

// A caller above the driver decides on the kind; the result code stays what the driver returned.
TEST(KVXScannerLibTest, DriverResultCodesHaveTheirKind) {
  using K = kj::base::StatusKind;
  const struct {
    std::int32_t code;
    K kind;
  } cases[] = {
      {KVXResult::kNoReply, K::kTimedOut},         {KVXResult::kChecksumWrong, K::kDataLoss},
      {KVXResult::kReplyD3, K::kFailedPrecondition}, {KVXResult::kNoCodeLine, K::kNotFound},
      {20005, K::kUnavailable},                    {20014, K::kResourceExhausted},
      {KVXResult::kWriteFailed, K::kUnknown},      {KVXResult::kReplyOther, K::kUnknown},
  };
  for (const auto& c : cases) {
    const kj::base::Status s = KvxFailure(c.code, "ScannerComm", "exchange");
    EXPECT_EQ(s.kind(), c.kind) << c.code;
    EXPECT_EQ(s.code(), c.code);
  }
}

TEST(KVXScannerLibTest, BlocksTravelAsByteArraysOrAnsiText) {
  stScannerStatus status{};
  status.lStatus = 0x1234;
  status.lExtendedStatus = 0x80;
  Variant v;
  PackBytes(&v, RecordBytes(status));
  ASSERT_EQ(v.vt(), VT_ARRAY | VT_UI1);
  ASSERT_EQ(v.array()->count(), 28u);
  EXPECT_EQ(v.array()->bytes()[0], 0x34);  // little-endian
  EXPECT_EQ(v.array()->bytes()[24], 0x80);

  // A longer block is accepted; the extra bytes are ignored.
  std::vector<std::uint8_t> longer(40, 0);
  longer[0] = 7;
  longer[39] = 9;
  auto r = UnpackRecord<stImgDimensions>(Variant::Bytes(longer));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lHeight, 7);
  // A text of N characters gives N bytes in the ANSI code page, without a terminator.
  auto bytes = UnpackBytes(Variant::Utf8("ab\xE2\x82\xAC"));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'a', 'b', 0x80}));
  // Through a reference too; other kinds are refused.
  Variant inner = Variant::Bytes(longer);
  EXPECT_EQ(UnpackBytes(Variant::ByRefVariant(&inner))->size(), 40u);
  EXPECT_FALSE(UnpackBytes(Variant::I4(5)).has_value());
  EXPECT_FALSE(UnpackBytes(Variant()).has_value());
  EXPECT_FALSE(UnpackRecord<stImgDimensions>(Variant::Bytes(std::vector<std::uint8_t>{})));
}

// A driver that records what reaches it, to check the dispatch table.
class FakeDriver : public DispatchImpl<FakeDriver, ITarnXInterface> {
 public:
  void* FindInterface(const Guid& iid) {
    // The drivers answer their own interface but not IKVXScanner's IID.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITarnXInterface) {
      return static_cast<ITarnXInterface*>(this);
    }
    return nullptr;
  }
  static std::span<const DispMember<FakeDriver>> DispTable() {
    return KVXScannerDispatch<FakeDriver>::Table();
  }
  HRESULT get_LastScannerReturnCode(std::int32_t* p) override {
    *p = 20001;
    return S_OK;
  }
  HRESULT get_SIData(enSIDataEnum id, std::int32_t q, Variant* pv, std::int32_t* pVal) override {
    *pVal = id * 100 + q;
    PackBytes(pv, std::vector<std::uint8_t>{1, 2});
    return S_OK;
  }
  HRESULT put_SIData(enSIDataEnum id, std::int32_t, Variant*, std::int32_t value) override {
    last_put = id * 1000 + value;
    return S_OK;
  }
  HRESULT ProcessCmd(enScannerCmds cmd, std::int32_t, std::int32_t, Variant*,
                     VARIANT_BOOL* ok) override {
    *ok = cmd == SI_INITIALIZE ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  std::int32_t last_put = 0;
};

TEST(KVXScannerLibTest, ClientsCallTheDriverByName) {
  ComPtr<IDispatch> d = ComObject<FakeDriver>::Create();
  const std::u16string names[] = {u"sidata"};
  DISPID id = 0;
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 0, &id), S_OK);
  EXPECT_EQ(id, 5);
  EXPECT_FALSE(d.As<IKVXScanner>());  // only through ITarnXInterface
  EXPECT_TRUE(d.As<ITarnXInterface>());

  Variant data;
  Variant result;
  ASSERT_EQ(InvokeByName(d.get(), "SIData", DISPATCH_PROPERTYGET,
                         {Variant::I4(SI_SCANNERSTATUS), Variant::I4(3), Variant::ByRefVariant(&data)},
                         &result),
            S_OK);
  EXPECT_EQ(result.integer(), 203);
  ASSERT_NE(data.array(), nullptr);  // the reply reached the caller's VARIANT
  ASSERT_EQ(InvokeByName(d.get(), "SIData", DISPATCH_PROPERTYPUT,
                         {Variant::I4(SI_RETRYCOUNT), Variant::I4(0), Variant(), Variant::I4(5)},
                         nullptr),
            S_OK);
  ASSERT_EQ(InvokeByName(d.get(), "ProcessCmd", DISPATCH_METHOD,
                         {Variant::I4(SI_INITIALIZE), Variant::I4(0), Variant::I4(0), Variant()},
                         &result),
            S_OK);
  EXPECT_EQ(result.vt(), VT_BOOL);
  EXPECT_EQ(result.integer(), VARIANT_TRUE);
  ASSERT_EQ(InvokeByName(d.get(), "LastScannerReturnCode", DISPATCH_PROPERTYGET, {}, &result),
            S_OK);
  EXPECT_EQ(result.integer(), 20001);
  for (DISPID unused : {2, 3, 4}) {
    EXPECT_EQ(d->Invoke(unused, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr,
                        &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
  }
}

}  // namespace
}  // namespace KVXScannerLib
