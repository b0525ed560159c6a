// Services and the event log as the background service uses them. A service program runs
// under the platform's service manager (platform/services.h): the manager starts it with
// the service's name in PLATFORM_SERVICE, StartServiceCtrlDispatcherW runs the service's
// main function on a thread of its own and hands it the controls that arrive on the
// service's control socket; SetServiceStatus records every state reported.
#pragma once

typedef void *SERVICE_STATUS_HANDLE;
typedef void (*LPSERVICE_MAIN_FUNCTIONW)(DWORD argc, LPWSTR *argv);
typedef void (*LPHANDLER_FUNCTION)(DWORD control);

typedef struct _SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
} SERVICE_TABLE_ENTRYW, *LPSERVICE_TABLE_ENTRYW;

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L

// Runs the table's first service (the one the manager started); returns when its main
// function has returned. FALSE with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the
// program was not started by the service manager.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

// The event log: one line per event in <root>/Windows/Logs/events.log.
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD event_id, void *user, WORD string_count,
                  DWORD data_size, LPCWSTR *strings, LPVOID data);
BOOL DeregisterEventSource(HANDLE source);
