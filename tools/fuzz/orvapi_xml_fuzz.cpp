// fuzz-libs: orvapi_obj orvcore
// Feeds arbitrary XML job descriptions to the raster print library on the sample Epson:
// the input is a selector byte, then up to three texts separated by zero bytes. Selector
// 0: the texts are a JobInfo; otherwise a fixed JobInfo starts the job and the texts are
// a PageInfo, a RasterInfo and the bytes of the rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "orvapi/orvapi.h"
#include "platform/machine.h"

namespace {

int32_t discard(const void *, uint32_t, void *) { return 0; }

const char job_info[] =
    "<JobInfo><PrinterModel>Epson_StylusPhoto1400</PrinterModel><JobTitle>fuzz</JobTitle><UserName>fuzz</UserName>"
    "<HostName>h</HostName><Application>a</Application><ApplicationVersion>1</ApplicationVersion><Copies>1</Copies>"
    "<DuplexMode>DuplexOff</DuplexMode></JobInfo>";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char root[] = "/tmp/orvapi_fuzz.XXXXXX";
  if (!mkdtemp(root)) abort();
  setenv("PLATFORM_ROOT", root, 1);
  setenv("PLATFORM_ADMIN", "1", 1);
  // the sample data of the source tree: ORV_SOURCE_ROOT, else where this file was built
  // from (a relative name counts from the build folder, two above the program)
  std::string source = __FILE__;
  source = source.substr(0, source.rfind("/tools/fuzz/"));
  if (const char *r = getenv("ORV_SOURCE_ROOT")) {
    source = r;
  } else if (source.empty() || source[0] != '/') {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) abort();
    std::string build(self, static_cast<size_t>(n));
    build = build.substr(0, build.rfind('/'));
    build = build.substr(0, build.rfind('/'));
    source = build + "/" + source;
  }
  source += "/data";
  platform::install_options options;
  options.data_source = source;
  if (platform::install_machine(options) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  std::string parts[3];
  size_t at = 1;
  for (int i = 0; i < 3 && at <= size; ++i) {
    const void *zero = memchr(data + at, 0, size - at);
    const size_t end = zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - data) : size;
    parts[i].assign(reinterpret_cast<const char *>(data + at), end - at);
    at = end + 1;
  }
  OV_JOB job = nullptr;
  if (data[0] == 0) {
    if (OV_StartJob(nullptr, &job, parts[0].c_str(), discard, nullptr) == 0) OV_EndJob(job);
    return 0;
  }
  if (OV_StartJob(nullptr, &job, job_info, discard, nullptr) != 0) abort();
  if (OV_StartPage(job, parts[0].c_str()) == 0) {
    uint32_t n = 0;
    OV_GetAnyInfo(nullptr, OV_INFO_JOBSETTINGS, nullptr, nullptr, nullptr, &n, job);
    if (OV_StartRaster(job, parts[1].c_str()) == 0) {
      const std::string &rows = parts[2];
      for (size_t i = 0; i + 1 < rows.size() && i < 4096; i += 64) {
        if (rows[i] & 1)
          OV_SkipRasterRows(job, static_cast<uint8_t>(rows[i + 1]));
        else
          OV_SendRasterRow(job, rows.data() + i, static_cast<uint32_t>(rows.size() - i));
      }
      OV_EndRaster(job);
    }
    if (data[0] & 2) OV_AbortJob(job);
    else OV_EndPage(job);
  }
  OV_GetLastErrorMessage(job);
  OV_EndJob(job);
  return 0;
}
