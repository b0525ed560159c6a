// Windows interfaces of the platform layer: processes, job objects, pipes, threads, events and waits.
#pragma once

#include "platform/win32.h"

// ---------------------------------------------------------------- errors of these functions
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_BAD_FORMAT 11L
#define ERROR_HANDLE_EOF 38L
#define ERROR_FILE_EXISTS 80L
// ReadFile reports this once the pipe's write ends are closed and its data is drained, so a reader
// takes it as the normal end of the stream and not as a fault.
#define ERROR_BROKEN_PIPE 109L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_BAD_PIPE 230L
#define ERROR_PIPE_BUSY 231L
#define ERROR_NO_DATA 232L
#define ERROR_PIPE_NOT_CONNECTED 233L
#define ERROR_DIRECTORY 267L
// ConnectNamedPipe returns FALSE with this when the client arrived between the creation of the
// pipe and the call. The connection is good, so a server goes on as after TRUE.
#define ERROR_PIPE_CONNECTED 535L
#define ERROR_PIPE_LISTENING 536L
#define ERROR_IO_PENDING 997L
// A timed-out WaitNamedPipeW leaves this code in the last error, whereas the wait functions return
// WAIT_TIMEOUT directly as their result.
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_TIMEOUT 1460L

// ---------------------------------------------------------------- handles and files
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define SYNCHRONIZE 0x00100000u
#define WRITE_DAC 0x00040000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

// The dispositions are plain numbers, not bits, so one is passed at a time: CREATE_NEW |
// CREATE_ALWAYS would be 1 | 2 = 3, which is OPEN_EXISTING.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
// Tells CreateFileW that the flags also carry a SECURITY_ level for a pipe client. With
// SECURITY_IDENTIFICATION (1 << 16 = 0x00010000) the server can learn who the client is but cannot
// act under its account.
#define SECURITY_SQOS_PRESENT 0x00100000
#define SECURITY_IDENTIFICATION (1 << 16)

#define HANDLE_FLAG_INHERIT 0x00000001
#define HANDLE_FLAG_PROTECT_FROM_CLOSE 0x00000002

// The casts wrap the negative numbers into the unsigned range: -10 becomes 0xFFFFFFF6. Compare
// with these names, not with a bare -10 held in a wider type.
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

// The structure is just declared here, not defined. With this declaration alone a caller can pass
// null or hand on a pointer, but cannot create an OVERLAPPED or reach its members.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// Files, anonymous pipes and named pipes (server or client end) share these.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
// A pipe read may deliver fewer bytes than asked for, so callers go by *read and loop when they
// need a fixed amount. At the end of a file the call succeeds with *read at 0.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
// On a pipe's server end this blocks until the client has read what was written. It belongs before
// DisconnectNamedPipe, which throws unread data away.
BOOL FlushFileBuffers(HANDLE handle);
// Closing a process or thread handle does not end the process or thread; it just gives up the
// caller's reference.
BOOL CloseHandle(HANDLE handle);
// mask picks the bits to change and flags gives their new values. Mask HANDLE_FLAG_INHERIT with
// flags 0 stops inheritance; mask 0 changes nothing, whatever flags holds.
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);
BOOL GetHandleInformation(HANDLE handle, LPDWORD flags);
HANDLE GetStdHandle(DWORD which);

// ---------------------------------------------------------------- waits
#define INFINITE 0xFFFFFFFFu
// WaitForMultipleObjects adds the index of the signalled handle to this base when it waits for one
// of several: a result of 2 means handles[2].
#define WAIT_OBJECT_0 0x00000000L
// Also a base to which an index is added. With at most 64 handles the signalled results span 0 to
// 63 and the abandoned ones 128 to 191, so the two ranges and WAIT_TIMEOUT (258) stay apart.
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
// GetExitCodeProcess and GetExitCodeThread give this while the target runs. A program that itself
// exits with 259 looks the same, so test for the end with a wait of 0 milliseconds.
#define STILL_ACTIVE 259L
#define MAXIMUM_WAIT_OBJECTS 64

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD milliseconds);

// ---------------------------------------------------------------- processes
#define DEBUG_PROCESS 0x00000001
// The new process does not run until its first thread is resumed. That leaves time to put it in a
// job before it can start children, which would otherwise begin life outside the job.
#define CREATE_SUSPENDED 0x00000004
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_NEW_PROCESS_GROUP 0x00000200
// Must be set when the environment block holds WCHAR text; without it the block is read as
// single-byte text, even by CreateProcessW.
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
// Works together with JOB_OBJECT_LIMIT_BREAKAWAY_OK: on Windows, a process in a job without that
// limit flag fails to create a child with this one.
#define CREATE_BREAKAWAY_FROM_JOB 0x01000000
#define CREATE_NO_WINDOW 0x08000000

#define STARTF_USESHOWWINDOW 0x00000001
// Without this flag the three hStd handles of the startup structure are ignored. With it they must
// be inheritable, and CreateProcessW needs inherit_handles TRUE.
#define STARTF_USESTDHANDLES 0x00000100
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define PROCESS_TERMINATE 0x0001
#define PROCESS_CREATE_THREAD 0x0002
#define PROCESS_SET_QUOTA 0x0100
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS 0x001FFFFF

typedef struct _STARTUPINFOW {
  // Set to the structure's size before the call, with the unused members zeroed, since the
  // reserved pointers and dwFlags are read as input.
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

// Filled on success. The caller owns both handles and closes them separately; a process id may be
// reused after the process is gone and its handles are closed.
typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// The command line is split with the Windows argument rules; the program (application
// name, else the first argument) is searched as Windows searches it and started
// directly, never through a shell.
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                    LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);
BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                    LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags, LPVOID environment,
                    LPCSTR current_directory, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
// Termination is requested, not awaited: wait on the process handle before relying on the process
// being gone.
BOOL TerminateProcess(HANDLE process, UINT code);
// Failure is a null handle here, while CreateFileW answers INVALID_HANDLE_VALUE, so the two need
// different checks.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
DWORD GetProcessId(HANDLE process);
HANDLE GetCurrentProcess(void);
// size and the result count characters, not bytes. A result equal to size means the path was cut
// to fit, and the caller retries with a larger buffer.
DWORD GetModuleFileNameW(void *module, LPWSTR buffer, DWORD size);
DWORD GetModuleFileNameA(void *module, LPSTR buffer, DWORD size);

// ---------------------------------------------------------------- memory
typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

// The machine's memory; dwLength must be the structure's size.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);

typedef struct _PROCESS_MEMORY_COUNTERS {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
} PROCESS_MEMORY_COUNTERS, *PPROCESS_MEMORY_COUNTERS;

// The memory of the calling process (GetCurrentProcess() only): its resident set as the
// working set, its private data as the page-file usage.
BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size);

// ---------------------------------------------------------------- job objects
#define JOB_OBJECT_ASSIGN_PROCESS 0x0001
#define JOB_OBJECT_SET_ATTRIBUTES 0x0002
#define JOB_OBJECT_QUERY 0x0004
#define JOB_OBJECT_TERMINATE 0x0008
#define JOB_OBJECT_ALL_ACCESS 0x1F001F
// Ends the job's processes when the last handle to the job closes. A job handle inherited by a
// child keeps the job open, so it should not be inheritable. Set through
// JobObjectExtendedLimitInformation.
#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x00002000
#define JOB_OBJECT_LIMIT_BREAKAWAY_OK 0x00000800

// The value tells SetInformationJobObject which structure info points to, so class, structure and
// length must agree.
typedef enum _JOBOBJECTINFOCLASS {
  JobObjectBasicLimitInformation = 2,
  JobObjectExtendedLimitInformation = 9,
} JOBOBJECTINFOCLASS;

typedef struct _JOBOBJECT_BASIC_LIMIT_INFORMATION {
  LONGLONG PerProcessUserTimeLimit;
  LONGLONG PerJobUserTimeLimit;
  // Says which limits are in force; a limit member counts when its flag is set here. Flags
  // combine: kill on close with breakaway is 0x2000 | 0x0800 = 0x2800.
  DWORD LimitFlags;
  SIZE_T MinimumWorkingSetSize;
  SIZE_T MaximumWorkingSetSize;
  DWORD ActiveProcessLimit;
  ULONG_PTR Affinity;
  DWORD PriorityClass;
  DWORD SchedulingClass;
} JOBOBJECT_BASIC_LIMIT_INFORMATION;

typedef struct _IO_COUNTERS {
  ULONGLONG ReadOperationCount, WriteOperationCount, OtherOperationCount;
  ULONGLONG ReadTransferCount, WriteTransferCount, OtherTransferCount;
} IO_COUNTERS;

typedef struct _JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  IO_COUNTERS IoInfo;
  SIZE_T ProcessMemoryLimit;
  SIZE_T JobMemoryLimit;
  SIZE_T PeakProcessMemoryUsed;
  SIZE_T PeakJobMemoryUsed;
} JOBOBJECT_EXTENDED_LIMIT_INFORMATION;

// Job names are "Local\..." or "Global\..." (or plain); local names are shared by the
// processes of one account, global ones by the whole machine.
HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name);
HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES security, LPCSTR name);
// Fails when no job has the name, whereas CreateJobObjectW creates it, or opens the existing one
// and sets ERROR_ALREADY_EXISTS.
HANDLE OpenJobObjectW(DWORD access, BOOL inherit, LPCWSTR name);
HANDLE OpenJobObjectA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, LPVOID info, DWORD length);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
BOOL TerminateJobObject(HANDLE job, UINT code);

// ---------------------------------------------------------------- threads
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
// parameter is handed over as a bare pointer, so what it points to must live until the new thread
// has finished with it.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);

// ---------------------------------------------------------------- events
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
// With manual_reset TRUE the event stays set, releasing its waiters, until ResetEvent; with FALSE
// one released waiter clears it.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---------------------------------------------------------------- critical sections
// Recursive; the owner is the thread id that holds it.
typedef struct _RTL_CRITICAL_SECTION {
  void *DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

// Must come before the first enter, and the structure must not be copied or moved afterwards, as
// threads meet on its address.
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
// Each successful enter or try needs its own leave: after two nested enters, the first leave still
// keeps other threads out.
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---------------------------------------------------------------- process snapshots
#define TH32CS_SNAPPROCESS 0x00000002

typedef struct tagPROCESSENTRY32W {
  // Set to the structure's size before the first Process32FirstW call, which fails otherwise.
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  // The parent may have ended already and its id may belong to an unrelated process by now, so
  // this link alone does not prove descent.
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *LPPROCESSENTRY32W;

typedef struct tagPROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];
} PROCESSENTRY32, *LPPROCESSENTRY32;

// Returns INVALID_HANDLE_VALUE on failure, not null. The list is fixed at the moment of the call,
// and the handle is released with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);

// ---------------------------------------------------------------- pipes
#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
// Makes creation fail when the pipe name already exists, so a server learns that another one holds
// the name and does not join it as a further instance.
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000

#define PIPE_TYPE_BYTE 0x00000000
// The type governs how data is written, the read mode how it is read. Message reads need a
// message-type pipe: 4 | 2 = 6. The zero-valued byte and wait modes cannot be tested with a bit
// mask.
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#define PIPE_UNLIMITED_INSTANCES 255

// Zero does not mean "do not wait": it selects the default_timeout the server gave to
// CreateNamedPipeW.
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000
#define NMPWAIT_NOWAIT 0x00000001
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

// After handing an end to a child, the parent closes its own copy. A write end left open in the
// parent keeps its reads from reaching ERROR_BROKEN_PIPE.
BOOL CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES security, DWORD size);
// Copies data without removing it and does not wait for more, so a caller can check
// total_available before a ReadFile that would block.
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD total_available,
                   LPDWORD left_this_message);

// Names are "\\.\pipe\..."; the name after the prefix is compared without regard to case.
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD out_size,
                        DWORD in_size, DWORD default_timeout, LPSECURITY_ATTRIBUTES security);
HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD out_size,
                        DWORD in_size, DWORD default_timeout, LPSECURITY_ATTRIBUTES security);
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);
// Success reserves nothing: another client may take the free instance first, so CreateFileW can
// still fail with ERROR_PIPE_BUSY and the pair is repeated. If the name does not exist, the call
// fails without waiting.
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeout);
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout);
// Null pointers leave their settings unchanged. A client handle starts in byte read mode, so a
// client of a message pipe switches to PIPE_READMODE_MESSAGE here.
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD max_collection, LPDWORD collect_timeout);
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG *process_id);
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG *process_id);
// The server takes on the client's account for the calling thread (GetUserName then
// names it) until RevertToSelf.
BOOL ImpersonateNamedPipeClient(HANDLE pipe);
// Check the result: after a failure the thread still acts under the client's account and must not
// go on with the server's own work.
BOOL RevertToSelf(void);
