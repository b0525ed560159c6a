// The desktop and network services behind os_class: the manual, the message box, the
// save dialog, the foreground window, the display profile, HTTPS and the machine type.
#pragma once

int win_open_html_manual_page(int page);
int win_show_message(const char *caption, const char *text);
int win_save_file_dialog(const char *first, const char *second, const char *extension, char *buffer, int size);
// The same dialog proposing a whole path. 0 chosen (the path in the buffer), 1 cancelled.
int win_save_file_path_dialog(const char *proposal, const char *extension, char *buffer, int size);
void win_bring_to_front(void *window);
int win_get_monitor_profile(char *buffer);
int win_http_request(const char *host, const char *path, const char *body, int length, char *response, int size);
int win_get_native_machine();

// Test support: forgets the cached machine type.
void os_reset_native_machine();
