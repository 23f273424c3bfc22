/*
 * Prepares the USB adapter's port at 115200 baud and sends the module wake-up bytes. A small scope
 * class closes the link progress display when it goes out of scope, early returns included.
 */
#include "truck/modules/ModuleAdapter.h"

#include <cstdint>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/UsbLink.h"

AdapterStart StartUsbAdapter() {
  // An existing link skips the port name check, so NoPort is returned only while no link has been
  // made.
  if (!g_pErgIf->m_pUsbLink) {
    if (g_commPortName.empty()) return AdapterStart::NoPort;
    g_pErgIf->m_pUsbLink = new CUsbLink;
  }
  try {
    if (!g_pComm || !g_pComm->SetBaudRate(115200)) return AdapterStart::Failed;
  } catch (const CComm::CommErr&) {
    return AdapterStart::Failed;
  }
  return AdapterStart::Ready;
}

bool SendWakeUp() {
  static const std::uint8_t wake[6] = {0x28, 0x29, 0xFF, 0x28, 0x29, 0xFF};
  try {
    if (!g_pComm) return false;
    g_pComm->SetBaudRate(19200);
    if (!g_pComm->Write(wake, 6, false)) return false;
    LinkSleep(200);
    g_pComm->SetBaudRate(115200);
    return true;
  } catch (const CComm::CommErr&) {
    return false;
  }
}

LinkProgressScope::LinkProgressScope(const std::string& caption, const std::string& status) {
  CurrentLinkProgress().Open(caption, status);
}

LinkProgressScope::~LinkProgressScope() { CurrentLinkProgress().Close(); }
