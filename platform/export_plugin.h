// The image editor's export-module plug-in interface: the records, selectors and
// callbacks that a host hands to an export plug-in's entry point, and the description
// that tells the host what the plug-in is. Written for this platform: plug-ins are
// shared libraries that export the entry named in their description and take the
// platform's functions from the host program that loads them.
#pragma once

#include <cstdint>

#include "platform/win32.h"

typedef int16_t OSErr;
typedef int32_t Fixed;  // 16.16 fixed point
typedef uint32_t PIType;  // a four-character code, first character in the high byte

#define PI_TYPE(a, b, c, d) ((PIType(uint8_t(a)) << 24) | (PIType(uint8_t(b)) << 16) | (PIType(uint8_t(c)) << 8) | PIType(uint8_t(d)))

// Results
#define noErr 0
#define openErr (-23)
#define memFullErr (-108)
#define userCanceledErr (-128)
#define errMissingParameter (-1715)
#define exportBadMode (-30201)

// Selectors of an export module
#define exportSelectorAbout 0
#define exportSelectorStart 1
#define exportSelectorContinue 2
#define exportSelectorFinish 3
#define exportSelectorPrepare 4

// Image modes
#define plugInModeBitmap 0
#define plugInModeGrayScale 1
#define plugInModeIndexedColor 2
#define plugInModeRGBColor 3
#define plugInModeCMYKColor 4
#define plugInModeMultichannel 7
#define plugInModeDuotone 8
#define plugInModeLabColor 9

// Handles: blocks of memory that belong to the host, reached through its handle procs.
typedef struct pi_handle_rec *Handle;
typedef Handle PIDescriptorHandle;

typedef Handle (*NewPIHandleProc)(int32_t size);
typedef void (*DisposePIHandleProc)(Handle handle);
typedef int32_t (*GetPIHandleSizeProc)(Handle handle);
typedef char *(*LockPIHandleProc)(Handle handle, BOOL move_high);
typedef void (*UnlockPIHandleProc)(Handle handle);

typedef struct HandleProcs {
  int16_t handleProcsVersion;
  int16_t numHandleProcs;
  NewPIHandleProc newProc;
  DisposePIHandleProc disposeProc;
  GetPIHandleSizeProc getSizeProc;
  LockPIHandleProc lockProc;
  UnlockPIHandleProc unlockProc;
} HandleProcs;

// Properties of the open document. A simple property comes back in simple_value, a
// complex one as a new handle that the plug-in disposes of.
#define propertySignature PI_TYPE('8', 'B', 'I', 'M')
#define propUnicodeTitle PI_TYPE('u', 'n', 'n', 'm')  // the title as UTF-16 code units
typedef OSErr (*GetPropertyProc)(PIType signature, PIType key, int32_t index, intptr_t *simple_value,
                                 Handle *complex_value);
typedef struct PropertyProcs {
  int16_t propertyProcsVersion;
  int16_t numPropertyProcs;
  GetPropertyProc getPropertyProc;
} PropertyProcs;

// Scripting descriptors: the parameters of a recorded or played-back export.
typedef struct pi_read_descriptor_rec *PIReadDescriptor;
typedef struct pi_write_descriptor_rec *PIWriteDescriptor;
typedef PIType DescriptorKeyID;
typedef PIType DescriptorTypeID;
#define typeAlias PI_TYPE('a', 'l', 'i', 's')  // an alias handle holds a UTF-8 path
#define keyIn PI_TYPE('I', 'n', ' ', ' ')

typedef PIReadDescriptor (*OpenReadDescriptorProc)(PIDescriptorHandle descriptor, const DescriptorKeyID *keys);
typedef OSErr (*CloseReadDescriptorProc)(PIReadDescriptor token);
typedef BOOL (*GetKeyProc)(PIReadDescriptor token, DescriptorKeyID *key, DescriptorTypeID *type, int32_t *flags);
typedef OSErr (*GetAliasProc)(PIReadDescriptor token, Handle *alias);
typedef PIWriteDescriptor (*OpenWriteDescriptorProc)(void);
typedef OSErr (*CloseWriteDescriptorProc)(PIWriteDescriptor token, PIDescriptorHandle *descriptor);
typedef OSErr (*PutAliasProc)(PIWriteDescriptor token, DescriptorKeyID key, Handle alias);

typedef struct ReadDescriptorProcs {
  int16_t readDescriptorProcsVersion;
  int16_t numReadDescriptorProcs;
  OpenReadDescriptorProc openReadDescriptorProc;
  CloseReadDescriptorProc closeReadDescriptorProc;
  GetKeyProc getKeyProc;
  GetAliasProc getAliasProc;
} ReadDescriptorProcs;

typedef struct WriteDescriptorProcs {
  int16_t writeDescriptorProcsVersion;
  int16_t numWriteDescriptorProcs;
  OpenWriteDescriptorProc openWriteDescriptorProc;
  CloseWriteDescriptorProc closeWriteDescriptorProc;
  PutAliasProc putAliasProc;
} WriteDescriptorProcs;

typedef struct PIDescriptorParameters {
  int16_t descriptorParametersVersion;
  int16_t playInfo;
  int16_t recordInfo;
  PIDescriptorHandle descriptor;  // in: the parameters to play; out: those to record
  WriteDescriptorProcs *writeDescriptorProcs;
  ReadDescriptorProcs *readDescriptorProcs;
} PIDescriptorParameters;

typedef struct VPoint {
  int32_t v;
  int32_t h;
} VPoint;

typedef struct VRect {
  int32_t top;
  int32_t left;
  int32_t bottom;
  int32_t right;
} VRect;

typedef struct PlatformData {
  HWND hwnd;  // the host's main window
} PlatformData;

typedef BOOL (*TestAbortProc)(void);
typedef void (*ProgressProc)(int32_t done, int32_t total);
// Delivers theRect's planes loPlane..hiPlane in data, interleaved, rowBytes apart.
typedef OSErr (*AdvanceStateProc)(void);

typedef struct AboutRecord {
  void *platformData;  // a PlatformData
} AboutRecord;

// Samples: 8 bits 0..255, 16 bits 0..32768. Grey and RGB give light (0 black); CMYK
// gives the inverted ink (255 or 32768 no ink). Alpha, when there is one, is the last
// plane.
typedef struct ExportRecord {
  int32_t serialNumber;
  TestAbortProc abortProc;
  ProgressProc progressProc;
  int32_t maxData;  // the most bytes one request may deliver
  int16_t imageMode;
  VPoint imageSize;
  int16_t depth;   // bits per sample
  int16_t planes;  // samples per pixel, alpha included
  Fixed imageHRes;  // pixels per inch
  Fixed imageVRes;
  VRect theRect;  // the plug-in's request
  int16_t loPlane;
  int16_t hiPlane;
  void *data;  // the host's answer
  int32_t rowBytes;
  unsigned char filename[256];  // the document's file, length first, in the ANSI code page
  HandleProcs *handleProcs;
  AdvanceStateProc advanceState;
  PropertyProcs *propertyProcs;
  PIDescriptorParameters *descriptorParameters;
  Handle iCCprofileData;  // none when the document has no profile
  int32_t iCCprofileSize;
  void *platformData;  // a PlatformData
} ExportRecord;

// The entry point every plug-in exports under the name its description gives.
typedef void (*PluginEntryProc)(int16_t selector, void *parameters, intptr_t *data, int16_t *result);

// What a plug-in is: exported as "PiPL". The host lists the plug-in under
// its name when kind is the export kind and enables it when the image matches the rule.
#define pluginKindExport PI_TYPE('8', 'B', 'E', 'M')
typedef struct PluginDescription {
  PIType kind;
  const char *name;
  uint32_t version;
  const char *entryPoint;
  PIType terminologyClass;
  PIType terminologyEvent;
  int16_t terminologyID;
  const char *uniqueString;
  const char *enableRule;
  uint32_t exportFlags;
} PluginDescription;
