// What every payment window checks of its entries before anything goes to the gateway: each
// value fits the gateway's field and holds no control character (a NUL or a line break in an
// element makes the request something the gateway refuses, and the user would only see an
// empty failure box), nor what the accounting application takes where the entry is recorded.
// One table for every window.
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace a_PaymentFunctions {

// The most characters the gateway takes in a request element (CCNumber, FirstName, ...); 0 for
// an element the table does not limit.
int GatewayFieldMaxLength(std::string_view element);

// The most characters an entry may hold: the gateway's limit of its element, or the accounting
// application's limit of the field it is written to there when that is smaller (a state goes to
// the customer's address too). Checked before anything is charged, so that an approved payment
// is never refused by the company file afterwards. 0 for an entry limited by neither.
int EntryMaxLength(std::string_view element);

// True when the text holds a C0 control (NUL, tab, line breaks...), DEL or a C1 control.
bool HasControlCharacter(std::string_view text);

// The problem lines (each ended by CR LF) of one entry shown under `caption`: a control
// character, or more than `max_chars` characters (0: no limit). Empty when the entry passes.
// The entry's value is never part of the text (it may be a card or account number).
std::string EntryProblems(std::string_view caption, std::string_view text, int max_chars);

}  // namespace a_PaymentFunctions
