// The job filter: construction, the job's inputs and its set-up.
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <new>

#include "core/config/ppdfile.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "mosaicor/engine/qvfilter.h"

// Keeps the texts and records of one print job and runs its set-up. The setters store private
// copies of the inputs; init_job then gathers the options, allocates the records, maps the options
// onto them and opens the driver for one trial page that yields the job description and the
// preview table. The entry points taking their settings from prefs load the driver name first and
// then follow the same path, while reinit_job repeats only the later part on records that already
// exist. free_job releases the records and the destructor the texts, so free_job is called before
// the object is deleted.
void qvfilter_class::set_text(char **field, const char *text) {
  // The old string goes before the new one is copied, so text must not point into what *field
  // already holds.
  free(*field);
  *field = text ? strdup(text) : nullptr;
}

qvfilter_class::qvfilter_class()
    : options_list(nullptr), ps_file(nullptr), options_text(nullptr), option_string(nullptr), ppd_file(nullptr),
      driver_name(nullptr), job_number(0), output_job_id(-1), copies(1), collate(0), orientation(0),
      created_by_acrobat(0), negative(0), job_name(nullptr), user_name(nullptr), printer_name(nullptr),
      queue(nullptr), output_mode(QVFILTER_OUT_STDOUT), output_file(nullptr), output_printer(nullptr),
      socket_number(0), raw_handle(nullptr), output_stream(nullptr), gdi_printer(0), gdi(nullptr), reader(nullptr),
      descr(nullptr), doc(nullptr), page(nullptr), colors(nullptr), adjust(nullptr), prefs(nullptr),
      prefs_borrowed(0), drive(nullptr), preview(nullptr) {
  short_name[0] = 0;
  memset(&win_settings, 0, sizeof win_settings);
  // These pointers must start as null: set_text frees the old value of a field before it stores a
  // new one, and the destructor passes over all the texts listed there.
  memset(&info, 0, sizeof info);
  request = job_page_request{};
}

qvfilter_class::~qvfilter_class() {
  for (char **f : {&info.job_name, &info.user_name, &info.printer_name, &info.printer_number, &info.output_queue,
                   &info.driver_name, &info.duplex_name, &info.rgb_profile, &info.cmyk_space_profile,
                   &info.cmyk_profile, &info.color_model, &info.cartridge_name, &info.pagesize_name,
                   &info.media_name, &info.resolution_name, &info.inputslot_name, &info.outputbin_name})
    set_text(f, nullptr);
  for (char **f : {&ps_file, &options_text, &option_string, &ppd_file, &driver_name, &job_name, &user_name,
                   &printer_name, &queue, &output_file, &output_printer})
    set_text(f, nullptr);
  // free_job deletes the driver too and sets the pointer to null, so this second delete then does
  // nothing.
  delete drive;
}

// An empty path is stored as null, which is what prepare_job tests before it parses the file.
void qvfilter_class::set_ppd_file(const char *path) { set_text(&ppd_file, path && *path ? path : nullptr); }
void qvfilter_class::set_ps_file(const char *path) { set_text(&ps_file, path && *path ? path : nullptr); }
void qvfilter_class::set_options(const char *text) { set_text(&options_text, text); }
void qvfilter_class::set_option_string(const char *text) { set_text(&option_string, text); }

void qvfilter_class::set_job(int number, const char *name, const char *user, const char *printer, const char *q,
                             int count) {
  job_number = number;
  set_text(&job_name, name);
  set_text(&user_name, user);
  set_text(&printer_name, printer);
  set_text(&queue, q);
  // Only a starting value: a "copies" option found by map_options replaces it.
  copies = count;
  collate = orientation = created_by_acrobat = negative = 0;
  // "0007" and "7x" give qv7; an empty queue qv0
  int value = 0;
  const char *s = q ? q : "";
  while (*s >= '0' && *s <= '9') {
    // Stops growing at nine digits, so the int cannot overflow: "1234567890" gives 123456789, and
    // the remaining digits are passed over.
    if (value < 100000000) value = value * 10 + (*s - '0');
    ++s;
  }
  orv_format(short_name, sizeof short_name, "qv%d", value);
}

void qvfilter_class::set_output(int mode, const char *printer, const char *file, int socket) {
  output_mode = mode;
  set_text(&output_printer, printer);
  set_text(&output_file, file);
  socket_number = socket;
  // The queue name is kept twice: output_printer also selects the description of a Windows
  // printer, while this copy belongs to the job description.
  set_text(&info.output_queue, printer);
}

int qvfilter_class::set_output_queue() {
  // Works only with settings lent by init_new_job, the one place here that sets prefs_borrowed.
  if (!prefs_borrowed || !prefs) return RES_BAD_DATA;
  output_mode = QVFILTER_OUT_QUEUE;
  const char *redirect = prefs->get_item_strval(19);
  // Item 19 wins over item 9 unless it is null or empty.
  const char *name = redirect && *redirect ? redirect : prefs->get_item_strval(9);
  set_text(&output_printer, name);
  set_text(&info.output_queue, name);
  set_text(&info.printer_name, name);
  const char *sn = prefs->get_item_strval(10);
  g_support->safe_strcpy(short_name, sn ? sn : "", sizeof short_name);
  char number[16];
  // Turns the short name back into a four-digit number: "qv7" and "7" both give "0007", and a name
  // without leading digits gives "0000".
  orv_format(number, sizeof number, "%04d", atoi(short_name + (strncmp(short_name, "qv", 2) == 0 ? 2 : 0)));
  set_text(&info.printer_number, number);
  return 0;
}

// Allocates only what is still null, so a second set-up reuses the records. After a failure the
// ones already made stay in place until free_job.
int qvfilter_class::alloc_job_options() {
  if (!doc) doc = new (std::nothrow) docinfo();
  if (!page) page = new (std::nothrow) pageinfo();
  if (!colors) colors = new (std::nothrow) color_params();
  if (!adjust) adjust = new (std::nothrow) job_adjustments();
  if (!reader) reader = new (std::nothrow) qvfile_class();
  if (!descr) descr = new (std::nothrow) description_record();
  if (!doc || !page || !colors || !adjust || !reader || !descr) {
    fputs("qvfilter::alloc_job_options: could not allocate classes\n", stderr);
    return RES_NO_MEMORY;
  }
  return 0;
}

// Collects the options in one list, from the PPD and the PostScript file where a path is set and
// then from the command options, before mapping them. The list has to be complete first, because
// initialize_job_options looks up even the driver's name in it.
int qvfilter_class::prepare_job() {
  if (!options_list) {
    options_list = new (std::nothrow) ini_class();
    if (!options_list || options_list->create() != 0) return RES_NO_MEMORY;
  }
  if (ppd_file) parse_ppd_file(options_list);
  if (ps_file) parse_ps_file(options_list);
  parse_cmd_options(options_list);
  if (alloc_job_options() != 0) {
    g_os->printlogfile("qvfilter::init_job: alloc_job_options() failed");
    return RES_NO_MEMORY;
  }
  // The records may be left from an earlier set-up, so they are emptied even though new ones were
  // just value-initialised.
  memset(static_cast<void *>(page), 0, sizeof *page);
  memset(static_cast<void *>(doc), 0, sizeof *doc);
  // Zero is a valid keyword index for several of these fields, so -1 stands for no choice until
  // map_options fills in a default or the job's own value.
  page->quality_id = page->color_mode = page->dithering = -1;
  doc->printer_copies = -1;
  doc->duplex_id = -1;
  int rc = initialize_job_options(options_list);
  if (rc != 0) {
    g_os->printlogfile("qvfilter::init_job: initialize_job_options() failed");
    return rc;
  }
  return 0;
}

// Runs the driver once without printing the job. The job description and the preview table are
// taken between begin_page and end_page, before the driver closes. On a failure the driver is left
// as it is, and free_job deletes it.
int qvfilter_class::init_job() {
  int rc = prepare_job();
  if (rc != 0) return rc;
  rc = open_printer_driver(1);
  if (rc != 0) {
    g_os->printlogfile("qvfilter::init_job: pdrive->open_printer_driver() failed");
    return rc;
  }
  rc = drive->begin_page();
  if (rc != 0) {
    g_os->printlogfile("qvfilter::init_job: pdrive->begin_page() failed");
    return rc;
  }
  fill_job_info();
  rc = copy_previewtable(drive->get_preview_table());
  if (rc != 0) {
    g_os->printlogfile("copy_previewtable() failed");
    return rc;
  }
  drive->end_page();
  close_probe_driver();
  return 0;
}

// Folds every failure into RES_BAD_DATA, so lack of memory can no longer be told apart here.
int qvfilter_class::start_job() { return init_job() == 0 ? 0 : RES_BAD_DATA; }

int qvfilter_class::init_new_job(prefs_class *configuration) {
  g_os->set_log_output(1);
  g_os->set_error_output(1);
  g_os->printlogfile("");
  g_os->printlogfile("");
  core_log_banner("OrvantisMosaicor");
  g_os->printlogfile("init_new_job called");
  // Set before the configuration is tested, so free_job leaves the caller's object alone even when
  // this call returns early.
  prefs_borrowed = 1;
  prefs = configuration;
  if (!prefs || prefs->get_config_count() == 0) return QVFILTER_NO_CONFIGURATION;
  // Comes before the reads below because it can write new values into prefs.
  capture_queue_defaults();
  set_text(&driver_name, prefs->get_item_text(32));
  return init_job() == 0 ? 0 : RES_BAD_DATA;
}

// Applies changed settings to a job that init_job has already set up. The PPD and PostScript files
// are not parsed again, and the records are not cleared, so the earlier list and records must
// still exist.
int qvfilter_class::reinit_job() {
  if (!options_list || !prefs) return RES_BAD_DATA;
  set_text(&driver_name, prefs->get_item_text(32));
  int mode = prefs->get_item_id(38);
  parse_cmd_options(options_list);
  int rc = initialize_job_options(options_list);
  if (rc != 0) {
    g_os->printlogfile("qvfilter::reinit_job: initialize_job_options() failed");
    return rc;
  }
  rc = open_printer_driver(1);
  if (rc != 0) return rc;
  // Modes 4 and 6 count as proof: the driver's input mode is set to 0 before its page begins, and
  // the preview copy is marked to match.
  int proof = mode == 4 || mode == 6;
  if (proof) drive->set_input_mode(0);
  rc = drive->begin_page();
  if (rc != 0) {
    g_os->printlogfile("qvfilter::reinit_job: pdrive->begin_page() failed");
    return rc;
  }
  fill_job_info();
  const preview_table *table = drive->get_preview_table();
  if (table) {
    // The changes go into a local copy, so the driver's own table keeps its values.
    preview_table adjusted = *table;
    adjusted.proof = proof;
    if (proof) adjusted.cmyk_input = 0;
    rc = copy_previewtable(&adjusted);
    if (rc != 0) {
      g_os->printlogfile("copy_previewtable() failed");
      return rc;
    }
  }
  drive->end_page();
  close_probe_driver();
  return 0;
}

int qvfilter_class::init_job_for_config() {
  if (!prefs) return RES_BAD_DATA;
  set_text(&driver_name, prefs->get_item_text(32));
  if (init_job() != 0) return RES_BAD_DATA;
  // Only a negative result is a failure; a positive one counts as success.
  return apply_job_options(prefs) < 0 ? RES_BAD_DATA : 0;
}

int qvfilter_class::reinit_for_printer() {
  if (!prefs) return RES_BAD_DATA;
  // The queue's defaults go into prefs first, since the driver and printer names are read from
  // there next.
  capture_queue_defaults();
  set_text(&driver_name, prefs->get_item_text(32));
  set_text(&printer_name, prefs->get_item_strval(9));
  if (init_job() != 0) return RES_BAD_DATA;
  return apply_job_options(prefs) < 0 ? RES_BAD_DATA : 0;
}

// Prints a test page of the queue to a file and reads the settings in it into prefs. It is a best
// effort: each way out returns 0, and without a usable file prefs stays as it was.
int qvfilter_class::capture_queue_defaults() {
  if (!prefs || prefs->get_item_value(2) != 0) return 0;
  char path[OS_PATH_SIZE];
  if (g_os->get_temp_filename(path) != 0) return 0;
  g_support->safe_strcat(path, ".ps", sizeof path);
  winprinter printer;
  const char *queue_name = prefs->get_item_strval(9);
  if (queue_name && printer.test_print(queue_name, path) == 0) {
    // Both items are reset before the file is read, so whatever read_ps_file stores in them
    // remains.
    prefs->set_item_value(61, 0);
    prefs->set_item_value(63, 0);
    ppdfile_class ppd;
    ppd.read_ps_file(prefs, path);
  }
  return 0;
}

// Every pointer is set to null after its delete, so a second call does no harm and a later
// prepare_job allocates afresh. The job's texts stay until the destructor.
int qvfilter_class::free_job() {
  if (options_list) options_list->close();
  delete options_list;
  options_list = nullptr;
  delete reader;
  reader = nullptr;
  delete doc;
  doc = nullptr;
  delete page;
  page = nullptr;
  delete colors;
  colors = nullptr;
  delete descr;
  descr = nullptr;
  delete adjust;
  adjust = nullptr;
  // A configuration lent by the caller is only forgotten here, not deleted.
  if (!prefs_borrowed) delete prefs;
  prefs = nullptr;
  delete drive;
  drive = nullptr;
  // preview is null when set-up ended before the table was copied. Its value arrays are separate
  // allocations and have to go before the structure that points to them.
  if (preview)
    for (int16_t *v : preview->values) delete[] v;
  delete preview;
  preview = nullptr;
  return 0;
}
