#include "posfc/core/core_base.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "posfc/core/sax_parse.h"
#include "posfc/core/tags.h"
#include "posfc/core/tree_arena.h"
#include "posfc/core/verify_text.h"

namespace posfc::core {

using platform::com::S_OK;

namespace {

bool IsList(const ChildDesc& c) {
  return c.registration == Registration::kValueList ||
         c.registration == Registration::kAggregateList;
}

bool IsSingleValue(const ChildDesc& c) {
  return c.registration == Registration::kElement || c.registration == Registration::kAttribute;
}

template <class V>
std::unique_ptr<Member> Named(std::unique_ptr<V> value, std::int32_t tag) {
  value->set_field(tag);
  return value;
}

// The one place that knows which object a descriptor row stands for.
std::unique_ptr<Member> MakeChild(const ChildDesc& c, bool request_side, const Version* version) {
  switch (c.registration) {
    case Registration::kAggregate:
      return KJCoreBase::Create(*c.child, request_side, version);
    case Registration::kAggregateList:
      return std::make_unique<AggregateList>(*c.child, request_side, version);
    case Registration::kValueList:
    case Registration::kElement:
    case Registration::kAttribute:
      break;
  }
  switch (c.type) {
    case ValueType::kAmount: return std::make_unique<CKJAmountType>();
    case ValueType::kPercent: return std::make_unique<CKJPercentType>();
    case ValueType::kQuan: return std::make_unique<CKJQuanType>();
    case ValueType::kFloat: return std::make_unique<CKJFloatType>();
    case ValueType::kInt: return std::make_unique<CKJIntType>(c.min, c.max);
    // The values that take free text know their field, to name it when they refuse a text.
    case ValueType::kString: return Named(std::make_unique<CKJStringType>(c.max), c.tag);
    case ValueType::kID: return Named(std::make_unique<CKJIDType>(c.flag), c.tag);
    case ValueType::kGUID: return std::make_unique<CKJGUIDType>();
    case ValueType::kUUID: return Named(std::make_unique<CKJUUIDType>(), c.tag);
    case ValueType::kBool: return std::make_unique<CKJBoolType>();
    case ValueType::kDate: return std::make_unique<CKJDateType>();
    case ValueType::kDateTime: return std::make_unique<CKJDateTimeType>(c.flag);
    case ValueType::kEnum: return std::make_unique<CKJENType>(static_cast<EnumId>(c.enum_id));
    case ValueType::kBSTRList: return Named(std::make_unique<CBSTRList>(c.max), c.tag);
    case ValueType::kGUIDList: return std::make_unique<CGUIDList>();
    case ValueType::kEnumList: return std::make_unique<EnumValueList>(static_cast<EnumId>(c.enum_id));
    case ValueType::kNone: break;
  }
  return nullptr;
}

// The text check of objects and lists: Verify as required; the text is only written on failure.
void VerifyAsText(XMLBuildable& object, std::string& text, bool& ok) {
  std::string collected;
  ok = object.Verify(true, collected);
  if (!ok) text = std::move(collected);
}

constexpr bool IsEnvelopeAttribute(std::int32_t tag) {
  return tag == tag::metaData || tag == tag::iterator || tag == tag::iteratorID;
}

}  // namespace

namespace {

// Most classes have a few dozen children at most; the slot indices are bytes.
constexpr std::size_t kMaxChildren = 255;

std::size_t CheckedChildCount(const ClassDesc& desc) {
  if (desc.children.size() > kMaxChildren) throw std::length_error("too many children");
  return desc.children.size();
}

// How many slots objects of a class have needed lately in this process, by object type: the
// room the next one starts with. The records of one reply are much alike, so after the first
// each fits its room without growing (growing in a tree's arena leaves the outgrown room
// unused until the tree goes). Raised when an object outgrows it, lowered by one for each
// object that dies with fewer slots. Only a hint: a class sharing another's type number, or a
// race between threads, costs at most some room or a few copies.
constexpr std::size_t kHintCount = 1024;
std::atomic<std::uint8_t> slot_room_hints[kHintCount];

std::atomic<std::uint8_t>& SlotRoomHint(const ClassDesc& desc) {
  return slot_room_hints[static_cast<std::uint16_t>(desc.object_type) % kHintCount];
}

// Whether `room` slots of a class with `children` children are better kept one per child, in
// child order (no indices, found at once): as soon as the indices would cost as much as the
// empty slots (a slot is one word).
bool FullFor(std::size_t room, std::size_t children) {
  return room * (sizeof(std::uintptr_t) + 1) >= children * sizeof(std::uintptr_t);
}

}  // namespace

KJCoreBase::KJCoreBase(const ClassDesc& desc, bool request_side, const Version* version)
    : desc_(&desc),
      version_(version),
      slots_(nullptr),
      request_side_(request_side),
      own_slots_(true),
      full_(false),
      room_(0) {
  CheckedChildCount(desc);
}

KJCoreBase::KJCoreBase(const ClassDesc& desc, bool request_side, const Version* version,
                       WithSlots, std::size_t room, bool full)
    : desc_(&desc),
      version_(version),
      slots_(reinterpret_cast<Slot*>(this + 1)),
      request_side_(request_side),
      own_slots_(false),
      full_(full),
      room_(static_cast<std::uint8_t>(room)) {
  static_assert(sizeof(KJCoreBase) % alignof(Slot) == 0);
  if (full_) {
    std::uninitialized_value_construct_n(slots_, room);
    count_ = room_;
  }
}

std::unique_ptr<KJCoreBase> KJCoreBase::Create(const ClassDesc& desc, bool request_side,
                                               const Version* version) {
  const std::size_t children = CheckedChildCount(desc);
  std::size_t room =
      std::min<std::size_t>(SlotRoomHint(desc).load(std::memory_order_relaxed), children);
  const bool full = room > 0 && FullFor(room, children);
  if (full) room = children;
  return std::unique_ptr<KJCoreBase>(
      new (WithSlots{}, RoomBytes(room, full))
          KJCoreBase(desc, request_side, version, WithSlots{}, room, full));
}

KJCoreBase::~KJCoreBase() {
  std::size_t filled = count_;
  if (full_) {
    filled = 0;
    for (std::size_t k = 0; k < count_; ++k) filled += slots_[k].empty() ? 0 : 1;
  }
  std::destroy_n(slots_, count_);
  if (own_slots_) FreeTreeObject(slots_);
  // An object that needed less than the class's room lowers it a little: one full record does
  // not make every later record of its class as large, once its reply is gone.
  std::atomic<std::uint8_t>& hint = SlotRoomHint(*desc_);
  if (const std::uint8_t room = hint.load(std::memory_order_relaxed); room > filled) {
    hint.store(static_cast<std::uint8_t>(room - 1), std::memory_order_relaxed);
  }
}

void* KJCoreBase::operator new(std::size_t size, WithSlots, std::size_t room_bytes) {
  return AllocateTreeObject(size + room_bytes);
}

void KJCoreBase::operator delete(void* p, WithSlots, std::size_t) noexcept { FreeTreeObject(p); }

KJCoreBase::Slot* KJCoreBase::FindSlot(std::size_t child) const {
  if (full_) return slots_ + child;
  const std::uint8_t* index = indices();
  // A document lists its fields in schema order: a new field nearly always comes after all.
  if (count_ == 0 || index[count_ - 1] < child) return nullptr;
  for (std::size_t k = 0; k < count_; ++k) {
    if (index[k] == child) return slots_ + k;
    if (index[k] > child) break;
  }
  return nullptr;
}

KJCoreBase::Slot& KJCoreBase::InsertSlot(std::size_t child, Slot&& slot) {
  std::size_t at = count_;
  while (at > 0 && indices()[at - 1] > child) --at;
  if (count_ == room_) {
    // One slot more, not double: the room learnt for the class (SlotRoomHint) is then what its
    // fullest object needed. Only the first objects of a class grow, a slot at a time.
    const std::size_t children = desc_->children.size();
    std::size_t room = room_ + 1u;
    const bool full = FullFor(room, children);
    if (full) room = children;
    auto* slots = static_cast<Slot*>(AllocateTreeObject(RoomBytes(room, full)));
    if (full) {
      std::uninitialized_value_construct_n(slots, room);
      for (std::size_t k = 0; k < count_; ++k) slots[indices()[k]].Swap(slots_[k]);
    } else {
      auto* index = reinterpret_cast<std::uint8_t*>(slots + room);
      for (std::size_t k = 0; k < count_; ++k) {
        new (slots + k) Slot(std::move(slots_[k]));
        index[k] = indices()[k];
      }
    }
    std::destroy_n(slots_, count_);
    if (own_slots_) FreeTreeObject(slots_);
    slots_ = slots;
    room_ = static_cast<std::uint8_t>(room);
    own_slots_ = true;
    std::atomic<std::uint8_t>& hint = SlotRoomHint(*desc_);
    if (hint.load(std::memory_order_relaxed) < room_) {
      hint.store(room_, std::memory_order_relaxed);
    }
    if (full) {
      full_ = true;
      count_ = room_;
      slots_[child].Swap(slot);
      return slots_[child];
    }
  }
  std::uint8_t* index = indices();
  if (at < count_) {
    new (slots_ + count_) Slot(std::move(slots_[count_ - 1]));
    for (std::size_t k = count_ - 1; k > at; --k) {
      slots_[k].Swap(slots_[k - 1]);
    }
    std::memmove(index + at + 1, index + at, count_ - at);
    slots_[at].Swap(slot);
  } else {
    new (slots_ + at) Slot(std::move(slot));
  }
  index[at] = static_cast<std::uint8_t>(child);
  ++count_;
  return slots_[at];
}

// ---- slots ----

namespace {

// The record form of a value's text not yet asked for (the packed form is in Slot): in the
// arena while a parse runs, else on the heap.
struct TextRecord {
  std::uint32_t size;
  std::uint32_t on_heap;  // 32 bits, so that the text stands 8 bytes in
  char text[1];           // `size` characters and a NUL
};
// A large text read by the parse is taken over in place, its record written in front of it.
static_assert(offsetof(TextRecord, text) <= kOfferedTextFront &&
              (kOfferedTextFront - offsetof(TextRecord, text)) % alignof(TextRecord) == 0);

}  // namespace

std::string_view KJCoreBase::Slot::text() const {
  if ((bits_ & kPacked) != 0) {
    return {reinterpret_cast<const char*>(bits_ & kAddressMask),
            static_cast<std::size_t>((bits_ & ~kPacked) >> kLengthShift)};
  }
  if ((bits_ & kRecord) == 0) return {};
  auto* record = reinterpret_cast<const TextRecord*>(bits_ & ~kRecord);
  return {record->text, record->size};
}

void KJCoreBase::Slot::SetMember(std::unique_ptr<Member> member) {
  Reset();
  bits_ = reinterpret_cast<std::uintptr_t>(member.release());
}

void KJCoreBase::Slot::SetText(std::string_view text) {
  if (text.size() >= UINT32_MAX) throw std::bad_alloc();
  if (text.size() <= kPackedMaxLength) {
    if (char* copy = AllocateArenaText(text.size())) {
      const auto address = reinterpret_cast<std::uintptr_t>(copy);
      if ((address & ~kAddressMask) == 0) {
        text.copy(copy, text.size());
        Reset();
        bits_ = kPacked | (std::uintptr_t{text.size()} << kLengthShift) | address;
        return;
      }
    }
  }
  if (char* front = TakeOfferedText(text, offsetof(TextRecord, text))) {
    auto* record = reinterpret_cast<TextRecord*>(front);
    record->size = static_cast<std::uint32_t>(text.size());
    record->on_heap = 0;
    record->text[text.size()] = '\0';
    Reset();
    bits_ = reinterpret_cast<std::uintptr_t>(record) | kRecord;
    return;
  }
  bool on_heap = false;
  auto* record = reinterpret_cast<TextRecord*>(
      AllocateTreeText(offsetof(TextRecord, text) + text.size() + 1, alignof(TextRecord), on_heap));
  record->size = static_cast<std::uint32_t>(text.size());
  record->on_heap = on_heap ? 1 : 0;
  text.copy(record->text, text.size());
  record->text[text.size()] = '\0';
  Reset();
  bits_ = reinterpret_cast<std::uintptr_t>(record) | kRecord;
}

void KJCoreBase::Slot::Reset() noexcept {
  // Packed first: a packed text's address may have the low bit set.
  if ((bits_ & kPacked) != 0) {
    // The arena takes its text back with the tree.
  } else if ((bits_ & kRecord) != 0) {
    auto* record = reinterpret_cast<TextRecord*>(bits_ & ~kRecord);
    if (record->on_heap) FreeTreeText(reinterpret_cast<char*>(record));
  } else {
    delete reinterpret_cast<Member*>(bits_);
  }
  bits_ = 0;
}

Member* KJCoreBase::Materialize(Slot* s, std::size_t child) {
  if (s == nullptr) return nullptr;
  if (s->has_text()) {
    std::unique_ptr<Member> value = MakeChild(desc_->children[child], request_side_, version_);
    if (!value) return nullptr;
    static_cast<BasicPropertyType*>(value.get())->SetFromString(s->text());
    s->SetMember(std::move(value));
  }
  return s->member();
}

bool KJCoreBase::TakeValueText(std::size_t child, std::string_view text) {
  const ChildDesc& c = desc_->children[child];
  if (CheckVersion(c.since.major, c.since.minor) != S_OK) return false;
  Slot* s = FindSlot(child);
  if (s == nullptr) {
    Slot slot;
    slot.SetText(text);
    InsertSlot(child, std::move(slot));
  } else if (Member* value = s->member()) {
    static_cast<BasicPropertyType*>(value)->SetFromString(text);
  } else {
    s->SetText(text);  // an empty slot, or the same field again: the later text counts
  }
  return true;
}

std::int32_t KJCoreBase::SlotOf(std::int32_t tag, bool attribute) const {
  for (std::size_t i = 0; i < desc_->children.size(); ++i) {
    const auto& c = desc_->children[i];
    if (c.tag == tag && (c.registration == Registration::kAttribute) == attribute) {
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

std::int32_t KJCoreBase::IndexOfElement(std::int32_t tag) const {
  std::int32_t index = 0;
  for (const auto& c : desc_->children) {
    if (c.registration == Registration::kAttribute) continue;
    if (c.tag == tag) return index;
    ++index;
  }
  return -1;
}

HRESULT KJCoreBase::CheckVersion(std::int16_t major, std::int16_t minor) const {
  if (major == 1 && minor == 0) return S_OK;
  if (!request_side_ || version_ == nullptr) return S_OK;
  if (major > version_->major || (major == version_->major && minor > version_->minor)) {
    return KJPOS_E_NOT_IN_VERSION;
  }
  return S_OK;
}

HRESULT KJCoreBase::Get(std::int32_t tag, Member*& out) {
  std::int32_t slot = SlotOf(tag, false);
  if (slot < 0) slot = SlotOf(tag, true);
  if (slot < 0) return platform::com::E_INVALIDARG;
  return GetSlot(static_cast<std::size_t>(slot), out);
}

HRESULT KJCoreBase::GetSlot(std::size_t child, Member*& out) {
  const ChildDesc& c = desc_->children[child];
  if (CheckVersion(c.since.major, c.since.minor) != S_OK) {
    return Fail(KJPOS_E_NOT_IN_VERSION, kTextNotInVersion);
  }
  Slot* s = FindSlot(child);
  if ((s == nullptr || s->empty()) && (request_side_ || in_parse_)) {
    current_tag_ = static_cast<std::int16_t>(c.tag);
    std::unique_ptr<Member> made = MakeChild(c, request_side_, version_);
    if (!made) return platform::com::E_FAIL;
    if (s != nullptr) {
      s->SetMember(std::move(made));
    } else {
      Slot slot;
      slot.SetMember(std::move(made));
      s = &InsertSlot(child, std::move(slot));
    }
  }
  out = Materialize(s, child);
  return S_OK;
}

// ---- writing ----

HRESULT KJCoreBase::WriteChild(Slot& slot, std::size_t child, XMLBuilderInterface& builder) {
  const ChildDesc& c = desc_->children[child];
  auto name = TagNameTable::Name(c.tag);
  if (!name) return S_OK;
  Member* member = Materialize(&slot, child);
  if (member == nullptr) return S_OK;
  if (!IsSingleValue(c)) {
    // Always under the registration tag's name, whatever the child's own element name is.
    return static_cast<ChildNode*>(member)->BuildXML(*name, builder);
  }
  auto* value = static_cast<BasicPropertyType*>(member);
  std::string text;
  if (value->IsUseMacro() && value->GetAsString(text)) {
    builder.StartElement(*name);
    HRESULT hr = builder.WriteAttribute(TagNameTable::Name(tag::useMacro).value_or(""), text);
    builder.EndEmptyElement();
    return FailUnwritable(hr, *name);
  }
  if (!value->IsSet() || !value->GetAsString(text)) return S_OK;
  return FailUnwritable(c.registration == Registration::kAttribute
                            ? builder.WriteAttribute(*name, text)
                            : builder.WriteElement(*name, text),
                        *name);
}

HRESULT KJCoreBase::BuildXML(std::string_view name, XMLBuilderInterface& builder) {
  if (!IsSet()) return S_OK;
  if (name.empty()) name = desc_->element;
  const bool own_element = desc_->kind == ObjectKind::kElement;
  const auto& children = desc_->children;
  if (own_element) builder.StartElement(name);
  // Only filled slots can write anything, and they stand in registration order.
  // Attributes go into the pending start tag: the object's own, or for a request detail the
  // envelope's (only the Query attributes ever stand there).
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t i = ChildOf(k);
    if (children[i].registration != Registration::kAttribute) continue;
    if (!own_element && !IsEnvelopeAttribute(children[i].tag)) continue;
    if (HRESULT hr = WriteChild(slots_[k], i, builder); hr != S_OK) return hr;
  }
  std::int32_t held_back = -1;
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t i = ChildOf(k);
    if (children[i].registration == Registration::kAttribute) continue;
    if (own_element && children[i].tag == tag::IncludeRetElement) {
      held_back = static_cast<std::int32_t>(k);
      continue;
    }
    if (HRESULT hr = WriteChild(slots_[k], i, builder); hr != S_OK) return hr;
  }
  if (own_element) builder.EndElement(name);
  // The names of the elements a response should return follow the object, in the envelope.
  if (held_back >= 0) {
    const auto k = static_cast<std::size_t>(held_back);
    return WriteChild(slots_[k], ChildOf(k), builder);
  }
  return S_OK;
}

bool KJCoreBase::IsSet() const {
  for (std::size_t k = 0; k < count_; ++k) {
    if (slots_[k].has_text()) return true;  // a value read from a document is set
    const Member* m = slots_[k].member();
    if (m == nullptr) continue;
    bool set = IsSingleValue(desc_->children[ChildOf(k)])
                   ? static_cast<const BasicPropertyType*>(m)->IsSet()
                   : static_cast<const ChildNode*>(m)->IsSet();
    if (set) return true;
  }
  return false;
}

// ---- Verify ----

bool KJCoreBase::Verify(bool required, std::string& text) {
  if (desc_->verify == VerifyRule::kReference) return VerifyReference(required, text);
  if (!required && !IsSet()) return true;
  const bool choice = desc_->kind == ObjectKind::kOrChoice;
  bool ok = true;
  bool any_message = false;
  int count = 0;
  auto check_value = [&](const ChildDesc& c, const Member* m) {
    auto* value = static_cast<const BasicPropertyType*>(m);
    if (value && value->IsSet()) ++count;
    bool present = value && value->HasValue();
    if (!choice && c.required && !present) {
      text += FormatMissingField(c.tag);
      ok = false;
      any_message = true;
    }
  };
  // Attributes first, then the elements, each in registration order; every child is looked
  // at (a missing required one is reported), its slot found by walking the filled slots along.
  const std::size_t children = desc_->children.size();
  for (std::size_t i = 0, k = 0; i < children; ++i) {
    Slot* s = k < count_ && ChildOf(k) == i ? &slots_[k++] : nullptr;
    if (desc_->children[i].registration == Registration::kAttribute) {
      check_value(desc_->children[i], Materialize(s, i));
    }
  }
  for (std::size_t i = 0, k = 0; i < children; ++i) {
    Slot* s = k < count_ && ChildOf(k) == i ? &slots_[k++] : nullptr;
    const ChildDesc& c = desc_->children[i];
    if (c.registration == Registration::kAttribute) continue;
    if (IsSingleValue(c)) {
      check_value(c, Materialize(s, i));
      continue;
    }
    auto* child = s != nullptr ? static_cast<ChildNode*>(s->member()) : nullptr;
    if (child != nullptr) {
      std::string inner;
      if (!child->Verify(!choice && c.required, inner)) {
        text += IsList(c) ? FormatListErrors(c.tag, inner) : FormatAggregateErrors(c.tag, inner);
        ok = false;
        any_message = true;
      }
      if (child->IsSet()) ++count;
    } else if (!choice && c.required) {
      text += IsList(c) ? FormatMissingList(c.tag) : FormatMissingField(c.tag);
      ok = false;
      any_message = true;
    }
  }
  if (choice && count > 1) {
    text += FormatORMultiple();
    ok = false;
  }
  // A Query may legitimately ask for everything; any other required object must hold something.
  if (count == 0 && !any_message && desc_->element.find("Query") == std::string_view::npos) {
    text += FormatRequiredObjectEmpty();
    ok = false;
  }
  return ok;
}

bool KJCoreBase::VerifyReference(bool required, std::string& text) {
  if (!required) return true;
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t i = ChildOf(k);
    if (!IsSingleValue(desc_->children[i])) continue;
    if (auto* value = static_cast<const BasicPropertyType*>(Materialize(&slots_[k], i));
        value != nullptr && value->HasValue()) {
      return true;
    }
  }
  text += FormatRequiredObjectEmpty();
  return false;
}

void KJCoreBase::VerifyToText(std::string& text, bool& ok) { VerifyAsText(*this, text, ok); }

// ---- parsing ----

namespace {

bool WithoutOwnElement(const ChildDesc& c) {
  return c.registration == Registration::kAggregate && c.child->kind != ObjectKind::kElement;
}

// Whether a child of `desc`, or of one of its children without an element of their own, takes
// `tag`. Tables are acyclic (the generator refuses a cycle), so this ends.
bool Takes(const ClassDesc& desc, std::int32_t tag, bool aggregate) {
  for (const ChildDesc& c : desc.children) {
    if (c.tag == tag && IsSingleValue(c) != aggregate) return true;
    if (WithoutOwnElement(c) && Takes(*c.child, tag, aggregate)) return true;
  }
  return false;
}

}  // namespace

std::int32_t KJCoreBase::RoutedSlotFor(std::int32_t tag, bool aggregate) const {
  for (std::size_t i = 0; i < desc_->children.size(); ++i) {
    const ChildDesc& c = desc_->children[i];
    if (WithoutOwnElement(c) && Takes(*c.child, tag, aggregate)) {
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

SAXParseable* KJCoreBase::HandleAggregate(std::int32_t tag) {
  in_parse_ = true;
  SAXParseable* result = nullptr;
  std::int32_t slot = SlotOf(tag, false);
  bool routed = false;
  if (slot < 0 || IsSingleValue(desc_->children[static_cast<std::size_t>(slot)]) ||
      desc_->children[static_cast<std::size_t>(slot)].registration == Registration::kValueList) {
    slot = RoutedSlotFor(tag, true);
    routed = true;
  }
  Member* m = nullptr;
  if (slot >= 0 && GetSlot(static_cast<std::size_t>(slot), m) == S_OK && m != nullptr) {
    const ChildDesc& c = desc_->children[static_cast<std::size_t>(slot)];
    auto* child = static_cast<ChildNode*>(m);
    if (routed || c.registration == Registration::kAggregateList) {
      result = child->HandleAggregate(tag);  // the OR choice's alternative, or a new list item
    } else {
      result = child;
    }
    current_tag_ = c.tag;
  } else if (IsValueTag(tag)) {
    // A value, not an aggregate: the parse framework reads an empty element this way.
    in_parse_ = false;
    ThrowValueTag(std::string(desc_->element) + "::HandleAggregate() ", tag);
  }
  in_parse_ = false;
  return result;
}

bool KJCoreBase::IsValueTag(std::int32_t tag) const {
  std::int32_t slot = SlotOf(tag, false);
  if (slot >= 0) {
    const ChildDesc& c = desc_->children[static_cast<std::size_t>(slot)];
    return IsSingleValue(c) || c.registration == Registration::kValueList;
  }
  return RoutedSlotFor(tag, false) >= 0;
}

void KJCoreBase::HandleElement(std::int32_t tag, std::string_view text) {
  in_parse_ = true;
  std::int32_t slot = SlotOf(tag, false);
  Member* m = nullptr;
  if (slot >= 0 && IsSingleValue(desc_->children[static_cast<std::size_t>(slot)])) {
    if (TakeValueText(static_cast<std::size_t>(slot), text)) current_tag_ = tag;
  } else if (slot >= 0) {
    // Text under the tag of an aggregate or a record list is no value of this object: it is
    // ignored, and creates nothing.
    const ChildDesc& c = desc_->children[static_cast<std::size_t>(slot)];
    if (c.registration == Registration::kValueList &&
        GetSlot(static_cast<std::size_t>(slot), m) == S_OK && m != nullptr) {
      static_cast<ChildNode*>(m)->HandleElement(tag, text);
      current_tag_ = c.tag;
    }
  } else if (slot < 0 && (slot = RoutedSlotFor(tag, false)) >= 0 &&
             GetSlot(static_cast<std::size_t>(slot), m) == S_OK && m != nullptr) {
    static_cast<ChildNode*>(m)->HandleElement(tag, text);
    current_tag_ = desc_->children[static_cast<std::size_t>(slot)].tag;
  }
  in_parse_ = false;
}

void KJCoreBase::HandleAttribute(std::int32_t tag, std::string_view text) {
  in_parse_ = true;
  std::int32_t slot = SlotOf(tag, true);
  if (slot >= 0 && TakeValueText(static_cast<std::size_t>(slot), text)) current_tag_ = tag;
  in_parse_ = false;
}

// ---- AggregateList ----

HRESULT AggregateList::GetAt(std::int32_t index, KJCoreBase*& out) const {
  if (index < 0 || index >= Count()) return FailNoText(KJPOS_E_INT_RANGE);
  out = items_[static_cast<std::size_t>(index)].get();
  return S_OK;
}

HRESULT AggregateList::Append(KJCoreBase*& out) {
  if (!request_side_) {
    out = nullptr;
    return S_OK;
  }
  items_.push_back(KJCoreBase::Create(*item_, request_side_, version_));
  out = items_.back().get();
  return S_OK;
}

HRESULT AggregateList::BuildXML(std::string_view name, XMLBuilderInterface& builder) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (HRESULT hr = items_[i]->BuildXML(name, builder); hr != S_OK) return hr;
  }
  return S_OK;
}

bool AggregateList::Verify(bool required, std::string& text) {
  if (!VerifyNotEmptyWhenRequired(required, items_.empty(), text)) return false;
  bool ok = true;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    std::string inner;
    if (!items_[i]->Verify(true, inner)) {
      text += FormatListElementError(static_cast<std::int32_t>(i), inner);
      ok = false;
    }
  }
  return ok;
}

void AggregateList::VerifyToText(std::string& text, bool& ok) { VerifyAsText(*this, text, ok); }

SAXParseable* AggregateList::HandleAggregate(std::int32_t /*tag*/) {
  items_.push_back(KJCoreBase::Create(*item_, request_side_, version_));
  return items_.back().get();
}

namespace {

std::optional<std::string_view> TextOrNone(std::string_view text) {
  if (text.empty()) return std::nullopt;  // reported as "Unknown value"
  return text;
}

}  // namespace

void AggregateList::HandleElement(std::int32_t tag, std::string_view text) {
  ThrowUnexpectedTag("C" + std::string(list_->element) + "::HandleElement ", tag,
                     TextOrNone(text));
}

void AggregateList::HandleAttribute(std::int32_t tag, std::string_view text) {
  ThrowUnexpectedTag("", tag, TextOrNone(text));
}

// ---- EnumValueList ----

HRESULT EnumValueList::Add(std::int32_t value) {
  if (!EnumNameTable::ValueToName(table_, value)) return FailNoText(KJPOS_E_ENUM_RANGE);
  values_.push_back(value);
  return S_OK;
}

HRESULT EnumValueList::AddAsString(std::string_view word) {
  auto v = EnumNameTable::NameToValue(table_, word);
  if (!v) return FailNoText(KJPOS_E_ENUM_RANGE);
  values_.push_back(*v);
  return S_OK;
}

HRESULT EnumValueList::GetAt(std::int32_t index, std::int32_t& value) const {
  if (index < 0 || index >= Count()) return FailNoText(KJPOS_E_INT_RANGE);
  value = values_[static_cast<std::size_t>(index)];
  return S_OK;
}

HRESULT EnumValueList::GetAtAsString(std::int32_t index, std::string& word) const {
  std::int32_t v = 0;
  if (HRESULT hr = GetAt(index, v); hr != S_OK) return hr;
  auto w = EnumNameTable::ValueToName(table_, v);
  if (!w) return FailNoText(KJPOS_E_ENUM_RANGE);
  word = *w;
  return S_OK;
}

HRESULT EnumValueList::BuildXML(std::string_view name, XMLBuilderInterface& builder) {
  for (std::int32_t v : values_) {
    auto w = EnumNameTable::ValueToName(table_, v);
    if (!w) continue;
    if (HRESULT hr = builder.WriteElement(name, *w); hr != S_OK) return hr;
  }
  return S_OK;
}

bool EnumValueList::Verify(bool required, std::string& text) {
  return VerifyNotEmptyWhenRequired(required, values_.empty(), text);
}

void EnumValueList::HandleElement(std::int32_t /*tag*/, std::string_view text) {
  (void)AddAsString(text);  // an unknown word is skipped while reading
}

}  // namespace posfc::core
