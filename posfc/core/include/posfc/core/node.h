// The abstract bases of the object tree. A parent keeps each child it created in a slot that owns
// it (std::unique_ptr<Member>); which base a slot's member has follows from its registration, so
// the engine never has to guess.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "posfc/core/result.h"
#include "posfc/core/tree_arena.h"
#include "posfc/core/xml_builder.h"

namespace posfc::core {

class Member {
 public:
  virtual ~Member() = default;
  // From the thread's tree arena while one is active (tree_arena.h), else from the heap.
  static void* operator new(std::size_t size) { return AllocateTreeObject(size); }
  static void operator delete(void* p) noexcept { FreeTreeObject(p); }
};

// Aggregates and lists: written under a name chosen by the parent, checked by Verify.
class XMLBuildable {
 public:
  virtual ~XMLBuildable() = default;
  // Writes nothing when nothing is set. Fails only when the builder refuses a value.
  [[nodiscard]] virtual HRESULT BuildXML(std::string_view name, XMLBuilderInterface& builder) = 0;
  virtual bool IsSet() const = 0;
  // True when the object meets the schema; appends its messages to `text` otherwise.
  virtual bool Verify(bool required, std::string& text) = 0;
};

// What the SAX framework calls while it reads a document into the tree.
class SAXParseable {
 public:
  virtual ~SAXParseable() = default;
  virtual SAXParseable* HandleAggregate(std::int32_t /*tag*/) { return nullptr; }
  virtual void HandleElement(std::int32_t /*tag*/, std::string_view /*text*/) {}
  virtual void HandleAttribute(std::int32_t /*tag*/, std::string_view /*text*/) {}
  virtual void EndAggregate(std::int32_t /*tag*/) {}
};

class ChildNode : public Member, public XMLBuildable, public SAXParseable {};

// Base of every value leaf. Three states: unset; empty (set, written as an empty element, clears
// a field in a Mod request); valued.
class BasicPropertyType : public Member {
 public:
  // The XML text of the value; false when there is nothing to write.
  virtual bool GetAsString(std::string& text) const = 0;
  // Takes the text received in a document, unchecked: limits are for the client's setters.
  virtual void SetFromString(std::string_view text) = 0;
  virtual bool IsSet() const = 0;
  virtual bool HasValue() const = 0;
  virtual bool IsUseMacro() const { return false; }
};

}  // namespace posfc::core
