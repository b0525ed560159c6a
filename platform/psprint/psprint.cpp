/*
 * Builds a DEVMODE for a queue, keeps PPD choices in it, and turns a PostScript or PDF document
 * into a spooled PostScript job. The DEVMODE is one block: the public DEVMODEW, then
 * psdriver_private with the packed options, then the plug-in's part if there is one. Printing lets
 * the plug-in validate its part, opens the queue with the result, finds the PPD through the
 * printer driver's data file, writes the job into a temporary folder and copies that file to the
 * spooler. The plug-in's document events are passed around these steps in a fixed order.
 */
#include "platform/psprint/psprint.h"

#include <cups/ppd.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/psprint/oemui_host.h"
#include "platform/text.h"

// Handed to posix_spawn, so that Ghostscript runs with this process's environment.
extern char **environ;

namespace platform {

namespace {

// The Ghostscript that turns PDF documents into PostScript (Debian's, with ps2write).
const char *const k_ghostscript = "/usr/bin/gs";

// Gives the driver's part of a DEVMODE, or null when the block is not laid out as this driver
// makes it. The readers and writers of options and of the plug-in's part go through this check
// first.
psdriver_private *private_of(DEVMODEW *dm) {
  // the plug-in's part, when the queue has one, follows the driver's own
  if (!dm || dm->dmSize != sizeof(DEVMODEW) || dm->dmDriverExtra < sizeof(psdriver_private)) return nullptr;
  auto *p = reinterpret_cast<psdriver_private *>(reinterpret_cast<BYTE *>(dm) + dm->dmSize);
  // The bound on used lets the option reader trust it as the end of the packed bytes inside
  // options.
  if (p->magic != PSDRIVER_MAGIC || p->used > PSDRIVER_OPTION_BYTES) return nullptr;
  return p;
}

// A text as a PostScript string, so that no title can end a comment line or the string.
std::string ps_string(const std::string &text) {
  std::string out = "(";
  for (unsigned char c : text) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c > 126) {
      // A backslash, three octal digits and the final NUL take five bytes. A newline (10) becomes
      // \012, and a UTF-8 é (bytes C3 A9) becomes \303\251.
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + ")";
}

enum document_kind { DOC_UNKNOWN, DOC_POSTSCRIPT, DOC_PDF };

// Decides by the first bytes and not by the file name. A file that cannot be opened gives
// DOC_UNKNOWN, as does one with an unfamiliar start.
document_kind kind_of(const std::string &path) {
  char head[8] = {0};
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return DOC_UNKNOWN;
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  const char *p = head;
  // n shrinks with the step, so the comparisons below still count just the bytes read: after a
  // full read of 8, 7 remain, enough for the five of "%PDF-".
  if (n && *p == 4) ++p, --n;  // a leading Ctrl-D
  if (n >= 2 && strncmp(p, "%!", 2) == 0) return DOC_POSTSCRIPT;
  if (n >= 5 && strncmp(p, "%PDF-", 5) == 0) return DOC_PDF;
  return DOC_UNKNOWN;
}

// A private folder of this account for the job's temporary files.
std::string private_folder() {
  // TMPDIR counts only when it is an absolute path without '%'; otherwise the folder is made in
  // /tmp.
  const char *t = getenv("TMPDIR");
  // Ghostscript reads a '%' in its output file name as a page number format
  std::string pattern = std::string(t && *t == '/' && !strchr(t, '%') ? t : "/tmp") + "/orvpsdrv.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy. An empty
  // result means failure; on success the caller has to remove the folder.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// PDF to PostScript with Ghostscript's ps2write, started from an argument vector.
int pdf_to_postscript(const std::string &pdf, const std::string &ps, std::string *error) {
  std::error_code ec;
  // An absolute path starts with '/', so a document named like "-x.pdf" is not taken for a
  // Ghostscript switch.
  std::string input = std::filesystem::absolute(pdf, ec).string();
  std::vector<std::string> args = {k_ghostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write",
                                   "-sOutputFile=" + ps, "-f", input};
  // argv holds pointers into the strings of args, so args must stay unchanged until the spawn is
  // done.
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Ghostscript gets an empty standard input, and its standard output is sent to stderr. Its
  // messages thus stay out of the caller's stdout, where the print program writes the job id.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 2, 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, k_ghostscript, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    *error = std::string("Ghostscript ") + k_ghostscript + " cannot be started: " + strerror(rc);
    return 1;
  }
  int status = 0;
  // A signal caught by this process can interrupt the wait; it is then started again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A Ghostscript ended by a signal counts as a failure just like a nonzero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "Ghostscript could not turn the PDF document " + pdf + " into PostScript";
    return 1;
  }
  return 0;
}

// Appends the file at path to out in blocks of 64 KiB; out stays open for the caller. On false,
// part of the file may already have been written.
bool copy_into(FILE *out, const std::string &path) {
  FILE *in = fopen(path.c_str(), "rb");
  if (!in) return false;
  std::vector<char> buf(1 << 16);
  size_t n;
  bool ok = true;
  while (ok && (n = fread(buf.data(), 1, buf.size(), in)) > 0) ok = fwrite(buf.data(), 1, n, out) == n;
  // fread returns 0 both at the end of the file and on a read error; ferror tells them apart.
  ok = ok && !ferror(in);
  fclose(in);
  return ok;
}

// Closes the PPD on whichever return path psdriver_write_job takes, also when the file could not
// be opened and ppd is null.
struct ppd_closer {
  ppd_file_t *ppd;
  ~ppd_closer() {
    if (ppd) ppdClose(ppd);
  }
};

}  // namespace

// Makes a fresh DEVMODE from the queue's public settings, with no options set and the plug-in's
// default part. An empty string means failure, with the reason in error.
std::string psdriver_devmode(const std::wstring &printer, std::string *error) {
  HANDLE h = nullptr;
  std::wstring name = printer;
  if (!OpenPrinterW(name.data(), &h, nullptr)) {
    *error = "the queue " + wide_to_utf8(printer) + " cannot be opened";
    return "";
  }
  // Without an output buffer the call answers the size needed; the second call then fills a buffer
  // of that size.
  LONG size = DocumentPropertiesW(nullptr, h, name.data(), nullptr, nullptr, 0);
  std::string queue(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  LONG rc = size > 0 ? DocumentPropertiesW(nullptr, h, name.data(), reinterpret_cast<DEVMODEW *>(queue.data()),
                                           nullptr, DM_OUT_BUFFER)
                     : -1;
  ClosePrinter(h);
  if (rc != IDOK || queue.size() < sizeof(DEVMODEW)) {
    *error = "the queue " + wide_to_utf8(printer) + " has no DEVMODE";
    return "";
  }
  oemui_host plugin;
  if (plugin.open(printer, error) < 0) return "";
  DWORD oem = plugin.oem_size();
  // The size counts the three parts, zero-filled, so the option list starts empty with used at 0.
  // Of the queue's DEVMODE only the public part is copied; its driver data is left behind.
  std::string dm(sizeof(DEVMODEW) + sizeof(psdriver_private) + oem, '\0');
  memcpy(dm.data(), queue.data(), sizeof(DEVMODEW));
  auto *pub = reinterpret_cast<DEVMODEW *>(dm.data());
  pub->dmSize = sizeof(DEVMODEW);
  pub->dmDriverExtra = static_cast<WORD>(sizeof(psdriver_private) + oem);
  // The sizes and the magic must be in place before psdriver_oem_part is called below, because it
  // finds the plug-in's part through private_of.
  reinterpret_cast<psdriver_private *>(dm.data() + sizeof(DEVMODEW))->magic = PSDRIVER_MAGIC;
  if (oem && !plugin.oem_default(pub, psdriver_oem_part(pub, nullptr))) {
    *error = "the driver's plug-in gives no default DEVMODE part";
    return "";
  }
  return dm;
}

// Points to the plug-in's part inside devmode, which keeps owning the memory. Gives null and size
// 0 when the space after the driver's part cannot hold even an OEM_DMEXTRAHEADER.
void *psdriver_oem_part(DEVMODEW *devmode, DWORD *size) {
  if (size) *size = 0;
  if (!private_of(devmode) || devmode->dmDriverExtra < sizeof(psdriver_private) + sizeof(OEM_DMEXTRAHEADER))
    return nullptr;
  if (size) *size = devmode->dmDriverExtra - static_cast<DWORD>(sizeof(psdriver_private));
  return reinterpret_cast<BYTE *>(devmode) + devmode->dmSize + sizeof(psdriver_private);
}

// Unpacks the options, stored as keyword, NUL, choice, NUL. For PageSize with A4, used is 12: the
// keyword takes 0 to 7, the choice starts at 9, and at reaches 12, which ends the loop.
psdriver_choices psdriver_options(const DEVMODEW *devmode) {
  psdriver_choices out;
  const psdriver_private *p = private_of(const_cast<DEVMODEW *>(devmode));
  if (!p) return out;
  size_t at = 0;
  while (at < p->used) {
    std::string key(p->options + at, strnlen(p->options + at, p->used - at));
    at += key.size() + 1;
    // An empty keyword ends the list, and so does a keyword with no bytes left for its choice.
    if (key.empty() || at >= p->used) break;
    std::string choice(p->options + at, strnlen(p->options + at, p->used - at));
    at += choice.size() + 1;
    out.emplace_back(key, choice);
  }
  return out;
}

// Sets or replaces one option in place; the block keeps its size, so pointers into it stay valid.
// Whether the PPD knows the option is checked later, when the job is written.
bool psdriver_set_option(std::string *devmode, const std::string &keyword, const std::string &choice) {
  // The string must be exactly as long as its own header says. A NUL inside a keyword or choice is
  // refused because NUL separates the packed entries.
  if (!devmode || devmode->size() < sizeof(DEVMODEW) + sizeof(psdriver_private) ||
      devmode->size() != sizeof(DEVMODEW) + reinterpret_cast<DEVMODEW *>(devmode->data())->dmDriverExtra ||
      keyword.empty() ||
      keyword.find('\0') != std::string::npos || choice.find('\0') != std::string::npos)
    return false;
  auto *dm = reinterpret_cast<DEVMODEW *>(devmode->data());
  psdriver_private *p = private_of(dm);
  if (!p) return false;
  psdriver_choices list = psdriver_options(dm);
  bool replaced = false;
  // A replaced choice keeps its place in the list; a new keyword goes to the end.
  for (auto &c : list)
    if (c.first == keyword) c.second = choice, replaced = true;
  if (!replaced) list.emplace_back(keyword, choice);
  std::string packed;
  for (const auto &c : list) packed += c.first + '\0' + c.second + '\0';
  // Checked before options is touched, so a list that does not fit leaves the earlier choices as
  // they were.
  if (packed.size() > PSDRIVER_OPTION_BYTES) return false;
  // Clears what a longer earlier list would leave behind the new one.
  memset(p->options, 0, sizeof p->options);
  memcpy(p->options, packed.data(), packed.size());
  p->used = static_cast<uint32_t>(packed.size());
  return true;
}

// Writes the complete job file to output: 0 on success, 1 with a message in error. The document,
// the PPD and the options are checked before output is opened, so a refusal there leaves an
// existing file untouched.
int psdriver_write_job(const std::string &ppd_path, const DEVMODEW *devmode, const std::string &document,
                       const std::string &title, const std::string &output, std::string *error) {
  document_kind kind = kind_of(document);
  if (kind == DOC_UNKNOWN) {
    *error = "the document " + document + " cannot be read or is neither PostScript nor PDF";
    return 1;
  }
  ppd_closer ppd{ppdOpenFile(ppd_path.c_str())};
  if (!ppd.ppd) {
    int line = 0;
    ppd_status_t status = ppdLastError(&line);
    *error = "the PPD " + ppd_path + " cannot be read: " + ppdErrorString(status) + " (line " +
             std::to_string(line) + ")";
    return 1;
  }
  // Defaults are marked first, so that the DEVMODE's choices then replace them option by option.
  ppdMarkDefaults(ppd.ppd);
  for (const auto &[keyword, choice] : psdriver_options(devmode)) {
    ppd_option_t *option = ppdFindOption(ppd.ppd, keyword.c_str());
    if (!option) {
      *error = "the PPD has no option *" + keyword;
      return 1;
    }
    if (!ppdFindChoice(option, choice.c_str())) {
      *error = "the option *" + keyword + " has no choice " + choice;
      return 1;
    }
    ppdMarkOption(ppd.ppd, keyword.c_str(), choice.c_str());
  }
  // ppdConflicts also sets the conflicted flag of the options involved, which the loop below reads
  // to name them.
  if (ppdConflicts(ppd.ppd) > 0) {
    std::string list;
    ppd_option_t *o;
    for (o = ppdFirstOption(ppd.ppd); o; o = ppdNextOption(ppd.ppd)) {
      if (!o->conflicted) continue;
      ppd_choice_t *marked = ppdFindMarkedChoice(ppd.ppd, o->keyword);
      list += std::string(list.empty() ? "" : ", ") + "*" + o->keyword + " " + (marked ? marked->choice : "?");
    }
    *error = "the chosen options conflict: " + list;
    return 1;
  }

  // A PostScript document is copied straight from its own path. folder stays empty then, which
  // later tells that there is nothing to remove.
  std::string source = document, folder;
  if (kind == DOC_PDF) {
    folder = private_folder();
    if (folder.empty()) {
      *error = "no private folder for the PDF conversion";
      return 1;
    }
    source = folder + "/document.ps";
    if (pdf_to_postscript(document, source, error) != 0) {
      std::filesystem::remove_all(folder);
      return 1;
    }
  }

  // ppdEmitString returns null when a section has no code, hence the tests where the strings are
  // joined. The strings are malloc'ed and freed below once head holds their text.
  char *prolog = ppdEmitString(ppd.ppd, PPD_ORDER_PROLOG, 0.0);
  // the whole document is one setup: the page setup code goes there too
  char *any = ppdEmitString(ppd.ppd, PPD_ORDER_ANY, 0.0);
  char *setup = ppdEmitString(ppd.ppd, PPD_ORDER_DOCUMENT, 0.0);
  char *page = ppdEmitString(ppd.ppd, PPD_ORDER_PAGE, 0.0);
  std::string head = "%!PS-Adobe-3.0\n%%Title: " + ps_string(title) +
                     "\n%%Creator: Orvantis PostScript driver\n%%LanguageLevel: " +
                     std::to_string(ppd.ppd->language_level > 0 ? ppd.ppd->language_level : 2) +
                     "\n%%EndComments\n%%BeginProlog\n" + (prolog ? prolog : "") + "%%EndProlog\n%%BeginSetup\n";
  // the driver's setting comments: what the language monitor and the Mosaicor read of
  // the job's DEVMODE besides the option code
  const DEVMODEW *dm = devmode && devmode->dmSize >= sizeof(DEVMODEW) ? devmode : nullptr;
  // A public field counts only when its dmFields bit is set. Without a usable DEVMODE the comments
  // say 1 copy, collate 0 and portrait.
  int copies = dm && (dm->dmFields & DM_COPIES) && dm->dmCopies > 0 ? dm->dmCopies : 1;
  int collate = dm && (dm->dmFields & DM_COLLATE) ? dm->dmCollate : 0;
  int orientation = dm && (dm->dmFields & DM_ORIENTATION) ? dm->dmOrientation : DMORIENT_PORTRAIT;
  head += "%%OrvantisSetting: *Copies " + std::to_string(copies) + "\n";
  head += "%%OrvantisSetting: *Collate " + std::to_string(collate) + "\n";
  head += "%%OrvantisSetting: *Orientation " + std::to_string(orientation) + "\n";
  // A choice other than "0" is written as 1; with no marked choice the line is left out.
  if (ppd_choice_t *preview = ppdFindMarkedChoice(ppd.ppd, "kalmPreview"))
    head += std::string("%%OrvantisSetting: *Preview ") + (strcmp(preview->choice, "0") == 0 ? "0" : "1") + "\n";
  head += std::string(any ? any : "") + (setup ? setup : "") + (page ? page : "") + "%%EndSetup\n%%BeginDocument: " + ps_string(title) +
          "\n";
  free(prolog);
  free(any);
  free(setup);
  free(page);

  bool ok = false;
  // O_NOFOLLOW makes the open fail if output is a symbolic link, and a newly made file is readable
  // and writable by its owner alone.
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (out) {
    ok = fwrite(head.data(), 1, head.size(), out) == head.size() && copy_into(out, source);
    static const char tail[] = "\n%%EndDocument\n%%Trailer\n%%EOF\n";
    ok = ok && fwrite(tail, 1, sizeof tail - 1, out) == sizeof tail - 1;
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // Its result matters too, because buffered data may fail only when it is flushed here.
    ok = fclose(out) == 0 && ok;
  } else if (fd >= 0) {
    // When fdopen fails the descriptor still belongs to this function and has to be closed
    // directly.
    close(fd);
  }
  if (!folder.empty()) std::filesystem::remove_all(folder);
  if (!ok) *error = "the job file " + output + " cannot be written";
  return ok ? 0 : 1;
}

// The job's DEVMODE as the driver hands it on: the caller's public and driver parts with
// the plug-in's part made valid by the plug-in (its default where the caller has none).
std::string job_devmode(oemui_host &plugin, const DEVMODEW *devmode) {
  // An empty result stands both for no usable DEVMODE and for a refusal by the plug-in; the caller
  // tells them apart by whether it passed a DEVMODE.
  if (!devmode || devmode->dmSize < sizeof(DEVMODEW)) return "";
  std::string in(reinterpret_cast<const char *>(devmode), devmode->dmSize + devmode->dmDriverExtra);
  DWORD oem = plugin.oem_size();
  auto *given = reinterpret_cast<DEVMODEW *>(in.data());
  // Without a plug-in part to fill, or with a driver part that is not this driver's, the DEVMODE
  // goes on as a plain copy.
  if (!oem || !private_of(given)) return in;
  DWORD in_size = 0;
  const void *in_part = psdriver_oem_part(given, &in_size);
  // The block is built anew because the incoming plug-in part may be missing or of another size
  // than the plug-in now asks for. The copied driver part brings the magic and the options along.
  std::string out(sizeof(DEVMODEW) + sizeof(psdriver_private) + oem, '\0');
  memcpy(out.data(), in.data(), sizeof(DEVMODEW) + sizeof(psdriver_private));
  auto *dm = reinterpret_cast<DEVMODEW *>(out.data());
  dm->dmDriverExtra = static_cast<WORD>(sizeof(psdriver_private) + oem);
  // dmDriverExtra had to be set above, since psdriver_oem_part reads it to find the target. A null
  // input makes the plug-in's default stand.
  if (!plugin.oem_merge(dm, in_size >= sizeof(OEM_DMEXTRAHEADER) ? in_part : nullptr, psdriver_oem_part(dm, nullptr)))
    return "";
  return out;
}

// Prints one document and returns the spooler's job id, or 0 with a message in error. The plug-in
// is loaded first, as its part of the DEVMODE must be settled before the queue is opened with it.
DWORD psdriver_print_document(const std::wstring &printer, const DEVMODEW *devmode, const std::string &document,
                              const std::wstring &title, std::string *error) {
  oemui_host plugin;
  if (plugin.open(printer, error) < 0) return 0;
  std::string dm = job_devmode(plugin, devmode);
  if (devmode && dm.empty()) {
    *error = "the driver's plug-in refused the job's DEVMODE";
    return 0;
  }
  auto *job_dm = dm.empty() ? nullptr : reinterpret_cast<DEVMODEW *>(dm.data());
  std::wstring name = printer;
  PRINTER_DEFAULTSW defaults{const_cast<LPWSTR>(L"RAW"), job_dm, PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  if (!OpenPrinterW(name.data(), &h, &defaults)) {
    *error = "the queue " + wide_to_utf8(printer) + " cannot be opened";
    return 0;
  }
  // the driver's data file is the queue's PPD
  DWORD needed = 0;
  // This first call serves to learn the buffer size in needed; its own result is not looked at.
  GetPrinterDriverW(h, nullptr, 3, nullptr, 0, &needed);
  std::vector<BYTE> info(needed ? needed : 1);
  std::string ppd;
  if (needed && GetPrinterDriverW(h, nullptr, 3, info.data(), needed, &needed)) {
    auto *di = reinterpret_cast<DRIVER_INFO_3W *>(info.data());
    if (di->pDataFile) ppd = wide_to_utf8(di->pDataFile);
  }
  if (ppd.empty()) {
    ClosePrinter(h);
    *error = "the driver of the queue " + wide_to_utf8(printer) + " names no PPD";
    return 0;
  }
  std::string folder = private_folder();
  if (folder.empty()) {
    ClosePrinter(h);
    *error = "no private folder for the job";
    return 0;
  }
  std::string job = folder + "/job.ps";
  DWORD id = 0;
  // The plug-in hears of the device context before the job file is written, and the matching
  // DELETEDC event below is sent whether or not the job succeeds.
  plugin.document_event(h, DOCUMENTEVENT_CREATEDCPRE, 0, nullptr, 0, nullptr);
  plugin.document_event(h, DOCUMENTEVENT_CREATEDCPOST, 0, nullptr, 0, nullptr);
  if (psdriver_write_job(ppd, job_dm, document, wide_to_utf8(title), job, error) == 0) {
    std::wstring doc = title;
    DOC_INFO_1W di{doc.data(), nullptr, const_cast<LPWSTR>(L"RAW")};
    // Only an outright failure stops the job. DOCUMENTEVENT_UNSUPPORTED, the answer without a
    // plug-in, lets it go on.
    if (plugin.document_event(h, DOCUMENTEVENT_STARTDOC, 0, nullptr, 0, nullptr) == DOCUMENTEVENT_FAILURE) {
      *error = "the driver's plug-in refused the document";
    } else {
      id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
      if (!id) *error = "the spooler refused the job (error " + std::to_string(GetLastError()) + ")";
    }
    if (id) {
      // The plug-in gets a copy, so whatever it does with that memory leaves id unchanged for the
      // calls below.
      DWORD job_id = id;
      plugin.document_event(h, DOCUMENTEVENT_STARTDOCPOST, sizeof job_id, &job_id, 0, nullptr);
    }
    FILE *in = id ? fopen(job.c_str(), "rb") : nullptr;
    bool ok = in != nullptr;
    std::vector<char> buf(1 << 16);
    size_t n;
    while (ok && (n = fread(buf.data(), 1, buf.size(), in)) > 0) {
      DWORD written = 0;
      // A short write counts as a failure too, so that a job with a gap in it is not taken as
      // complete.
      ok = WritePrinter(h, buf.data(), static_cast<DWORD>(n), &written) && written == n;
    }
    if (in) fclose(in);
    if (!id) {
      // nothing spooled
    } else if (!ok) {
      // a job that could not be spooled whole is not printed
      plugin.document_event(h, DOCUMENTEVENT_ABORTDOC, 0, nullptr, 0, nullptr);
      // The job is deleted before EndDocPrinter, which would otherwise finish it and leave it to
      // be printed.
      SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE);
      EndDocPrinter(h);
      *error = "the job could not be spooled";
      id = 0;
    } else {
      plugin.document_event(h, DOCUMENTEVENT_ENDDOC, 0, nullptr, 0, nullptr);
      // Only now is the job complete, so a failure here also turns the id into 0, and ENDDOCPOST
      // is sent on success alone.
      if (!EndDocPrinter(h)) {
        *error = "the spooler could not finish the job";
        id = 0;
      } else {
        plugin.document_event(h, DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
      }
    }
  }
  // This event still passes the printer handle, so it must come before ClosePrinter. The folder
  // goes last, after the job file has been read and closed.
  plugin.document_event(h, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr);
  ClosePrinter(h);
  std::filesystem::remove_all(folder);
  return id;
}

}  // namespace platform
