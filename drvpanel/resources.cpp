// The plug-in's dialog templates, in dialog units; the controls carry German default
// texts, which the pages replace with the texts of the sheet's language. The older page
// set (149, 162, 163, 107, 164) has the same controls as the current one.
#include "drvpanel/intrface.h"

namespace {

// Fills a platform_dialog_item by position, so the order here must follow that struct's fields.
// The brackets round the style are needed because callers pass flags joined with "|".
#define ITEM(cls, style, id, x, y, cx, cy, text) {cls, (style) | WS_CHILD | WS_VISIBLE, id, x, y, cx, cy, text}
// Without WS_VISIBLE the control exists and can be reached by its id, but stays unseen until it is
// shown.
#define HIDDEN_ITEM(cls, style, id, x, y, cx, cy, text) {cls, (style) | WS_CHILD, id, x, y, cx, cy, text}
// SS_LEFT wraps its text at the width cx, so the height decides how much is seen: 8 units hold one
// line, while two-line labels such as 1191 on the ink-control page get 24.
#define TEXT(id, x, y, cx, cy, text) ITEM(WC_STATICA, SS_LEFT, id, x, y, cx, cy, text)
#define RTEXT(id, x, y, cx, cy, text) ITEM(WC_STATICA, SS_RIGHT, id, x, y, cx, cy, text)
#define CTEXT(id, x, y, cx, cy, text) ITEM(WC_STATICA, SS_CENTER, id, x, y, cx, cy, text)
#define GROUP(id, x, y, cx, cy, text) ITEM(WC_BUTTONA, BS_GROUPBOX, id, x, y, cx, cy, text)
#define COMBO(id, x, y, cx) ITEM(WC_COMBOBOXA, CBS_DROPDOWNLIST | WS_TABSTOP, id, x, y, cx, 12, "")
#define CHECK(id, x, y, cx, text) ITEM(WC_BUTTONA, BS_AUTOCHECKBOX | WS_TABSTOP, id, x, y, cx, 10, text)
#define PUSH(id, x, y, cx, text) ITEM(WC_BUTTONA, BS_PUSHBUTTON | WS_TABSTOP, id, x, y, cx, 14, text)
// A template can't carry a trackbar's range: it is 0 to 100 until the page sets another, and
// TBS_AUTOTICKS draws a tick for each step of the range.
#define HTRACK(id, x, y, cx) ITEM(TRACKBAR_CLASSA, TBS_HORZ | TBS_AUTOTICKS | WS_TABSTOP, id, x, y, cx, 14, "")
// A vertical trackbar has its lowest position at the top, where the scales here say "max", so
// position and value run in opposite directions: on the correction page position -10 stands for
// 50%.
#define VTRACK(id, x, y, cy) ITEM(TRACKBAR_CLASSA, TBS_VERT | TBS_AUTOTICKS | WS_TABSTOP, id, x, y, 16, cy, "")
#define EDIT(id, x, y, cx) ITEM(WC_EDITA, ES_AUTOHSCROLL | WS_TABSTOP, id, x, y, cx, 12, "")
// Without UDS_SETBUDDYINT the arrows write nothing into the field beside them; the page has to do
// it, and its steps are fractions such as 0.2. The arrows start where the field ends, at 76 + 40 =
// 116.
#define UPDOWN(id, x, y) ITEM(UPDOWN_CLASSA, UDS_ARROWKEYS, id, x, y, 10, 12, "")
#define PICTURE(id, x, y, cx, cy, bitmap) ITEM(WC_STATICA, SS_BITMAP, id, x, y, cx, cy, bitmap)
// Windows paints nothing for an owner-drawn static; it sends the parent WM_DRAWITEM, and the bar
// appears only if the dialog procedure draws it.
#define BAR(id, x, y, cx) ITEM(WC_STATICA, SS_OWNERDRAW, id, x, y, cx, 7, "")
// The id is pasted into the variable's name, so it must be a plain number and can be used only
// once. The item count comes from sizeof, which needs the array itself, not a pointer to it.
#define TEMPLATE(id, cx, cy, caption, items) \
  DRVPANEL_EXPORT const platform_dialog_template platform_dialog_##id = {cx, cy, caption, items, \
                                                                          sizeof items / sizeof items[0]};

// A horizontal slider of the ink-control page: title, trackbar, value.
#define HSLIDER(title_id, track, value, y, title) \
  TEXT(title_id, 14, y + 2, 56, 8, title), HTRACK(track, 70, y, 130), RTEXT(value, 204, y + 2, 34, 8, "")

// The main page; the page with a logo (194) has the logo beside a narrower preview box.
#define MAIN_ITEMS(preview_width)                                                                               \
  GROUP(1159, 7, 4, 238, 112, "Papier"), TEXT(1161, 14, 17, 60, 8, "Papierformat:"), COMBO(1022, 76, 15, 162), \
      TEXT(1224, 76, 29, 162, 8, ""), CHECK(1123, 14, 41, 58, "Randlos"), HTRACK(1217, 76, 39, 90),           \
      TEXT(1227, 78, 53, 24, 8, "min"), RTEXT(1228, 140, 53, 24, 8, "max"),                                   \
      TEXT(1229, 170, 41, 68, 8, "Überdruck"), TEXT(1163, 14, 67, 60, 8, "Papierzufuhr:"),                   \
      COMBO(1023, 76, 65, 162), TEXT(1162, 14, 83, 60, 8, "Papierausgabe:"), COMBO(1024, 76, 81, 162),        \
      TEXT(1165, 14, 99, 60, 8, "Medium:"), COMBO(1073, 76, 97, 162),                                          \
      GROUP(1160, 7, 120, 238, 86, "Druckmodus"), TEXT(1164, 14, 133, 60, 8, "Druckqualität:"),               \
      COMBO(1072, 76, 131, 70), TEXT(1115, 150, 133, 36, 8, "Tinte:"), COMBO(1075, 188, 131, 50),             \
      TEXT(1166, 14, 149, 56, 8, "Helligkeit"), HTRACK(1232, 70, 147, 130), RTEXT(1093, 204, 149, 34, 8, ""), \
      TEXT(1167, 14, 167, 56, 8, "Kontrast"), HTRACK(1078, 70, 165, 130), RTEXT(1094, 204, 167, 34, 8, ""),   \
      TEXT(1168, 14, 185, 56, 8, "Intensität"), HTRACK(1090, 70, 183, 130), RTEXT(1095, 204, 185, 34, 8, ""), \
      TEXT(1169, 72, 196, 24, 8, "min"), RTEXT(1170, 174, 196, 24, 8, "max"),                                 \
      GROUP(1235, 7, 210, preview_width, 30, "Vorschau"),                                                      \
      CHECK(12346, 14, 223, preview_width - 14, "Druckauftrag in der Vorschau anzeigen")

const platform_dialog_item k_main[] = {MAIN_ITEMS(238)};
// The preview box ends at 7 + 160 = 167 and the logo reaches from 172 to 172 + 73 = 245, the right
// edge of the boxes above; change one width and the other has to follow.
const platform_dialog_item k_main_logo[] = {MAIN_ITEMS(160), PICTURE(1238, 172, 210, 73, 30, "")};

// Combos 1113 and 1112 lie on the same spot and both start visible, so the page must hide the one
// that doesn't fit the colour model. Ids are unique only within a dialog: 1159 is a slider's label
// here but the paper box on the main page, so a control has to be looked up in its own page's
// window.
const platform_dialog_item k_colour[] = {
    GROUP(1158, 7, 4, 238, 82, "Farbinterpretation"),
    TEXT(1145, 14, 17, 60, 8, "Farbmodus:"),
    COMBO(1273, 76, 15, 162),
    TEXT(1147, 14, 33, 60, 8, "Farbwiedergabe:"),
    COMBO(1111, 76, 31, 162),
    TEXT(1148, 14, 49, 60, 8, "Farbraum:"),
    COMBO(1113, 76, 47, 162),
    COMBO(1112, 76, 47, 162),
    TEXT(1146, 14, 65, 224, 8, "Rasterung: nach Medium"),
    GROUP(1153, 7, 90, 238, 152, "Farbanpassung"),
    TEXT(1144, 14, 102, 44, 16, "Referenzlicht"),
    VTRACK(1186, 18, 122, 80),
    TEXT(1151, 36, 158, 20, 8, "D65"),
    TEXT(1191, 14, 206, 40, 8, ""),
    TEXT(1149, 60, 102, 40, 8, "Gamut"),
    VTRACK(1177, 62, 122, 80),
    TEXT(1192, 60, 206, 40, 8, ""),
    TEXT(1159, 100, 102, 50, 8, "Schatten"),
    VTRACK(1178, 102, 122, 80),
    TEXT(1194, 100, 206, 40, 8, ""),
    TEXT(1170, 122, 122, 28, 8, "max"),
    TEXT(1160, 122, 158, 28, 8, "norm"),
    TEXT(1171, 122, 194, 28, 8, "min"),
    TEXT(1150, 156, 102, 84, 8, "Grauton"),
    TEXT(1154, 156, 114, 40, 8, "Gelb"),
    RTEXT(1155, 200, 114, 40, 8, "Blau"),
    HTRACK(1180, 156, 124, 84),
    CTEXT(1193, 156, 140, 84, 8, ""),
    TEXT(1157, 156, 154, 40, 8, "Rot"),
    VTRACK(1179, 164, 164, 56),
    TEXT(1156, 156, 224, 40, 8, "Grün"),
    TEXT(1196, 184, 188, 26, 8, ""),
    TEXT(1172, 212, 164, 28, 8, "max"),
    TEXT(1152, 212, 188, 28, 8, "norm"),
    TEXT(1173, 212, 212, 28, 8, "min"),
};

// One ink's column of the correction page: title, trackbar, value and its scale.
#define CORRECTION(x, title_id, title, track, value, max_id, norm_id, min_id)                                   \
  TEXT(title_id, x, 18, 48, 8, title), TEXT(max_id, x + 20, 32, 28, 8, "max"), VTRACK(track, x, 30, 150),    \
      TEXT(norm_id, x + 20, 100, 28, 8, "norm"), TEXT(min_id, x + 20, 170, 28, 8, "min"),                  \
      TEXT(value, x, 184, 40, 8, "")

// The columns stand 58 units apart. All ids are plain integers, so swapped arguments still
// compile. Black's trackbar and value, 1296 and 1297, lie outside the runs 1287 to 1289 and 1292
// to 1294 of the other inks, so they can't be worked out from a column's number.
const platform_dialog_item k_correction[] = {
    GROUP(1172, 7, 4, 238, 200, "individuelle Farbkorrektur"),
    CORRECTION(16, 1173, "Schwarz", 1296, 1297, 1177, 1185, 1181),
    CORRECTION(74, 1174, "Cyan", 1287, 1292, 1178, 1186, 1182),
    CORRECTION(132, 1175, "Magenta", 1288, 1293, 1179, 1187, 1183),
    CORRECTION(190, 1176, "Gelb", 1289, 1294, 1180, 1188, 1184),
};

// The tab control has no rows of its own: the separate dialogs 188 and 187, 216 by 164 units, have
// to fit into its 244 by 196 less the tab labels. Id 1118 is also the screen-printing switch on
// another page.
const platform_dialog_item k_consumption[] = {
    TEXT(1225, 7, 4, 238, 12, "Tintenverbrauch dieses Druckers"),
    ITEM(WC_TABCONTROLA, WS_TABSTOP, 1223, 4, 18, 244, 196, ""),
    HIDDEN_ITEM(WC_BUTTONA, BS_AUTOCHECKBOX, 1118, 7, 220, 120, 10, "Simulation"),
    PUSH(1214, 150, 218, 95, "Zähler zurücksetzen"),
};

// One row of the counters: name, bar, value.
#define INK_ROW(n, value_id, y) \
  TEXT(3211 + n, 4, y, 60, 8, ""), BAR(3011 + n, 66, y + 1, 110), RTEXT(value_id, 180, y, 32, 8, "")

// Names and bars can be reached as 3211 + n and 3011 + n, but the values can't: rows 0 to 7 have
// 3111 to 3118, then come 3127, 3128, 3119 and 3129. Row 10, for example, is 3221, 3021 and 3119.
const platform_dialog_item k_ink_rows[] = {
    INK_ROW(0, 3111, 4),    INK_ROW(1, 3112, 16),   INK_ROW(2, 3113, 28),  INK_ROW(3, 3114, 40),
    INK_ROW(4, 3115, 52),   INK_ROW(5, 3116, 64),   INK_ROW(6, 3117, 76),  INK_ROW(7, 3118, 88),
    INK_ROW(8, 3127, 100),  INK_ROW(9, 3128, 112),  INK_ROW(10, 3119, 124), INK_ROW(11, 3129, 136),
    RTEXT(1212, 110, 152, 66, 8, "Summe:"), RTEXT(3130, 180, 152, 32, 8, ""),
};

// One vertical slider of the ink-control page with its scale.
#define INK_COLUMN(x, title_id, title, track, value, max_id, norm_id, min_id)                                \
  TEXT(title_id, x, 14, 44, 24, title), TEXT(max_id, x + 18, 40, 24, 8, "max"), VTRACK(track, x, 40, 76), \
      TEXT(norm_id, x + 18, 74, 24, 8, "norm"), TEXT(min_id, x + 18, 108, 24, 8, "min"),                 \
      TEXT(value, x, 118, 40, 8, "")

// Pictures 1237 and 1238 share one spot; with a five-channel medium the page shows 1238 in place
// of 1237. The total-ink column is written out, as INK_COLUMN would add a "norm" label that it
// doesn't have. The lower "norm" is centred at 122 + 13 = 135, the middle of trackbars reaching
// from 70 to 200.
const platform_dialog_item k_ink_control[] = {
    GROUP(1193, 7, 4, 238, 230, "Tintensteuerung"),
    INK_COLUMN(14, 1190, "Schwarzanteil", 1498, 1405, 1198, 1208, 1203),
    INK_COLUMN(60, 1191, "Anteil helles\nCyan", 1499, 1404, 1199, 1209, 1204),
    INK_COLUMN(106, 1192, "Anteil helles\nMagenta", 1400, 1403, 1201, 1211, 1206),
    TEXT(1189, 152, 14, 44, 24, "Farbauftrag"),
    TEXT(1202, 170, 40, 24, 8, "max"),
    VTRACK(1401, 152, 40, 76),
    TEXT(1207, 170, 108, 24, 8, "min"),
    TEXT(1402, 152, 118, 40, 8, ""),
    PICTURE(1237, 200, 20, 24, 24, "#237"),
    PICTURE(1238, 200, 20, 24, 24, "#238"),
    PICTURE(1226, 200, 48, 24, 24, "#226"),
    TEXT(1205, 72, 130, 24, 8, "min"),
    CTEXT(1210, 122, 130, 26, 8, "norm"),
    RTEXT(1200, 174, 130, 24, 8, "max"),
    HSLIDER(1194, 1506, 1510, 142, "Schwarz"),
    HSLIDER(1195, 1507, 1511, 164, "Cyan"),
    HSLIDER(1196, 1508, 1512, 186, "Magenta"),
    HSLIDER(1197, 1509, 1513, 208, "Gelb"),
};

// One channel of the screen-printing page: box, picture, name.
#define CHANNEL(box, picture, text_id, x, y) \
  CHECK(box, x, y, 12, ""), PICTURE(picture, x + 14, y - 2, 12, 12, ""), TEXT(text_id, x + 30, y + 1, 80, 8, "")

// Only the pictures can be counted through, as 1261 + n. The box ids jump over those of the fields
// and arrows, and the names begin with 1286 for channel 0, then go on from 1275 for channel 1.
// Channel 4 is thus 1245, 1265 and 1278; code that walks the channels needs tables for boxes and
// names.
const platform_dialog_item k_screen[] = {
    GROUP(1294, 7, 4, 238, 240, ""),
    CHECK(1118, 14, 16, 110, "Siebdruck-Modus"),
    CHECK(1239, 128, 16, 110, "Mehrfach-Schwarz"),
    TEXT(1291, 14, 33, 60, 8, "Rasterung:"),
    COMBO(1257, 76, 31, 162),
    TEXT(1146, 14, 49, 60, 8, "Rasterform:"),
    COMBO(1274, 76, 47, 162),
    TEXT(1292, 14, 65, 60, 8, "Linien pro Zoll:"),
    EDIT(1244, 76, 63, 40),
    UPDOWN(1250, 116, 63),
    TEXT(1293, 130, 65, 50, 8, "Winkel:"),
    EDIT(1251, 182, 63, 40),
    UPDOWN(1252, 222, 63),
    TEXT(1287, 14, 83, 56, 8, "Tintenmenge"),
    HTRACK(1255, 70, 81, 130),
    RTEXT(1256, 204, 83, 34, 8, ""),
    TEXT(1288, 72, 95, 24, 8, "min"),
    RTEXT(1289, 174, 95, 24, 8, "max"),
    TEXT(1190, 14, 107, 110, 8, "Tropfengröße"),
    TEXT(1290, 128, 107, 110, 16, "nach Druckmodus"),
    CHANNEL(1240, 1261, 1286, 14, 128),
    CHANNEL(1241, 1262, 1275, 14, 146),
    CHANNEL(1242, 1263, 1276, 14, 164),
    CHANNEL(1243, 1264, 1277, 14, 182),
    CHANNEL(1245, 1265, 1278, 14, 200),
    CHANNEL(1246, 1266, 1279, 14, 218),
    CHANNEL(1247, 1267, 1280, 128, 128),
    CHANNEL(1248, 1268, 1281, 128, 146),
    CHANNEL(1249, 1269, 1282, 128, 164),
    CHANNEL(1253, 1270, 1283, 128, 182),
    CHANNEL(1254, 1271, 1284, 128, 200),
    CHANNEL(1258, 1272, 1285, 128, 218),
};

// Controls with the id -1 can't be told apart by id, so a line whose text is to be set at run time
// needs a number, as 1070 and 1071 have.
const platform_dialog_item k_information[] = {
    ITEM(WC_STATICA, SS_ETCHEDFRAME, -1, 7, 7, 271, 188, ""),
    PICTURE(1062, 16, 16, 48, 48, ""),
    PICTURE(1063, 118, 16, 48, 48, ""),
    PICTURE(1066, 222, 24, 32, 32, ""),
    CTEXT(-1, 16, 76, 253, 10, "Orvantis Printer Driver"),
    CTEXT(1070, 16, 92, 253, 10, ""),
    CTEXT(1071, 16, 106, 253, 10, ""),
    ITEM(WC_STATICA, SS_ETCHEDHORZ, -1, 16, 124, 253, 1, ""),
    CTEXT(-1, 16, 134, 253, 10, "Copyright (c) Kalmoor"),
    CTEXT(-1, 16, 148, 253, 10, "www.kalmoor.example"),
};

}  // namespace

// These numbers must agree with the dialogs that document_page_set chooses. Both page sets share
// the item arrays, so an edit to k_colour changes 189 and 162 alike. 194 and 229 have no older
// counterpart: an older system gets 149 without a logo and no screen-printing page.
TEMPLATE(193, 252, 246, "Druck", k_main)
TEMPLATE(194, 252, 246, "Druck", k_main_logo)
TEMPLATE(149, 252, 246, "Druck", k_main)
TEMPLATE(189, 252, 246, "Farben", k_colour)
TEMPLATE(162, 252, 246, "Farben", k_colour)
TEMPLATE(192, 252, 246, "Korrektur", k_correction)
TEMPLATE(163, 252, 246, "Korrektur", k_correction)
TEMPLATE(191, 252, 246, "Verbrauch", k_consumption)
TEMPLATE(107, 252, 246, "Verbrauch", k_consumption)
TEMPLATE(190, 252, 246, "Tinte", k_ink_control)
TEMPLATE(164, 252, 246, "Tinte", k_ink_control)
TEMPLATE(229, 252, 246, "Siebdruck", k_screen)
// the counters inside the consumption page's tab; both tabs show the same rows
TEMPLATE(188, 216, 164, "", k_ink_rows)
TEMPLATE(187, 216, 164, "", k_ink_rows)
TEMPLATE(106, 285, 202, "Information", k_information)
