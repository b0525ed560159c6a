// Windows interfaces of the platform layer: GDI device contexts and printing.
#pragma once

#include "platform/win32.h"
#include "platform/win32_spool.h"

// Declares the drawing and printing calls that work on a device context, which callers hold only
// as a pointer to an incomplete struct. A print job runs from CreateDC through StartDoc, then
// StartPage, drawing and EndPage for each sheet, to EndDoc and DeleteDC; AbortDoc drops the job
// instead. The DEVMODE passed at creation or to ResetDCW carries the page settings.
struct platform_hdc;
typedef platform_hdc *HDC;

// GetDeviceCaps indexes
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
// Drawing coordinates start at the printable area, not the paper edge: with an offset of 50, a
// mark 300 pixels from the edge is drawn at x = 250.
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113

#define ICM_OFF 1
#define ICM_ON 2
#define ICM_QUERY 3

#define SP_ERROR (-1)
#define GDI_ERROR 0xFFFFFFFFL

#define BI_RGB 0L
#define DIB_RGB_COLORS 0
#define SRCCOPY 0x00CC0020

typedef struct _DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName;
  LPCSTR lpszOutput;
  LPCSTR lpszDatatype;
  DWORD fwType;
} DOCINFOA, *LPDOCINFOA;

typedef struct _DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
} DOCINFOW, *LPDOCINFOW;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // Positive means the bottom row comes first in memory, negative the top row. Rows are padded to
  // 4 bytes: 10 pixels at 24 bits take 30 bytes, stored as 32.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  // Blue comes first, while a COLORREF keeps red in its lowest byte, so the two can't be copied
  // bytewise.
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // Stands for a longer table: an 8-bit image may need 256 entries, so allocate beyond
  // sizeof(BITMAPINFO).
  RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW *devmode);
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void *devmode);
BOOL DeleteDC(HDC dc);
HDC ResetDCW(HDC dc, const DEVMODEW *devmode);
int GetDeviceCaps(HDC dc, int index);
int SetICMMode(HDC dc, int mode);
int StartDocA(HDC dc, const DOCINFOA *info);
int StartDocW(HDC dc, const DOCINFOW *info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);
int StretchDIBits(HDC dc, int x_dest, int y_dest, int dest_width, int dest_height, int x_src, int y_src,
                  int src_width, int src_height, const void *bits, const BITMAPINFO *info, UINT usage, DWORD rop);
// The length counts bytes, so the text needs no terminating NUL.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);

// DeviceCapabilitiesW capabilities
#define DC_FIELDS 1
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_MINEXTENT 4
#define DC_MAXEXTENT 5
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_VERSION 10
#define DC_DRIVER 11
#define DC_BINNAMES 12
#define DC_ENUMRESOLUTIONS 13
#define DC_PAPERNAMES 16
#define DC_COPIES 18
#define DC_COLLATE 22
#define DC_COLORDEVICE 32
#define DC_MEDIATYPENAMES 34
#define DC_MEDIATYPES 35

int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR port, WORD capability, LPWSTR output, const DEVMODEW *devmode);
// The ANSI form: device name and the name lists in the ANSI code page (64-byte paper and
// media-type names, 24-byte bin names); a character the code page lacks becomes '?'.
int DeviceCapabilitiesA(LPCSTR device, LPCSTR port, WORD capability, LPSTR output, const DEVMODEW *devmode);
