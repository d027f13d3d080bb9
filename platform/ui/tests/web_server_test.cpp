// The web host's request reader: requests read alike however their bytes arrive, and every
// bound (head, header count, chunk size line, trailers, body) refused before its bytes are kept.
#include "platform/ui/web_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::ui {
namespace {

using State = HttpRequestReader::State;

// The outcome of feeding one byte string. `error` stays 0 when nothing was refused, and requests
// completed before a refusal stay in `requests`.
struct Read {
  std::vector<HttpRequest> requests;
  int error = 0;
  std::size_t body_held = 0;  // the most body bytes the reader held at a refusal
};

// Feeds `bytes` `piece` bytes at a time, as a connection would bring them.
Read Feed(const std::string& bytes, std::size_t piece, HttpLimits limits = {}) {
  Read out;
  HttpRequestReader reader(limits);
  std::string pending;
  // Runs on after the last byte is handed over as long as `pending` holds unread bytes, since
  // those may be a whole further request.
  for (std::size_t at = 0; at < bytes.size() || !pending.empty();) {
    if (at < bytes.size()) {
      pending += bytes.substr(at, piece);
      at += std::min(piece, bytes.size() - at);
    }
    // `used` is how much of `pending` the reader took. Only that part is dropped, so bytes it left
    // are offered again at the front of the next call.
    std::size_t used = 0;
    const State s = reader.Feed(pending, used);
    pending.erase(0, used);
    if (s == State::kError) {
      out.error = reader.ErrorStatus();
      return out;
    }
    // Taking the request frees the reader for the next one, and the loop goes round without
    // needing new bytes.
    if (s == State::kDone) {
      out.requests.push_back(reader.Take());
    } else if (at >= bytes.size()) {
      // With no bytes left to add, a request that is still incomplete can't finish. Without this
      // exit, leftover bytes the reader won't take would keep the loop running forever. The caller
      // then sees error 0 and no request.
      break;
    }
  }
  return out;
}

TEST(HttpRequestReaderTest, ReadsRequestsAlikeWhetherWholeOrAByteAtATime) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string method, path, param_page, body;
    // HTTP/1.1 stays open unless the request says close; HTTP/1.0 closes unless it asks for
    // keep-alive.
    bool keep_alive;
  };
  // Chunk sizes are hexadecimal: in the chunked case "5" brings "form=" and "a" brings the ten
  // bytes "F&action=c". The extension after ";" and the trailer leave no trace in the body.
  const Case cases[] = {
      {"a read with a query", "GET /api/state?page=ab%2Bc&x=1+2 HTTP/1.1\r\nHost: h\r\n\r\n", "GET",
       "/api/state", "ab+c", "", true},
      {"a body of given length",
       "POST /api/event HTTP/1.1\r\nContent-Length: 11\r\nConnection: close\r\n\r\nform=F&a=bc",
       "POST", "/api/event", "", "form=F&a=bc", false},
      {"a chunked body with an extension and a trailer",
       "POST /api/event HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5;name=v\r\nform=\r\n"
       "a\r\nF&action=c\r\n0\r\nX-Sum: 1\r\n\r\n",
       "POST", "/api/event", "", "form=F&action=c", true},
      {"HTTP/1.0 keeps the connection only when asked",
       "GET /%61pi HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET", "/api", "", "", true},
      {"blank lines before a request, bare line ends", "\r\n\nGET / HTTP/1.0\n\n", "GET", "/", "",
       "", false},
  };
  for (const Case& c : cases) {
    // Pieces of 1 and 3 split line ends, chunk sizes and escapes across calls, so the reader has
    // to carry its state from one Feed to the next.
    for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Read r = Feed(c.bytes, piece);
      ASSERT_EQ(r.error, 0);
      ASSERT_EQ(r.requests.size(), 1u);
      const HttpRequest& q = r.requests[0];
      EXPECT_EQ(q.method, c.method);
      EXPECT_EQ(q.path, c.path);
      // "%2B" has to come out as a plus, not a space, so plus signs are turned into spaces before
      // or apart from the escapes. A missing parameter reads as empty.
      EXPECT_EQ(q.Param("page"), c.param_page);
      EXPECT_EQ(q.body, c.body);
      EXPECT_EQ(q.keep_alive, c.keep_alive);
    }
  }
  // Two requests in one piece: the second waits for the first to be taken.
  const Read two = Feed(
      "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyzGET /b?x=1+2 HTTP/1.1\r\nhost: H\r\n\r\n",
      1000);
  // The piece size exceeds the input, so one call sees both requests. The reader must stop after
  // the three body bytes "xyz" and leave "GET /b" unread.
  ASSERT_EQ(two.requests.size(), 2u);
  EXPECT_EQ(two.requests[0].body, "xyz");
  EXPECT_EQ(two.requests[1].path, "/b");
  EXPECT_EQ(two.requests[1].Param("x"), "1 2");
  // Sent as "host" and asked for as "HOST": header names match without case, while the value keeps
  // its own.
  EXPECT_EQ(two.requests[1].Header("HOST"), "H");
}

TEST(HttpRequestReaderTest, RefusesWhatPassesItsBoundsBeforeKeepingIt) {
  HttpLimits limits;
  // Small bounds keep the cases short, yet each case not aimed at the head stays under 200 bytes,
  // so it fails for its own reason.
  limits.max_head = 200;
  limits.max_headers = 4;
  limits.max_body = 100;
  limits.max_chunk_line = 20;
  limits.max_trailers = 40;
  const std::string post = "POST /api/event HTTP/1.1\r\n";
  // A complete head, so whatever a case appends is read as chunk framing.
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // With max_body 100, hex 65 is 101, and hex 32 plus hex 33 is 50 + 51 = 101, each one byte too
  // many. The control byte case gives its length, 26, because a plain C string would end at the
  // NUL; changing that text means recounting.
  const Case cases[] = {
      // Refused by the length alone: none of the body is sent, or read.
      {"a given length past the limit", post + "Content-Length: 101\r\n\r\n", 413},
      {"one chunk's size past the limit", chunked + "65\r\n", 413},
      {"a huge chunk size", chunked + "ffffffffffffffff\r\n", 413},
      {"chunks that add up past the limit",
       chunked + "32\r\n" + std::string(50, 'a') + "\r\n33\r\n", 413},
      {"a chunk size line too long", chunked + "1;" + std::string(30, 'x') + "\r\n", 400},
      {"a chunk size that is not hexadecimal", chunked + "1g\r\n", 400},
      {"no size in a chunk size line", chunked + ";x\r\n", 400},
      {"no line end after a chunk's data", chunked + "2\r\nabX", 400},
      {"trailers too long", chunked + "0\r\nX-A: " + std::string(50, 'x') + "\r\n\r\n", 431},
      {"a head too long", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"too many headers", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\ne: 5\r\n\r\n", 431},
      {"both a length and chunks", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"two different lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"a length that is not a number", post + "Content-Length: -1\r\n\r\n", 400},
      {"an encoding other than chunks", post + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"chunks twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       501},
      {"another protocol version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"a malformed request line", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"a target that is not a path", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
      {"a folded header line", "GET / HTTP/1.1\r\na: 1\r\n b\r\n\r\n", 400},
      {"a header without a name", "GET / HTTP/1.1\r\n: 1\r\n\r\n", 400},
      {"a control byte in a header", std::string("GET / HTTP/1.1\r\na: 1\0002\r\n\r\n", 26), 400},
  };
  for (const Case& c : cases) {
    // Whole input shows that a bound holds even when the excess has already arrived; single bytes
    // show that it holds across calls.
    for (std::size_t piece : {c.bytes.size(), std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Read r = Feed(c.bytes, piece, limits);
      EXPECT_EQ(r.error, c.status);
      EXPECT_TRUE(r.requests.empty());
    }
  }
  // At the limits themselves, the request is read.
  const Read at_limit = Feed(chunked + "32\r\n" + std::string(50, 'a') + "\r\n32\r\n" +
                                 std::string(50, 'b') + "\r\n0\r\n\r\n",
                             7, limits);
  // Two chunks of hex 32 make 50 + 50 = 100 bytes, exactly max_body, so the limit itself is
  // allowed.
  ASSERT_EQ(at_limit.requests.size(), 1u);
  EXPECT_EQ(at_limit.requests[0].body.size(), 100u);
}

TEST(HttpRequestReaderTest, AHeadCheckRefusesBeforeAnyOfTheBodyIsKept) {
  HttpRequestReader reader;
  std::vector<std::string> seen;
  // The check runs once the head is parsed, and returning false refuses the request. It records
  // the body size it sees, which must be 0 even when the body came in the same call.
  reader.SetHeadCheck([&](const HttpRequest& head) {
    seen.push_back(head.method + " " + head.path + " " + head.Header("X-Key") + " " +
                   std::to_string(head.body.size()));
    return head.Header("X-Key") == "yes";
  });
  const std::string body(1000, 'b');
  const std::string let_in =
      "POST /a HTTP/1.1\r\nX-Key: yes\r\nContent-Length: 1000\r\n\r\n" + body;
  std::size_t used = 0;
  ASSERT_EQ(reader.Feed(let_in, used), State::kDone);
  // The same reader serves the next request, so the finished one is taken first.
  EXPECT_EQ(reader.Take().body, body);
  // Refused on its head: the body that follows in the same bytes is not taken.
  const std::string refused =
      "POST /b HTTP/1.1\r\nX-Key: no\r\nContent-Length: 1000\r\n\r\n" + body;
  ASSERT_EQ(reader.Feed(refused, used), State::kError);
  EXPECT_EQ(reader.ErrorStatus(), 403);
  // Only the head counts as used, although all 1000 body bytes were on offer. `used` still held
  // the first call's count, so Feed must set it, not add to it.
  EXPECT_EQ(used, refused.size() - body.size());
  // One entry per request, in order: the check isn't called again as the body is read.
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /a yes 0", "POST /b no 0"}));
}

TEST(HttpRequestReaderTest, FormFieldsAreDecoded) {
  const auto fields = ParseUrlFields("a=1+2&b=%41%4a%4&&c&a=%zz&=e");
  // "%41%4a" gives "AJ", while the cut-off "%4" and the invalid "%zz" stay as written. The empty
  // part in "&&" yields no field, "c" gets an empty value and "=e" an empty name. Multimap
  // equality also compares the order of equal keys, so both "a" values must keep their input
  // order.
  const std::multimap<std::string, std::string> expected = {
      {"a", "1 2"}, {"a", "%zz"}, {"b", "AJ%4"}, {"c", ""}, {"", "e"}};
  EXPECT_EQ(fields, expected);
  // With false, "+" stays a plus and only the percent escapes are decoded.
  EXPECT_EQ(UrlDecode("/a+b%20c", false), "/a+b c");
}

}  // namespace
}  // namespace platform::ui
