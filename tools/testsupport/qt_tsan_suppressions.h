// The race checker's suppressions for the programs that run Qt's event loops in threads.
// Include this in exactly one source file of such a test program.
//
// Debian's Qt and GLib are not built for the race checker, which cannot see their
// futex locks: a thread's event loop makes its wake-up descriptor and the thread that
// stops the loop writes there (GLib's system calls), and a thread that ended signals
// the condition its QThread object destroys. Only these are left out; every access of
// our own code and of Qt's inline code is checked.
#pragma once

extern "C" const char *__tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\nrace:QWaitCondition::~QWaitCondition\n";
}
