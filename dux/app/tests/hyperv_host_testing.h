// The simulated Hyper-V host that the window tests reach as HVHOST.
#pragma once

#include <gtest/gtest.h>
#include <hypervsim/host.h>
#include <wmi/provider.h>

#include <memory>
#include <string>

namespace sheettest {

// A host of the model (its JSON text) made and registered as HVHOST, the
// host the window's WMI calls reach; until StopHvHost.
inline void ServeHvHost(std::shared_ptr<hypervsim::Host>& host, const char* model)
{
    host = std::make_shared<hypervsim::Host>();
    std::string error;
    ASSERT_TRUE(host->load(model, error)) << error;
    wmi::RegisterProvider("HVHOST", host);
}

inline void StopHvHost() { wmi::RegisterProvider("HVHOST", nullptr); }

} // namespace sheettest
