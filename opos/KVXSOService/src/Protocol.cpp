/*
 * Converts Message objects to and from a binary frame: a 4-byte length followed by a body. The
 * body starts with the kind and call number, then a result code for replies, then fields that
 * depend on the kind and on whether it is a request or a reply. EncodeBody and DecodeBody must
 * therefore list the same fields in the same order, as must PutVariant and GetVariant. Writer
 * appends to a growing buffer, while Reader walks a borrowed span and remembers the first failure,
 * so decoding can read several fields and check once.
 */
#include "KVXSOService/Protocol.h"

#include <cstring>

namespace kvxsoservice {

namespace com = platform::com;
using kj::base::Status;
using kj::base::StatusOr;

namespace {

constexpr char kSource[] = "KVXSOService protocol";

Status Refused(const char* why) {
  return Status(kj::base::StatusKind::kInvalidArgument, -1, kSource, why);
}

// Builds a body by appending to one buffer. Take moves that buffer out, so it is the last call on
// a Writer.
class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) { Raw(&v, 2); }
  void U32(std::uint32_t v) { Raw(&v, 4); }
  void I32(std::int32_t v) { Raw(&v, 4); }
  void I64(std::int64_t v) { Raw(&v, 8); }
  void F64(double v) { Raw(&v, 8); }
  // Writes a 4-byte count and then the bytes, the form Reader::Bytes expects.
  void Bytes(const void* p, std::size_t n) {
    U32(static_cast<std::uint32_t>(n));
    Raw(p, n);
  }
  void Text(const com::Bstr& s) {
    // The flag byte keeps a null string distinct from an empty one, which would both have length
    // 0. With the 4-byte length it makes up the 5-byte header of each text.
    U8(s.get() == nullptr ? 1 : 0);
    const std::string b = s.bytes();
    Bytes(b.data(), b.size());
  }
  std::vector<std::uint8_t> Take() { return std::move(out_); }
  std::size_t size() const { return out_.size(); }

 private:
  // The wire is little-endian, as is every host this builds for.
  void Raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  std::vector<std::uint8_t> out_;
};

// Bounds-checked cursor over bytes it does not own. Once ok_ is false it stays false and later
// reads return zero or empty values without moving at_, so results count only after ok() has been
// checked.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool ok() const { return ok_; }
  void Fail() { ok_ = false; }
  bool done() const { return at_ == in_.size(); }
  std::size_t left() const { return in_.size() - at_; }
  std::uint8_t U8() { return Get<std::uint8_t>(); }
  std::uint16_t U16() { return Get<std::uint16_t>(); }
  std::uint32_t U32() { return Get<std::uint32_t>(); }
  std::int32_t I32() { return Get<std::int32_t>(); }
  std::int64_t I64() { return Get<std::int64_t>(); }
  double F64() { return Get<double>(); }
  // A length-prefixed run of bytes, checked against what is left before anything is copied.
  std::span<const std::uint8_t> Bytes() {
    const std::uint32_t n = U32();
    // Comparing n with what is left, rather than adding it to at_, leaves no sum that could
    // overflow. The returned span points into the input and must be copied if it is to outlive it.
    if (!ok_ || n > left()) {
      ok_ = false;
      return {};
    }
    auto s = in_.subspan(at_, n);
    at_ += n;
    return s;
  }
  com::Bstr Text() {
    const std::uint8_t null = U8();
    auto b = Bytes();
    // Accepts one form of null only: flag 1 with length 0. Flags above 1 and a null that carries
    // bytes fail the whole read.
    if (!ok_ || null > 1 || (null == 1 && !b.empty())) {
      ok_ = false;
      return {};
    }
    if (null == 1) return {};
    return com::Bstr::FromBytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }

 private:
  template <class T>
  T Get() {
    T v{};
    if (!ok_ || left() < sizeof(T)) {
      ok_ = false;
      return v;
    }
    // memcpy is used because a field may start at any offset, where reading through a cast pointer
    // could be misaligned.
    std::memcpy(&v, in_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Both directions use this test, so writer and reader agree on which kinds travel as a 64-bit
// integer.
bool IsIntegerKind(com::VARTYPE vt) {
  switch (vt) {
    case com::VT_I1: case com::VT_I2: case com::VT_I4: case com::VT_INT: case com::VT_UI1:
    case com::VT_UI2: case com::VT_UI4: case com::VT_UINT: case com::VT_BOOL: case com::VT_ERROR:
      return true;
    default:
      return false;
  }
}

// Narrows the wire value to the width of its kind without a range check: 300 as VT_UI1 becomes 44.
// The default case serves VT_ERROR, the one integer kind not listed, since GetVariant filters with
// IsIntegerKind first.
com::Variant IntegerOf(com::VARTYPE vt, std::int64_t v) {
  switch (vt) {
    case com::VT_I1: return com::Variant::I1(static_cast<std::int8_t>(v));
    case com::VT_I2: return com::Variant::I2(static_cast<std::int16_t>(v));
    case com::VT_I4: return com::Variant::I4(static_cast<std::int32_t>(v));
    case com::VT_INT: return com::Variant::IntValue(static_cast<std::int32_t>(v));
    case com::VT_UI1: return com::Variant::UI1(static_cast<std::uint8_t>(v));
    case com::VT_UI2: return com::Variant::UI2(static_cast<std::uint16_t>(v));
    case com::VT_UI4: return com::Variant::UI4(static_cast<std::uint32_t>(v));
    case com::VT_UINT: return com::Variant::UIntValue(static_cast<std::uint32_t>(v));
    case com::VT_BOOL: return com::Variant::Bool(v != 0);
    default: return com::Variant::Error(static_cast<std::int32_t>(v));
  }
}

// Writes the type tag and then the value. On false the tag is already in the buffer, so the caller
// has to drop the whole message, as EncodeBody does.
bool PutVariant(Writer& w, const com::Variant& v) {
  const com::VARTYPE vt = v.vt();
  w.U16(vt);
  if (vt == com::VT_EMPTY || vt == com::VT_NULL) return true;
  if (IsIntegerKind(vt)) {
    w.I64(v.integer());
    return true;
  }
  switch (vt) {
    case com::VT_R4: case com::VT_R8: case com::VT_DATE:
      // All three kinds travel as an 8-byte double; a VT_R4 widens exactly, so the cast in
      // GetVariant restores the same number.
      w.F64(v.real());
      return true;
    case com::VT_BSTR:
      w.Text(v.bstr());
      return true;
    case com::VT_ARRAY | com::VT_UI1:
      w.I32(v.array()->lower_bound());
      w.Bytes(v.array()->bytes().data(), v.array()->bytes().size());
      return true;
    case com::VT_ARRAY | com::VT_BSTR:
      w.U32(static_cast<std::uint32_t>(v.strings()->size()));
      for (const com::Bstr& s : *v.strings()) w.Text(s);
      return true;
    default:
      return false;  // interfaces, references, currency and decimals stay in their process
  }
}

// Reads what PutVariant wrote. A failure also returns an empty variant, just as VT_EMPTY does, so
// only r.ok() tells the two apart.
com::Variant GetVariant(Reader& r) {
  const com::VARTYPE vt = r.U16();
  if (!r.ok()) return {};
  if (vt == com::VT_EMPTY) return {};
  if (vt == com::VT_NULL) return com::Variant::Null();
  if (IsIntegerKind(vt)) return IntegerOf(vt, r.I64());
  switch (vt) {
    case com::VT_R4: return com::Variant::R4(static_cast<float>(r.F64()));
    case com::VT_R8: return com::Variant::R8(r.F64());
    case com::VT_DATE: return com::Variant::Date(r.F64());
    case com::VT_BSTR: return com::Variant::Str(r.Text());
    case com::VT_ARRAY | com::VT_UI1: {
      // The lower bound precedes the bytes, as in PutVariant, so an array keeps its index base
      // across the wire.
      const std::int32_t lower = r.I32();
      auto b = r.Bytes();
      if (!r.ok()) return {};
      return com::Variant::Bytes(com::SafeArray(std::vector<std::uint8_t>(b.begin(), b.end()), lower));
    }
    case com::VT_ARRAY | com::VT_BSTR: {
      const std::uint32_t n = r.U32();
      // Each text takes at least its 5-byte header: a count beyond that is a lie.
      if (!r.ok() || n > r.left() / 5) {
        r.Fail();
        return {};
      }
      std::vector<com::Bstr> texts;
      // The check above bounds this allocation by the real input: with 12 bytes left, a count of 3
      // is refused because 12 / 5 is 2.
      texts.reserve(n);
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) texts.push_back(r.Text());
      return com::Variant::Strings(std::move(texts));
    }
    default:
      r.Fail();  // a kind that never crosses
      return {};
  }
}

}  // namespace

// An open request takes 1 + 4 + 4 = 9 bytes: kind, call and m.a. Its reply is also 9, with hr in
// place of m.a.
StatusOr<std::vector<std::uint8_t>> EncodeBody(const Message& m) {
  Writer w;
  w.U8(m.kind);
  w.U32(m.call);
  if (m.is_reply()) w.I32(m.hr);
  switch (m.base_kind()) {
    case Kind::kOpen:
      if (!m.is_reply()) w.I32(m.a);
      break;
    case Kind::kLastCode:
      if (m.is_reply()) w.I32(m.value);
      break;
    case Kind::kGetData:
      if (!m.is_reply()) {
        w.I32(m.a);
        w.I32(m.b);
      } else {
        w.I32(m.value);
      }
      if (!PutVariant(w, m.data)) return Refused("a VARIANT of this kind cannot cross");
      break;
    case Kind::kPutData:
      if (!m.is_reply()) {
        w.I32(m.a);
        w.I32(m.b);
        w.I32(m.value);
      }
      if (!PutVariant(w, m.data)) return Refused("a VARIANT of this kind cannot cross");
      break;
    case Kind::kProcessCmd:
      if (!m.is_reply()) {
        w.I32(m.a);
        w.I32(m.b);
        w.I32(m.c);
      } else {
        // The flag crosses as 16 raw bits and is read back as signed, so -1 travels as 0xFFFF and
        // returns as -1.
        w.U16(static_cast<std::uint16_t>(m.flag));
      }
      if (!PutVariant(w, m.data)) return Refused("a VARIANT of this kind cannot cross");
      break;
    case Kind::kFire:
      if (!m.is_reply()) w.I32(m.a);
      else w.I32(m.value);
      break;
    default:
      return Refused("unknown message kind");
  }
  // The same limit is applied by DecodeLength and DecodeBody, so an oversized message fails at the
  // sender instead of at the receiver.
  if (w.size() > kMaxFrameBody) return Refused("message larger than a frame");
  return w.Take();
}

StatusOr<std::vector<std::uint8_t>> EncodeFrame(const Message& m) {
  auto body = EncodeBody(m);
  if (!body.ok()) return body.status();
  std::vector<std::uint8_t> frame(4);
  // The prefix counts the body alone and not its own 4 bytes: a 9-byte body makes a 13-byte frame.
  const auto n = static_cast<std::uint32_t>(body->size());
  std::memcpy(frame.data(), &n, 4);
  frame.insert(frame.end(), body->begin(), body->end());
  return frame;
}

// Takes the prefix by itself, so a bad length can be refused before any body is read. The minimum
// of 5 is the kind byte plus the 4-byte call number, which is the whole of a kLastCode request.
StatusOr<std::uint32_t> DecodeLength(std::span<const std::uint8_t, 4> prefix) {
  std::uint32_t n;
  std::memcpy(&n, prefix.data(), 4);
  if (n > kMaxFrameBody) return Refused("frame longer than allowed");
  if (n < 5) return Refused("frame shorter than its header");
  return n;
}

StatusOr<Message> DecodeBody(std::span<const std::uint8_t> body) {
  if (body.size() > kMaxFrameBody) return Refused("frame longer than allowed");
  Reader r(body);
  Message m;
  m.kind = r.U8();
  m.call = r.U32();
  if (!r.ok()) return Refused("frame shorter than its header");
  // The kind has to be read first, because it decides whether a result code follows and which
  // fields come after.
  if (m.is_reply()) m.hr = r.I32();
  switch (m.base_kind()) {
    case Kind::kOpen:
      if (!m.is_reply()) {
        m.a = r.I32();
        // The r.ok() test matters: a truncated frame leaves m.a at 0, and it should be reported as
        // too short, not as an unknown class.
        if (r.ok() && m.a != static_cast<int>(ObjectClass::kServiceInterface) &&
            m.a != static_cast<int>(ObjectClass::kEventSrc)) {
          return Refused("unknown object class");
        }
      }
      break;
    case Kind::kLastCode:
      if (m.is_reply()) m.value = r.I32();
      break;
    case Kind::kGetData:
      if (!m.is_reply()) {
        m.a = r.I32();
        m.b = r.I32();
      } else {
        m.value = r.I32();
      }
      m.data = GetVariant(r);
      break;
    case Kind::kPutData:
      if (!m.is_reply()) {
        m.a = r.I32();
        m.b = r.I32();
        m.value = r.I32();
      }
      m.data = GetVariant(r);
      break;
    case Kind::kProcessCmd:
      if (!m.is_reply()) {
        m.a = r.I32();
        m.b = r.I32();
        m.c = r.I32();
      } else {
        m.flag = static_cast<std::int16_t>(r.U16());
      }
      m.data = GetVariant(r);
      break;
    case Kind::kFire:
      if (!m.is_reply()) m.a = r.I32();
      else m.value = r.I32();
      break;
    default:
      return Refused("unknown message kind");
  }
  // One check covers every field read in the switch, including those inside GetVariant, because a
  // Reader failure is permanent.
  if (!r.ok()) return Refused("frame shorter than its fields");
  // The fields must use up the body exactly, so a sender that adds a field is refused rather than
  // having it ignored.
  if (!r.done()) return Refused("bytes left over after the fields");
  return m;
}

}  // namespace kvxsoservice
