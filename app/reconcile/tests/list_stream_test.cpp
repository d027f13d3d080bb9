// The transaction list read in pieces gives exactly the transactions the plain-text reading of the
// whole list gives, wherever the pieces break, and refuses what a whole list is refused for
// without handing out anything after the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/gateway_list/list_reply.h"
#include "app/gateway_list/list_stream.h"
#include "app/shell/app_error.h"

namespace kj::gateway_list {
namespace {

std::vector<std::string> Whole(std::string_view text) {
  std::vector<std::string> out;
  ForEachBefore(text, kTransactionEnd, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

// The transactions handed out for `text` pushed `step` bytes at a time; `error` gets the failure.
std::vector<std::string> Streamed(std::string_view text, std::size_t step, std::string* error,
                                  std::size_t bound = TransactionListStream::kMaxTransactionBytes) {
  std::vector<std::string> out;
  TransactionListStream list([&](std::string_view t) { out.emplace_back(t); }, bound);
  try {
    for (std::size_t at = 0; at < text.size(); at += step) list.Push(text.substr(at, step));
    list.Finish();
  } catch (const kj::AppError& e) {
    *error = e.description();
  }
  return out;
}

TEST(TransactionListStreamTest, AnySplitGivesTheWholeListsTransactions) {
  const std::string lists[] = {
      "",
      "<transactions></transactions>",
      "<?xml version=\"1.0\"?>\n<transactions>\n<transaction><id>1</id><company>A &amp; B"
      "</company></transaction>\n<transaction><id>2</id><![CDATA[</transaction> in CDATA]]>"
      "</transaction><transaction><id>3</id><!-- a </transaction> remark --></transaction>"
      "</transactions>",
      // No root: a run of transactions, blanks between them.
      "<transaction><id>7</id></transaction>  <transaction><id>8</id></transaction>\r\n",
  };
  for (const std::string& text : lists) {
    for (std::size_t step : {1, 2, 13, 14, 15, 64, 100000}) {
      SCOPED_TRACE(text + " in pieces of " + std::to_string(step));
      std::string error;
      EXPECT_EQ(Streamed(text, step, &error), Whole(text));
      EXPECT_EQ(error, "");
    }
  }
}

TEST(TransactionListStreamTest, AFaultEndsTheReadingAfterTheLastWholeTransaction) {
  const std::string two = "<transactions><transaction><id>1</id></transaction>"
                          "<transaction><id>2</id></transaction>";
  const struct {
    std::string text;
    std::size_t handed;  // transactions handed out before the fault
    const char* error;   // the start of the failure's text
  } cases[] = {
      {two + "<transaction><id>3</id><amou", 2, "the gateway's transaction list is cut short"},
      {two, 2, "the gateway's transaction list is cut short"},
      {"ERROR: Authentication Failed", 0, "the gateway answered: ERROR: Authentication Failed"},
      {"<transaction><id>1</id></transaction> stray text <transaction><id>2</id></transaction>",
       1, "the gateway answered: stray text"},
      {"<transactions><transaction><id>1</id></amount></transaction></transactions>", 0,
       "the gateway's transaction list cannot be read"},
      {two + "<transaction><id>3&bogus;</id></transaction></transactions>", 2,
       "the gateway's transaction list cannot be read"},
      {two + "<!DOCTYPE x [<!ENTITY e \"e\">]><transaction></transaction>", 2,
       "the gateway's transaction list cannot be read"},
      {two + "<transaction><id>3</id>" + std::string(300, 'x') + "</transaction></transactions>",
       2, "a transaction of the gateway's list is longer than 256 bytes"},
      // Over the bound with no end tag in sight: refused before it is all held.
      {two + "<transaction>" + std::string(5000, 'x'), 2,
       "a transaction of the gateway's list is longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1, 7, 64, 100000}) {
      SCOPED_TRACE(c.text.substr(0, 120) + " in pieces of " + std::to_string(step));
      std::string error;
      const std::vector<std::string> handed = Streamed(c.text, step, &error, 256);
      EXPECT_EQ(handed.size(), c.handed);
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

// However long the list, what is held stays that of a step and the longest transaction.
TEST(TransactionListStreamTest, WhatIsHeldDoesNotGrowWithTheList) {
  const std::string transaction =
      "<transaction><id>1</id><orderdescription>" + std::string(1500, 'd') +
      "</orderdescription></transaction>";
  std::size_t count = 0;
  TransactionListStream list([&](std::string_view t) {
    ++count;
    EXPECT_EQ(t, transaction.substr(0, transaction.size() - kTransactionEnd.size()));
  });
  for (int i = 0; i < 20'000; ++i) list.Push(transaction);  // some 31 MB
  list.Finish();
  EXPECT_EQ(count, 20'000u);
  EXPECT_LT(list.peak_held(), 4 * TransactionListStream::kStep);
}

}  // namespace
}  // namespace kj::gateway_list
