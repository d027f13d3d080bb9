// Type information over a description: what a client reads of an interface and its library,
// and the answer of an object that describes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/type_info.h"

namespace platform::com {
namespace {

std::shared_ptr<const TypeDescription> Adder() {
  auto t = std::make_shared<TypeDescription>();
  t->iid = MakeGuid("{11111111-2222-3333-4444-555555555555}");
  t->name = "IAdder";
  t->doc = "IAdder Interface";
  t->funcs.push_back({1, "Total", DISPATCH_PROPERTYGET,
                      {{"pVal", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, {}}}, "property Total"});
  t->funcs.push_back({2, "Add", DISPATCH_METHOD,
                      {{"left", VT_I4, PARAMFLAG_FIN, {}}, {"right", VT_I4, PARAMFLAG_FIN, {}},
                       {"sum", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, {}}},
                      "method Add"});
  return t;
}

TEST(TypeInfoTest, ListsTheDescribedMembersAndItsLibrary) {
  auto library = std::make_shared<const LibraryDescription>(
      LibraryDescription{MakeGuid("{66666666-7777-8888-9999-AAAAAAAAAAAA}"), "AdderLib",
                         "Adder 1.0 Type Library", 1, 0});
  ComPtr<ITypeInfo> info = MakeTypeInfo(library, Adder());
  ASSERT_TRUE(info);
  TypeAttr attr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.iid, MakeGuid("{11111111-2222-3333-4444-555555555555}"));
  EXPECT_EQ(attr.func_count, 2u);
  FuncDescription add;
  ASSERT_EQ(info->GetFuncDesc(1, &add), S_OK);
  EXPECT_EQ(add.id, 2);
  EXPECT_EQ(add.invoke_kind, DISPATCH_METHOD);
  EXPECT_EQ(add.params.size(), 3u);
  EXPECT_EQ(info->GetFuncDesc(2, &add), TYPE_E_ELEMENTNOTFOUND);
  std::vector<Bstr> names;
  ASSERT_EQ(info->GetNames(2, &names), S_OK);  // the member and its parameters, not its result
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].ToUtf8(), "Add");
  EXPECT_EQ(names[2].ToUtf8(), "right");
  EXPECT_EQ(info->GetNames(9, &names), TYPE_E_ELEMENTNOTFOUND);
  Bstr name, doc;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc), S_OK);
  EXPECT_EQ(doc.ToUtf8(), "IAdder Interface");
  ASSERT_EQ(info->GetDocumentation(1, &name, &doc), S_OK);
  EXPECT_EQ(name.ToUtf8(), "Total");
  EXPECT_EQ(doc.ToUtf8(), "property Total");
  const std::u16string lookup[] = {u"tOTAL", u"Nothing"};
  DISPID id = 0;
  ASSERT_EQ(info->GetIDsOfNames(std::span(lookup, 1), &id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(info->GetIDsOfNames(std::span(lookup + 1, 1), &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  ComPtr<ITypeLib> lib;
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), S_OK);
  LibAttr lib_attr;
  ASSERT_EQ(lib->GetLibAttr(&lib_attr), S_OK);
  EXPECT_EQ(lib_attr.major, 1);
  EXPECT_EQ(lib_attr.minor, 0);
  ASSERT_EQ(lib->GetDocumentation(MEMBERID_NIL, &name, &doc), S_OK);
  EXPECT_EQ(name.ToUtf8(), "AdderLib");
  EXPECT_EQ(lib->GetDocumentation(0, &name, &doc), TYPE_E_ELEMENTNOTFOUND);
}

// An object that describes nothing says so: no type information, and none at index 0.
TEST(TypeInfoTest, AnObjectWithoutADescriptionHasNone) {
  struct Plain : DispatchImpl<Plain> {
    static std::span<const DispMember<Plain>> DispTable() { return {}; }
    void* FindInterface(const Guid& iid) {
      return iid == IID_IUnknown || iid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
    }
  };
  auto plain = ComObject<Plain>::Create();
  std::uint32_t count = 9;
  ASSERT_EQ(plain->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(plain.get());
  EXPECT_EQ(plain->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
}

}  // namespace
}  // namespace platform::com
