// The usage report and the help page: web addresses on the product's site,
// opened in the user's browser.
#pragma once

#include "dux/job/ConvertJob.h"

#include <cstdint>
#include <functional>
#include <string>

// The site's host: DUX_SITE_HOST, default "dux.example.com".
std::wstring SiteHost();
// The scramble constant of the machine id: DUX_REPORT_KEY (hexadecimal), default 0x5a17c3e9.
uint32_t ReportKey();

// The id sent for a volume serial number.
uint32_t ScrambleVolumeSerial(uint32_t serial, uint32_t key);
// The machine id: the scrambled file-system serial of the system volume
// (DUX_SYSTEM_MOUNT, default "/"), read once per process.
uint32_t GetSystemVolumeId();

std::wstring UsageReportAddress(const UsageReportInfo& info, uint32_t machineId);
std::wstring HelpAddress();

// Opens the report address (ShellExecuteW "open").
void OpenUsageReport(const UsageReportInfo& info);
void OpenHelpPage();

// Tests: every opened address goes here in place of the browser; empty restores it.
void SetAddressOpener(std::function<void(const std::wstring&)> opener);
