// The plain-text reading of a reply: splitting at "</transaction>" and "<action>", and the
// one-pass element index, which must give exactly what the one-search-per-name reader gives.
#include "app/gateway_list/list_reply.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kj::gateway_list {
namespace {

TEST(GatewayReply, TransactionsEndAtTheirEndTagAndTheRestIsNotRead) {
  std::vector<std::string> seen;
  ForEachBefore("a</transaction>b</transaction>c", kTransactionEnd,
                [&](std::string_view t) { seen.emplace_back(t); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Count("a</transaction>b</transaction>c", kTransactionEnd), 2u);
  EXPECT_EQ(Count("", kTransactionEnd), 0u);

  seen.clear();
  ForEachAfter("head<action>1<action><action>3", kActionStart,
               [&](std::string_view a) { seen.emplace_back(a); });
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "", "3"}));
}

// Texts chosen at the edges of the literal search: a "<" right before a tag, a tag with a blank
// or attribute, an empty-element tag, a stray end tag before the start, the element nested in
// itself, an apostrophe, an entity, an unterminated element, names that are prefixes of others.
TEST(GatewayReply, IndexReadsWhatTheLiteralSearchReads) {
  constexpr std::array<std::string_view, 6> kNames = {"a", "ab", "amount", "id", "", "a"};
  const std::string texts[] = {
      "<a>x</a>",
      "<<a>x</a>",
      "<a >x</a><a>y</a>",
      "<a/><a x=\"1\">no</a><a>yes</a>",
      "</a><a>after stray</a>",
      "<a><a>inner</a></a>",
      "<ab>O'Neil &amp; Co</ab><a>1</a>",
      "<amount>12.50",
      "<id>7</id><ab></ab><amount></amount>",
      "<ab<a>z</a>",
      "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<",
      "",
      "<a>unterminated<id>5</id>",
      "<ida>no</ida><id>yes</id>",
  };
  ElementIndex index(kNames);
  for (const std::string& text : texts) {
    index.Scan(text);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (kNames[i].empty() || (i == 5)) continue;  // slots never read
      bool literal_unterminated = true, index_unterminated = true;
      EXPECT_EQ(index.Value(i, index_unterminated), Element(text, kNames[i], literal_unterminated))
          << text << " / " << kNames[i];
      EXPECT_EQ(index_unterminated, literal_unterminated) << text << " / " << kNames[i];
    }
  }
  index.Scan("<ab>O'Neil &amp; Co</ab><a>1</a>");
  bool unterminated = true;
  EXPECT_EQ(index.Value(1, unterminated), "ONeil & Co");
  EXPECT_FALSE(unterminated);
  index.Scan("<amount>12.50");
  EXPECT_EQ(index.Value(2, unterminated), "");
  EXPECT_TRUE(unterminated);
}

}  // namespace
}  // namespace kj::gateway_list
