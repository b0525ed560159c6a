// The exported functions: the job handle's life, the error texts and the process-wide
// core objects that every job (and a job-less information request) sets up anew.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "orvapi/orvapi_job.h"

namespace {

// Appends text and silently drops what doesn't fit; buffer must already hold a zero-terminated
// string, and size counts the terminator. With size 8 and "abcde" in place, "wxyz" adds 8 - 1 - 5
// = 2 characters, giving "abcdewx".
void cut_append(char *buffer, size_t size, const char *text) {
  size_t n = strlen(buffer);
  if (n + 1 >= size) return;
  size_t add = strlen(text);
  if (add > size - 1 - n) add = size - 1 - n;
  memcpy(buffer + n, text, add);
  buffer[n + add] = 0;
}

// The one job of the process, from OV_StartJob to OV_EndJob: its objects live in the
// process-wide core, which a second setup would delete under it.
orvapi_job *g_open_job = nullptr;

// Refuses a call that would set the process up anew while a job holds it; the reason goes
// to the open job's error text.
bool job_holds_process(const char *call) {
  if (!g_open_job) return false;
  char text[160];
  snprintf(text, sizeof text, "orvapi::%s: a job is open: end it first, or pass its handle", call);
  orvapi_error(g_open_job, text);
  // Closes the message, so the open job's next error starts a new text instead of being glued to
  // this one.
  orvapi_error_end(g_open_job);
  return true;
}

// Safe to repeat, since both pointers are null afterwards. core_clean_up runs while g_support
// still exists, and g_support goes before g_os; orvapi_error relies on the cleared g_os to skip
// logging.
void release_process() {
  if (g_support) core_clean_up();  // the colour engine's table cache lives in guarded blocks
  delete g_support;
  g_support = nullptr;
  delete g_os;
  g_os = nullptr;
}

// Finds the library's own file, then replaces the process-wide objects.
int setup_process(orvapi_job *job) {
  Dl_info info;
  // Runs before release_process, so a failed lookup returns 5 with the existing core objects
  // untouched.
  if (!dladdr(reinterpret_cast<void *>(&OV_StartJob), &info) || !info.dli_fname) {
    fprintf(stderr, "GetModuleHandle returned %d\n", errno);
    return 5;
  }
  snprintf(job->module_path, sizeof job->module_path, "%s", info.dli_fname);
  release_process();
  // a new job reads the installation afresh
  set_log_file_name("orvapi.log");
  os_reset_registry_caches();
  os_reset_log_writer();
  g_os = new (std::nothrow) os_class;
  // support_class is tried once os_class exists; if either allocation fails, release_process
  // deletes whichever one was made.
  g_support = g_os ? new (std::nothrow) support_class : nullptr;
  if (!g_os || !g_support) {
    release_process();
    return 1;
  }
  if (g_os->init() != 0) {
    fprintf(stderr, "could not initialize os class\n");
    release_process();
    return 1;
  }
  g_os->set_use_language(0);
  return 0;
}

orvapi_job *new_job() {
  orvapi_job *job = new (std::nothrow) orvapi_job;
  if (!job) return nullptr;
  // The defaults must follow this, or the zeroing would wipe them. new_message = 1 makes the first
  // error text start a fresh message.
  memset(static_cast<void *>(job), 0, sizeof *job);
  job->new_message = 1;
  job->max_total_ink = 300;
  job->page_borders = 1;
  return job;
}

// Accepts null. It doesn't close the printer output, so an open job has to go through job_end
// first.
void free_job(orvapi_job *job) {
  if (!job) return;
  orvapi::end_page_buffers(job);
  orvapi::free_documents(job);
  delete job->drive;
  delete job;
}

int page_end(orvapi_job *job) {
  if (!job->page_open) return 0;
  // The flags drop before anything can fail, so a second call returns 0 instead of ending the page
  // twice.
  job->page_open = 0;
  job->raster_open = 0;
  orvapi::end_page_buffers(job);
  int rc = job->drive->end_page();
  if (rc) {
    orvapi_error_printf(job, "orvapi::end_page: printing the page failed (%d)", rc);
    orvapi_error_end(job);
  }
  return rc;
}

// Clearing job_open first lets OV_EndJob follow OV_AbortJob without closing the output again.
int job_end(orvapi_job *job) {
  if (!job->job_open) return 0;
  job->job_open = 0;
  // the image-file printers hand their file on at the document's end: its failure counts
  const int document = job->drive->end_document();
  // Runs even when end_document failed, and its own error wins: 7 from end_document and 0 here
  // gives 7, 7 and 3 gives 3.
  int rc = job->drive->end_access();
  if (!rc) rc = document;
  if (rc) {
    orvapi_error_printf(job, "orvapi::end_job: closing the printer output failed (%d)", rc);
    orvapi_error_end(job);
  }
  return rc;
}

}  // namespace

void orvapi_error(orvapi_job *job, const char *text) {
  if (!text) text = "";
  if (g_os) g_os->printlog_text(text);
  if (!job) return;
  // A message may arrive in several pieces. The first piece after orvapi_error_end moves the last
  // message to error_previous; later pieces are appended to error_current.
  if (job->new_message) {
    memcpy(job->error_previous, job->error_current, sizeof job->error_previous);
    job->error_current[0] = 0;
    job->new_message = 0;
  }
  cut_append(job->error_current, sizeof job->error_current, text);
}

void orvapi_error_printf(orvapi_job *job, const char *format, int a1, int a2, int a3, int a4, int a5) {
  char text[2048];
  orv_format(text, sizeof text, format, a1, a2, a3, a4, a5);
  orvapi_error(job, text);
}

// Marks the message as complete but leaves its text in place until the next orvapi_error.
void orvapi_error_end(orvapi_job *job) {
  if (g_os) g_os->printlogfile("");
  if (job) job->new_message = 1;
}

extern "C" {

// The handle is stored on success alone; after a failure *job_out is null and the job's error text
// is gone with the job, leaving just the log.
OV_EXPORT int32_t OV_CALL OV_StartJob(void *, OV_JOB *job_out, const char *job_info_xml, OV_OUTPUT_CALLBACK callback,
                                      void *context) {
  if (!job_out) return 1;
  *job_out = nullptr;
  if (job_holds_process("start_job")) return 1;
  orvapi_job *job = new_job();
  if (!job) return 3;
  int rc = setup_process(job);
  if (rc) {
    free_job(job);
    return rc;
  }
  if (!callback) {
    orvapi_error(job, "orvapi::start_job: no output callback");
    orvapi_error_end(job);
    rc = ORVAPI_FAILED;
  } else {
    rc = orvapi::start_job(job, job_info_xml, callback, context);
  }
  if (rc) {
    // start_job can fail after the output was opened, so it is closed here. The core goes last
    // because job_end may still log through g_os.
    if (job->job_open) job_end(job);
    free_job(job);
    release_process();
    return 1;
  }
  *job_out = job;
  g_open_job = job;
  return 0;
}

OV_EXPORT int32_t OV_CALL OV_StartPage(OV_JOB job, const char *page_info_xml) {
  if (!job || !job->job_open) return 1;
  return orvapi::start_page(job, page_info_xml) ? 1 : 0;
}

OV_EXPORT int32_t OV_CALL OV_StartRaster(OV_JOB job, const char *raster_info_xml) {
  if (!job || !job->page_open) return 1;
  return orvapi::start_raster(job, raster_info_xml) ? 1 : 0;
}

OV_EXPORT int32_t OV_CALL OV_SendRasterRow(OV_JOB job, const void *row, uint32_t bytes) {
  if (!job || !job->raster_open) return 1;
  return orvapi::send_raster_row(job, row, bytes) ? 1 : 0;
}

// Needs an open page but no open raster, unlike OV_SendRasterRow.
OV_EXPORT int32_t OV_CALL OV_SkipRasterRows(OV_JOB job, int32_t rows) {
  if (!job || !job->page_open) return 1;
  return orvapi::skip_raster_rows(job, rows) ? 1 : 0;
}

// Drops the flag that admits rows; the page stays open, and a null job also gives 0.
OV_EXPORT int32_t OV_CALL OV_EndRaster(OV_JOB job) {
  if (job) job->raster_open = 0;
  return 0;
}

OV_EXPORT int32_t OV_CALL OV_FlushPrintData(OV_JOB) { return 0; }

OV_EXPORT int32_t OV_CALL OV_EndPage(OV_JOB job) {
  if (!job) return 1;
  return page_end(job) ? 1 : 0;
}

// Frees the job whatever closing returned, so the handle is dead even after a result of 1.
OV_EXPORT int32_t OV_CALL OV_EndJob(OV_JOB job) {
  if (!job) return 1;
  int rc = job_end(job);
  free_job(job);
  if (job == g_open_job) g_open_job = nullptr;
  // the next job sets the process up anew
  release_process();
  return rc ? 1 : 0;
}

// Ends page and output but keeps the handle, so its error text stays readable; OV_EndJob must
// still follow to free it. A page failure shows in the error text, not in the result.
OV_EXPORT int32_t OV_CALL OV_AbortJob(OV_JOB job) {
  if (!job) return 1;
  page_end(job);
  return job_end(job) ? 1 : 0;
}

// A null destination asks for the length. For a 12-byte sequence, *length 8 returns 4 and stays 8,
// while *length 12 or more copies it and becomes 12.
OV_EXPORT int32_t OV_CALL OV_GetAbortSequence(OV_JOB job, uint8_t *destination, uint32_t *length) {
  if (!job || !length || !job->job_open || !job->drive || !job->drive->get_driver()) return 1;
  uint8_t *block = nullptr;
  uint32_t n = 0;
  int rc = job->drive->get_driver()->driver_get_abort_sequence(&block, &n);
  if (rc || !block) {
    // The block is ours to free, even when it came with an error code.
    if (block) g_support->memfree(block);
    orvapi_error(job, "orvapi::get_abort_sequence: the printer has no abort sequence");
    orvapi_error_end(job);
    return 1;
  }
  int result = 0;
  if (!destination) {
    *length = n;
  } else if (*length >= n) {
    memcpy(destination, block, n);
    *length = n;
  } else {
    result = 4;
  }
  g_support->memfree(block);
  return result;
}

// With a job it uses that job's core; without one it builds a temporary job and core and tears
// both down before returning.
OV_EXPORT int32_t OV_CALL OV_GetAnyInfo(void *, int32_t type, const char *model, const char *language,
                                        char *destination, uint32_t *length, OV_JOB job) {
  if (!length) return 1;
  orvapi_job *ctx = job;
  if (!ctx) {
    if (job_holds_process("get_any_info")) return 1;
    ctx = new_job();
    if (!ctx) return 3;
    int rc = setup_process(ctx);
    if (rc) {
      free_job(ctx);
      return rc;
    }
  }
  char *text = nullptr;
  uint32_t size = 0;
  int rc = 0;
  bool empty = false;
  switch (type) {
    case OV_INFO_LIBRARY:
      rc = create_library_info_xml(ctx, &text, &size);
      break;
    case OV_INFO_PRINTERLIST:
    case OV_INFO_CAPABILITIES: {
      tinyxml2::XMLDocument *doc = new (std::nothrow) tinyxml2::XMLDocument;
      if (!doc) {
        // The mapping below turns -4 into result 3, out of memory.
        rc = -4;
        break;
      }
      rc = type == OV_INFO_PRINTERLIST ? create_printerlist_xml(ctx, doc)
                                       : create_capabilities_xml(ctx, model ? model : "", language ? language : "en", doc, 0);
      if (!rc) rc = orvapi_document_text(doc, &text, &size);
      delete doc;
      break;
    }
    case OV_INFO_JOBSETTINGS:
      if (!job || !job->job_open) {
        orvapi_error(ctx, "orvapi::get_any_info: job settings need an open job");
        orvapi_error_end(ctx);
        rc = ORVAPI_FAILED;
      } else {
        rc = create_jobsettings_xml(ctx, &text, &size);
      }
      break;
    default:
      // An unknown type is an error with a job, but without one it succeeds with length 0.
      if (job) {
        orvapi_error_printf(ctx, "orvapi::get_any_info: unknown info type %d", type);
        orvapi_error_end(ctx);
        rc = ORVAPI_FAILED;
      } else {
        empty = true;
      }
  }
  int result;
  if (rc) {
    result = rc == -4 ? 3 : 1;
  } else if (empty) {
    *length = 0;
    result = 0;
  } else if (!destination) {
    *length = size;
    result = 0;
  } else if (*length < size) {
    if (*length > 0) {
      // Cut to the caller's space: with *length 6 the buffer receives "ERROR" and its zero byte.
      snprintf(destination, *length, "%s", "ERROR: Buffer too small");
    }
    result = 4;
  } else {
    memcpy(destination, text, size);
    *length = size;
    result = 0;
  }
  // Must come before release_process, which deletes g_support.
  if (text) g_support->memfree(text);
  if (!job) {
    free_job(ctx);
    release_process();
  }
  return result;
}

// Joins the previous and the current message, each followed by a space, so a job without errors
// yields two spaces. The pointer leads into the job: the next call rewrites the text and OV_EndJob
// frees it.
OV_EXPORT const char *OV_CALL OV_GetLastErrorMessage(OV_JOB job) {
  if (!job) return "";
  job->message[0] = 0;
  cut_append(job->message, sizeof job->message, job->error_previous);
  cut_append(job->message, sizeof job->message, " ");
  cut_append(job->message, sizeof job->message, job->error_current);
  cut_append(job->message, sizeof job->message, " ");
  return job->message;
}

}  // extern "C"
