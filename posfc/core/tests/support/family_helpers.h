// What the tests of the built-in families share: appending a request, reading a child of a given
// class, the written text of a set, a tag's name, a value's text, and a set that must verify.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/tags.h"
#include "test_catalog.h"

namespace posfc::core::testing {

inline std::string Name(std::int32_t tag) {
  return std::string(TagNameTable::Name(tag).value_or(""));
}

inline KJCoreBase* Append(CMsgSetRequest& set, std::int32_t rq_tag) {
  ChildNode* detail = nullptr;
  EXPECT_EQ(set.Append(rq_tag, detail), platform::com::S_OK) << TakeErrorDescription();
  return dynamic_cast<KJCoreBase*>(detail);
}

template <typename T>
T* Child(KJCoreBase& parent, std::int32_t tag) {
  T* out = nullptr;
  EXPECT_EQ(parent.GetAs(tag, out), platform::com::S_OK) << Name(tag);
  return out;
}

inline std::string Xml(CMsgSetRequest& set) {
  std::string xml;
  EXPECT_EQ(set.ToXMLString(xml), platform::com::S_OK);
  return xml;
}

// The text of a value child ("" when it has none).
inline std::string TextOf(KJCoreBase& object, std::int32_t tag) {
  std::string s;
  Member* m = nullptr;
  if (object.Get(tag, m) == platform::com::S_OK && m != nullptr) {
    static_cast<BasicPropertyType*>(m)->GetAsString(s);
  }
  return s;
}

// Verifies the set and gives its text.
inline std::string VerifiedXml(CMsgSetRequest& set) {
  std::string error;
  bool ok = false;
  set.Verify(error, ok);
  EXPECT_TRUE(ok) << error;
  return Xml(set);
}

}  // namespace posfc::core::testing
