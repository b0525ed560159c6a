// Windows interfaces of the platform layer: the common property sheet UI as a printer
// driver's plug-in builds its document sheet with it (the sheet callback, its reasons,
// the sheet function that adds dialog pages and option-item pages, and their records).
#pragma once

#include "platform/win32.h"
#include "platform/win32_ui.h"

typedef LONG_PTR (*PFNCOMPROPSHEET)(HANDLE sheet, UINT function, LPARAM param1, LPARAM param2);
typedef LONG_PTR (*PFNPROPSHEETUI)(struct _PROPSHEETUI_INFO *info, LPARAM param);


#define PROPSHEETUI_INFO_VERSION 0x0100
#define PROPSHEETUI_REASON_INIT 0
#define PROPSHEETUI_REASON_GET_INFO_HEADER 1
#define PROPSHEETUI_REASON_DESTROY 2
#define PROPSHEETUI_REASON_SET_RESULT 3
#define PROPSHEETUI_REASON_GET_ICON 4

typedef struct _PROPSHEETUI_INFO {
  WORD cbSize;
  WORD Version;
  WORD Flags;
  WORD Reason;
  HANDLE hComPropSheet;
  PFNCOMPROPSHEET pfnComPropSheet;
  LPARAM lParamInit;
  ULONG_PTR UserData;
  ULONG_PTR Result;
} PROPSHEETUI_INFO;

typedef struct _PROPSHEETUI_INFO_HEADER {
  WORD cbSize;
  WORD Flags;
  LPCWSTR pTitle;
  HWND hWndParent;
  HINSTANCE hInst;
  ULONG_PTR IconID;
} PROPSHEETUI_INFO_HEADER;

typedef struct _SETRESULT_INFO {
  WORD cbSize;
  WORD wReserved;
  HANDLE hSetResult;
  LONG_PTR Result;
} SETRESULT_INFO;

// What the driver hands its plug-in for the document sheet.
typedef struct _OEMUIPSPARAM {
  DWORD cbSize;
  POEMUIOBJ poemuiobj;
  HANDLE hPrinter;
  LPWSTR pPrinterName;
  HANDLE hModule;
  HANDLE hOEMHeap;
  PDEVMODEW pPublicDM;
  void *pOEMDM;
  void *pOEMUserData;
  DWORD dwFlags;
  void *pOemEntry;
} OEMUIPSPARAM;

// the sheet functions
#define CPSFUNC_ADD_PROPSHEETPAGEW 1
#define CPSFUNC_ADD_PCOMPROPSHEETUIW 3
#define CPSFUNC_SET_RESULT 9
#define CPSUI_OK 1
#define CPSUI_CANCEL 0

#define PSP_USETITLE 0x00000008
#define PSP_USEFUSIONCONTEXT 0x00004000

// A dialog page: its template is the resource of the module (an id), its procedure gets
// the page record's lParam at WM_INITDIALOG.
typedef struct _PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  LPCWSTR pszTemplate;
  void *hIcon;
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  void *pfnCallback;
  UINT *pcRefParent;
  LPCWSTR pszHeaderTitle;
  LPCWSTR pszHeaderSubTitle;
  HANDLE hActCtx;
} PROPSHEETPAGEW;

// Option-item pages
#define TVOT_2STATES 0
#define TVOT_3STATES 1
#define TVOT_COMBOBOX 6
#define CPSUIF_UPDATE_PERMISSION 0x0002
#define CPSUI_PDLGPAGE_DOCPROP ((void *)(ULONG_PTR)1)
#define CPSUI_PDLGPAGE_TREEVIEWONLY ((void *)(ULONG_PTR)4)
#define CPSUICB_REASON_APPLYNOW 6
#define CPSUICB_ACTION_NONE 0

typedef struct _OPTPARAM {
  WORD cbSize;
  BYTE Flags;
  BYTE Style;
  LPCWSTR pData;
  ULONG_PTR IconID;
  LPARAM lParam;
  ULONG_PTR dwReserved[2];
} OPTPARAM;

typedef struct _OPTTYPE {
  WORD cbSize;
  BYTE Type;
  BYTE Flags;
  WORD Count;
  WORD BegCtrlID;
  OPTPARAM *pOptParam;
  WORD Style;
  WORD wReserved[3];
  ULONG_PTR dwReserved[3];
} OPTTYPE;

typedef struct _OPTITEM {
  WORD cbSize;
  BYTE Level;
  BYTE DlgPageIdx;
  DWORD Flags;
  ULONG_PTR UserData;
  LPCWSTR pName;
  LONG Sel;
  void *pExtChkBox;
  OPTTYPE *pOptType;
  DWORD HelpIndex;
  BYTE DMPubID;
  BYTE UserItemID;
  WORD wReserved;
  void *pOIExt;
  ULONG_PTR dwReserved[3];
} OPTITEM;

typedef struct _CPSUICBPARAM {
  WORD cbSize;
  WORD Reason;
  HWND hDlg;
  OPTITEM *pOptItem;
  WORD cOptItem;
  WORD Flags;
  OPTITEM *pCurItem;
  LONG OldSel;
  ULONG_PTR UserData;
  ULONG_PTR Result;
} CPSUICBPARAM;
typedef LONG (*_CPSUICALLBACK)(CPSUICBPARAM *param);

typedef struct _COMPROPSHEETUI {
  WORD cbSize;
  WORD Flags;
  HINSTANCE hInstCaller;
  LPCWSTR pCallerName;
  ULONG_PTR UserData;
  LPCWSTR pHelpFile;
  _CPSUICALLBACK pfnCallBack;
  OPTITEM *pOptItem;
  void *pDlgPage;
  WORD cOptItem;
  WORD cDlgPage;
  ULONG_PTR IconID;
  LPCWSTR pOptItemName;
  WORD CallerVersion;
  WORD OptItemVersion;
  ULONG_PTR dwReserved[4];
} COMPROPSHEETUI;
