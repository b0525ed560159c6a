// The process-wide objects of the printer core and the start-up and shut-down order
// that every program holding the core follows.
#pragma once

#include "core/os/os_class.h"
#include "core/os/results.h"
#include "core/os/support_class.h"

extern os_class *g_os;
extern support_class *g_support;

// Creates os_class and support_class, runs os_class::init and names the program's log
// file. Returns 0; -4 after printing "Out of memory"; 1 after printing "could not
// initialize os class". The caller ends the program on a result other than 0.
int core_startup(const char *log_file_name, const char *install_dir = nullptr);

// Writes the program's banner (name, version, build date, start time) into its log.
void core_log_banner(const char *program);

// Logs the report of all live guarded blocks after the heading, then deletes the
// support object and the OS layer.
void core_shutdown(const char *heading = "memory report at exit:");

// A clean-up of a later part of the core (a cache of guarded blocks) that core_shutdown
// runs first, once, before its memory report. Up to eight.
void core_at_shutdown(void (*clean_up)());

// The one lock a program that uses the core from several threads holds around it.
void core_lock();
void core_unlock();

#define ORVANTIS_VERSION "1.0.0"
