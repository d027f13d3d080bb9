// The identifiers of the test server library (echo_server.cpp): one creatable class with a dual
// interface, error information and one event interface.
#pragma once

#include "platform/com/dispatch.h"

namespace platform::com::test {

inline constexpr Guid CLSID_Echo = MakeGuid("{5B307F9A-0859-44FF-BF73-AF6CFF0F40E5}");
inline constexpr Guid IID_IEcho = MakeGuid("{243E7C34-E4AA-4E40-B8E8-21F7945DF3BD}");
inline constexpr Guid DIID_IEchoEvents = MakeGuid("{BD57BB51-E661-4971-B102-515C60AFC727}");
inline constexpr Guid LIBID_Echo = MakeGuid("{2C48A689-6B0F-4DE0-8A26-B4399C46A590}");
inline constexpr const char* kEchoProgId = "KjComTest.Echo.1";
inline constexpr const char* kEchoIndependentProgId = "KjComTest.Echo";

// Event DISPIDs of _IEchoEvents.
inline constexpr DISPID kOnPinged = 1;

}  // namespace platform::com::test
