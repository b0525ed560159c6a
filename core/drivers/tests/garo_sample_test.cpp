// test-labels: driver largeformat
// The sample PRO-1000's maintenance entries through the print access: the description's
// nozzle check and cleanings are entries its driver takes, and each becomes the IVEC
// maintenance job that names it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/raster/control_request.h"
#include "support/sample_fixture.h"

namespace {

class garo_sample : public drvtest::sample_test {
 protected:
  // runs maintenance entry `number` of the sample; the stream it wrote, or "" on failure
  std::string control(int number, int *rc) {
    FILE *f = tmpfile();
    pdrive p;
    snprintf(p.doc.description_name, sizeof p.doc.description_name, "%s", "Canon_imagePROGRAF_PRO1000");
    p.control.control_number = number;
    *rc = p.begin_control(f);
    control_request req{};
    if (!*rc) *rc = p.printer_control(&req);
    const int end = p.end_control();
    if (!*rc) *rc = end;
    std::string s;
    if (f) {
      rewind(f);
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      fclose(f);
    }
    return s;
  }
};

TEST_F(garo_sample, nozzle_check_and_cleanings_are_entries_the_driver_takes) {
  const struct {
    int number;
    const char *request;
  } cases[] = {{0, "<ivec:operation>TestPrint</ivec:operation>"},
               {1, "<ivec:type>regular</ivec:type>"},
               {2, "<ivec:type>deep</ivec:type>"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.number);
    int rc = -1;
    const std::string s = control(c.number, &rc);
    ASSERT_EQ(rc, 0) << log_text();
    EXPECT_NE(s.find("<ivec:operation>StartJob</ivec:operation><ivec:param_set servicetype=\"maintenance\">"), std::string::npos)
        << s;
    EXPECT_NE(s.find(c.request), std::string::npos) << s;
    EXPECT_NE(s.find("<ivec:operation>EndJob</ivec:operation>"), std::string::npos) << s;
  }
}

}  // namespace
