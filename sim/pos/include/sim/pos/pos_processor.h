// The simulated point-of-sale request processor: what the point-of-sale application offers the
// library's session manager, behind the same interface (IKJPOSXMLRequestProcessor).
//
// It keeps a small store (customers, vendors, inventory items, sales receipts with their tenders,
// sales and purchase orders, vouchers, transfer slips, departments, employees, time entries, tax
// categories and codes) and answers kjposXML request sets of the versions it is told to support:
// CustomerAdd/Mod/Query, VendorAdd/Mod/Query, ItemInventoryAdd/Mod/Query, SalesReceiptAdd/Query,
// SalesOrderAdd/Mod/Query, PurchaseOrderAdd/Mod/Query, VoucherAdd/Query, TransferSlipAdd/Query,
// DepartmentAdd/Mod/Query, InventoryCostAdjustmentAdd/Query, InventoryQtyAdjustmentAdd/Query,
// EmployeeAdd/Mod/Query (from 1.1), TimeEntryAdd/Mod/Query,
// TaxCategoryAdd/Mod, TaxCodeAdd/Mod, TaxRecordMod and ListDeletedQuery (from 2.0), ListDel,
// DataExtDefAdd/Mod/Del/Query, DataExtAdd/Mod/Del and CompanyQuery, each field from its own version on; queries take value and range filters on the records' fields. It reads requests with
// its own DOM reader (not the library's SAX code) and is as strict as the application: element
// names compare case-sensitively, a field given twice, an over-long text, a malformed amount or
// quantity, a missing required field, an unknown element or attribute are refused with an error
// status; onError="stopOnError" leaves the requests after the first error unanswered.
//
// Document-level faults are failed calls with an error object (source "KJPOSXMLRP"): a request
// that is not well-formed or declares an unsupported version, an unknown ticket, a call out of
// order. PosFaults injects the rest: a refused connection, a refused session, malformed or empty
// replies, an application that stops answering.
//
// Thread safety: every member locks the shared state, so a test may read the store while a
// manager on another thread holds the processor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "posfc/core/session_manager.h"

namespace sim::pos {

using platform::com::HRESULT;

// The processor's own failure codes (its error object carries the text).
inline constexpr HRESULT kPosConnectionRefused = platform::com::MakeItfError(0x0500);
inline constexpr HRESULT kPosNotConnected = platform::com::MakeItfError(0x0501);
inline constexpr HRESULT kPosBadTicket = platform::com::MakeItfError(0x0502);
inline constexpr HRESULT kPosNotWellFormed = platform::com::MakeItfError(0x0503);
inline constexpr HRESULT kPosVersionNotSupported = platform::com::MakeItfError(0x0504);
inline constexpr HRESULT kPosNoCompanyFile = platform::com::MakeItfError(0x0505);
inline constexpr HRESULT kPosSessionOpen = platform::com::MakeItfError(0x0506);
inline constexpr HRESULT kPosGone = platform::com::MakeItfError(0x0507);

// The status codes of response envelopes.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusNoMatch = 1;  // a query found nothing (severity Info)
inline constexpr int kStatusBadId = 3000;
inline constexpr int kStatusUnknownElement = 3010;
inline constexpr int kStatusDuplicate = 3020;
inline constexpr int kStatusTooLong = 3030;
inline constexpr int kStatusBadValue = 3040;
inline constexpr int kStatusMissing = 3050;
inline constexpr int kStatusUnsupported = 3060;
inline constexpr int kStatusBadAttribute = 3070;

struct Field {
  std::string name;
  std::string value;
};

// One line of a document (an item, a tender, its shipping block): the request element of its
// kind ("SalesReceiptItemAdd", "TenderCashAdd", "ShippingInformation") and its fields.
struct Line {
  std::string kind;
  std::vector<Field> fields;
};

// One record of the store: its id, the fields in the order they were given, the lines of a
// document, and its times.
struct Record {
  std::string id;
  std::vector<Field> fields;
  std::vector<Line> lines;
  std::string time_created;
  std::string time_modified;
  const std::string* Get(const std::string& name) const;
};

// A list record deleted by a ListDel request, as the deleted-list query reports it.
struct DeletedRecord {
  std::string type;  // the ListDelType word: Customer, Employee ...
  std::string id;
  std::string time_created;
  std::string time_deleted;
};

struct PosStore {
  std::string company_file = "Demo Store";
  std::map<std::string, std::vector<Record>> records;  // by noun: Customer, ItemInventory ...
  std::vector<DeletedRecord> deleted;
  int next_id = 1;
  std::map<std::string, int> next_numbers;  // by number field: SalesReceiptNumber ... (from 1)
};

struct PosFaults {
  bool refuse_connection = false;
  bool refuse_session = false;
  // The kjposXML versions the application accepts and reports, oldest first.
  std::vector<std::string> versions = {"1.0", "1.1", "2.0"};
  enum class Reply { kNormal, kMalformed, kEmpty };
  Reply reply = Reply::kNormal;
  // The application stops answering: every call after OpenConnection fails with kPosGone.
  bool gone = false;
};

struct PosState {
  std::mutex mutex;
  PosStore store;
  PosFaults faults;
  std::vector<std::string> received;  // the request texts, in order
  int open_connections = 0;
  int open_sessions = 0;
};

// A new processor over `state`, which the caller may keep to seed the store, inject faults and
// read what was received.
platform::com::ComPtr<posfc::core::IKJPOSXMLRequestProcessor> CreatePosProcessor(
    std::shared_ptr<PosState> state);
// A session-manager factory that hands out processors over `state`.
posfc::core::ProcessorFactory PosProcessorFactory(std::shared_ptr<PosState> state);

// Answers one request document as the application would (no connection state involved).
// Document-level faults give a failure code and the reason in `error`.
HRESULT AnswerRequestSet(PosStore& store, const std::vector<std::string>& versions,
                         const std::string& request, std::string& reply, std::string& error);

// A few customers and items, so that queries find something.
void SeedDemoStore(PosStore& store);

}  // namespace sim::pos
