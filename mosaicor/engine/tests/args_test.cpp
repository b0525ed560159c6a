// test-labels: engine
// The Mosaicor's command line into the job-argument record.
#include <list>
#include <string>
#include <vector>

#include "mosaicor/engine/tests/engine_fixture.h"

namespace {

class args_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    start_core = false;  // the parser starts the core itself
    machine_test::SetUp();
  }
  // parses the words (the program path first) and ends the core again
  qvfilter_args parse(std::vector<std::string> words, std::string *log = nullptr, int expected = 0) {
    // The path goes in before the pointers are taken, since an insert could move the strings; it
    // also keeps words.back() below valid for an empty list.
    words.insert(words.begin(), "/opt/orvantis/OrvantisMosaicor");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    qvfilter_args a;
    qvfilter_default_args(&a);
    // EXPECT rather than ASSERT, so a mismatch still reaches qvfilter_exit and the next parse can
    // start the core again.
    EXPECT_EQ(qvfilter_parse_command_line(static_cast<int>(words.size()), argv.data(), &a), expected) << words.back();
    // The words die when this function returns, so each text is copied and its pointer redirected
    // to the copy. A list never moves its elements, so pointers from earlier calls stay valid too.
    for (const char **text : {&a.printer, &a.queue, &a.psfile, &a.options, &a.output, &a.outprinter})
      kept.push_back(*text), *text = kept.back().c_str();
    jobfile = a.jobfile;
    if (log) *log = orvtest::read_file(config_dir() + "/log/mosaicor.log");
    qvfilter_exit();
    return a;
  }
  std::list<std::string> kept;  // the record points into the words; these outlive them
  std::string jobfile;
};

// The rows pin how options combine: a socket alone gives the socket queue, --stdout makes it a
// plain socket, and adding --outprinter brings the queue back. --stdout also wins over --output.
TEST_F(args_test, output_options_set_the_output_mode) {
  struct row {
    std::vector<std::string> words;
    int mode;
  } rows[] = {
      {{}, QVFILTER_OUT_QUEUE},
      {{"--outsocket=9100"}, QVFILTER_OUT_SOCKET_QUEUE},
      {{"--stdout", "--outsocket=9100"}, QVFILTER_OUT_SOCKET},
      {{"--stdout", "--outsocket=9100", "--outprinter=Desk"}, QVFILTER_OUT_SOCKET_QUEUE},
      {{"--outprinter=Desk"}, QVFILTER_OUT_QUEUE},
      {{"--output=/tmp/x.prn"}, QVFILTER_OUT_FILE},
      {{"--output=/tmp/x.prn", "--stdout"}, QVFILTER_OUT_STDOUT},
  };
  for (const row &r : rows) EXPECT_EQ(parse(r.words).output_mode, r.mode) << (r.words.empty() ? "" : r.words.back());
}

TEST_F(args_test, fields_defaults_and_arguments_that_do_not_match) {
  std::string log;
  qvfilter_args a = parse({"--jobid=12", "--queue=0012", "--psfile=/jobs/a.ps",
                           "--options=PageSize=A4 kalmNote='a b'", "--stdin", "plain"},
                          &log);
  EXPECT_EQ(a.gui, 1);
  EXPECT_EQ(a.copies, 1);
  EXPECT_EQ(a.jobid, 12);
  EXPECT_EQ(a.use_stdin, 1);
  EXPECT_EQ(a.no_arguments, 0);
  EXPECT_STREQ(a.queue, "0012");
  EXPECT_STREQ(a.psfile, "/jobs/a.ps");
  EXPECT_STREQ(a.options, "PageSize=A4 kalmNote='a b'");
  EXPECT_STREQ(a.printer, "");  // no fixed test printer stands in
  EXPECT_NE(log.find("argument 0: '/opt/orvantis/OrvantisMosaicor'"), std::string::npos) << log;
  // The program path counts as argument 0, so the sixth word is argument 6. A word without dashes
  // is logged and the parse still returns 0.
  EXPECT_NE(log.find("argument 6: 'plain'"), std::string::npos);
  // an option that is none, or a number that does not parse, ends the program (exit 2)
  for (const char *bad : {"--nogui ", "--copies=", "--copies=x", "--copies=99999999999", "--unknown"})
    parse({bad}, nullptr, QVFILTER_EXIT_USAGE);
  // The name comes from the last parse above, the rejected --unknown, so the job file is named
  // even when parsing fails.
  EXPECT_NE(jobfile.find("orvantis"), std::string::npos);
  EXPECT_EQ(jobfile.substr(jobfile.size() - 4), ".xml");

  qvfilter_args none = parse({});
  EXPECT_EQ(none.no_arguments, 1);
  EXPECT_STREQ(none.queue, "0007");
  EXPECT_STREQ(none.psfile, "");
}

TEST_F(args_test, the_queue_gives_the_configuration_short_name) {
  // SetUp leaves the core off and parse is not used here, so this test starts and ends it itself.
  ASSERT_EQ(core_startup("test.log"), 0);
  // Leading zeros drop out, an empty queue counts as 0, and in 7b only the digit before the letter
  // counts.
  for (auto [queue, name] : {std::pair{"0012", "qv12"}, std::pair{"", "qv0"}, std::pair{"0007", "qv7"},
                             std::pair{"7b", "qv7"}}) {
    qvfilter_class f;
    f.set_job(0, "j", "u", "p", queue, 1);
    EXPECT_STREQ(f.get_short_name(), name) << queue;
  }
  core_shutdown(nullptr);
}

}  // namespace
