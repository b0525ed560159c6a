/* Orvantis raster print library: prints raster images on the printers the suite drives.
 * A program describes a job in XML (JobInfo, PageInfo, RasterInfo), sends its rows and
 * receives every byte of printer data through its output callback. One job per process,
 * called from one thread at a time.
 *
 * Results: 0 success, 1 failure, 3 out of memory, 4 buffer too small, 5 the library's own
 * module file not found. */
#ifndef ORVAPI_H
#define ORVAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define OV_CALL __stdcall
#define OV_EXPORT __declspec(dllexport)
#else
#define OV_CALL
#define OV_EXPORT __attribute__((visibility("default")))
#endif

typedef struct orvapi_job *OV_JOB;

/* Receives printer data; any result other than 0 fails the library call that wrote it. */
typedef int32_t (*OV_OUTPUT_CALLBACK)(const void *bytes, uint32_t count, void *context);

/* information document types of OV_GetAnyInfo */
#define OV_INFO_LIBRARY 0
#define OV_INFO_PRINTERLIST 1
#define OV_INFO_CAPABILITIES 2
#define OV_INFO_JOBSETTINGS 3

OV_EXPORT int32_t OV_CALL OV_AbortJob(OV_JOB job);
OV_EXPORT int32_t OV_CALL OV_EndJob(OV_JOB job);
OV_EXPORT int32_t OV_CALL OV_EndPage(OV_JOB job);
OV_EXPORT int32_t OV_CALL OV_EndRaster(OV_JOB job);
OV_EXPORT int32_t OV_CALL OV_FlushPrintData(OV_JOB job);
OV_EXPORT int32_t OV_CALL OV_GetAbortSequence(OV_JOB job, uint8_t *destination, uint32_t *length);
OV_EXPORT int32_t OV_CALL OV_GetAnyInfo(void *reserved, int32_t type, const char *model, const char *language,
                                        char *destination, uint32_t *length, OV_JOB job);
OV_EXPORT const char *OV_CALL OV_GetLastErrorMessage(OV_JOB job);
OV_EXPORT int32_t OV_CALL OV_SendRasterRow(OV_JOB job, const void *row, uint32_t bytes);
OV_EXPORT int32_t OV_CALL OV_SkipRasterRows(OV_JOB job, int32_t rows);
OV_EXPORT int32_t OV_CALL OV_StartJob(void *reserved, OV_JOB *job, const char *job_info_xml, OV_OUTPUT_CALLBACK callback,
                                      void *context);
OV_EXPORT int32_t OV_CALL OV_StartPage(OV_JOB job, const char *page_info_xml);
OV_EXPORT int32_t OV_CALL OV_StartRaster(OV_JOB job, const char *raster_info_xml);

#ifdef __cplusplus
}
#endif

#endif
