/*
 * Moves print options between the driver's core UI and print_options_state, the numbers and lists
 * behind the property pages. Four tables tie controls to driver features and pages, and a row's
 * index in its table is also its index in the state arrays. init_print_options reads the choices
 * first, then pairs the borderless sizes, then reads sliders, boxes and edit fields.
 * write_page_options goes the other way and skips sliders and edit fields that have not changed.
 * Choices are numbered from 1. Other functions narrow a list by the driver's constraints and build
 * the feature tree with its descriptions.
 */
#include "drvpanel/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "drvpanel/texts.h"
#include "platform/text.h"

// The order is fixed: the ROW_ constants and the literal 10 in read_feature_choices index this
// table. The row with a null keyword has no driver feature of its own; its value is folded into
// the screen mode. feature_name removes a leading star before a keyword goes to the driver.
const combo_row combo_controls[k_combo_rows] = {
    {"*kalmCartridgeType", 1075, PAGE_MAIN}, {"*MediaType", 1073, PAGE_MAIN},
    {"*Resolution", 1072, PAGE_MAIN},        {"PageSize", 1022, PAGE_MAIN},
    {"InputSlot", 1023, PAGE_MAIN},          {"OutputBin", 1024, PAGE_MAIN},
    {"*kalmIntent", 1111, PAGE_COLOR},       {"*kalmColorModel", 1273, PAGE_COLOR},
    {"*kalmColorspace", 1113, PAGE_COLOR},   {"*kalmCMYKspace", 1112, PAGE_COLOR},
    {nullptr, 1257, PAGE_SCREEN},            {"*kalmScreenShape", 1274, PAGE_SCREEN},
    {"*kalmScreenmode", 0, PAGE_SCREEN},
};

// The last row is addressed as number 21 in slider_position_of and slider_value_of, so a row
// inserted before it would move the doubled step to another slider.
const slider_row slider_controls[k_slider_rows] = {
    {PAGE_MAIN, "kalmBrightness", 1232, 1093, 0, 0, 5, 100, 10, true, -10, 10, "%d%%"},
    {PAGE_MAIN, "kalmContrast", 1078, 1094, 0, 0, 5, 100, 10, true, -10, 10, "%d%%"},
    {PAGE_COLOR, "kalmRefLight", 1186, 1191, 3, 50, 5, 50, 5, false, 0, 6, "D%d"},
    {PAGE_COLOR, "kalmGamut", 1177, 1192, 0, 0, 10, 100, 20, true, -5, 5, "%d%%"},
    {PAGE_COLOR, "kalmShadows", 1178, 1194, 0, 0, 10, 100, 20, true, -5, 5, "%d%%"},
    {PAGE_COLOR, "kalmGreyToneA", 1180, 1193, 0, 0, 5, 0, 5, false, -10, 10, "%+d"},
    {PAGE_COLOR, "kalmGreyToneB", 1179, 1196, 0, 0, 5, 0, 5, false, -10, 10, "%+d"},
    {PAGE_INKCTRL, "kalmUCR", 1498, 1405, 0, 0, 10, 50, 10, false, -5, 5, "%d%%"},
    {PAGE_INKCTRL, "kalmBrightC", 1499, 1404, 0, 0, 10, 50, 10, false, -5, 5, "%d%%"},
    {PAGE_INKCTRL, "kalmBrightM", 1400, 1403, 0, 0, 10, 50, 10, false, -5, 5, "%d%%"},
    {PAGE_INKCTRL, "kalmTAC", 1401, 1402, 0, 0, 10, 300, 20, false, -5, 5, "%d%%"},
    {PAGE_MAIN, "kalmIntensity", 1090, 1095, 0, 0, 10, 100, 20, true, -5, 5, "%d%%"},
    {PAGE_INKCTRL, "kalmInklimitK", 1506, 1510, 0, 0, 10, 100, 20, true, -5, 5, "%d%%"},
    {PAGE_INKCTRL, "kalmInklimitC", 1507, 1511, 0, 0, 10, 100, 20, true, -5, 5, "%d%%"},
    {PAGE_INKCTRL, "kalmInklimitM", 1508, 1512, 0, 0, 10, 100, 20, true, -5, 5, "%d%%"},
    {PAGE_INKCTRL, "kalmInklimitY", 1509, 1513, 0, 0, 10, 100, 20, true, -5, 5, "%d%%"},
    {PAGE_CORRECTION, "kalmAdjustK", 1296, 1297, 0, 0, 5, 0, 5, false, -10, 10, "%d%%"},
    {PAGE_CORRECTION, "kalmAdjustC", 1287, 1292, 0, 0, 5, 0, 5, false, -10, 10, "%d%%"},
    {PAGE_CORRECTION, "kalmAdjustM", 1288, 1293, 0, 0, 5, 0, 5, false, -10, 10, "%d%%"},
    {PAGE_CORRECTION, "kalmAdjustY", 1289, 1294, 0, 0, 5, 0, 5, false, -10, 10, "%d%%"},
    {PAGE_MAIN, "kalmBorderlessExpand", 1217, 0, 2, 0, 1, 0, 1, false, 0, 4, "%d%%"},
    {PAGE_SCREEN, "kalmScreenInksaturation", 1255, 1256, 0, 200, 10, 200, 20, true, -10, 10, "%d%%"},
};

// A keyword that starts with noppd is not read from or written to the driver under that name; the
// value of such a box is worked out from the screen mode.
const checkbox_row checkbox_controls[k_checkbox_rows] = {
    {"kalmPreview", 12346, PAGE_MAIN},           {"noppd_Screenprinting_", 1118, PAGE_SCREEN},
    {"noppd_ScreenMultiBlack", 1239, PAGE_SCREEN}, {"kalmScreenCartridge0", 1240, PAGE_SCREEN},
    {"kalmScreenCartridge1", 1241, PAGE_SCREEN},  {"kalmScreenCartridge2", 1242, PAGE_SCREEN},
    {"kalmScreenCartridge3", 1243, PAGE_SCREEN},  {"kalmScreenCartridge4", 1245, PAGE_SCREEN},
    {"kalmScreenCartridge5", 1246, PAGE_SCREEN},  {"kalmScreenCartridge6", 1247, PAGE_SCREEN},
    {"kalmScreenCartridge7", 1248, PAGE_SCREEN},  {"kalmScreenCartridge8", 1249, PAGE_SCREEN},
    {"kalmScreenCartridge9", 1253, PAGE_SCREEN},  {"kalmScreenCartridge10", 1254, PAGE_SCREEN},
    {"kalmScreenCartridge11", 1258, PAGE_SCREEN},
};

const edit_row edit_controls[k_edit_rows] = {
    {PAGE_SCREEN, "kalmScreenLPI", "LP", 1244, 1250, 100, 1500, 1, 2, 10, 2},
    {PAGE_SCREEN, "kalmScreenAngle", "AN", 1251, 1252, 0, 1800, 1, 5, 10, 5},
};

namespace {

const char *feature_name(const char *keyword) { return keyword[0] == '*' ? keyword + 1 : keyword; }

bool ends_with(const std::string &text, const char *suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A list call of the core UI into a buffer that grows to the size the driver asks.
template <typename Call>
HRESULT list_call(std::string *out, DWORD first_size, Call call) {
  DWORD size = first_size;
  for (int attempt = 0; attempt < 4; ++attempt) {
    out->assign(size, '\0');
    DWORD needed = 0;
    HRESULT hr = call(out->data(), size, &needed);
    // Only E_OUTOFMEMORY with a larger size asked is worth another try; without growth the same
    // call would fail again. Four attempts bound the loop if the driver keeps asking for more.
    if (hr != E_OUTOFMEMORY || needed <= size) {
      if (SUCCEEDED(hr)) out->resize(size);
      return hr;
    }
    size = needed;
  }
  return E_OUTOFMEMORY;
}

std::vector<std::string> multi_string(const std::string &buffer) {
  std::vector<std::string> items;
  // The list ends at the first empty string: A4, NUL, A5, NUL, NUL gives two items, and a buffer
  // that starts with NUL gives none. No item is therefore empty, and callers look at the first
  // character without a test.
  for (size_t i = 0; i < buffer.size() && buffer[i];) {
    size_t end = buffer.find('\0', i);
    if (end == std::string::npos) end = buffer.size();
    items.push_back(buffer.substr(i, end - i));
    i = end + 1;
  }
  return items;
}

std::vector<std::string> enum_options(print_options_state *s, const char *feature, DWORD first_size, HRESULT *hr) {
  std::string buffer;
  *hr = list_call(&buffer, first_size, [&](LPSTR out, DWORD size, DWORD *needed) {
    return s->core->EnumOptions(s->driver_object, 0, feature, out, size, needed);
  });
  return SUCCEEDED(*hr) ? multi_string(buffer) : std::vector<std::string>{};
}

// A "DisplayName" attribute; false when the driver gives no wide string.
bool display_name(print_options_state *s, const char *feature, const char *option, std::wstring *name) {
  std::string buffer;
  DWORD type = 0;
  HRESULT hr = list_call(&buffer, 1024, [&](LPSTR out, DWORD size, DWORD *needed) {
    BYTE *data = reinterpret_cast<BYTE *>(out);
    return option ? s->core->GetOptionAttribute(s->driver_object, 0, feature, option, "DisplayName", &type, data,
                                                size, needed)
                  : s->core->GetFeatureAttribute(s->driver_object, 0, feature, "DisplayName", &type, data, size,
                                                 needed);
  });
  if (FAILED(hr) || type != kADT_UNICODE) return false;
  // The driver's bytes may fill the buffer to its end, so a wide terminator is added before the
  // buffer is read as a string.
  buffer.append(sizeof(WCHAR), '\0');
  *name = reinterpret_cast<const WCHAR *>(buffer.data());
  return true;
}

std::wstring latin1_to_wide(const std::string &text) {
  std::wstring out;
  for (unsigned char c : text) out += static_cast<wchar_t>(c);
  return out;
}

// At most max bytes of UTF-8 text, never cutting a character.
std::string cut_utf8(const std::string &text, size_t max) {
  if (text.size() <= max) return text;
  // Position n is the first byte dropped. While it is a continuation byte, the cut lies inside a
  // character and moves back: with max 25 and a two-byte character at bytes 24 and 25, the result
  // has 24 bytes.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Asks for one feature and reads the answer as a pair of keyword and option. With text given, the
// option is copied, cut to size - 1 bytes, and number is not looked at; otherwise the option is
// turned into a number. On failure *number keeps its old value, which init_print_options relies on
// for its edit fields.
HRESULT get_feature_option(print_options_state *state, const char *feature, int *number, char *text, size_t size) {
  if (!state || !state->core || !feature) return E_FAIL;
  std::string request = feature_name(feature);
  if (request.empty() || request.size() > 255) return E_FAIL;
  request.append(2, '\0');
  char answer[1024] = {};
  DWORD needed = 0;
  HRESULT hr = state->core->GetOptions(state->driver_object, 0, request.data(), static_cast<DWORD>(request.size()),
                                       answer, sizeof answer, &needed);
  if (FAILED(hr)) return E_FAIL;
  answer[sizeof answer - 1] = answer[sizeof answer - 2] = '\0';
  std::vector<std::string> pairs = multi_string(std::string(answer, sizeof answer));
  if (pairs.size() < 2) return E_FAIL;
  const std::string &option = pairs[1];
  if (text) {
    if (size == 0) return E_FAIL;
    size_t n = option.size() < size - 1 ? option.size() : size - 1;
    memcpy(text, option.data(), n);
    text[n] = '\0';
    return S_OK;
  }
  if (!number) return E_FAIL;
  // Options that end in -off or -on count as 0 and 1. Any other option must be a decimal number
  // through to its last character, so 12x is refused.
  if (ends_with(option, "-off")) {
    *number = 0;
  } else if (ends_with(option, "-on")) {
    *number = 1;
  } else {
    errno = 0;
    char *end = nullptr;
    long v = strtol(option.c_str(), &end, 10);
    if (option.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX) return E_FAIL;
    *number = static_cast<int>(v);
  }
  return S_OK;
}

// Sends the keyword, a NUL, the option and two more NULs as one pair. The limit of 511 counts
// these terminators, and the -1 is negative, so SUCCEEDED treats it as a failure.
HRESULT set_feature_option(print_options_state *state, const char *feature, const char *option) {
  if (!state || !state->core || !feature || !option) return E_FAIL;
  std::string pair = feature_name(feature);
  pair += '\0';
  pair += option;
  pair.append(2, '\0');
  if (pair.size() > 511) return -1;
  DWORD result = 0;
  return state->core->SetOptions(state->driver_object, SETOPTIONS_FLAG_KEEP_CONFLICT, pair.data(),
                                 static_cast<DWORD>(pair.size()), &result);
}

// A selection of 0 means not found during the search and becomes 1 at the end. A feature that
// cannot be enumerated leaves an empty list with selection 1, so code that uses a selection must
// check it against the list size, as write_page_options does.
HRESULT read_feature_choices(print_options_state *state) {
  for (int row = 0; row < k_combo_rows; ++row) {
    auto &list = state->choices.rows[row];
    list.clear();
    state->selected[row] = 0;
    // This row has a null keyword, so it must leave the loop body before feature_name reads the
    // first character.
    if (row == 10) {
      // the screen halftoning has its own choices, written through the screen mode
      list = {{"0", L"Orvantis"}, {"1", L"App specified (Postscript)"}, {"2", L"Off"}};
      state->selected[row] = 1;
      continue;
    }
    const char *keyword = combo_controls[row].keyword;
    HRESULT hr;
    std::vector<std::string> options = enum_options(state, feature_name(keyword), 4096, &hr);
    char current[1024] = {};
    bool have_current = SUCCEEDED(get_feature_option(state, keyword, nullptr, current, sizeof current));
    for (const auto &o : options) {
      if (row == ROW_INPUTSLOT && o == "*UseFormTrayTable") continue;
      feature_choice c{o, {}};
      if (!display_name(state, feature_name(keyword), o.c_str(), &c.name)) c.name = L"ID fault";
      list.push_back(c);
      if (have_current && o == current) state->selected[row] = static_cast<int>(list.size());
    }
    if (state->selected[row] == 0) state->selected[row] = 1;
  }
  // the screen-printing switches and the halftoning come from the screen mode
  if (state->choices.rows[ROW_SCREENMODE].empty()) {
    // With no modes to choose from, -1 marks both boxes as having no value, and write_page_options
    // then leaves the screen mode alone.
    state->checkbox_value[ROW_SCREEN_ON] = state->checkbox_value[ROW_MULTI_BLACK] = -1;
  } else {
    int on = 0, halftoning = 1, multi = 0;
    screen_mode_values(state->selected[ROW_SCREENMODE], &on, &halftoning, &multi);
    state->checkbox_value[ROW_SCREEN_ON] = on;
    state->checkbox_value[ROW_MULTI_BLACK] = multi;
    state->selected[ROW_HALFTONING] = halftoning;
  }
  if (!display_name(state, "kalmCartridgeColors", "CartridgeColors", &state->choices.cartridge_colors))
    state->choices.cartridge_colors = L"?,?,?,?,?,?,?,?,?,?,?,?";
  if (state->choices.cartridge_colors.size() > 127) state->choices.cartridge_colors.resize(127);
  return S_OK;
}

// Fills twins with one entry for each size: a positive number is the 1-based place of its
// borderless version, 0 marks a size that is such a version, -1 a plain size without one, -2 a
// borderless size without a plain partner and -3 a custom size. A4 and A4Borderless give 2 and 0.
// It must run after read_feature_choices, whose list and selection it uses.
void pair_borderless_sizes(print_options_state *state) {
  const auto &sizes = state->choices.rows[ROW_PAGESIZE];
  std::vector<int> &twins = state->twins;
  twins.assign(sizes.size(), -1);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string &k = sizes[i].keyword;
    if (starts_with(k, "Custom")) {
      twins[i] = -3;
    } else if (k.find("Borderless") != std::string::npos || k.find("borderless") != std::string::npos) {
      twins[i] = -2;
    } else {
      std::string after = k + "Borderless", before = "borderless" + k;
      for (size_t j = 0; j < sizes.size(); ++j)
        if (j != i && (strcasecmp(sizes[j].keyword.c_str(), after.c_str()) == 0 ||
                       strcasecmp(sizes[j].keyword.c_str(), before.c_str()) == 0)) {
          twins[i] = static_cast<int>(j + 1);
          break;
        }
    }
  }
  // This needs a pass of its own: the first loop may reach a borderless size after its partner and
  // would write -2 over the 0.
  for (size_t i = 0; i < sizes.size(); ++i)
    if (twins[i] > 0) twins[twins[i] - 1] = 0;
  state->borderless = false;
  int current = state->selected[ROW_PAGESIZE];
  if (current < 1 || current > static_cast<int>(sizes.size())) return;
  int entry = twins[current - 1];
  if (entry == -2) {
    state->borderless = true;
  } else if (entry == 0) {
    // The selection moves to the plain size and the flag carries the difference. With A4 and
    // A4Borderless, choice 2 becomes choice 1 with the flag set, and write_page_options turns that
    // back into choice 2.
    for (size_t i = 0; i < sizes.size(); ++i)
      if (twins[i] == current) state->selected[ROW_PAGESIZE] = static_cast<int>(i + 1);
    state->borderless = true;
  }
}

// The inverse of slider_value_of on whole steps. The division truncates toward zero, so with base
// 0 and step 5 both 5 and 7 give position 1.
int slider_position_of(int row, int value) {
  const slider_row &r = slider_controls[row];
  int step = r.step;
  // This slider takes double steps above its base: with base 200 and step 10, 240 is position 2,
  // while 170 is position -3.
  if (row == 21 && value > r.step_base) step *= 2;
  int p = (value - r.step_base) / step;
  // an option outside the trackbar's range shows at its end
  return p < r.minimum ? r.minimum : p > r.maximum ? r.maximum : p;
}

int slider_value_of(int row, int position) {
  const slider_row &r = slider_controls[row];
  int step = row == 21 && position > 0 ? 2 * r.step : r.step;
  return r.step_base + position * step;
}

std::wstring slider_label(int row, int position) {
  const slider_row &r = slider_controls[row];
  int x = r.scale * position;
  // Halving makes the negative side half as steep as the positive one. For kalmBrightness,
  // position 3 shows 100 + 30 = 130% and position -3 shows 100 - 15 = 85%.
  if (r.halve_negative && x < 0) x >>= 1;
  char text[64];
  snprintf(text, sizeof text, r.format, r.display_base + x);
  return platform::utf8_to_wide(text);
}

HRESULT init_print_options(print_options_state *state) {
  HRESULT hr = read_feature_choices(state);
  if (FAILED(hr)) return hr;
  pair_borderless_sizes(state);
  for (int row = 0; row < k_slider_rows; ++row) {
    int value = slider_controls[row].initial;
    int n = 0;
    if (SUCCEEDED(get_feature_option(state, slider_controls[row].keyword, &n, nullptr, 0))) value = n;
    state->slider_value[row] = value;
    state->slider_position[row] = state->slider_read_position[row] = slider_position_of(row, value);
  }
  for (int row = 0; row < k_checkbox_rows; ++row) {
    if (starts_with(checkbox_controls[row].keyword, "noppd")) continue;
    int n = 0;
    state->checkbox_value[row] =
        SUCCEEDED(get_feature_option(state, checkbox_controls[row].keyword, &n, nullptr, 0)) ? n : -1;
  }
  for (int row = 0; row < k_edit_rows; ++row) {
    const edit_row &e = edit_controls[row];
    int value = 0;
    if (e.multiplier < 2) {
      get_feature_option(state, e.keyword, &value, nullptr, 0);
    } else {
      std::string second = std::string(e.keyword) + "2";
      int remainder = 0, whole = 0;
      // The two parts are added up: whole 45 with multiplier 10 and remainder 20 give 470. A main
      // option that ends in -on counts as one whole unit; one that ends in -off or cannot be read
      // counts as 0, which leaves the remainder alone.
      get_feature_option(state, second.c_str(), &remainder, nullptr, 0);
      char first[64] = {};
      if (SUCCEEDED(get_feature_option(state, e.keyword, nullptr, first, sizeof first))) {
        std::string f = first;
        if (ends_with(f, "-on"))
          whole = e.multiplier;
        else if (!ends_with(f, "-off") && SUCCEEDED(get_feature_option(state, e.keyword, &whole, nullptr, 0)))
          whole *= e.multiplier;
        else
          whole = 0;
      }
      value = whole + remainder;
    }
    // a stored value outside the field's range shows at its end
    state->edit_value[row] = state->edit_read_value[row] =
        value < e.minimum ? e.minimum : value > e.maximum ? e.maximum : value;
  }
  commit_immediate_options(state);
  return S_OK;
}

// The inverse of screen_mode_values. Choice 1 is off; above it the choices come in pairs for each
// halftoning, without and with multi-black. Halftoning 2 with multi-black is 2 * 2 + 1 = 5, and 5
// splits back into on, (5 - 2) / 2 + 1 = 2 and (5 - 2) % 2 = 1. The result is a place in the
// driver's list, so it relies on the modes standing in this order.
int screen_mode_choice(int on, int halftoning, int multi_black) {
  return on ? 2 * halftoning + (multi_black ? 1 : 0) : 1;
}

void screen_mode_values(int choice, int *on, int *halftoning, int *multi_black) {
  *on = choice >= 2 ? 1 : 0;
  *halftoning = choice >= 2 ? ((choice - 2) / 2) % 4 + 1 : 1;
  *multi_black = choice >= 2 ? (choice - 2) % 2 : 0;
}

// Keeps the whole part at a multiple of whole_step and moves what is cut off into the fraction,
// which can therefore exceed one whole. With multiplier 10 and both whole_step and unit at 5, 473
// gives 47 and 3, then whole 45 and fraction 23 rounded down to 20, which init_print_options reads
// back as 470.
void split_edit_value(int row, int tenths, int *whole, int *fraction) {
  const edit_row &e = edit_controls[row];
  int w = tenths / e.multiplier, f = tenths % e.multiplier;
  int r = w % e.whole_step;
  *whole = w - r;
  *fraction = (f + e.multiplier * r) / e.unit * e.unit;
}

namespace {
// the rows whose option is written as soon as the user picks it
const int k_immediate_rows[] = {ROW_CARTRIDGE, ROW_MEDIA, ROW_QUALITY, ROW_INTENT};
}  // namespace

// Notes the driver's present options of the immediate rows as the point to return to. An
// unreadable option is stored as an empty string, and restore_immediate_options leaves such a row
// alone.
void commit_immediate_options(print_options_state *state) {
  for (int row : k_immediate_rows) {
    char text[256] = {};
    state->committed[row] =
        SUCCEEDED(get_feature_option(state, combo_controls[row].keyword, nullptr, text, sizeof text)) ? text : "";
  }
}

void restore_immediate_options(print_options_state *state) {
  for (int row : k_immediate_rows) {
    if (state->committed[row].empty()) continue;
    char text[256] = {};
    if (SUCCEEDED(get_feature_option(state, combo_controls[row].keyword, nullptr, text, sizeof text)) &&
        state->committed[row] != text)
      set_feature_option(state, combo_controls[row].keyword, state->committed[row].c_str());
  }
}

void write_page_options(print_options_state *state, int kind) {
  for (int row = 0; row < k_combo_rows; ++row) {
    const combo_row &r = combo_controls[row];
    if (!(r.page & kind) || !r.keyword || row == ROW_HALFTONING || row == ROW_SCREENMODE) continue;
    const auto &list = state->choices.rows[row];
    int choice = state->selected[row];
    if (row == ROW_PAGESIZE && choice >= 1 && choice <= static_cast<int>(state->twins.size()) && state->borderless &&
        state->twins[choice - 1] > 0)
      choice = state->twins[choice - 1];
    if (choice < 1 || choice > static_cast<int>(list.size())) continue;
    set_feature_option(state, r.keyword, list[choice - 1].keyword.c_str());
  }
  // the screen mode carries the switch, the halftoning and the multi-black box
  const auto &modes = state->choices.rows[ROW_SCREENMODE];
  if ((kind & PAGE_SCREEN) && !modes.empty() && state->checkbox_value[ROW_SCREEN_ON] >= 0) {
    int n = screen_mode_choice(state->checkbox_value[ROW_SCREEN_ON], state->selected[ROW_HALFTONING],
                               state->checkbox_value[ROW_MULTI_BLACK] > 0);
    if (n >= 1 && n <= static_cast<int>(modes.size()))
      set_feature_option(state, combo_controls[ROW_SCREENMODE].keyword, modes[n - 1].keyword.c_str());
  }
  for (int row = 0; row < k_slider_rows; ++row) {
    // An unmoved slider is left out, because a stored value between two steps or outside the range
    // would otherwise be replaced by the value of the position shown.
    if (!(slider_controls[row].page & kind) || state->slider_position[row] == state->slider_read_position[row])
      continue;
    char text[16];
    snprintf(text, sizeof text, "%d", slider_value_of(row, state->slider_position[row]));
    if (SUCCEEDED(set_feature_option(state, slider_controls[row].keyword, text)))
      state->slider_read_position[row] = state->slider_position[row];
  }
  for (int row = 0; row < k_checkbox_rows; ++row) {
    const checkbox_row &r = checkbox_controls[row];
    if (!(r.page & kind) || starts_with(r.keyword, "noppd") || state->checkbox_value[row] < 0) continue;
    set_feature_option(state, r.keyword, state->checkbox_value[row] ? "1" : "0");
  }
  for (int row = 0; row < k_edit_rows; ++row) {
    const edit_row &e = edit_controls[row];
    if (!(e.page & kind) || state->edit_value[row] == state->edit_read_value[row]) continue;
    char first[16], second[16];
    bool written;
    if (e.multiplier < 2) {
      snprintf(first, sizeof first, "%d", state->edit_value[row]);
      written = SUCCEEDED(set_feature_option(state, e.keyword, first));
    } else {
      int whole = 0, fraction = 0;
      split_edit_value(row, state->edit_value[row], &whole, &fraction);
      snprintf(first, sizeof first, "%d", whole);
      snprintf(second, sizeof second, "%d", fraction);
      std::string feature2 = std::string(e.keyword) + "2";
      // Both features must be written before the field counts as stored; if either fails, the next
      // call writes both again.
      written = SUCCEEDED(set_feature_option(state, e.keyword, first)) &&
                SUCCEEDED(set_feature_option(state, feature2.c_str(), second));
    }
    if (written) state->edit_read_value[row] = state->edit_value[row];
  }
}

// Page kinds are single bits and the windows are kept by bit position, so kind 4 gives position 2.
// A mask of 0 or of several bits matches nothing and gives null.
HWND page_of(const print_options_state *state, int kind) {
  for (int position = 0; position < 6; ++position)
    if (kind == (1 << position)) return state->page_window[position];
  return nullptr;
}

// Fills available with the choices that can be picked and moves the selection onto one of them. If
// the constraints cannot be read it returns false and leaves both untouched. The row must have a
// keyword, because feature_name reads its first character.
bool filter_constrained_choices(print_options_state *state, int row, std::vector<int> *available) {
  const char *feature = feature_name(combo_controls[row].keyword);
  std::string buffer;
  HRESULT hr = list_call(&buffer, 8192, [&](LPSTR out, DWORD size, DWORD *needed) {
    return state->core->EnumConstrainedOptions(state->driver_object, 0, feature, out, size, needed);
  });
  if (FAILED(hr)) return false;
  std::vector<std::string> constrained = multi_string(buffer);
  const auto &list = state->choices.rows[row];
  std::vector<bool> usable(list.size() + 1, false);
  available->clear();
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string &k = list[i].keyword;
    bool off = k[0] == '*';
    for (const auto &c : constrained) {
      if (off || c != k) continue;
      if (row != ROW_MEDIA) {
        off = true;
        continue;
      }
      // a media type is dropped only for the cartridge, not for a paper-size rule
      std::string why;
      HRESULT w = list_call(&why, 1024, [&](LPSTR out, DWORD size, DWORD *needed) {
        return state->core->WhyConstrained(state->driver_object, 0, feature, k.c_str(), out, size, needed);
      });
      if (FAILED(w)) continue;
      std::vector<std::string> pairs = multi_string(why);
      // The reason comes as pairs of feature and option, so the features stand at the even places.
      for (size_t p = 0; p < pairs.size(); p += 2) off = off || pairs[p] == "kalmCartridgeType";
    }
    usable[i + 1] = !off;
    if (!off) available->push_back(static_cast<int>(i + 1));
  }
  // with nothing left the current choice stays
  if (available->empty()) return true;
  // An unusable selection moves forward to the next usable choice, or back to the last usable one
  // if none lies ahead. With 2 and 4 available out of 5, selection 3 becomes 4, while 5 runs past
  // the end and is brought back to 4.
  int s = state->selected[row];
  while (s >= 1 && s <= static_cast<int>(list.size()) && !usable[s]) ++s;
  if (s < 1) s = available->front();
  state->selected[row] = s < available->back() ? s : available->back();
  return true;
}

// Returns a flat list in which a leading plus marks a group title and the entries after it are its
// features in the driver's order. build_option_descriptions tells the two apart by that plus. If
// the features cannot be read, the list is empty.
std::vector<std::string> build_tree_feature_list(print_options_state *state) {
  std::string buffer;
  HRESULT hr = list_call(&buffer, 2048, [&](LPSTR out, DWORD size, DWORD *needed) {
    return state->core->EnumFeatures(state->driver_object, 0, out, size, needed);
  });
  if (FAILED(hr)) return {};
  std::vector<std::string> features = multi_string(buffer);
  std::vector<std::string> list;
  auto group = [&](const char *title, size_t max, auto wanted, bool keep_empty) {
    std::vector<std::string> members;
    for (const auto &f : features)
      if (wanted(f)) members.push_back(f);
    if (members.empty() && !keep_empty) return;
    list.push_back("+" + cut_utf8(translate_text(title), max));
    list.insert(list.end(), members.begin(), members.end());
  };
  group("Printer Options", 25, [](const std::string &f) { return starts_with(f, "kalmSetting"); }, false);
  group(
      "Advanced Settings", 25,
      [](const std::string &f) {
        static const char *fixed[] = {"kalmMirror", "kalmAutorotateOnRoll", "kalmDuplexadvanced", "kalmDuplexAdjust"};
        for (const char *x : fixed)
          if (f == x) return true;
        // These already have controls on the screen page, the ones ending in 2 as second parts of
        // the edit fields, so they stay out of the tree.
        static const char *paged[] = {"kalmScreenmode", "kalmScreenInksaturation", "kalmScreenShape", "kalmScreenLPI",
                                      "kalmScreenLPI2", "kalmScreenAngle", "kalmScreenAngle2"};
        if (!starts_with(f, "kalmScreen") || starts_with(f, "kalmScreenCartridge")) return false;
        for (const char *x : paged)
          if (f == x) return false;
        return true;
      },
      true);
  group("Special Settings DTF Printing", 40, [](const std::string &f) { return starts_with(f, "kalmDTF"); }, false);
  return list;
}

std::vector<option_description> build_option_descriptions(print_options_state *state,
                                                          const std::vector<std::string> &list) {
  std::vector<option_description> table;
  for (const auto &entry : list) {
    if (entry[0] == '+') {
      // The last row before a new title gets the mark, and the line after the loop does the same
      // for the final group. A title without features is itself that last row.
      if (!table.empty()) table.back().mark = -1;
      option_description d;
      d.keyword = entry;
      d.name = platform::utf8_to_wide(entry.substr(1));
      table.push_back(d);
      continue;
    }
    HRESULT hr;
    std::vector<std::string> options = enum_options(state, entry.c_str(), 1024, &hr);
    // Running out of memory ends the table with the rows made so far; another failure drops only
    // the one feature.
    if (hr == E_OUTOFMEMORY) break;
    if (FAILED(hr)) continue;
    option_description f;
    f.keyword = entry;
    if (!display_name(state, entry.c_str(), nullptr, &f.name)) f.name = latin1_to_wide(entry);
    f.value = 6;  // combo box
    table.push_back(f);
    for (const auto &o : options) {
      option_description c;
      c.keyword = o;
      c.choice = true;
      if (!display_name(state, entry.c_str(), o.c_str(), &c.name)) c.name = latin1_to_wide(o);
      table.push_back(c);
    }
  }
  if (!table.empty()) table.back().mark = -1;
  return table;
}
