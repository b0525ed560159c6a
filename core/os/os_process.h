// The own named pipes of the OS layer and the platform functions behind the pipes,
// waits and locks of os_class.
#pragma once

#include <cstdint>

#include "core/os/os_class.h"

struct os_pipe {
  char mode;            // 'r' inbound, 'w' outbound, anything else duplex
  unsigned char flag;   // kept for the caller; it changes nothing
  void *handle;
  unsigned char open;
  char name[OS_PATH_SIZE];
};

void *win_create_named_pipe(const char *name, char mode);
int win_connect_named_pipe(void *pipe);
void win_close_named_pipe(void *pipe);
// 1 bytes are waiting, 0 none within the time, -1 error.
int win_peek_pipe(void *pipe, int timeout);
int win_read_file(void *handle, void *buffer, int count);
int win_write_file(void *handle, const void *buffer, int count);
// 0 standard input, 1 standard output, else standard error.
void *win_get_std_handle(int which);
int win_wait_object(void *handle, int timeout);
void *win_new_critical_section();
void win_delete_critical_section(void *section);
int win_get_process_id();

// Test support: the pipe-name counter starts again at 0.
void os_reset_pipe_counter();
