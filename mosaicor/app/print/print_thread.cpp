// The print thread of the window: worker::print_job and its progress callback.
#include "mosaicor/engine/printjob.h"

#include "mosaicor/app/print/print_thread.h"

#include <QFile>

#include <cstdlib>

#include "mosaicor/app/sources/worker.h"

int WorkerThread::callback(void *user, int page, int percent, uint64_t size) {
  auto *w = static_cast<worker *>(user);
  w->last_print_percent = percent;
  if (page & 0x8000) page &= 0x7FFF;
  w->thread->announce([w, page, percent, size] { Q_EMIT w->print_progress(page, percent, qulonglong(size)); });
  return w->print_cancel ? -1 : 1;
}

int worker::print_job() {
  print_cancel = 0;
  int32_t job_id = -1;
  int rc;
  if (!job) {
    rc = RES_BAD_DATA;
  } else if (doc->print_job && print_args) {
    // the job keeps the output its command line chose, or the printer chosen in the window
    rc = job->open_job_printer(print_args, &job_id);
  } else {
    rc = job->open_named_printer("Mosaicor Print Job", 1, &job_id);
  }
  doc->spooler_job_id = job_id;
  if (job) {
    char *status = job->get_status_file_path();
    doc->status_file_path = QString::fromUtf8(status ? status : "");
    free(status);
  }
  qDebug("worker::print_job: open result %d, spooler job %d", rc, int(job_id));
  if (rc == 0) {
    thread->announce([this, job_id] { Q_EMIT signal_printing_finished(0, job_id); });
    rc = job->print_layout(print_file.c_str(), WorkerThread::callback, this);
  } else {
    // nothing will read the file: it goes now, not with the cache folder
    QFile::remove(QFile::decodeName(print_file.c_str()));
  }
  thread->announce([this, rc] { Q_EMIT signal_printing_finished(rc, -1); });
  return 0;
}
