/*
 * Tests the frames between host and client as plain bytes, without a socket. Messages are encoded
 * into a four-byte length and a body, then decoded and compared; damaged or hand-written bodies
 * must be refused, and the length prefix is judged alone. The hand-written bodies repeat the
 * layout of kind, call number, arguments and VARIANT, so a change of layout has to be made in them
 * too, or they would be refused for the wrong reason.
 */
#include "KVXSOService/Protocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvxsoservice {
namespace {

namespace com = platform::com;

// Builds a request with the fixed call number 77, which is not the default, so a number lost on
// the way shows up. The result code and the flag keep their defaults; only the reply below sets
// them.
Message Request(Kind k, std::int32_t a = 0, std::int32_t b = 0, std::int32_t c = 0, std::int32_t value = 0,
                com::Variant data = {}) {
  Message m;
  m.kind = static_cast<std::uint8_t>(k);
  m.call = 77;
  m.a = a;
  m.b = b;
  m.c = c;
  m.value = value;
  m.data = std::move(data);
  return m;
}

TEST(Protocol, MessagesAndTheirVariantsCrossUnchanged) {
  const std::uint8_t record[] = {1, 2, 3, 0, 255};
  // The order matters: entries 0, 4 and 5 are picked by index after the loop.
  std::vector<Message> messages = {
      Request(Kind::kOpen, 2),
      Request(Kind::kLastCode),
      Request(Kind::kGetData, 2, 62, 0, 0, com::Variant::I4(-5)),
      Request(Kind::kPutData, 11, 0, 0, 4096, com::Variant::Bytes(record)),
      Request(Kind::kProcessCmd, 2, 0, 0, 0, com::Variant::Bytes(com::SafeArray({9, 8}, 3))),
      Request(Kind::kProcessCmd, 6, 1, 0, 0, com::Variant::Str(com::Bstr())),
      Request(Kind::kProcessCmd, 6, 1, 0, 0, com::Variant::Utf8("57600,N,8,1")),
      Request(Kind::kProcessCmd, -4, 7, 9, 0, com::Variant::Strings({com::Bstr(u"a"), com::Bstr()})),
      Request(Kind::kFire, 3),
  };
  // A reply is the request's kind with the reply bit added. Its result code 1 is S_FALSE, a
  // success code other than zero, which must not come back as 0.
  Message reply = Request(Kind::kProcessCmd, 0, 0, 0, 0, com::Variant::Bool(true));
  reply.kind |= kReplyBit;
  reply.hr = 1;
  reply.flag = com::VARIANT_TRUE;
  messages.push_back(reply);
  for (const Message& m : messages) {
    auto frame = EncodeFrame(m);
    ASSERT_TRUE(frame.ok());
    std::uint32_t n;
    std::memcpy(&n, frame->data(), 4);
    // The prefix counts the body alone, so the whole frame is four bytes longer.
    ASSERT_EQ(n + 4, frame->size());
    auto back = DecodeBody(std::span<const std::uint8_t>(*frame).subspan(4));
    ASSERT_TRUE(back.ok()) << back.status().ToString();
    EXPECT_EQ(back->kind, m.kind);
    EXPECT_EQ(back->call, m.call);
    EXPECT_EQ(back->hr, m.hr);
    EXPECT_EQ(back->flag, m.flag);
    EXPECT_EQ(back->data.vt(), m.data.vt());
    // Encoding the decoded message again also covers the arguments, the value and the VARIANT's
    // content, which the lines above do not compare.
    EXPECT_EQ(EncodeBody(back.value()).value(), EncodeBody(m).value());
  }
  // An open request is exactly the body the host takes as a connection's first frame.
  EXPECT_EQ(EncodeBody(messages[0]).value().size(), kOpenRequestBody);
  // A null text stays null; an empty one stays empty.
  auto null_text = DecodeBody(EncodeBody(messages[5]).value());
  EXPECT_EQ(null_text->data.bstr().get(), nullptr);
  auto array = DecodeBody(EncodeBody(messages[4]).value());
  // The lower bound travels with the array; it is not reset to 0.
  EXPECT_EQ(array->data.array()->lower_bound(), 3);
  EXPECT_EQ(array->data.array()->bytes(), (std::vector<std::uint8_t>{9, 8}));
}

TEST(Protocol, RefusesWhatDoesNotHoldTogether) {
  const auto good = EncodeBody(Request(Kind::kPutData, 1, 2, 0, 3, com::Variant::Bytes(std::vector<std::uint8_t>(8, 1)))).value();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> body;
  };
  std::vector<std::uint8_t> longer_array = good;
  // The last eight bytes are the array's data, so the ninth from the end is the last one before
  // them.
  longer_array[good.size() - 9] = 200;  // the array's count beyond the bytes left
  std::vector<std::uint8_t> extra = good;
  extra.push_back(0);
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> unknown = good;
  unknown[0] = 0x33;
  // Kind 1, a four-byte call number, then 9 as a four-byte class.
  const std::vector<std::uint8_t> bad_class = {1, 0, 0, 0, 0, 9, 0, 0, 0};
  // One byte of kind, four of call number and three four-byte arguments make 17 bytes; the
  // VARIANT's type follows. The next two bodies share this start. The text count there is
  // 0x7FFFFFFF with no byte after it.
  const std::vector<std::uint8_t> interface_variant = {5, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       com::VT_UNKNOWN, 0};
  // A text array claiming more texts than bytes could hold.
  std::vector<std::uint8_t> text_count = {5, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0x08, 0x20, 0xFF, 0xFF, 0xFF, 0x7F};
  // A null text that still carries bytes.
  std::vector<std::uint8_t> null_with_bytes = {5, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               com::VT_BSTR, 0, 1, 2, 0, 0, 0, 'a', 0};
  const Case cases[] = {
      {"array longer than the frame", longer_array}, {"bytes left over", extra}, {"cut short", cut},
      {"unknown kind", unknown}, {"unknown object class", bad_class},
      {"interface in a VARIANT", interface_variant}, {"text count", text_count},
      {"null text with bytes", null_with_bytes}, {"empty", {}},
  };
  // EXPECT lets the remaining cases run after a failure, and the text names the one that was
  // accepted.
  for (const Case& c : cases) EXPECT_FALSE(DecodeBody(c.body).ok()) << c.what;
}

TEST(Protocol, LengthPrefixIsBoundedBeforeAnythingIsAllocated) {
  // Makes the four prefix bytes from a number, so a limit can be tried without a body of that
  // size.
  auto length = [](std::uint32_t n) {
    std::uint8_t p[4];
    std::memcpy(p, &n, 4);
    return DecodeLength(std::span<const std::uint8_t, 4>(p, 4));
  };
  EXPECT_TRUE(length(kMaxFrameBody).ok());
  EXPECT_FALSE(length(kMaxFrameBody + 1).ok());
  EXPECT_FALSE(length(0xFFFFFFFFu).ok());
  // Kind and call number take 1 + 4 bytes, so 5 is the shortest body and 4 cannot hold a message.
  EXPECT_FALSE(length(4).ok());
  EXPECT_TRUE(length(5).ok());
}

}  // namespace
}  // namespace kvxsoservice
