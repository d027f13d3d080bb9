// XML text of message sets, responses, records and events.
//
// The element names are this library's vocabulary, taken from schema.h: a request renders as
// <KindRq> (CustomerQueryRq), its response as <KindRs> with the status in attributes, a record
// as <KindAdd>, <KindMod> or <KindRet> with one element per field, lists whose items take the
// form in their name (InvoiceLineAdd, InvoiceLineRet). Everything renders in the order set.
//
// Rendering for a dump masks secrets; rendering for the application (the wire) does not.
// Parsing (Xerces-C, no DTD, no external entities) accepts exactly what the renderer writes
// and raises SdkError(kBadXml) for anything else, so what crosses the socket is checked against
// the same tables as what a caller builds.
#pragma once

#include <string>
#include <string_view>

#include "platform/sdk/message_set.h"

namespace platform::sdk {

struct RenderOptions {
  bool mask_secrets = true;
};

std::string RenderMsgSetRequest(const MsgSetRequest& set, RenderOptions options = {});
MsgSetRequest ParseMsgSetRequest(std::string_view xml);

std::string RenderMsgSetResponse(const MsgSetResponse& set, RenderOptions options = {});
MsgSetResponse ParseMsgSetResponse(std::string_view xml);

// A record alone, as <KindRet> (or the form's element); used by dumps and fixtures.
std::string RenderRecord(const Record& record, RenderOptions options = {});
Record ParseRecord(std::string_view xml);

// Escapes text for element content or attribute values (& < > " and CR, which a parser would
// otherwise fold into LF).
std::string XmlEscape(std::string_view text);

}  // namespace platform::sdk
