// The hot-folder watcher of OrvantisWatch: starts the Mosaicor when a complete new file
// arrives in the user's hot folder and no Mosaicor runs.
#pragma once

#include <string>

#include "platform/win32.h"

DWORD hotfolder_thread(LPVOID);
// HotfolderDir of the user (HKCU); 0 found, 1 missing.
int win_get_user_key(std::wstring *folder);
// Writes the default HotfolderDir (the documents folder and Hotfolder) and creates the
// folder; 0, or 1 when the default cannot be named or created.
int win_set_user_key();
bool orvantis_mosaicor_running();
int start_orvantis_mosaicor();
