// Windows interfaces of the platform layer: processes, job objects, pipes, threads, events and waits.
#pragma once

#include "platform/win32.h"
