// Type information over a description: what a client reads of an interface and its library,
// and the answer of an object that describes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/dispatch.h"
#include "platform/com/testing/type_walk.h"
#include "platform/com/type_info.h"
#include "platform/win/known_folders.h"

namespace platform::com {
namespace {

// Checks type information from three sources: a description filled in by hand, dispatch tables
// whose rows carry signature strings, and a whole library with enum, alias, record, interfaces and
// coclass. Tables are turned into descriptions and read back through ITypeInfo and ITypeLib, then
// compared with expected rows or with the lines of a library walk. Drawer's shared library also
// serves the registration test, which writes it to the registry store and removes it again.
// Past-the-end and failing calls are checked for their error code and, in several places, for what
// they leave in the out parameter.
std::shared_ptr<const TypeDescription> Adder() {
  auto t = std::make_shared<TypeDescription>();
  t->iid = MakeGuid("{11111111-2222-3333-4444-555555555555}");
  t->name = "IAdder";
  t->doc = "IAdder Interface";
  t->funcs.push_back({1, "Total", DISPATCH_PROPERTYGET,
                      {{"pVal", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, {}}}, "property Total"});
  // The result is an ordinary last parameter marked FOUT and FRETVAL, so Add has three parameters
  // although a caller passes two.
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
  // GetFuncDesc counts from 0 in the order the functions were added, so index 1 is Add, whose
  // DISPID is 2. Index 2 is therefore the first one past the end.
  ASSERT_EQ(info->GetFuncDesc(1, &add), S_OK);
  EXPECT_EQ(add.id, 2);
  EXPECT_EQ(add.invoke_kind, DISPATCH_METHOD);
  EXPECT_EQ(add.params.size(), 3u);
  EXPECT_EQ(info->GetFuncDesc(2, &add), TYPE_E_ELEMENTNOTFOUND);
  // GetNames goes by DISPID, unlike GetFuncDesc: the same 2 that was past the end as an index
  // finds Add here.
  std::vector<Bstr> names;
  ASSERT_EQ(info->GetNames(2, &names), S_OK);  // the member and its parameters, not its result
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].ToUtf8(), "Add");
  EXPECT_EQ(names[2].ToUtf8(), "right");
  EXPECT_EQ(info->GetNames(9, &names), TYPE_E_ELEMENTNOTFOUND);
  Bstr name, doc;
  // MEMBERID_NIL asks for the type itself; a DISPID asks for that member, so the 1 below gives
  // Total and its help string.
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc), S_OK);
  EXPECT_EQ(doc.ToUtf8(), "IAdder Interface");
  ASSERT_EQ(info->GetDocumentation(1, &name, &doc), S_OK);
  EXPECT_EQ(name.ToUtf8(), "Total");
  EXPECT_EQ(doc.ToUtf8(), "property Total");
  // Each lookup passes a span of one name, so the result for the known name and the failure for
  // the unknown one are seen apart.
  const std::u16string lookup[] = {u"tOTAL", u"Nothing"};
  DISPID id = 0;
  ASSERT_EQ(info->GetIDsOfNames(std::span(lookup, 1), &id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(info->GetIDsOfNames(std::span(lookup + 1, 1), &id), DISP_E_UNKNOWNNAME);
  // The failed lookup must overwrite the 1 left by the successful one.
  EXPECT_EQ(id, DISPID_UNKNOWN);

  ComPtr<ITypeLib> lib;
  // A caller that does not need the type's place in the library may pass null for it.
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), S_OK);
  LibAttr lib_attr;
  ASSERT_EQ(lib->GetLibAttr(&lib_attr), S_OK);
  EXPECT_EQ(lib_attr.major, 1);
  EXPECT_EQ(lib_attr.minor, 0);
  ASSERT_EQ(lib->GetDocumentation(MEMBERID_NIL, &name, &doc), S_OK);
  EXPECT_EQ(name.ToUtf8(), "AdderLib");
  // This library was given no types, so even index 0 is past the end.
  EXPECT_EQ(lib->GetDocumentation(0, &name, &doc), TYPE_E_ELEMENTNOTFOUND);
}

// An object that describes nothing says so: no type information, and none at index 0.
TEST(TypeInfoTest, AnObjectWithoutADescriptionHasNone) {
  // Plain has an empty table and defines no TypeIdentity, which is what sets it apart from Till
  // and Drawer below.
  struct Plain : DispatchImpl<Plain> {
    static std::span<const DispMember<Plain>> DispTable() { return {}; }
    void* FindInterface(const Guid& iid) {
      return iid == IID_IUnknown || iid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
    }
  };
  auto plain = ComObject<Plain>::Create();
  // Starts at a value other than 0, so the check proves that the call wrote the count.
  std::uint32_t count = 9;
  ASSERT_EQ(plain->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // A non-null pointer used only for its value and never followed: the failing call has to replace
  // it with null.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(plain.get());
  EXPECT_EQ(plain->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
}

// A table that describes itself is listed as it is called: each row's kind, parameters (their
// names, directions and types) and help string come from the row.
struct Till : DispatchImpl<Till> {
  // The argument count leaves out the retval parameter: Ring declares 3 and its signature lists
  // four, the last being the result. Label has a get and a put row under one DISPID, and Reset has
  // no signature at all.
  static std::span<const DispMember<Till>> DispTable() {
    static constexpr DispMember<Till> kTable[] = {
        {"Total", 1, DISPATCH_PROPERTYGET, 0, &Nothing, "[out, retval] double* pVal"},
        {"Label", 2, DISPATCH_PROPERTYGET, 0, &Nothing, "[out, retval] BSTR* pVal"},
        {"Label", 2, DISPATCH_PROPERTYPUT, 1, &Nothing, "[in] BSTR newVal"},
        {"Count", 3, DISPATCH_PROPERTYGET | DISPATCH_METHOD, 0, &Nothing,
         "propget [out, retval] long* pVal"},
        {"Ring", 4, DISPATCH_METHOD, 3, &Nothing,
         "[in] short quantity, [in] VARIANT_BOOL isVoid, [in] ENTenderKind kind, "
         "[out, retval] ISale** sale"},
        {"Reset", 5, DISPATCH_METHOD, 0, &Nothing},
        {"Dates", 6, DISPATCH_METHOD, 2, &Nothing,
         "[out] DATE* opened, [out] VARIANT* closed, [out, retval] SAFEARRAY(BSTR)* names"},
        {"Tender", 7, DISPATCH_METHOD, 1, &Nothing, "[in] ENUM kind, [out, retval] float* rate"},
    };
    return kTable;
  }
  // Every row points here because these tests read the table and never invoke a member.
  static HRESULT Nothing(Till&, DispArgs&, Variant*) { return S_OK; }
  // Supplies what the table cannot: the interface's id and name, the library it belongs to, and
  // the enumeration that the word ENUM stands for in a signature.
  InterfaceIdentity TypeIdentity() const {
    return {MakeGuid("{11111111-2222-3333-4444-555555555555}"), "ITill", library, enum_type};
  }
  void* FindInterface(const Guid& iid) {
    return iid == IID_IUnknown || iid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
  }
  std::shared_ptr<const LibraryDescription> library = std::make_shared<const LibraryDescription>(
      LibraryDescription{MakeGuid("{66666666-7777-8888-9999-AAAAAAAAAAAA}"), "TillLib", "", 1, 0});
  std::string enum_type = "ENTender";
};

TEST(TypeInfoTest, ADescribedTableIsListedAsItIsCalled) {
  auto till = ComObject<Till>::Create();
  std::uint32_t count = 0;
  ASSERT_EQ(till->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(till->GetTypeInfo(0, 0, info.put()), S_OK);
  ITypeInfo* none = nullptr;
  EXPECT_EQ(till->GetTypeInfo(1, 0, &none), DISP_E_BADINDEX);
  TypeAttr attr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.iid, MakeGuid("{11111111-2222-3333-4444-555555555555}"));
  Bstr name, doc;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc), S_OK);
  EXPECT_EQ(name.ToUtf8(), "ITill");
  // The description's text is made from the interface name, as Till supplies none.
  EXPECT_EQ(doc.ToUtf8(), "ITill Interface");

  // The type_name is empty for plain automation types and holds the declared name for an
  // enumeration or an interface.
  struct Param {
    const char* name;
    VARTYPE type;
    std::uint16_t flags;
    const char* type_name;
  };
  struct Row {
    DISPID id;
    const char* name;
    std::uint16_t kind;
    const char* doc;
    std::vector<Param> params;
  };
  constexpr std::uint16_t kRet = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  // In table order, since the loop compares by index. An out parameter loses one pointer level, so
  // double* is listed as VT_R8 and ISale** as VT_DISPATCH with the name ISale. Count is callable
  // as a method too, but its propget signature lists it as a property get only. Rows without a
  // help string get "property" or "method" and the name.
  const Row rows[] = {
      {1, "Total", DISPATCH_PROPERTYGET, "property Total", {{"pVal", VT_R8, kRet, ""}}},
      {2, "Label", DISPATCH_PROPERTYGET, "property Label", {{"pVal", VT_BSTR, kRet, ""}}},
      {2, "Label", DISPATCH_PROPERTYPUT, "property Label", {{"newVal", VT_BSTR, PARAMFLAG_FIN, ""}}},
      {3, "Count", DISPATCH_PROPERTYGET, "property Count", {{"pVal", VT_I4, kRet, ""}}},
      {4, "Ring", DISPATCH_METHOD, "method Ring",
       {{"quantity", VT_I2, PARAMFLAG_FIN, ""},
        {"isVoid", VT_BOOL, PARAMFLAG_FIN, ""},
        {"kind", VT_I4, PARAMFLAG_FIN, "ENTenderKind"},
        {"sale", VT_DISPATCH, kRet, "ISale"}}},
      {5, "Reset", DISPATCH_METHOD, "method Reset", {}},
      {6, "Dates", DISPATCH_METHOD, "method Dates",
       {{"opened", VT_DATE, PARAMFLAG_FOUT, ""},
        {"closed", VT_VARIANT, PARAMFLAG_FOUT, ""},
        {"names", VT_ARRAY | VT_BSTR, kRet, ""}}},
      {7, "Tender", DISPATCH_METHOD, "method Tender",
       {{"kind", VT_I4, PARAMFLAG_FIN, "ENTender"}, {"rate", VT_R4, kRet, ""}}},
  };
  // Must stop the test on a mismatch: the loop runs to func_count and would otherwise index past
  // the end of rows.
  ASSERT_EQ(attr.func_count, std::size(rows));
  for (std::uint32_t i = 0; i < attr.func_count; ++i) {
    const Row& want = rows[i];
    SCOPED_TRACE(want.name);
    FuncDescription f;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f.id, want.id);
    EXPECT_EQ(f.name, want.name);
    EXPECT_EQ(f.invoke_kind, want.kind);
    EXPECT_EQ(f.doc, want.doc);
    // Fatal for the same reason, as the inner loop indexes want.params by the count found in f.
    ASSERT_EQ(f.params.size(), want.params.size());
    for (std::size_t k = 0; k < f.params.size(); ++k) {
      EXPECT_EQ(f.params[k].name, want.params[k].name);
      EXPECT_EQ(f.params[k].type, want.params[k].type) << want.params[k].name;
      EXPECT_EQ(f.params[k].flags, want.params[k].flags) << want.params[k].name;
      EXPECT_EQ(f.params[k].type_name, want.params[k].type_name);
    }
  }
  // The word ENUM is declared as the enumeration it stands for.
  FuncDescription tender;
  // Tender is the last of seven rows, so it is at index 6.
  ASSERT_EQ(info->GetFuncDesc(attr.func_count - 1, &tender), S_OK);
  ASSERT_EQ(tender.params.size(), 2u);
  EXPECT_EQ(tender.params[0].idl_type, "ENTender");
  std::vector<Bstr> names;
  // DISPID 4 is Ring: its own name and three inputs make four names, and the retval sale is left
  // out.
  ASSERT_EQ(info->GetNames(4, &names), S_OK);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[1].ToUtf8(), "quantity");
  EXPECT_EQ(names[3].ToUtf8(), "kind");
  // The object and its description resolve names alike (without case).
  const std::u16string ring[] = {u"rING"};
  DISPID by_object = 0, by_info = 0;
  ASSERT_EQ(till->GetIDsOfNames(IID_NULL, ring, 0, &by_object), S_OK);
  ASSERT_EQ(info->GetIDsOfNames(ring, &by_info), S_OK);
  EXPECT_EQ(by_object, 4);
  EXPECT_EQ(by_info, 4);
}

// A row whose signature does not read is refused, not listed half right; so is ENUM where the
// object names no enumeration.
TEST(TypeInfoTest, ASignatureThatDoesNotReadGivesNoDescription) {
  // No library and no enumeration are given, which is what makes the ENUM signature below
  // unreadable.
  const InterfaceIdentity identity{MakeGuid("{11111111-2222-3333-4444-555555555555}"), "ITill", {}, {}};
  // Each string breaks one thing: no direction list, nothing after the list, an unknown direction,
  // an unknown type, ENUM without an enumeration, an unclosed bracket, and an empty list.
  const char* const bad[] = {"BSTR text",           "[in]",              "[sideways] BSTR text",
                             "[in] money amount",   "[in] ENUM kind",    "[in BSTR text",
                             "[] BSTR text"};
  for (const char* sig : bad) {
    SCOPED_TRACE(sig);
    const DispRowView row{"Ring", 4, DISPATCH_METHOD, sig};
    // Lends a non-null address that is never followed, so the null check afterwards shows that the
    // refusal cleared the pointer.
    int marker = 0;
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&marker);
    EXPECT_EQ(dispatch_internal::TypeInfoOf(identity, std::span(&row, 1), &info), E_UNEXPECTED);
    EXPECT_EQ(info, nullptr);
  }
}

// A whole library: the walk a script host makes finds every kind of type with what the runtime
// keeps of it, the interface as the object's own table describes it, and the coclass's interfaces
// reached through the coclass.
struct Drawer : DispatchImpl<Drawer> {
  // Open carries its own help string while the other rows rely on the default text. Slot's
  // parameter has a type but no name, which the walk prints as a bare long.
  static std::span<const DispMember<Drawer>> DispTable() {
    static constexpr DispMember<Drawer> kTable[] = {
        {"Open", 3, DISPATCH_METHOD, 2, &Nothing,
         "[in] enColour colour, [in, out] VARIANT* pvData, [out, retval] VARIANT_BOOL* ok",
         "Opens the drawer"},
        {"Slot", 4, DISPATCH_PROPERTYPUT, 1, &Nothing, "[in] long"},
        {"Owner", 5, DISPATCH_METHOD, 1, &Nothing, "[in] IUnknown* owner"},
    };
    return kTable;
  }
  static HRESULT Nothing(Drawer&, DispArgs&, Variant*) { return S_OK; }
  // Static, so the description can be had without an object; TypeIdentity just forwards to it. The
  // names in enums are the types that signatures may use as enumerations, here enColour in Open.
  static InterfaceIdentity Identity() {
    InterfaceIdentity id{MakeGuid("{21111111-2222-3333-4444-555555555555}"), "IDrawer", Library(), {}};
    id.enums = {"enColour"};
    return id;
  }
  InterfaceIdentity TypeIdentity() const { return Identity(); }
  void* FindInterface(const Guid& iid) {
    return iid == IID_IUnknown || iid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
  }
  static std::shared_ptr<const LibraryDescription> Library() {
    // Built once, on the first call, and shared by every Drawer and by the registration test, so
    // it must stay unchanged afterwards; the const element type enforces that.
    static const std::shared_ptr<const LibraryDescription> lib = [] {
      auto l = std::make_shared<LibraryDescription>();
      l->libid = MakeGuid("{76666666-7777-8888-9999-AAAAAAAAAAAA}");
      l->name = "DrawerLib";
      l->doc = "Drawer 1.0 Type Library";
      // Shown in hexadecimal without a prefix: the walk prints lcid=409 and registration uses 409
      // as a key name.
      l->lcid = 0x409;
      static constexpr EnumRow kColours[] = {{"Red", 1}, {"Blue", 0x16}};
      // The order of the push_back calls fixes each type's index: enum 0, alias 1, record 2,
      // IDrawer 3, events 4, coclass 5. A type added ahead of IDrawer would move the place that
      // the walk test expects.
      l->types.push_back(DescribeEnum("tagColour", kColours));
      l->types.push_back(DescribeAlias("enColour", "tagColour"));
      // Each row gives name, offset, size and type, with an element count for the array. The
      // fields follow without gaps: 0 + 4 = 4, 4 + 20 = 24, 24 + 4 = 28, which is the record size
      // given below.
      static constexpr FieldRow kFields[] = {
          {"lSize", 0, 4, VT_I4}, {"szName", 4, 20, VT_I1, 20}, {"dwFlags", 24, 4, VT_UI4}};
      l->types.push_back(DescribeRecord("tagSlot", 28, 4, kFields));
      const std::vector<DispRowView> rows = DispRowsOf<Drawer>(DispTable());
      // Not taken from Identity(), because that calls Library() and would enter this static's
      // initializer again while it is still running, which is undefined. The id, name and enums
      // must therefore be kept equal in both places by hand.
      InterfaceIdentity id{MakeGuid("{21111111-2222-3333-4444-555555555555}"), "IDrawer", {}, {}};
      id.enums = {"enColour"};
      l->types.push_back(DescribeInterface(id, rows));
      InterfaceIdentity events{MakeGuid("{31111111-2222-3333-4444-555555555555}"), "_IDrawerEvents", {}, {}};
      // Turns the description into a pure dispatch interface, which the walk lists as
      // dispinterface instead of interface.
      events.dual = false;
      // A null signature means no parameters, so the walk shows an empty list, and the last string
      // is the help text.
      const DispRowView closed{"Closed", 1, DISPATCH_METHOD, nullptr, "DrawerClosed"};
      l->types.push_back(DescribeInterface(events, std::span(&closed, 1)));
      // The coclass names its interfaces by name and id and does not hold their descriptions. Both
      // are defaults: one for calls into the object, the other, marked as source, for events it
      // fires.
      l->types.push_back(DescribeCoclass(
          MakeGuid("{41111111-2222-3333-4444-555555555555}"), "Drawer", "Drawer Class",
          {{"IDrawer", MakeGuid("{21111111-2222-3333-4444-555555555555}"), IMPLTYPEFLAG_FDEFAULT},
           {"_IDrawerEvents", MakeGuid("{31111111-2222-3333-4444-555555555555}"),
            IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}));
      return l;
    }();
    return lib;
  }
};

TEST(TypeInfoTest, AWholeLibraryIsWalkedAsAScriptHostWalksIt) {
  auto drawer = ComObject<Drawer>::Create();
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(drawer->GetTypeInfo(0, 0, info.put()), S_OK);
  ComPtr<ITypeLib> lib;
  std::uint32_t place = 0;
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), &place), S_OK);
  EXPECT_EQ(place, 3u);  // the object's interface is the library's fourth type
  // Compares the walk line by line, in the order the types were added and with each type's members
  // under it. Blue was given as 0x16 and is printed in decimal as 22.
  testing::ExpectSameLines(
      testing::WalkTypeLib(lib.get()),
      {"library DrawerLib {76666666-7777-8888-9999-AAAAAAAAAAAA} 1.0 lcid=409 \"Drawer 1.0 Type Library\"",
       "enum tagColour \"\"", "tagColour.Red = 1", "tagColour.Blue = 22",
       "alias enColour = tagColour",
       "record tagSlot size=28 align=4", "tagSlot.lSize @0 long 4", "tagSlot.szName @4 char[20] 20",
       "tagSlot.dwFlags @24 ulong 4",
       "interface IDrawer {21111111-2222-3333-4444-555555555555} : IDispatch \"IDrawer Interface\"",
       "IDrawer.Open 3 method ([in] enColour colour, [in, out] VARIANT* pvData, [out, retval] "
       "VARIANT_BOOL* ok) \"Opens the drawer\"",
       "IDrawer.Slot 4 propput ([in] long) \"property Slot\"",
       "IDrawer.Owner 5 method ([in] IUnknown* owner) \"method Owner\"",
       "dispinterface _IDrawerEvents {31111111-2222-3333-4444-555555555555} : IDispatch "
       "\"_IDrawerEvents Interface\"",
       "_IDrawerEvents.Closed 1 method () \"DrawerClosed\"",
       "coclass Drawer {41111111-2222-3333-4444-555555555555} \"Drawer Class\"",
       "Drawer has IDrawer default", "Drawer has _IDrawerEvents default source"});

  // The types a parameter names keep their automation types.
  FuncDescription open;
  // Index 0 is Open. A parameter typed with the alias enColour travels as VT_I4 and still keeps
  // the declared name.
  ASSERT_EQ(info->GetFuncDesc(0, &open), S_OK);
  EXPECT_EQ(open.params[0].type, VT_I4);
  EXPECT_EQ(open.params[0].type_name, "enColour");
  FuncDescription owner;
  ASSERT_EQ(info->GetFuncDesc(2, &owner), S_OK);
  EXPECT_EQ(owner.params[0].type, VT_UNKNOWN);
  // Past the ends.
  ComPtr<ITypeInfo> none;
  // Indexes start at 0, so the count itself is the first index with no type.
  EXPECT_EQ(lib->GetTypeInfo(lib->GetTypeInfoCount(), none.put()), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(lib->GetTypeInfoOfGuid(MakeGuid("{51111111-2222-3333-4444-555555555555}"), none.put()),
            TYPE_E_ELEMENTNOTFOUND);
  VarDescription v;
  // IDrawer has functions but no variables, so index 0 already fails.
  EXPECT_EQ(info->GetVarDesc(0, &v), TYPE_E_ELEMENTNOTFOUND);
  ImplTypeDescription base;
  // The base interface is known by its id alone. Asking for its type information fails, because
  // DrawerLib holds no description of IDispatch.
  ASSERT_EQ(info->GetImplType(0, &base), S_OK);
  EXPECT_EQ(base.iid, IID_IDispatch);
  EXPECT_EQ(info->GetImplTypeInfo(0, none.put()), TYPE_E_ELEMENTNOTFOUND);  // not in this library
}

// Registration writes the library's keys and its interfaces', and takes away only what still
// names it: an interface another library registered later stays.
TEST(TypeInfoTest, ALibraryIsRegisteredAndRemovedAgain) {
  // Declared first, so the temporary root is in place before the store is fetched and lasts until
  // the test ends.
  platform::win::ScopedTempDataRoot root;
  platform::win::RegistryStore& store = platform::win::DefaultRegistryStore();
  const platform::win::Hive hkcr = platform::win::Hive::kClassesRoot;
  // Drops the status and keeps only the value, which is why absence is checked with KeyExists and
  // not with this helper.
  auto read = [&](const std::string& path, const std::string& name = "") {
    return store.GetString(hkcr, path, name).value;
  };
  // The 2 is a resource number within the file; it is appended to the registered path, giving
  // libdrawer.so\2.
  TypeLibRegistration r{Drawer::Library(), "/opt/kj/lib/libdrawer.so", 2};
  ASSERT_TRUE(RegisterTypeLib(r).ok());
  // Library() sets no version, so the 1.0 in this key comes from the defaults of
  // LibraryDescription.
  const std::string key = "TypeLib\\{76666666-7777-8888-9999-AAAAAAAAAAAA}\\1.0";
  EXPECT_EQ(read(key), "Drawer 1.0 Type Library");
  EXPECT_EQ(read(key + "\\409\\win32"), "/opt/kj/lib/libdrawer.so\\2");
  EXPECT_EQ(read(key + "\\FLAGS"), "0");
  // The help directory is the library's path without its file name.
  EXPECT_EQ(read(key + "\\HELPDIR"), "/opt/kj/lib");
  const std::string iface = "Interface\\{21111111-2222-3333-4444-555555555555}";
  const std::string events = "Interface\\{31111111-2222-3333-4444-555555555555}";
  EXPECT_EQ(read(iface), "IDrawer");
  EXPECT_EQ(read(iface + "\\TypeLib"), "{76666666-7777-8888-9999-AAAAAAAAAAAA}");
  EXPECT_EQ(read(iface + "\\TypeLib", "Version"), "1.0");
  EXPECT_EQ(read(events), "_IDrawerEvents");
  EXPECT_FALSE(store.KeyExists(hkcr, "Interface\\{41111111-2222-3333-4444-555555555555}"));  // a class

  // Another library declares the event interface too and registers after this one.
  ASSERT_EQ(store.SetString(hkcr, "TypeLib\\{86666666-7777-8888-9999-AAAAAAAAAAAA}\\1.0", "", "Other"), 0);
  // Repoints only the event interface; IDrawer's TypeLib value still names the first library. That
  // value is what decides, during removal, which of the two interface keys goes.
  ASSERT_EQ(store.SetString(hkcr, events + "\\TypeLib", "", "{86666666-7777-8888-9999-AAAAAAAAAAAA}"), 0);
  ASSERT_TRUE(UnregisterTypeLib(r).ok());
  EXPECT_FALSE(store.KeyExists(hkcr, "TypeLib\\{76666666-7777-8888-9999-AAAAAAAAAAAA}"));
  EXPECT_FALSE(store.KeyExists(hkcr, iface));
  EXPECT_TRUE(store.KeyExists(hkcr, events));
  // The parent key has to survive, since the other library's key is still under it.
  EXPECT_TRUE(store.KeyExists(hkcr, "TypeLib"));
}

}  // namespace
}  // namespace platform::com
