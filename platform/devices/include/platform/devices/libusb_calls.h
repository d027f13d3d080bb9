// The libusb calls the USB back end makes on an open device, behind one thin interface, so that
// its use of them (time-outs, cancelling, claiming, descriptors) can be checked without a device.
// RealLibusb() forwards each call to libusb unchanged; tests hand the back end their own.
//
// Transfers are libusb's own (libusb_alloc_transfer, libusb_fill_*); only their submission,
// cancelling and the event handling that completes them pass through here.
#pragma once

#include <libusb.h>

#include <memory>

#include "platform/devices/usb.h"

namespace platform::devices::usb {

class LibusbCalls {
 public:
  virtual ~LibusbCalls() = default;
  virtual int claim_interface(libusb_device_handle* h, int interface) = 0;
  virtual int release_interface(libusb_device_handle* h, int interface) = 0;
  virtual int set_interface_alt_setting(libusb_device_handle* h, int interface, int setting) = 0;
  virtual int reset_device(libusb_device_handle* h) = 0;
  virtual int control_transfer(libusb_device_handle* h, std::uint8_t request_type,
                               std::uint8_t request, std::uint16_t value, std::uint16_t index,
                               unsigned char* data, std::uint16_t length,
                               unsigned int timeout) = 0;
  // The active configuration of the handle's device; freed with free_config_descriptor.
  virtual int get_active_config_descriptor(libusb_device_handle* h,
                                           libusb_config_descriptor** config) = 0;
  virtual void free_config_descriptor(libusb_config_descriptor* config) = 0;
  virtual int submit_transfer(libusb_transfer* transfer) = 0;
  virtual int cancel_transfer(libusb_transfer* transfer) = 0;
  virtual int handle_events_timeout_completed(libusb_context* ctx, timeval* tv,
                                              int* completed) = 0;
  virtual void close(libusb_device_handle* h) = 0;
};

LibusbCalls& RealLibusb();

// libusb reads a time-out of 0 as "no limit"; the seam's 0 means "do not wait". The shortest
// wait libusb takes stands for it.
constexpr unsigned int LibusbTimeout(std::uint32_t milliseconds) {
  return milliseconds == 0 ? 1u : milliseconds;
}

// The maximum packet size of an endpoint from its wMaxPacketSize: bits 0-10 the size, bits 11-12
// the additional transactions per microframe of a high-bandwidth endpoint.
constexpr std::uint16_t PacketSizeOf(std::uint16_t w_max_packet_size) {
  return static_cast<std::uint16_t>((w_max_packet_size & 0x7FF) *
                                    (1 + ((w_max_packet_size >> 11) & 3)));
}

// A device over an open handle, interface 0 claimed; the handle is owned from here on (closed
// also on failure). Nothing when the interface cannot be claimed.
std::unique_ptr<UsbDevice> MakeLibusbDevice(LibusbCalls& calls, libusb_context* ctx,
                                            libusb_device_handle* h, UsbDeviceInfo info);

}  // namespace platform::devices::usb
