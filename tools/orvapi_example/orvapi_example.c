/* Prints one image through the Orvantis raster print library, as another program would:
 *   orvapi-example MODEL OUTPUT [IMAGE.ppm] [PAGEINFO.xml]
 * MODEL is a printer model of the printer list (OV_GetAnyInfo type 1), OUTPUT the file
 * that receives the printer data, IMAGE a binary PPM (P6, 8-bit); without it a colour
 * ramp is printed. PAGEINFO replaces the built-in page description (the model's defaults
 * on a 4 x 6 inch custom page). The image is placed at the top left, cut to the page. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvapi/orvapi.h"

static int32_t write_file(const void *bytes, uint32_t count, void *context) {
  return fwrite(bytes, 1, count, (FILE *)context) == count ? 0 : 1;
}

static char *read_text(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *text = n >= 0 ? malloc((size_t)n + 1) : NULL;
  if (text && fread(text, 1, (size_t)n, f) != (size_t)n) {
    free(text);
    text = NULL;
  }
  if (text) text[n] = 0;
  fclose(f);
  return text;
}

/* a binary PPM: width, height and 3 bytes per pixel */
static unsigned char *read_ppm(const char *path, int *width, int *height) {
  FILE *f = fopen(path, "rb");
  int max = 0;
  unsigned char *pixels = NULL;
  if (!f) return NULL;
  if (fscanf(f, "P6 %d %d %d", width, height, &max) == 3 && max == 255 && *width > 0 && *height > 0 &&
      *width < 100000 && *height < 100000 && fgetc(f) != EOF) {
    size_t size = (size_t)*width * (size_t)*height * 3;
    pixels = malloc(size);
    if (pixels && fread(pixels, 1, size, f) != size) {
      free(pixels);
      pixels = NULL;
    }
  }
  fclose(f);
  return pixels;
}

/* the number in an attribute of the job settings, such as sizePixels width= */
static int setting(const char *xml, const char *element, const char *attribute) {
  char key[64];
  const char *e = strstr(xml, element);
  if (!e) return 0;
  snprintf(key, sizeof key, "%s=\"", attribute);
  const char *a = strstr(e, key);
  return a ? atoi(a + strlen(key)) : 0;
}

static const char page_default[] =
    "<PageInfo><PrintMode>PrintMode_0</PrintMode><ColorMode>DeviceRGB</ColorMode>"
    "<MediaType>default</MediaType><Cartridge>default</Cartridge><InputSlot>default</InputSlot>"
    "<OutputBin>default</OutputBin><PageSize>Custom</PageSize><size width=\"4000\" height=\"6000\"/></PageInfo>";

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: orvapi-example MODEL OUTPUT [IMAGE.ppm] [PAGEINFO.xml]\n");
    return 2;
  }
  int width = 600, height = 400;
  unsigned char *image = argc > 3 && strcmp(argv[3], "-") != 0 ? read_ppm(argv[3], &width, &height) : NULL;
  if (argc > 3 && strcmp(argv[3], "-") != 0 && !image) {
    fprintf(stderr, "%s: not a binary PPM file\n", argv[3]);
    return 1;
  }
  const int stride = width;
  char *page_info = argc > 4 ? read_text(argv[4]) : NULL;
  if (argc > 4 && !page_info) {
    fprintf(stderr, "cannot read %s\n", argv[4]);
    free(image);
    return 1;
  }
  FILE *out = fopen(argv[2], "wb");
  if (!out) {
    fprintf(stderr, "cannot create %s\n", argv[2]);
    free(image);
    free(page_info);
    return 1;
  }
  char job_info[1024];
  snprintf(job_info, sizeof job_info,
           "<JobInfo><PrinterModel>%s</PrinterModel><JobTitle>orvapi example</JobTitle><UserName>example</UserName>"
           "<HostName>localhost</HostName><Application>orvapi-example</Application>"
           "<ApplicationVersion>1.0</ApplicationVersion><Copies>1</Copies><DuplexMode>DuplexOff</DuplexMode></JobInfo>",
           argv[1]);
  OV_JOB job = NULL;
  int rc = OV_StartJob(NULL, &job, job_info, write_file, out);
  if (rc) {
    fprintf(stderr, "OV_StartJob failed (%d); see orvapi.log\n", rc);
  } else if (OV_StartPage(job, page_info ? page_info : page_default)) {
    fprintf(stderr, "OV_StartPage: %s\n", OV_GetLastErrorMessage(job));
    rc = 1;
  } else {
    /* the page's size in pixels from the job settings */
    char settings[8192];
    uint32_t length = sizeof settings;
    int page_width = 0;
    if (OV_GetAnyInfo(NULL, OV_INFO_JOBSETTINGS, NULL, NULL, settings, &length, job) == 0)
      page_width = setting(settings, "<sizePixels", "width");
    if (page_width > 0 && width > page_width) width = page_width;
    char raster_info[512];
    snprintf(raster_info, sizeof raster_info,
             "<RasterInfo><offsetPixels x=\"0\" y=\"0\"/><sizePixels width=\"%d\" height=\"%d\"/>"
             "<bitsPerColor>8</bitsPerColor><colorChannels><color>Red</color><color>Green</color>"
             "<color>Blue</color></colorChannels></RasterInfo>",
             width, height);
    rc = OV_StartRaster(job, raster_info);
    unsigned char *row = malloc((size_t)width * 3);
    for (int y = 0; y < height && !rc && row; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned char *p = row + 3 * x;
        if (image) {
          memcpy(p, image + 3 * ((size_t)y * (size_t)stride + (size_t)x), 3);
        } else {
          p[0] = (unsigned char)(255 * x / width);
          p[1] = (unsigned char)(255 * y / height);
          p[2] = (unsigned char)(255 - 255 * x / width);
        }
      }
      rc = OV_SendRasterRow(job, row, (uint32_t)width * 3);
    }
    free(row);
    OV_EndRaster(job);
    if (rc) fprintf(stderr, "printing failed: %s\n", OV_GetLastErrorMessage(job));
    if (OV_EndPage(job)) rc = 1;
  }
  if (job && OV_EndJob(job)) rc = 1;
  fclose(out);
  free(image);
  free(page_info);
  if (!rc) printf("%s: printer data written\n", argv[2]);
  return rc ? 1 : 0;
}
