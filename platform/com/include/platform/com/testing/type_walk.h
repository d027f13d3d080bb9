// For tests of COM servers: walks a type library through ITypeLib and ITypeInfo only, as a script
// host or an object browser does, and writes what it finds as one line per fact, so a test can
// compare a library with lines written out by hand and name each missing or extra one.
//
// Lines (a type's lines follow the type's own line, in the library's order):
//   library <name> <libid> <major>.<minor> lcid=<hex> "<help string>"
//   interface|dispinterface <name> <iid> : <base> "<help string>"   (interface: dual)
//   <interface>.<member> <dispid> method|propget|propput (<parameters>) "<help string>"
//       parameters as "[in, out] VARIANT* pvData", attributes in the order in, out, retval,
//       optional
//   enum <name> "<help string>"               then   <enum>.<value name> = <value>
//   record <name> size=<bytes> align=<bytes>  then   <record>.<field> @<offset> <type> <bytes>
//       type "long", "ulong", "int", "uint", "char[20]", "byte[508]" or a record's name
//   alias <name> = <type>
//   coclass <name> <clsid> "<help string>"    then   <coclass> has <interface> [default] [source]
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/com/type_info.h"

namespace platform::com::testing {

inline std::string HexText(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

inline std::string ParamText(const ParamDescription& p) {
  std::string attrs;
  auto add = [&](const char* a) { attrs += attrs.empty() ? a : std::string(", ") + a; };
  if (p.flags & PARAMFLAG_FIN) add("in");
  if (p.flags & PARAMFLAG_FOUT) add("out");
  if (p.flags & PARAMFLAG_FRETVAL) add("retval");
  if (p.flags & PARAMFLAG_FOPT) add("optional");
  std::string text = "[" + attrs + "] " + p.idl_type;
  if (!p.name.empty()) text += " " + p.name;
  return text;
}

inline std::string FieldTypeText(const VarDescription& v) {
  std::string base;
  switch (v.type) {
    case VT_I4: base = "long"; break;
    case VT_UI4: base = "ulong"; break;
    case VT_INT: base = "int"; break;
    case VT_UINT: base = "uint"; break;
    case VT_I2: base = "short"; break;
    case VT_I1: base = "char"; break;
    case VT_UI1: base = "byte"; break;
    case VT_USERDEFINED: base = v.type_name; break;
    default: base = "vt" + std::to_string(v.type);
  }
  return v.count > 1 ? base + "[" + std::to_string(v.count) + "]" : base;
}

// Every fact of the library, one line each; a failed call is written as a line too, so it shows
// in the comparison.
inline std::vector<std::string> WalkTypeLib(ITypeLib* lib) {
  std::vector<std::string> out;
  LibAttr la;
  Bstr name, doc;
  if (lib->GetLibAttr(&la) != S_OK || lib->GetDocumentation(MEMBERID_NIL, &name, &doc) != S_OK) {
    return {"library attributes unreadable"};
  }
  out.push_back("library " + name.ToUtf8() + " " + la.libid.ToString() + " " +
                std::to_string(la.major) + "." + std::to_string(la.minor) + " lcid=" +
                HexText(la.lcid) + " \"" + doc.ToUtf8() + "\"");
  const std::uint32_t count = lib->GetTypeInfoCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    ComPtr<ITypeInfo> info;
    TypeKind kind{};
    if (lib->GetTypeInfo(i, info.put()) != S_OK || lib->GetTypeInfoType(i, &kind) != S_OK) {
      out.push_back("type " + std::to_string(i) + " unreadable");
      continue;
    }
    TypeAttr ta;
    Bstr tname, tdoc;
    (void)info->GetTypeAttr(&ta);
    (void)info->GetDocumentation(MEMBERID_NIL, &tname, &tdoc);
    const std::string t = tname.ToUtf8();
    if (ta.kind != kind) out.push_back(t + " kind differs between library and type");
    // The library finds the type again by its id, and the type names its place in the library.
    if (ta.kind == TKIND_DISPATCH || ta.kind == TKIND_COCLASS) {
      ComPtr<ITypeInfo> again;
      TypeAttr aa;
      if (lib->GetTypeInfoOfGuid(ta.iid, again.put()) != S_OK || again->GetTypeAttr(&aa) != S_OK ||
          aa.iid != ta.iid) {
        out.push_back(t + " not found by its id");
      }
    }
    ComPtr<ITypeLib> owner;
    std::uint32_t place = 99999;
    if (info->GetContainingTypeLib(owner.put(), &place) != S_OK || place != i) {
      out.push_back(t + " does not name its place in the library");
    }
    switch (ta.kind) {
      case TKIND_DISPATCH: {
        ImplTypeDescription base;
        (void)info->GetImplType(0, &base);
        out.push_back(std::string(ta.dual ? "interface " : "dispinterface ") + t + " " +
                      ta.iid.ToString() + " : " + base.name + " \"" + tdoc.ToUtf8() + "\"");
        for (std::uint32_t f = 0; f < ta.func_count; ++f) {
          FuncDescription fd;
          (void)info->GetFuncDesc(f, &fd);
          std::string params;
          for (const ParamDescription& p : fd.params) {
            params += (params.empty() ? "" : ", ") + ParamText(p);
          }
          const char* k = fd.invoke_kind == DISPATCH_METHOD        ? "method"
                          : fd.invoke_kind == DISPATCH_PROPERTYGET ? "propget"
                                                                   : "propput";
          out.push_back(t + "." + fd.name + " " + std::to_string(fd.id) + " " + k + " (" + params +
                        ") \"" + fd.doc + "\"");
        }
        break;
      }
      case TKIND_ENUM:
        out.push_back("enum " + t + " \"" + tdoc.ToUtf8() + "\"");
        for (std::uint32_t v = 0; v < ta.var_count; ++v) {
          VarDescription vd;
          (void)info->GetVarDesc(v, &vd);
          out.push_back(t + "." + vd.name + " = " + std::to_string(vd.value));
        }
        break;
      case TKIND_RECORD:
        out.push_back("record " + t + " size=" + std::to_string(ta.size) +
                      " align=" + std::to_string(ta.alignment));
        for (std::uint32_t v = 0; v < ta.var_count; ++v) {
          VarDescription vd;
          (void)info->GetVarDesc(v, &vd);
          out.push_back(t + "." + vd.name + " @" + std::to_string(vd.offset) + " " +
                        FieldTypeText(vd) + " " + std::to_string(vd.size));
        }
        break;
      case TKIND_ALIAS:
        out.push_back("alias " + t + " = " + ta.alias_of);
        break;
      case TKIND_COCLASS:
        out.push_back("coclass " + t + " " + ta.iid.ToString() + " \"" + tdoc.ToUtf8() + "\"");
        for (std::uint32_t k = 0; k < ta.impl_count; ++k) {
          ImplTypeDescription it;
          (void)info->GetImplType(k, &it);
          std::string line = t + " has " + it.name;
          if (it.flags & IMPLTYPEFLAG_FDEFAULT) line += " default";
          if (it.flags & IMPLTYPEFLAG_FSOURCE) line += " source";
          out.push_back(line);
          // An interface of the coclass that the library declares is reached from it.
          ComPtr<ITypeInfo> held;
          TypeAttr ha;
          if (info->GetImplTypeInfo(k, held.put()) == S_OK &&
              (held->GetTypeAttr(&ha) != S_OK || ha.iid != it.iid)) {
            out.push_back(t + " reaches another type than " + it.name);
          }
        }
        break;
      default:
        out.push_back(t + " of unexpected kind " + std::to_string(ta.kind));
    }
  }
  return out;
}

// Every type the library refers to that neither it nor one of `imports` holds, or holds as
// another kind, one line each: "<type>.<member> refers to <name>", "<type> derives from <name>",
// "<coclass> has <name>", "<record>.<field> is a <name>". An interface parameter must name an
// interface or a coclass, a numbered one with a type name an enumeration or an alias, a base
// or a coclass's interface an interface. IUnknown and IDispatch are the standard library's.
inline std::vector<std::string> UnresolvedReferences(ITypeLib* lib,
                                                     std::vector<ITypeLib*> imports = {}) {
  std::map<std::string, TypeKind> held = {{"IUnknown", TKIND_INTERFACE}, {"IDispatch", TKIND_DISPATCH}};
  imports.insert(imports.begin(), lib);
  for (ITypeLib* from : imports) {
    for (std::uint32_t i = 0; i < from->GetTypeInfoCount(); ++i) {
      Bstr name, doc;
      TypeKind kind{};
      if (from->GetDocumentation(static_cast<std::int32_t>(i), &name, &doc) == S_OK &&
          from->GetTypeInfoType(i, &kind) == S_OK) {
        held.emplace(name.ToUtf8(), kind);
      }
    }
  }
  auto is = [&](const std::string& name, std::initializer_list<TypeKind> kinds) {
    auto it = held.find(name);
    return it != held.end() && std::find(kinds.begin(), kinds.end(), it->second) != kinds.end();
  };
  const std::initializer_list<TypeKind> interfaces = {TKIND_DISPATCH, TKIND_INTERFACE};
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> info;
    TypeAttr ta;
    Bstr tname, tdoc;
    if (lib->GetTypeInfo(i, info.put()) != S_OK || info->GetTypeAttr(&ta) != S_OK ||
        info->GetDocumentation(MEMBERID_NIL, &tname, &tdoc) != S_OK) {
      out.push_back("type " + std::to_string(i) + " unreadable");
      continue;
    }
    const std::string t = tname.ToUtf8();
    for (std::uint32_t f = 0; f < ta.func_count; ++f) {
      FuncDescription fd;
      if (info->GetFuncDesc(f, &fd) != S_OK) continue;
      for (const ParamDescription& p : fd.params) {
        if (p.type_name.empty()) continue;
        const bool found = (p.type & 0xFFF) == VT_DISPATCH || (p.type & 0xFFF) == VT_UNKNOWN
                               ? is(p.type_name, {TKIND_DISPATCH, TKIND_INTERFACE, TKIND_COCLASS})
                               : is(p.type_name, {TKIND_ENUM, TKIND_ALIAS});
        if (!found) out.push_back(t + "." + fd.name + " refers to " + p.type_name);
      }
    }
    for (std::uint32_t k = 0; k < ta.impl_count; ++k) {
      ImplTypeDescription it;
      if (info->GetImplType(k, &it) != S_OK || is(it.name, interfaces)) continue;
      out.push_back(t + (ta.kind == TKIND_COCLASS ? " has " : " derives from ") + it.name);
    }
    if (ta.kind == TKIND_RECORD) {
      for (std::uint32_t v = 0; v < ta.var_count; ++v) {
        VarDescription vd;
        if (info->GetVarDesc(v, &vd) != S_OK || vd.type != VT_USERDEFINED) continue;
        if (!is(vd.type_name, {TKIND_RECORD, TKIND_ALIAS, TKIND_ENUM})) {
          out.push_back(t + "." + vd.name + " is a " + vd.type_name);
        }
      }
    }
  }
  return out;
}

// Compares a walk with the expected lines: every missing and every extra line is reported.
inline void ExpectSameLines(const std::vector<std::string>& actual, std::vector<std::string> expected) {
  std::vector<std::string> got = actual;
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  for (const std::string& m : missing) ADD_FAILURE() << "missing: " << m;
  for (const std::string& e : extra) ADD_FAILURE() << "extra:   " << e;
}

}  // namespace platform::com::testing
