// HP maintenance requests through the print access's control calls: ink levels from the
// printer's status reply, nozzle check, cleaning, test page and the two-call head
// alignment. Commands go straight to the port; pattern and control pages are command
// files of the installation's "dump" folder.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/drivers/hp_class.h"
#include "core/os/core.h"
#include "core/os/results.h"
#include "core/raster/control_request.h"

namespace {

// Ends the single requests sent by clean() and the first align() call; the batch in align_values()
// goes out without it.
const char uel[] = "\x1b%-12345X";
// the front-panel command that prints the printer's own status page
const char panel_command_text[] = "\x1b%Puifp.multi_button_push 3;udw.quit;\x1b%-12345X";

// p1, p3, p5 and p6 stop just before the data byte, so the caller must append one with
// byte_value(); p2 is complete and is sent as it stands.
const uint8_t pml_p1[] = {0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x05, 0x08, 0x01};
const uint8_t pml_p2[] = {0x04, 0x00, 0x06, 0x01, 0x04, 0x01, 0x05, 0x01, 0x04, 0x20, 0x01, 0x03};
const uint8_t pml_p3[] = {0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x06, 0x08, 0x01};
const uint8_t pml_p5[] = {0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x01, 0x07, 0x08, 0x01};
const uint8_t pml_p6[] = {0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x07, 0x08, 0x01};

// A PML request: ESC&b<n>W "PML " and the bytes, <n> counting everything after "W".
std::string pml(const uint8_t *object, size_t n, const std::string &value = std::string(), bool two_digits = false) {
  // The count includes the four characters of "PML ": pml_p1 with one value byte gives 4 + 12 + 1
  // = 17, so the header reads ESC&b17W.
  const size_t count = 4 + n + value.size();
  char head[16];
  snprintf(head, sizeof head, two_digits ? "\x1b&b%02dW" : "\x1b&b%dW", static_cast<int>(count));
  // The object is copied with an explicit length because its second byte is zero, which would end
  // a C string there.
  return std::string(head) + "PML " + std::string(reinterpret_cast<const char *>(object), n) + value;
}

// Takes the length from the array type, so an object can be extended without a size to keep in
// step.
template <size_t N>
std::string pml(const uint8_t (&object)[N], const std::string &value = std::string(), bool two_digits = false) {
  return pml(object, N, value, two_digits);
}

// Keeps the low eight bits, so a negative value goes out in two's complement: -60 becomes C4.
std::string byte_value(int32_t v) { return std::string(1, static_cast<char>(static_cast<uint8_t>(v))); }

// a value of 0 or more as 01 and one byte, a negative one as 04 and four bytes
std::string signed_value(int32_t v) {
  // 60 becomes 01 3C, while -60 becomes 04 FF FF FF C4, high byte first. The short form has room
  // for 0 to 255 only.
  if (v >= 0) return std::string("\x01", 1) + byte_value(v);
  const uint32_t u = static_cast<uint32_t>(v);
  std::string s("\x04", 1);
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(static_cast<uint8_t>(u >> shift));
  return s;
}

// Searches by length rather than for a terminator, since the port reply is not terminated. A range
// shorter than the tag gives nullptr.
const char *find_text(const char *from, const char *end, const char *what) {
  const size_t n = strlen(what);
  for (const char *p = from; p + n <= end; ++p)
    if (memcmp(p, what, n) == 0) return p;
  return nullptr;
}

// the decimal number right after a tag, -1 when there is none or it is no level
int32_t level_after(const char *p, const char *end) {
  // Stopping after five digits keeps the sum far from overflow, and the limit of 1000 then rejects
  // numbers that are too large.
  int32_t v = 0, digits = 0;
  for (; p < end && *p >= '0' && *p <= '9' && digits < 5; ++p, ++digits) v = v * 10 + (*p - '0');
  return digits && v <= 1000 ? v : -1;
}

}  // namespace

// Without a request this reads 0 and set_word() does nothing, so callers need no check of their
// own.
int32_t hp_class::word(int32_t n) const { return request && n >= 0 && n < CONTROL_WORDS ? request->words[n] : 0; }

void hp_class::set_word(int32_t n, int32_t v) {
  if (request && n >= 0 && n < CONTROL_WORDS) request->words[n] = v;
}

int32_t hp_class::driver_control() {
  switch (control.control_type) {
    case 1: return read_ink_levels();
    case 2:
      if (model_is("DJ5550") || model_is("DARTEL") || model_is("NEROVALE")) return panel_command();
      return send_dump_file(model_is("DJ640") ? "dj640testpage" : "dj895cleancontrol");
    case 3: return clean(control.control_params[0]);
    case 5:
      if (model_is("DJ5550") || model_is("DARTEL") || model_is("NEROVALE")) return panel_command();
      if (model_is("DJ890")) return send_dump_file("dj890testpage");
      return send_dump_file(model_is("DJ640") ? "dj640testpage" : "dj970testpage");
    case 6: return align();
    default: return RES_NOT_SUPPORTED;
  }
}

// The size less one leaves the string's closing zero out of what is sent.
int32_t hp_class::panel_command() { return write_direct(panel_command_text, sizeof panel_command_text - 1); }

int32_t hp_class::read_ink_levels() {
  set_word(17, 1);
  set_word(18, 6);
  // Cleared before the port is read, so a failed read leaves -1 rather than old levels.
  for (int32_t w = 69; w <= 80; ++w) set_word(w, -1);
  char reply[1025];
  int32_t n = read_port(reply, 1024);
  if (n <= 0) return RES_TIMEOUT;
  if (n > 1024) n = 1024;
  return parse_ink_reply(reply, n);
}

// Levels are stored times ten: after "VSTATUS:", KP80 puts 800 in word 69 and CP45 puts 450 in
// words 70 to 72. A tag without a usable number leaves its words at -1.
int32_t hp_class::parse_ink_reply(const char *reply, int32_t n) {
  for (int32_t w = 69; w <= 72; ++w) set_word(w, -1);
  const char *end = reply + (n > 0 ? n : 0);
  const char *status = find_text(reply, end, "VSTATUS:");
  if (!status) return RES_TIMEOUT;
  status += 8;
  int32_t found = 0;
  if (const char *k = find_text(status, end, "KP")) {
    const int32_t v = level_after(k + 2, end);
    if (v >= 0) set_word(69, v * 10), found = 1;
  }
  if (const char *c = find_text(status, end, "CP")) {
    const int32_t v = level_after(c + 2, end);
    if (v >= 0) {
      for (int32_t w = 70; w <= 72; ++w) set_word(w, v * 10);
      found = 1;
    }
  }
  // a status without any level is no reading
  if (!found) return RES_TIMEOUT;
  // Two zero levels count as no reading. If only one tag was found, the other word is still -1, so
  // a single level of 0 is accepted.
  return word(69) != 0 || word(70) != 0 ? RES_OK : RES_TIMEOUT;
}

// The level only selects the value bytes after a fixed object; an unknown level is refused before
// anything is written.
int32_t hp_class::clean(int32_t level) {
  set_word(17, 1);
  set_word(18, 2);
  static const uint8_t object[] = {0x04, 0x00, 0x06, 0x01, 0x04, 0x01, 0x05, 0x01, 0x01, 0x04};
  std::string value;
  switch (level) {
    case 0: value = std::string("\x02\x01\x2c", 3); break;
    case 1: value = std::string("\x01\x64", 2); break;
    case 2: value = std::string("\x01\xc8", 2); break;
    default:
      g_os->errormessage("hp::driver_control: non supported cleaning mode");
      return RES_BAD_DATA;
  }
  const std::string cmd = pml(object, value) + uel;
  return write_direct(cmd.data(), static_cast<uint32_t>(cmd.size()));
}

// Word 81 of the request counts the calls, so the caller must hand the same words back. Step 0
// sends a pattern or, for kind 0, one command; step 1 sends the choices; later steps send nothing
// and return RES_OK.
int32_t hp_class::align() {
  const int32_t kind = control.control_params[0];
  const int32_t step = word(81);
  set_word(20, kind);
  // Advanced before any write, so a failed first call still counts. Word 81 must be 0 to start
  // again.
  set_word(81, step + 1);
  const bool dj3820 = model_is("DJ3820");
  if (step == 0) {
    if (kind == 0) {
      set_word(17, 1);
      set_word(18, 4);
      static const uint8_t object[] = {0x04, 0x00, 0x04, 0x01, 0x01, 0x05, 0x02, 0x04, 0x02, 0x04, 0x4C};
      const std::string cmd = pml(object) + uel;
      return write_direct(cmd.data(), static_cast<uint32_t>(cmd.size()));
    }
    set_word(17, 0);
    set_word(18, 1);
    if (kind == 4 && dj3820) {
      // The 1 and 11 match the span of choices that align_values() centres on 6, where its
      // corrections come to 0.
      for (int32_t w = 37; w <= 40; ++w) set_word(w, 1), set_word(w + 16, 11);
      return send_dump_file("dj3820alignpattern");
    }
    for (int32_t w = 37; w <= 38; ++w) set_word(w, 1), set_word(w + 16, 11);
    if (kind == 4) {
      // The second pair runs from 1 to 5 instead, with 3 as the neutral choice: 3 * 12 - 36 = 0.
      for (int32_t w = 39; w <= 40; ++w) set_word(w, 1), set_word(w + 16, 5);
      return send_dump_file("dj895alignpattern");
    }
    return send_dump_file("dj890alignpattern");
  }
  if (step != 1) return RES_OK;
  set_word(17, 1);
  set_word(18, 4);
  return align_values(kind);
}

int32_t hp_class::align_values(int32_t kind) {
  // the user's choices; the one-byte values take the words' low bytes as signed bytes
  auto choice = [&](int32_t w) { return static_cast<int32_t>(static_cast<int8_t>(word(w) & 0xFF)); };
  // The longest sequence, kind 4 on models other than the DJ3820, fills all seven entries; a
  // further command needs a larger array.
  std::string cmds[7];
  int32_t count = 0;
  const char *control_file;
  if (kind == 4 && model_is("DJ3820")) {
    // These are the pml_p objects without their last 01, because signed_value() supplies that byte
    // itself, as 01 or 04.
    static const uint8_t q1[] = {0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x06, 0x08};
    static const uint8_t q2[] = {0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x05, 0x08};
    static const uint8_t q3[] = {0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x01, 0x07, 0x08};
    static const uint8_t q4[] = {0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x07, 0x08};
    // Choice 1 gives 60 and choice 11 gives -60. The next command runs the other way, from -60 to
    // 60, so the signs must not be unified.
    cmds[count++] = pml(q1, signed_value(72 - word(2) * 12), true);
    cmds[count++] = pml(q2, signed_value(word(1) * 12 - 72), true);
    cmds[count++] = pml(q3, signed_value(72 - word(3) * 12), true);
    // Half the step of the others: choices 1 to 11 give 30 down to -30, again 0 at 6.
    cmds[count++] = pml(q4, signed_value(36 - word(4) * 6), true);
    cmds[count++] = pml(pml_p2, std::string(), true);
    control_file = "dj3820aligncontrol";
  } else if (kind == 4) {
    cmds[count++] = pml(pml_p1, byte_value(choice(1) * 12 - 72));
    cmds[count++] = pml(pml_p2);
    cmds[count++] = pml(pml_p3, byte_value(choice(2) * 12 - 72));
    cmds[count++] = pml(pml_p2);
    cmds[count++] = pml(pml_p5, byte_value(choice(3) * 12 - 36));
    cmds[count++] = pml(pml_p6, byte_value(choice(4) * 12 - 36));
    cmds[count++] = pml(pml_p2);
    control_file = "dj895aligncontrol";
  } else {
    cmds[count++] = pml(pml_p1, byte_value(choice(1) * 12 - 72));
    cmds[count++] = pml(pml_p2);
    cmds[count++] = pml(pml_p3, byte_value(choice(2) * 12 - 72));
    cmds[count++] = pml(pml_p2);
    control_file = model_is("DJ640") ? "dj640aligncontrol" : "dj890aligncontrol";
  }
  // The commands go out in the order built, and the first failure ends the sequence before the
  // control file is sent.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = write_direct(cmds[i].data(), static_cast<uint32_t>(cmds[i].size()));
    if (r != RES_OK) return r;
  }
  return send_dump_file(control_file);
}
