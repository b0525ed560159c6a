// Windows interfaces of the platform layer: dialogs and their controls without a screen.
// A window is a node of the layer's window tree with a class, a style, a rectangle in
// its parent's client coordinates and the state of its kind (combo box, trackbar, check
// box, edit field, up-down arrows, static text or picture, owner-drawn static, tab
// control); messages are delivered at once to the dialog procedure of a dialog or to
// the control's own handling. What a user does to a control is played through
// platform/dialogs.h. GDI objects for owner drawing and bitmaps are here as well.
#pragma once

#include "platform/win32.h"

// ---------------------------------------------------------------- basics
typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

#define LOWORD(l) ((WORD)(((ULONG_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((ULONG_PTR)(l)) >> 16) & 0xffff))
#define MAKELONG(a, b) ((LONG)(((WORD)(((ULONG_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((ULONG_PTR)(b)) & 0xffff))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

int MulDiv(int number, int numerator, int denominator);

typedef LONG_PTR (*DLGPROC)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// ---------------------------------------------------------------- GDI objects
struct platform_gdiobj;
typedef platform_gdiobj *HGDIOBJ;
typedef platform_gdiobj *HBITMAP;
typedef platform_gdiobj *HBRUSH;
typedef platform_gdiobj *HPEN;

#define PS_SOLID 0
#define PS_NULL 5
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8

HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);
HGDIOBJ GetStockObject(int object);
// Stock objects are never freed; a bitmap selected into a DC is not freed.
BOOL DeleteObject(HGDIOBJ object);
// A memory DC (the screen's: any DC argument); drawing goes into its selected bitmap.
HDC CreateCompatibleDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Fills with the selected brush and outlines with the selected pen, as Windows does.
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT *rect, HBRUSH brush);

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP;
int GetObjectW(HGDIOBJ object, int size, LPVOID out);

// Images: a bitmap resource of a module (its exported data "platform_bitmap_N", the bytes
// of a BMP file) or a BMP file (LR_LOADFROMFILE).
#define IMAGE_BITMAP 0
#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
#define LR_LOADTRANSPARENT 0x00000020
#define LR_DEFAULTSIZE 0x00000040
#define LR_LOADMAP3DCOLORS 0x00001000
#define LR_CREATEDIBSECTION 0x00002000
HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags);

// ---------------------------------------------------------------- window classes and styles
#define WC_BUTTONA "BUTTON"
#define WC_STATICA "STATIC"
#define WC_EDITA "EDIT"
#define WC_COMBOBOXA "COMBOBOX"
#define TRACKBAR_CLASSA "msctls_trackbar32"
#define UPDOWN_CLASSA "msctls_updown32"
#define WC_TABCONTROLA "SysTabControl32"

#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_TABSTOP 0x00010000L
#define WS_GROUP 0x00020000L

#define BS_PUSHBUTTON 0x00000000L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_GROUPBOX 0x00000007L
#define BS_TYPEMASK 0x0000000FL
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_OWNERDRAW 0x0000000DL
#define SS_BITMAP 0x0000000EL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_ETCHEDFRAME 0x00000012L
#define SS_TYPEMASK 0x0000001FL
#define SS_CENTERIMAGE 0x00000200L
#define SS_NOTIFY 0x00000100L
#define ES_AUTOHSCROLL 0x00000080L
#define CBS_DROPDOWNLIST 0x00000003L
#define TBS_HORZ 0x00000000L
#define TBS_VERT 0x00000002L
#define TBS_AUTOTICKS 0x00000001L
#define UDS_ARROWKEYS 0x00000020L

// ---------------------------------------------------------------- dialog templates
// A dialog template resource of a module: its exported data "platform_dialog_N", in
// dialog units; an item's text is UTF-8, for an SS_BITMAP picture "#N" names the bitmap
// resource it shows.
typedef struct {
  const char *window_class;
  DWORD style;
  int id;
  short x, y, cx, cy;
  const char *text;
} platform_dialog_item;
typedef struct {
  short cx, cy;
  const char *caption;
  const platform_dialog_item *items;
  DWORD count;
} platform_dialog_template;

// ---------------------------------------------------------------- messages
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_DRAWITEM 0x002B
#define WM_NOTIFY 0x004E
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_USER 0x0400

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BN_CLICKED 0

#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173

#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300

#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CBN_SELCHANGE 1
#define CBN_SELENDOK 9

#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TB_THUMBPOSITION 4
#define TB_ENDTRACK 8

typedef struct {
  UINT nSec;
  UINT nInc;
} UDACCEL;
#define UDM_SETACCEL (WM_USER + 107)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)

#define TCIF_TEXT 0x0001
typedef struct {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMW;
#define TCM_GETITEMCOUNT 0x1304
#define TCM_GETCURSEL 0x130B
#define TCM_SETCURSEL 0x130C
#define TCM_ADJUSTRECT 0x1328
#define TCM_INSERTITEMW 0x133E

// notifications (WM_NOTIFY); codes are negative numbers held in a UINT
typedef struct {
  HWND hwndFrom;
  ULONG_PTR idFrom;
  UINT code;
} NMHDR;
typedef struct {
  NMHDR hdr;
  int iPos;
  int iDelta;
} NMUPDOWN;
typedef struct {
  NMHDR hdr;
  LPARAM lParam;
} PSHNOTIFY;
#define NM_RELEASEDCAPTURE (0U - 16U)
#define PSN_SETACTIVE (0U - 200U)
#define PSN_KILLACTIVE (0U - 201U)
#define PSN_APPLY (0U - 202U)
#define PSN_RESET (0U - 203U)
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2
#define TCN_SELCHANGE (0U - 551U)
#define UDN_DELTAPOS (0U - 722U)
#define PSM_CHANGED (WM_USER + 104)

#define ODT_STATIC 5
#define ODA_DRAWENTIRE 0x0001
typedef struct {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
} DRAWITEMSTRUCT;

// ---------------------------------------------------------------- windows
#define GWLP_USERDATA (-21)
#define GWL_STYLE (-16)
#define DWLP_MSGRESULT 0
#define DWLP_USER 16
#define SW_HIDE 0
#define SW_SHOW 5
#define GW_HWNDNEXT 2
#define GW_CHILD 5
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010

// A dialog from a template resource of the module, made a child of the parent; its
// procedure gets WM_INITDIALOG with the parameter.
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR template_name, HWND parent, DLGPROC procedure, LPARAM param);
BOOL DestroyWindow(HWND window);
LONG_PTR SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LONG_PTR SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
BOOL SetPropW(HWND window, LPCWSTR name, HANDLE data);
HANDLE GetPropW(HWND window, LPCWSTR name);
HANDLE RemovePropW(HWND window, LPCWSTR name);
HWND GetParent(HWND window);
HWND GetWindow(HWND window, UINT relation);
int GetDlgCtrlID(HWND window);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL EnableWindow(HWND window, BOOL enable);  // the previous state: nonzero when it was disabled
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int command);  // nonzero when it was visible
BOOL IsWindowVisible(HWND window);
BOOL GetWindowRect(HWND window, LPRECT rect);  // screen coordinates
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags);
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
BOOL ScreenToClient(HWND window, LPPOINT point);
BOOL MapDialogRect(HWND dialog, LPRECT rect);
LONG GetDialogBaseUnits(void);
// Owner-drawn controls are drawn (WM_DRAWITEM to their parent) when the window is updated.
BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase);
BOOL UpdateWindow(HWND window);
