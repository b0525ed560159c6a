// The information page of the printer's properties (the device property sheet).
#pragma once

#include <string>

#include "platform/win32.h"
#include "platform/win32_cpsui.h"

// The version texts of the queue's driver files: "unknown" for a file the driver does not
// name, empty for one without version information.
struct driver_versions {
  std::wstring config = L"unknown", driver = L"unknown", plugin = L"unknown", render = L"unknown";
};

// The common property sheet UI callback of the device sheet: one information page.
LONG_PTR add_device_pages(PROPSHEETUI_INFO *info, LPARAM param, IPrintCoreUI2 *core);
// 1 when the printer's driver record was read, else 0 (all texts "unknown").
int read_driver_versions(HANDLE printer, driver_versions *out);
// The file's version text (at most 31 characters, a note after the fourth number cut
// off); empty when the file has no version information.
void read_file_version(const std::wstring &path, std::wstring *text);
