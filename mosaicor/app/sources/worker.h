// The worker threads: each InputThread runs one worker, which asks the page sources for
// rendered pages and tiles and turns them into the window's layout records.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <string>

#include "mosaicor/app/sources/docstate.h"
#include "mosaicor/app/sources/handover.h"
#include "mosaicor/app/sources/source_records.h"

// the records' pointers travel in the threads' signals
Q_DECLARE_METATYPE(page *)
Q_DECLARE_METATYPE(image *)
Q_DECLARE_OPAQUE_POINTER(pdf_document *)
Q_DECLARE_METATYPE(pdf_document *)

class QSocketNotifier;
class printjob;
class InputThread;
struct JobInfo;
struct qvfilter_args;

class worker : public QObject {
  Q_OBJECT
 public:
  worker(InputThread *thread, docstate *doc, printjob *job);

  int mode = 0;
  int refine_image = -1;
  int last_refine_revision = 1;
  int last_print_percent = 0;
  std::atomic<int> print_cancel{0};
  std::atomic<bool> stop{false};
  docstate *doc;
  // pages added from each source; the worker that registered with a source last counts
  // its files from whichever thread loads them
  std::atomic<int> page_counters[SOURCE_COUNT];
  int top, left, right, bottom;
  bool scale_by_percentage;
  int object_width, object_height, object_x, object_y;
  int page_extra;
  double paper_width, paper_height;
  int thumbnail_width;
  int page_offset_x, page_offset_y;
  InputThread *thread;
  printjob *job;
  JobInfo *job_info;
  std::atomic<int> refining{-1};
  int softproof_config = 0;
  // the refine image's page within its source
  std::atomic<int> refine_source_page{-1};
  // orders from the window, taken by refine_tile
  handover<refine_order> orders;
  // the print: the command line's job (a window started on a print job prints to its
  // output) and the XML job file, set in the refine thread before print_job runs
  qvfilter_args *print_args = nullptr;
  std::string print_file;

  // From any thread: the call runs in the worker's thread.
  void post(std::function<void()> call);
  // In the worker's thread, before its event loop: posted calls run from then on.
  std::unique_ptr<QSocketNotifier> attach_calls();
  // From any thread: a file load, or the chosen pages of a PDF document, in this worker.
  void queue_load(const QString &path, int modeflags);
  void queue_read_pdf_pages(int doc_id, int first_page, int last_page, int import_flags);

  // every page of a source through the callback; the page count, -1 on failure
  int createAllPreviews(int source_id, bool hires, page_callback fn);
  // a delivered page or tile (the page callback's work once the code is decoded)
  int handlePage(int source_id, int page_number, int percent, page_tile *tile);
  page *addPage(int source_id, const source_page_info *sp, QImage pixmap, double x_resolution,
                double y_resolution, int page_number, const tile_info *tiles, int softproof_id);
  QImage pixmapFromSourcePage(const source_page_info *sp, image_tile *tiles, int source_id, image *owner);

 Q_SIGNALS:
  void workerNewPage(int sourceid, page *page, int i, int refine);
  void workerNewHiresPageReady(int sourceid, int pagenum);
  void signal_printing_finished(int result, int jobID);
  void print_progress(int page, int percent, qulonglong size);
  void signal_progressCounter(QString Title, int value);
  void error_message(QString title, QString text);
  void request_PdfOptions(pdf_document *document);

 public Q_SLOTS:
  void refine_tile(int sourceid, int pagenum, int tile, int dpi, int reinit_softproof);
  void slot_loadExternalImage(QString newfilepath, int modeflags);
  // the flags travel with the order: the document's record is the PDF source's
  void slot_read_pdf_pages(int docID, int firstPage, int lastPage, int importFlags);
  int reinit_softproof(int config_id);
  // prints print_file; the outcome travels in signal_printing_finished
  int print_job();
  void deliver_calls();

 private:
  call_queue calls;
  void report_load_error(const QString &failure, const QString &path, const QString &reason);
};

class InputThread : public QThread {
  Q_OBJECT
 public:
  InputThread(docstate *doc, printjob *job, int mode, QObject *parent = nullptr);
  ~InputThread() override;

  worker *work;
  int mode;
  docstate *doc;
  printjob *job;
  // From a worker: the call runs in the window's thread (at once when it is that
  // thread). Every signal of a worker reaches the window this way.
  void announce(std::function<void()> call);
  // Waits for the thread's end; true when it ended. What the thread did is then ordered
  // before what the caller does next, also for a race checker that cannot see inside Qt.
  bool wait_for_end(unsigned long ms);

 Q_SIGNALS:
  void newPage(page *page, int i, int refine, image *img);
  void newHiresPageReady(int sourceid, int pageno);
  void allPagesReceived(int numPages, int state);
  void signal_progressCounter(QString Title, int value);
  void reinit_softproof_done(int config_id);

 public Q_SLOTS:
  void emitNewPage(int sourceid, page *page, int counter, int refine);
  void slot_emitNewHiresPage(int sourceid, int pageno);
  void emitQueuedNewPage(int sourceid, void *img, int counter, int refine);
  void emitReinitSoftproofDone(int config_id);
  void refine_tile(int pagenum, int tile, int resolution, int reinit_softproof);
  void slot_progressCounter(QString file, int progress);
  void reinit_softproof(int config_id);
  // the refine worker found nothing to render: the tile may be ordered again
  void slot_order_again(int image_index, int tile, int resolution);
  void deliver_calls();

 protected:
  void run() override;

 private:
  call_queue calls;
  std::unique_ptr<QSocketNotifier> notifier;
  std::atomic<int> ended{0};
};

int worker_page_callback(int page_code, int percent, void *user, page_tile *tile);
int worker_hires_callback(int page_code, int percent, void *user, page_tile *tile);
int worker_loadimage_callback(QString text, int value, void *user);
int worker_errormessage(const char *a, const char *b, void *user);

// A 32-bit buffer (blue, green, red, alpha) turned grey in place, rows `stride` bytes apart.
void convertToGrey(uchar *data, int width, int height, int stride);

// The window's shutdown of its threads: the input and hires workers stop at their next
// callback, a print in the refine thread is cancelled, and each thread is waited for.
void stop_worker_threads(InputThread *const threads[], int count);
