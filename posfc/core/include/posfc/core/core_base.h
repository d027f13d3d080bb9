// KJCoreBase: the one engine behind every generated kjposXML class. A class is only its
// descriptor (descriptor.h, generated from the family tables); this object holds a slot for
// each registered child that has something in it (a record of a reply fills a few of its many
// fields), and does the writing, Verify, the version gate, lazy creation of children and the
// parse routing once for all of them.
//
// Lazy creation: a getter creates a missing child only on the request side or while one of the
// object's own parse handlers runs; on a parsed response an absent element reads as null.
// Children get the parent's request-side flag and version. Ownership is a tree of unique_ptrs:
// the parent owns its children; a pointer handed out lives as long as the parent.
// Single-threaded: one tree belongs to the thread that builds or parses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "posfc/core/descriptor.h"
#include "posfc/core/node.h"
#include "posfc/core/values.h"

namespace posfc::core {

class KJCoreBase : public ChildNode {
 public:
  // `version` is the message set's, shared by the whole tree; null when unknown.
  KJCoreBase(const ClassDesc& desc, bool request_side, const Version* version);
  // The same object with room for its first slots in the same piece of tree memory, right
  // behind it: how the tree makes its children (one allocation instead of two, and the slots
  // share the object's cache lines). The room is what objects of the class have needed so far
  // in this process (see SlotRoomHint), so that a reply's records, which are much alike, rarely
  // outgrow it.
  static std::unique_ptr<KJCoreBase> Create(const ClassDesc& desc, bool request_side,
                                            const Version* version);
  ~KJCoreBase() override;
  KJCoreBase(const KJCoreBase&) = delete;
  KJCoreBase& operator=(const KJCoreBase&) = delete;
  using Member::operator new;
  using Member::operator delete;

  const ClassDesc& desc() const { return *desc_; }
  std::string_view ElementName() const { return desc_->element; }
  std::int16_t ObjectTypeId() const { return desc_->object_type; }
  bool request_side() const { return request_side_; }
  std::int32_t current_tag() const { return current_tag_; }

  // The child registered under `tag` (lazy-creation contract above). A field newer than the
  // message set fails with KJPOS_E_NOT_IN_VERSION and text 658, creating nothing and leaving
  // `out` untouched. An unregistered tag gives E_INVALIDARG.
  [[nodiscard]] HRESULT Get(std::int32_t tag, Member*& out);
  template <typename T>
  [[nodiscard]] HRESULT GetAs(std::int32_t tag, T*& out) {
    Member* m = nullptr;
    HRESULT hr = Get(tag, m);
    if (hr == platform::com::S_OK) out = dynamic_cast<T*>(m);
    return hr;
  }

  // 0, or KJPOS_E_NOT_IN_VERSION when (major, minor) is newer than the request-side set's.
  [[nodiscard]] HRESULT CheckVersion(std::int16_t major, std::int16_t minor) const;
  // Position of the element entry with `tag` among the element entries, or -1. An OR choice
  // reports its alternative as IndexOfElement(current_tag()).
  std::int32_t IndexOfElement(std::int32_t tag) const;
  // Verify with required true: on failure the text and false; on success true, text untouched.
  void VerifyToText(std::string& text, bool& ok);

  HRESULT BuildXML(std::string_view name, XMLBuilderInterface& builder) override;
  bool IsSet() const override;
  bool Verify(bool required, std::string& text) override;

  // Throws SAXValueTagException for the tag of a value: an element without text is an empty
  // value element (read as absent) exactly when its parent refuses it as an aggregate.
  SAXParseable* HandleAggregate(std::int32_t tag) override;
  void HandleElement(std::int32_t tag, std::string_view text) override;
  void HandleAttribute(std::int32_t tag, std::string_view text) override;

 private:
  // One child slot: empty, the child object it owns, or the text of a value read from a
  // document that nobody has asked for yet. A large reply holds hundreds of thousands of
  // values and a client reads few of them, so reading keeps only the text (one small record in
  // the tree's arena) and the value object is made from it on first use.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
    Slot& operator=(Slot&&) = delete;
    ~Slot() { Reset(); }

    bool empty() const { return bits_ == 0; }
    bool has_text() const { return (bits_ & (kRecord | kPacked)) != 0; }
    Member* member() const { return has_text() ? nullptr : reinterpret_cast<Member*>(bits_); }
    std::string_view text() const;
    void SetMember(std::unique_ptr<Member> member);
    void SetText(std::string_view text);
    void Reset() noexcept;
    void Swap(Slot& other) noexcept { std::swap(bits_, other.bits_); }

    // Text read while a parse fills the tree is packed: its characters lie in the arena with
    // nothing around them (no header, no NUL, no alignment), and the slot holds their address
    // with the length in its top bits. A reply's values are mostly short, and the header and
    // padding of a record took as much room as the text. Other text (set outside a parse, too
    // long for the length bits, or at an address the bits cannot hold) is a record with its
    // size in front, marked by the low bit (which a packed address may also have: test
    // kPacked first).
    static constexpr std::uintptr_t kRecord = 1;
    static constexpr std::uintptr_t kPacked = std::uintptr_t{1} << 63;
    static constexpr int kLengthShift = 47;
    static constexpr std::size_t kPackedMaxLength = (std::size_t{1} << 16) - 1;
    static constexpr std::uintptr_t kAddressMask = (std::uintptr_t{1} << kLengthShift) - 1;

   private:
    std::uintptr_t bits_ = 0;  // a Member*, a packed text or a text record (above)
  };

  bool IsValueTag(std::int32_t tag) const;
  // The position of `tag`'s child among the descriptor's children (a child index), or -1.
  std::int32_t SlotOf(std::int32_t tag, bool attribute) const;
  HRESULT GetSlot(std::size_t child, Member*& out);
  // The slot of the child with index `child`; null while nothing was put there.
  Slot* FindSlot(std::size_t child) const;
  // Puts `slot` in as the slot of `child`, which has none yet, keeping the slots in child
  // order; grows the room when it is full (throws std::bad_alloc, `slot` then keeps its
  // content and frees it).
  Slot& InsertSlot(std::size_t child, Slot&& slot);
  // The object in `slot` (of child `child`), made first from the slot's text when it holds
  // one; null for no slot.
  Member* Materialize(Slot* slot, std::size_t child);
  Member* Materialize(std::size_t child) { return Materialize(FindSlot(child), child); }
  // Keeps a value's text from a document in its slot; false when the value is not in the
  // message set's version.
  bool TakeValueText(std::size_t child, std::string_view text);
  // The child without an element of its own (an OR choice, kind 1, or a nested detail, kind 2)
  // among this object's aggregates that takes `tag`: its own child, or one of a child of that
  // sort in turn (the data-extension owner's choice forwards to its kind-2 alternative).
  std::int32_t RoutedSlotFor(std::int32_t tag, bool aggregate) const;
  HRESULT WriteChild(Slot& slot, std::size_t child, XMLBuilderInterface& builder);
  bool VerifyReference(bool required, std::string& text);

  struct WithSlots {};
  KJCoreBase(const ClassDesc& desc, bool request_side, const Version* version, WithSlots,
             std::size_t room, bool full);
  // Memory for `room` slots and, unless they are one per child, their child indices.
  static std::size_t RoomBytes(std::size_t room, bool full) {
    return room * (sizeof(Slot) + (full ? 0 : 1));
  }
  // Room for the object and `room_bytes` of slots behind it.
  static void* operator new(std::size_t size, WithSlots, std::size_t room_bytes);
  static void operator delete(void* p, WithSlots, std::size_t room_bytes) noexcept;
  std::uint8_t* indices() const { return reinterpret_cast<std::uint8_t*>(slots_ + room_); }
  // The child index of slot k.
  std::size_t ChildOf(std::size_t k) const { return full_ ? k : indices()[k]; }

  const ClassDesc* desc_;
  const Version* version_;
  // The slots that were filled, in child order: slots_[k] belongs to the child with index
  // indices()[k], for k below count_; room_ slots fit before the indices. A class whose objects
  // fill most of their children (full_) keeps one slot per child instead, empty or not, and no
  // indices: slots_[k] belongs to child k, and count_ is the number of children.
  Slot* slots_;
  std::int16_t current_tag_ = -1;  // tag ids fit in 16 bits (the table has 1084)
  bool request_side_;
  bool in_parse_ = false;
  bool own_slots_;  // the slots are an allocation of their own, not behind the object
  bool full_;
  std::uint8_t count_ = 0;
  std::uint8_t room_;
};

// The repeated items of one registration (the ItemAdd lists, tender lists ...), written as one
// element per item under the registration's tag. `list` is the list class's descriptor (its
// Type and interface id; `list.item` the items' class).
class AggregateList : public ChildNode {
 public:
  AggregateList(const ClassDesc& list, bool request_side, const Version* version)
      : list_(&list), item_(list.item), request_side_(request_side), version_(version) {}

  const ClassDesc& desc() const { return *list_; }

  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  [[nodiscard]] HRESULT GetAt(std::int32_t index, KJCoreBase*& out) const;
  // A new item on the request side; null with S_OK on a parsed list.
  [[nodiscard]] HRESULT Append(KJCoreBase*& out);
  void VerifyToText(std::string& text, bool& ok);

  HRESULT BuildXML(std::string_view name, XMLBuilderInterface& builder) override;
  bool IsSet() const override { return !items_.empty(); }
  bool Verify(bool required, std::string& text) override;
  SAXParseable* HandleAggregate(std::int32_t tag) override;
  // A list has no element of its own and takes only the elements of its items: text or an
  // attribute handed to it ends the parse.
  void HandleElement(std::int32_t tag, std::string_view text) override;
  void HandleAttribute(std::int32_t tag, std::string_view text) override;

 private:
  const ClassDesc* list_;
  const ClassDesc* item_;
  bool request_side_;
  const Version* version_;
  TreeList<std::unique_ptr<KJCoreBase>> items_;
};

// A repeated enumeration child (AssignToObject, RemoveFromObject): numbers, written as words.
class EnumValueList : public ChildNode {
 public:
  explicit EnumValueList(EnumId table) : table_(table) {}
  EnumId table() const { return table_; }
  [[nodiscard]] HRESULT Add(std::int32_t value);
  [[nodiscard]] HRESULT AddAsString(std::string_view word);
  std::int32_t Count() const { return static_cast<std::int32_t>(values_.size()); }
  [[nodiscard]] HRESULT GetAt(std::int32_t index, std::int32_t& value) const;
  [[nodiscard]] HRESULT GetAtAsString(std::int32_t index, std::string& word) const;

  HRESULT BuildXML(std::string_view name, XMLBuilderInterface& builder) override;
  bool IsSet() const override { return !values_.empty(); }
  bool Verify(bool required, std::string& text) override;
  void HandleElement(std::int32_t tag, std::string_view text) override;

 private:
  EnumId table_;
  std::vector<std::int32_t> values_;
};

}  // namespace posfc::core
