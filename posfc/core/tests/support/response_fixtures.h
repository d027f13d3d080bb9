// All-field response documents made from the descriptors of the built-in families: for every
// response envelope of the detail table one document whose record (two records for the list of
// a Query response) carries every registered child, each value with a text of its type and
// every repeated child twice. The tests read every value back, the response fuzzer takes the
// documents as seeds and the benchmark strings their records together.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "posfc/core/descriptor.h"

namespace posfc::core::testing {

// The text the fixtures give the `serial`-th value of a document when that value is `row`.
std::string FixtureValueText(const ChildDesc& row, int serial);

// Appends the children of one object of `desc` as elements, values numbered from `serial` on
// in registration order (an OR choice takes its first alternative; an object without an
// element of its own writes its children in place).
void WriteFixtureChildren(const ClassDesc& desc, int& serial, std::string& out);

// Appends one record of `desc` with every child: its element around them, or for a record
// without an element of its own (the deleted list entry) the children alone.
void WriteFixtureRecord(const ClassDesc& desc, int& serial, std::string& out);

// A response message set holding `body`.
std::string ResponseDocument(std::string_view body);

struct ResponseFixture {
  std::string envelope;      // "CustomerQueryRs"
  std::string detail_class;  // "CCustomerRetList"
  std::string text;      // the whole document
};
// One per response envelope of the detail table whose class the built-in catalog has.
std::vector<ResponseFixture> AllFieldResponseFixtures();

// A reply of at least `bytes` to a set of Query requests of every kind: their responses in
// turn, each with `per_response` all-field records, until the text is that long.
std::string MixedQueryReply(std::size_t bytes, int per_response = 20);

}  // namespace posfc::core::testing
