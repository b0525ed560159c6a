// The service's pipe "\\.\pipe\orvantisservice": the requests of configuration programs
// that run without administrator rights.
#pragma once

class prefs_class;

// Serves the pipe and takes the requests left in the spool by an earlier run of the
// service; false when the pipe cannot be served (logged).
bool requests_start();
// Answers and applies the requests that arrive within the time (milliseconds).
void requests_serve(int ms);
void requests_stop();

// the progress callback of an update of the service
void installer_progress_callback(void *context, int kind, int value, const char *text);
