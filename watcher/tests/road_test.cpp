// test-labels: road jobpipe
// The whole road of a document: an application prints the sample PostScript document
// through the queue's PostScript driver; the spooler, langwatch, the job pipe, the real
// OrvantisWatch and the real Mosaicor turn it into printer data at the queue's file port.
// Without a watcher the renderer runs inside the spooler. Both must give the bytes of a
// direct console print of the document with the same PPD and options.
#include "watcher/tests/road_fixture.h"

using namespace orvtest;

namespace {

using road = road_machine;

TEST_F(road, a_document_printed_from_an_application_reaches_the_port_through_the_watcher_and_the_mosaicor) {
  start_watcher();
  print_sample("road");
  run_queue();
  // the watcher's Mosaicor prints to the queue as a raw job: the spooler runs it too
  bool done = false;
  for (int i = 0; i < 1200 && !done; ++i) {
    done = watch_log().find("InstanceThread exitting.") != std::string::npos;
    usleep(100000);
  }
  ASSERT_TRUE(done) << watch_log();
  run_queue();
  service.retire();
  auto files = port_files();
  ASSERT_EQ(files.size(), 1u) << watch_log();
  std::string printed = read_file(files[0]);
  EXPECT_NE(watch_log().find("filter::send_eof_data: result 0"), std::string::npos) << watch_log();
  EXPECT_TRUE(job_files().empty());
  // nothing the road made below the machine root is open to another account
  EXPECT_EQ(open_to_others(root), std::vector<std::string>{});
  EXPECT_TRUE(printed == direct_of()) << "the road's " << printed.size() << " bytes differ from the direct print";
}

TEST_F(road, without_a_watcher_the_fallback_in_the_spooler_prints_the_same_bytes) {
  print_sample("fallback");
  run_queue();
  service.retire();
  auto files = port_files();
  ASSERT_EQ(files.size(), 1u) << langwatch_log();
  EXPECT_EQ(files[0], kalmfile_dir() + "/Sample_fallback_0.prn");
  std::string printed = read_file(files[0]);
  EXPECT_TRUE(printed == direct_of()) << "the fallback's " << printed.size()
                                         << " bytes differ from the direct print";
}

}  // namespace
