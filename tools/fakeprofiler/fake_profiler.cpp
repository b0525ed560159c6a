/*
 * Sets up a fake printer for tests and plays its measuring device. Installing derives the
 * description from a sample printer's and then lists the new model. At run time each accepted
 * request is recorded first, then either handed to the base class or answered here: a chart page
 * is printed, a result file is written, or both, depending on the mode.
 */
#include "tools/fakeprofiler/fake_profiler.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/config/prefs.h"
#include "core/os/core.h"

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return in ? out.str() : std::string();
}

// The old content is dropped, so a caller that wants to add to a file has to pass the whole text.
bool write_all(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

bool install_fake_profiler(const std::string &source_root, const std::string &install_dir) {
  std::string qvp = read_all(source_root + "/data/printers/Epson_StylusPhoto1400.qvp");
  // The line end is part of the search text, so a longer number such as 14001 does not match.
  const std::string number = "Number=1400\n";
  const size_t at = qvp.find(number);
  if (qvp.empty() || at == std::string::npos) return false;
  qvp.replace(at, number.size(), "Number=" + std::to_string(FAKE_PROFILER_NUMBER) + "\n");
  qvp += "\n[Control4]\nName=\"Automatic Color Chart/Scan\"\nType=COLORMEASURE\nParam=" +
         std::to_string(FAKE_PROFILER_NUMBER) + "\n";
  const std::string list = read_all(install_dir + "/printers/printers.lst");
  // The list is written only after the description succeeded, so a failure there adds no entry for
  // it. Each further call appends another entry.
  return write_all(install_dir + "/printers/" FAKE_PROFILER_MODEL ".qvp", qvp) &&
         write_all(install_dir + "/printers/printers.lst",
                   list + "\n[" FAKE_PROFILER_MODEL "]\nNumber=" + std::to_string(FAKE_PROFILER_NUMBER) + "\n");
}

int fake_profiler::printer_control(int n, control_request *request) {
  const control_item *item = get_item(n);
  if (!item || !request) return -999;
  // Runs handed to the base class count too, but a call with an unknown item or no request does
  // not.
  ++runs;
  last_type = item->type;
  last_mode = request->mode;
  last_evaluate = request->evaluate;
  if (item->type != CONTROL_TYPE_MEASURE) return control::printer_control(n, request);
  prefs_class *model = get_configuration();
  // Mode 2 skips the chart, mode 1 stops after it, and other modes print and then measure.
  if (request->mode != 2) {
    // the chart page goes where the printer's jobs go
    char page[OS_PATH_SIZE];
    if (g_os->get_temp_filename(page) != 0) return -5;
    write_all(page, request->evaluate ? "%!PS\n% evaluation chart\nshowpage\n" : "%!PS\n% profile chart\nshowpage\n");
    const int rc = g_os->print_file_raw(model->get_item_strval(QVI_NAME), "Orvantis Toolbox", page);
    // The page is deleted before the print result is checked, so a failed print leaves no
    // temporary file behind.
    g_os->delete_file(page);
    if (rc != 0) return -9;
  }
  if (request->mode == 1) return 0;
  // A set result code is returned after the chart has printed but before an output file is
  // written, and last_output keeps its earlier value. Mode 1 has already returned and ignores the
  // code.
  if (answer != 0) return answer;
  last_output = request->output_path;
  if (request->evaluate)
    return write_all(request->output_path,
                     "<html><body><h1>Colour accuracy</h1><p>Average dE2000: 1.2</p></body></html>\n")
               ? 0
               : -9;
  // profile data of the current setting, as the measuring device's profile is imported
  char id[96];
  // The key joins five values of the current setting, so data measured under another quality or
  // ink limit carries a different IDString.
  snprintf(id, sizeof id, "%d-%d-%d-%d-%d", model->get_record()->printer_number, model->get_item_id(QVI_QUALITY),
           model->get_item_value(QVI_PAPERCLASS), model->get_item_id(QVI_CARTRIDGE),
           model->get_item_value(QVI_PROFILEMAXINK));
  // The number is the count of all runs, not of measurements: one chart print followed by a
  // measurement gives ECM-2.
  snprintf(request->profile_id, sizeof request->profile_id, "ECM-%d", runs);
  std::string data = std::string("[Orvantis_Profile]\n\n[Measured_ECM]\nIDString=\"") + id + "\"\nPrinter=\"" +
                     FAKE_PROFILER_MODEL + "\"\nUser=\"Ann\"\nCreationdate=\"12/24/25\"\nPaperclass=glossy\n"
                     "Paper=\"Shiny\"\nPaperMfg=\"Acme\"\nInk=\"Std\"\nInkMfg=\"Epson\"\nProfileMaxInk=" +
                     std::to_string(model->get_item_value(QVI_PROFILEMAXINK)) +
                     "\nChannels=k,c,m,y,c2,m2\nFormat=3\nNumdata=4\n"
                     "Data0=00000000000001000000000000000000000000000000000000000000,00ffffff000001ffff000000000000"
                     "00000000000000000000000000,0080808000000180008000800080000000000000000000000000,00ff000000"
                     "0001ff000000ff000000000000000000000000000000\nM0Data0=000102030405060708,000102030405060708,"
                     "000102030405060708,000102030405060708\n";
  return write_all(request->output_path, data) ? 0 : -9;
}
