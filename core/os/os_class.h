// The process-wide OS layer of the printer core: directories, language, switches, the
// product's registry values and the log entries. One instance per program, reached
// through g_os (see core/os/core.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/os/results.h"

#define OS_PATH_SIZE 260

// The folder separator of this platform; every composite path is joined with it.
#define OS_PATH_SEP '/'
#define OS_PATH_SEP_STR "/"

class os_class {
 public:
  os_class();
  ~os_class();

  // start-up, language, directories
  int init(const char *install_dir = nullptr);
  void set_use_language(int on);
  const char *get_language();
  int get_config_dir(char *buffer);
  int get_log_dir(char *buffer);
  int get_temp_dir(char *buffer);
  void get_data_dir(char *buffer);
  void get_program_dir(char *buffer);
  void get_oem_dir(char *buffer);
  void get_config_file(char *buffer, const char *name);
  void append_path(char *path, const char *name);
  int get_rendering_threads();
  int get_warn_rgb_cmyk_mismatch();
  int get_accurate_screens();
  int is_user_mode();
  void set_user_mode(int on);
  int is_admin();
  const char *get_user_name();
  int16_t get_unit();
  void set_unit(int16_t unit);
  const char *get_help_browser();
  void set_help_browser(const char *command);
  void set_language(const char *code);
  void set_locale_name(const char *name);
  const char *get_locale_name() const { return locale_name; }

  // commands of the configuration program. execute_cmd runs a program from its argument
  // vector (argv[0] an absolute path, or a name found in InstallDir), never through a
  // command processor, and waits for its end: its exit code, or the runner's failure.
  int execute_cmd(const char *const *argv);
  // flags: 1 log files, 8 configuration files, 2 temporary files, 4 application data
  int create_logfile_archive(const char *archive, int flags);
  int set_hotfolder_dir(const char *path);
  int get_hotfolder_dir(char *buffer);
  // how long set_hotfolder_dir waits for the stopped watcher's lock to go (ms)
  int watcher_stop_timeout = 5000;
  const char *get_manual_dir();
  // "system.cfg" in ConfigDir with the unit and the accurate-screens switch; 0, or -5
  int write_system_config();
  // one TCP connection to the host's port: 0 connected, -5 the name does not resolve,
  // 1 no connection; the address buffer gets the numeric address (the host when unresolved)
  int test_server_connection(const char *host, const char *port, char *address, int size);

  // log entries
  void errormessage(const char *format, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0);
  void printlogfile(const char *format, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0);
  void printlog(const char *format, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0);
  void printlog_text(const char *text);
  // an error entry whose message is a ready text (a "%" in it stays as it is)
  void errormessage_text(const char *text);
  void fatal(const char *format, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0);
  void set_fatal_output(int on);
  void set_error_output(int on);
  void set_log_output(int on);
  void set_log_stream(FILE *stream);
  int get_log_output() const { return log_switch; }
  int get_error_output() const { return error_switch; }

  // child processes, pipes, events, critical sections and waits
  int execute_cmd_background(const char *command);
  struct os_pipe *open_pipe(char mode, unsigned char flag);
  int connect_pipe(struct os_pipe *pipe);
  // connect_pipe with a time-out in milliseconds: -2 when no client came in time, -25
  // when the program whose handle is given (or null) ended before it connected
  int connect_pipe_timeout(struct os_pipe *pipe, int timeout, void *program);
  // A program started detached from its argument vector, never through a command
  // processor; argv[0] must be an absolute path. 0 with a handle of the program in
  // *program (closed with close_handle), or -5.
  int execute_program(const char *const *argv, void **program);
  // 1 when the program has ended (or the handle is null), 0 while it runs
  int program_ended(void *program);
  void terminate_program(void *program);
  // A pipe of this process by its name (an unguessable name, see open_named_pipe), or
  // null when the name is taken; and a stream for writing to a pipe (or a file) by name:
  // a pipe served by another account is refused.
  struct os_pipe *open_named_pipe(const char *name, char mode);
  FILE *open_pipe_stream(const char *name, const char *mode);
  int read_pipe(struct os_pipe *pipe, void *buffer, int count);
  int write_pipe(struct os_pipe *pipe, const void *buffer, int count);
  int wait_pipe(struct os_pipe *pipe, int timeout);
  void flush_pipe(struct os_pipe *pipe);
  void close_pipe(struct os_pipe *pipe);
  void *create_event();
  void set_event(void *event);
  void close_handle(void *handle);
  int wait_object(void *handle, int timeout);
  void *new_critical_section();
  void delete_critical_section(void *section);
  void enter_critical_section(void *section);
  void leave_critical_section(void *section);
  void sleep(int milliseconds);
  // (end of child processes)

  // temporary names, file copy, dates, text conversions, the Ghostscript lookup,
  // folder walks and the raw-printer forwarders
  // The next temporary name (TempDir, the account's private folder, "orvantis%d_%d.tmp"),
  // reserved by creating the empty file exclusively; 0, or -5 when no name can be made.
  int get_temp_filename(char *buffer);
  int copyfile(const char *source, const char *destination);
  int delete_file(const char *path);
  int grant_file_permissions(const char *path);
  int scan_directories(const char *folder, int (*callback)(void *context, const char *name), void *context);
  void get_date_string(char *buffer);
  void format_date(int year, int month, int day, int hour, int minute, char *buffer);
  int parse_date(const char *text);
  void get_date_time(int *day, int *month, int *year, int *hour, int *minute, int *second);
  void get_time_ms(int *seconds, int *milliseconds);
  int prepare_spool_dir();
  // raw output to a Windows printer, forwarded to the spooler layer
  void *open_raw_printer(const char *printer, const char *document, uint32_t *job_id);
  int write_raw_printer(void *printer, const void *buffer, uint32_t count);
  int new_raw_page(void *printer);
  int close_raw_printer(void *printer);
  // a failed print's job: dropped, nothing of it prints
  int abort_raw_printer(void *printer);
  int print_file_raw(const char *printer, const char *document, const char *path);
  // (end of files)

  // the manual, dialogs, the display profile and web requests
  int show_manual(int key);
  void get_monitor_profile(char *buffer);
  // (end of desktop services)

 private:
  void read_system_cfg();

  // logging (declared ahead of the directory fields)
  FILE *log_stream;
  int log_stream_flag;
  int fatal_switch;
  int error_switch;
  int log_switch;

  char help_browser[OS_PATH_SIZE];
  char data_dir[OS_PATH_SIZE];
  int user_mode;
  char program_dir[OS_PATH_SIZE];
  char manual_dir[OS_PATH_SIZE];
  int16_t unit;
  int accurate_screens;
  char language[OS_PATH_SIZE];
  int use_language;
  char locale_name[OS_PATH_SIZE] = {0};

  // state of the child processes and pipes
  // (end of child process state)

  // state of the file services
  // (end of file state)

  // state of the desktop services
  // (end of desktop state)
};

// Registry readers and writers of the product key HKLM "SOFTWARE\Kalmoor\Orvantis".
int win_read_registry_string(const char *subkey, const char *name, char *buffer);
int create_registry_key(const char *subkey, const char *name, const char *value);
int delete_registry_key(const char *subkey, const char *name);
int get_orvantis_directory(char *buffer);
int get_settings_directory(char *buffer);
int get_log_directory(char *buffer);
int get_temp_directory(char *buffer);
int get_language_string(char *buffer);
int get_rendering_threads();
int get_warn_rgb_cmyk_mismatch();

// Values below HKCU "SOFTWARE\Kalmoor\Orvantis" of this account (REG_SZ, under 256
// bytes). The writer creates the key when it is missing.
int win_get_registry_user_key(const char *name, char *buffer);
int win_set_registry_user_key(const char *name, const char *value);
// the system folder and this account's "Kalmoor/Orvantis" below its local application data
int win_get_system_directory(char *buffer);
// One connection test (socket type SOCK_STREAM): 0 when a connection came about; *resolved
// tells whether the name resolved
int win_test_tcp_connection(const char *host, const char *port, int socket_type, char *address, int size,
                            int *resolved);
int win_get_appdata_directory(char *buffer);

// The cache of the ManualPDF value (read and filled by the manual opener).
char *registry_cache_manual_pdf();

// Appends text to the program's log file, whatever the switches say.
void write_logfile(const char *text);
// The program's log file name behind the log directory, such as "orvantis.log".
void set_log_file_name(const char *name);

// Process-wide state reset for tests that run several machine roots in one process.
void os_reset_registry_caches();
void os_reset_log_writer();
