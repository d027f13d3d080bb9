// The published UnifiedPOS (OPOS) constants the MICR service object and its control object use:
// result codes, open results, device states, property indexes, error loci and responses, and the
// MICR check-type and country-code values. One table: every constant is declared here once, with
// its published name, and `kOposConstants` lists them all for look-up by value (traces, tests).
//
// The OPOS result of a library call leaves through one mapping, `OposResultFromStatus`.
//
// Thread safety: constants only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/base/status.h"

namespace opos {

enum class ConstantKind : std::uint8_t {
  kResultCode,
  kOpenResult,
  kState,
  kNumberProperty,
  kStringProperty,
  kErrorLocus,
  kErrorResponse,
  kPowerState,
  kHealthLevel,
  kMicrCheckType,
  kMicrCountryCode,
};

struct Constant {
  std::string_view name;
  std::int32_t value;
  ConstantKind kind;
};

// Result codes.
inline constexpr std::int32_t OPOS_SUCCESS = 0;
inline constexpr std::int32_t OPOS_E_CLOSED = 101;
inline constexpr std::int32_t OPOS_E_CLAIMED = 102;
inline constexpr std::int32_t OPOS_E_NOTCLAIMED = 103;
inline constexpr std::int32_t OPOS_E_NOSERVICE = 104;
inline constexpr std::int32_t OPOS_E_DISABLED = 105;
inline constexpr std::int32_t OPOS_E_ILLEGAL = 106;
inline constexpr std::int32_t OPOS_E_NOHARDWARE = 107;
inline constexpr std::int32_t OPOS_E_OFFLINE = 108;
inline constexpr std::int32_t OPOS_E_NOEXIST = 109;
inline constexpr std::int32_t OPOS_E_EXISTS = 110;
inline constexpr std::int32_t OPOS_E_FAILURE = 111;
inline constexpr std::int32_t OPOS_E_TIMEOUT = 112;
inline constexpr std::int32_t OPOS_E_BUSY = 113;
inline constexpr std::int32_t OPOS_E_EXTENDED = 114;
// Open results of the control object (OpenResult).
inline constexpr std::int32_t OPOS_OR_ALREADYOPEN = 301;
inline constexpr std::int32_t OPOS_OR_REGBADNAME = 302;
inline constexpr std::int32_t OPOS_OR_REGPROGID = 303;
inline constexpr std::int32_t OPOS_OR_CREATE = 304;
inline constexpr std::int32_t OPOS_OR_BADIF = 305;
inline constexpr std::int32_t OPOS_OR_FAILEDOPEN = 306;
inline constexpr std::int32_t OPOS_OR_BADVERSION = 307;
inline constexpr std::int32_t OPOS_ORS_NOPORT = 401;
inline constexpr std::int32_t OPOS_ORS_NOTSUPPORTED = 402;
inline constexpr std::int32_t OPOS_ORS_CONFIG = 403;
inline constexpr std::int32_t OPOS_ORS_SPECIFIC = 450;
// Device states.
inline constexpr std::int32_t OPOS_S_CLOSED = 1;
inline constexpr std::int32_t OPOS_S_IDLE = 2;
inline constexpr std::int32_t OPOS_S_BUSY = 3;
inline constexpr std::int32_t OPOS_S_ERROR = 4;
// Property index bases and the common properties.
inline constexpr std::int32_t PIDX_NUMBER = 0;
inline constexpr std::int32_t PIDX_STRING = 1000000;
inline constexpr std::int32_t PIDX_Claimed = 1;
inline constexpr std::int32_t PIDX_DataEventEnabled = 2;
inline constexpr std::int32_t PIDX_DeviceEnabled = 3;
inline constexpr std::int32_t PIDX_FreezeEvents = 4;
inline constexpr std::int32_t PIDX_OutputID = 5;
inline constexpr std::int32_t PIDX_ResultCode = 6;
inline constexpr std::int32_t PIDX_ResultCodeExtended = 7;
inline constexpr std::int32_t PIDX_ServiceObjectVersion = 8;
inline constexpr std::int32_t PIDX_State = 9;
inline constexpr std::int32_t PIDX_AutoDisable = 10;
inline constexpr std::int32_t PIDX_BinaryConversion = 11;
inline constexpr std::int32_t PIDX_DataCount = 12;
inline constexpr std::int32_t PIDX_PowerNotify = 13;
inline constexpr std::int32_t PIDX_PowerState = 14;
inline constexpr std::int32_t PIDX_CapPowerReporting = 501;
inline constexpr std::int32_t PIDX_CheckHealthText = PIDX_STRING + 1;
inline constexpr std::int32_t PIDX_DeviceDescription = PIDX_STRING + 2;
inline constexpr std::int32_t PIDX_DeviceName = PIDX_STRING + 3;
inline constexpr std::int32_t PIDX_ServiceObjectDescription = PIDX_STRING + 4;
// MICR properties.
inline constexpr std::int32_t PIDX_MICR_CheckType = 6001;
inline constexpr std::int32_t PIDX_MICR_CountryCode = 6002;
inline constexpr std::int32_t PIDX_MICR_CapValidationDevice = 6501;
inline constexpr std::int32_t PIDX_MICR_AccountNumber = PIDX_STRING + 6001;
inline constexpr std::int32_t PIDX_MICR_Amount = PIDX_STRING + 6002;
inline constexpr std::int32_t PIDX_MICR_BankNumber = PIDX_STRING + 6003;
inline constexpr std::int32_t PIDX_MICR_EPC = PIDX_STRING + 6004;
inline constexpr std::int32_t PIDX_MICR_RawData = PIDX_STRING + 6005;
inline constexpr std::int32_t PIDX_MICR_SerialNumber = PIDX_STRING + 6006;
inline constexpr std::int32_t PIDX_MICR_TransitNumber = PIDX_STRING + 6007;
inline constexpr std::int32_t PIDX_MICR_TranCode = PIDX_STRING + 6008;
inline constexpr std::int32_t PIDX_MICR_CheckNumber = PIDX_STRING + 6009;
// Error locus and the application's error response.
inline constexpr std::int32_t OPOS_EL_OUTPUT = 1;
inline constexpr std::int32_t OPOS_EL_INPUT = 2;
inline constexpr std::int32_t OPOS_EL_INPUT_DATA = 3;
inline constexpr std::int32_t OPOS_ER_RETRY = 11;
inline constexpr std::int32_t OPOS_ER_CLEAR = 12;
inline constexpr std::int32_t OPOS_ER_CONTINUEINPUT = 13;
// Power state and CheckHealth levels.
inline constexpr std::int32_t OPOS_PS_UNKNOWN = 2000;
inline constexpr std::int32_t OPOS_CH_INTERNAL = 1;
inline constexpr std::int32_t OPOS_CH_EXTERNAL = 2;
inline constexpr std::int32_t OPOS_CH_INTERACTIVE = 3;
// MICR check types and country codes.
inline constexpr std::int32_t MICR_CT_PERSONAL = 1;
inline constexpr std::int32_t MICR_CT_BUSINESS = 2;
inline constexpr std::int32_t MICR_CT_UNKNOWN = 99;
inline constexpr std::int32_t MICR_CC_USA = 1;
inline constexpr std::int32_t MICR_CC_CANADA = 2;
inline constexpr std::int32_t MICR_CC_MEXICO = 3;
inline constexpr std::int32_t MICR_CC_UNKNOWN = 99;

// The OPOS registry: HKEY_LOCAL_MACHINE\<root>\<device class>\<logical device name>, whose
// default value names the service object's ProgID.
inline constexpr std::string_view kOposRegistryRoot = "SOFTWARE\\OLEforRetail\\ServiceOPOS";
inline constexpr std::string_view kMicrDeviceClass = "MICR";

#define KJ_OPOS_ROW(name, kind) Constant{#name, name, ConstantKind::kind}
inline constexpr Constant kOposConstants[] = {
    KJ_OPOS_ROW(OPOS_SUCCESS, kResultCode),
    KJ_OPOS_ROW(OPOS_E_CLOSED, kResultCode),
    KJ_OPOS_ROW(OPOS_E_CLAIMED, kResultCode),
    KJ_OPOS_ROW(OPOS_E_NOTCLAIMED, kResultCode),
    KJ_OPOS_ROW(OPOS_E_NOSERVICE, kResultCode),
    KJ_OPOS_ROW(OPOS_E_DISABLED, kResultCode),
    KJ_OPOS_ROW(OPOS_E_ILLEGAL, kResultCode),
    KJ_OPOS_ROW(OPOS_E_NOHARDWARE, kResultCode),
    KJ_OPOS_ROW(OPOS_E_OFFLINE, kResultCode),
    KJ_OPOS_ROW(OPOS_E_NOEXIST, kResultCode),
    KJ_OPOS_ROW(OPOS_E_EXISTS, kResultCode),
    KJ_OPOS_ROW(OPOS_E_FAILURE, kResultCode),
    KJ_OPOS_ROW(OPOS_E_TIMEOUT, kResultCode),
    KJ_OPOS_ROW(OPOS_E_BUSY, kResultCode),
    KJ_OPOS_ROW(OPOS_E_EXTENDED, kResultCode),
    KJ_OPOS_ROW(OPOS_OR_ALREADYOPEN, kOpenResult),
    KJ_OPOS_ROW(OPOS_OR_REGBADNAME, kOpenResult),
    KJ_OPOS_ROW(OPOS_OR_REGPROGID, kOpenResult),
    KJ_OPOS_ROW(OPOS_OR_CREATE, kOpenResult),
    KJ_OPOS_ROW(OPOS_OR_BADIF, kOpenResult),
    KJ_OPOS_ROW(OPOS_OR_FAILEDOPEN, kOpenResult),
    KJ_OPOS_ROW(OPOS_OR_BADVERSION, kOpenResult),
    KJ_OPOS_ROW(OPOS_ORS_NOPORT, kOpenResult),
    KJ_OPOS_ROW(OPOS_ORS_NOTSUPPORTED, kOpenResult),
    KJ_OPOS_ROW(OPOS_ORS_CONFIG, kOpenResult),
    KJ_OPOS_ROW(OPOS_ORS_SPECIFIC, kOpenResult),
    KJ_OPOS_ROW(OPOS_S_CLOSED, kState),
    KJ_OPOS_ROW(OPOS_S_IDLE, kState),
    KJ_OPOS_ROW(OPOS_S_BUSY, kState),
    KJ_OPOS_ROW(OPOS_S_ERROR, kState),
    KJ_OPOS_ROW(PIDX_Claimed, kNumberProperty),
    KJ_OPOS_ROW(PIDX_DataEventEnabled, kNumberProperty),
    KJ_OPOS_ROW(PIDX_DeviceEnabled, kNumberProperty),
    KJ_OPOS_ROW(PIDX_FreezeEvents, kNumberProperty),
    KJ_OPOS_ROW(PIDX_OutputID, kNumberProperty),
    KJ_OPOS_ROW(PIDX_ResultCode, kNumberProperty),
    KJ_OPOS_ROW(PIDX_ResultCodeExtended, kNumberProperty),
    KJ_OPOS_ROW(PIDX_ServiceObjectVersion, kNumberProperty),
    KJ_OPOS_ROW(PIDX_State, kNumberProperty),
    KJ_OPOS_ROW(PIDX_AutoDisable, kNumberProperty),
    KJ_OPOS_ROW(PIDX_BinaryConversion, kNumberProperty),
    KJ_OPOS_ROW(PIDX_DataCount, kNumberProperty),
    KJ_OPOS_ROW(PIDX_PowerNotify, kNumberProperty),
    KJ_OPOS_ROW(PIDX_PowerState, kNumberProperty),
    KJ_OPOS_ROW(PIDX_CapPowerReporting, kNumberProperty),
    KJ_OPOS_ROW(PIDX_MICR_CheckType, kNumberProperty),
    KJ_OPOS_ROW(PIDX_MICR_CountryCode, kNumberProperty),
    KJ_OPOS_ROW(PIDX_MICR_CapValidationDevice, kNumberProperty),
    KJ_OPOS_ROW(PIDX_CheckHealthText, kStringProperty),
    KJ_OPOS_ROW(PIDX_DeviceDescription, kStringProperty),
    KJ_OPOS_ROW(PIDX_DeviceName, kStringProperty),
    KJ_OPOS_ROW(PIDX_ServiceObjectDescription, kStringProperty),
    KJ_OPOS_ROW(PIDX_MICR_AccountNumber, kStringProperty),
    KJ_OPOS_ROW(PIDX_MICR_Amount, kStringProperty),
    KJ_OPOS_ROW(PIDX_MICR_BankNumber, kStringProperty),
    KJ_OPOS_ROW(PIDX_MICR_EPC, kStringProperty),
    KJ_OPOS_ROW(PIDX_MICR_RawData, kStringProperty),
    KJ_OPOS_ROW(PIDX_MICR_SerialNumber, kStringProperty),
    KJ_OPOS_ROW(PIDX_MICR_TransitNumber, kStringProperty),
    KJ_OPOS_ROW(PIDX_MICR_TranCode, kStringProperty),
    KJ_OPOS_ROW(PIDX_MICR_CheckNumber, kStringProperty),
    KJ_OPOS_ROW(OPOS_EL_OUTPUT, kErrorLocus),
    KJ_OPOS_ROW(OPOS_EL_INPUT, kErrorLocus),
    KJ_OPOS_ROW(OPOS_EL_INPUT_DATA, kErrorLocus),
    KJ_OPOS_ROW(OPOS_ER_RETRY, kErrorResponse),
    KJ_OPOS_ROW(OPOS_ER_CLEAR, kErrorResponse),
    KJ_OPOS_ROW(OPOS_ER_CONTINUEINPUT, kErrorResponse),
    KJ_OPOS_ROW(OPOS_PS_UNKNOWN, kPowerState),
    KJ_OPOS_ROW(OPOS_CH_INTERNAL, kHealthLevel),
    KJ_OPOS_ROW(OPOS_CH_EXTERNAL, kHealthLevel),
    KJ_OPOS_ROW(OPOS_CH_INTERACTIVE, kHealthLevel),
    KJ_OPOS_ROW(MICR_CT_PERSONAL, kMicrCheckType),
    KJ_OPOS_ROW(MICR_CT_BUSINESS, kMicrCheckType),
    KJ_OPOS_ROW(MICR_CT_UNKNOWN, kMicrCheckType),
    KJ_OPOS_ROW(MICR_CC_USA, kMicrCountryCode),
    KJ_OPOS_ROW(MICR_CC_CANADA, kMicrCountryCode),
    KJ_OPOS_ROW(MICR_CC_MEXICO, kMicrCountryCode),
    KJ_OPOS_ROW(MICR_CC_UNKNOWN, kMicrCountryCode),
};
#undef KJ_OPOS_ROW

// The published name of a value of one kind; nothing when the table has none.
std::optional<std::string_view> ConstantName(ConstantKind kind, std::int32_t value);

// The OPOS result a library status becomes at the service object's surface: success is
// OPOS_SUCCESS, a failure that carries a result code (101-114) or an open result keeps it, any
// other failure is OPOS_E_FAILURE.
std::int32_t OposResultFromStatus(const kj::base::Status& status);

// The kind of an OPOS result code: the one place OPOS results are given a meaning a caller below
// the surface can decide on (kUnknown for OPOS_E_FAILURE, OPOS_E_EXTENDED and other values).
kj::base::StatusKind OposResultKind(std::int32_t result);

// A failed status carrying an OPOS result code and its kind, named for traces.
kj::base::Status OposFailure(std::int32_t result, std::string_view source);

}  // namespace opos
