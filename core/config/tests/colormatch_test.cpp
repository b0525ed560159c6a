// test-labels: colormatch
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/tests/match_fixture.h"

namespace {

using matchtest::match_test;

// A paper section with a grid of size t: every value of grid point (r, g, b) and entry
// e is (r * 7 + g * 5 + b * 3 + e) % 256, unless fixed is given.
std::string paper(const std::string &name, const std::string &channels, int t, const std::string &extra = "",
                  int fixed = -1) {
  // One more than the commas gives the entries per grid point: "y,k,c,m" holds three commas, so n
  // is 4 and a row carries t * 4 values.
  int n = 1;
  for (char c : channels) n += c == ',';
  // The extra text lands between TableSize and the first row, so a caller has to end it with its
  // own newline or it runs into the r0g0 line.
  std::string s = "[" + name + "]\nChannels=" + channels + "\nTableSize=" + std::to_string(t) + "\n" + extra;
  for (int r = 0; r < t; ++r)
    for (int g = 0; g < t; ++g) {
      s += 'r';
      s += std::to_string(r);
      s += 'g';
      s += std::to_string(g);
      s += '=';
      for (int b = 0; b < t; ++b)
        for (int e = 0; e < n; ++e) {
          // The remainder keeps every value within a byte. With three channels and t = 2 the first
          // row reads r0g0=0,1,2,3,4,5: entries 0 to 2 of b = 0, then those of b = 1, which start
          // 3 higher.
          int v = fixed >= 0 ? fixed : (r * 7 + g * 5 + b * 3 + e) % 256;
          if (b || e) s += ',';
          s += std::to_string(v);
        }
      s += "\n";
    }
  return s;
}

// Opening refuses a file without this section, as broken_grids_are_refused shows with a file that
// holds only [Plain].
const char *const kHeader = "[quillverse_match_table]\n";
// The smallest mode that loads. Table tests use it so that their result depends on the paper
// section alone.
const char *const kMode = "[M]\nChannels=k\n";

// Adds short cuts for the calls most tests repeat on the inherited reader. The colour file is
// named T throughout, and each test, or curves_of, writes it before it is opened.
class colormatch_test : public match_test {
 protected:
  // the table of a paper section of file T, or the result of the first failing step
  int table_of(const std::string &section, colormatch_table **t) {
    // The order is fixed: open the file, choose paper and mode, then ask for the table. A step
    // runs only while r is still 0, so after a failure t keeps the value the caller gave it.
    int r = reader->open_colormatch_by_name("T");
    if (r == 0) r = reader->load_mode_curves(section.c_str(), "M");
    if (r == 0) r = reader->get_colormatch_table(t);
    return r;
  }
  int curves_of(const std::string &mode_section, const std::string &curves, colormatch_curves **cv, channelinfo **di) {
    // TableSize=1 lets the paper do without grid rows, so a case built here stands or falls by its
    // mode section.
    write_colormatch("T", std::string(kHeader) + mode_section + "[P]\nChannels=k\nTableSize=1\n");
    int r = reader->open_colormatch_by_name("T");
    if (r == 0) r = reader->load_mode_curves("P", curves.c_str());
    // Both getters run even when loading failed, and their own results are not looked at. The
    // return value stays that of the opening or the loading.
    reader->get_colormatch_curves(cv);
    reader->get_dither_info(di);
    return r;
  }
  // Counts the flags set for the 17 possible grid levels, 0 to 16. Positions are appended to the
  // vector without clearing it, so a caller who compares them must pass an empty one.
  int levels_present(const colormatch_table *t, std::vector<int> *at = nullptr) {
    int n = 0;
    for (int i = 0; i < 17; ++i)
      if (t->level_present[i]) {
        ++n;
        if (at) at->push_back(i);
      }
    return n;
  }
};

TEST_F(colormatch_test, kcmy_grid_of_nine_reads_81_rows_inverted_and_by_ink) {
  // entries given in the order y, k, c, m: the planes are k, c, m, y
  write_colormatch("T", std::string(kHeader) + kMode + paper("P", "y,k,c,m", 9));
  colormatch_table *t = nullptr;
  ASSERT_EQ(0, table_of("P", &t));
  // Kind 1 is a table read from grid rows. Further down, kind 0 comes with TableSize 1 and kind 2
  // with measured patches.
  EXPECT_EQ(1, t->kind);
  EXPECT_EQ(3, t->type);
  EXPECT_EQ(4, t->numchannels);
  EXPECT_EQ(9, t->table_size_r);
  std::vector<int> at;
  EXPECT_EQ(9, levels_present(t, &at));
  // Nine levels over 0 to 16 lie 16 / 8 = 2 apart.
  EXPECT_EQ((std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16}), at);
  const int inks[4] = {4, 5, 6, 7};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(inks[i], t->plane_inks[i]);
  // point (3, 4, 5): entry e holds 21 + 20 + 15 + e; y is entry 0, k 1, c 2, m 3
  int idx = (3 * 9 + 4) * 9 + 5;
  EXPECT_EQ(255 - 57, t->planes[0][idx]);                                                  // k = entry 1
  EXPECT_EQ(255 - 58, t->planes[1][idx]);                                                  // c = entry 2
  EXPECT_EQ(255 - 59, t->planes[2][idx]);                                                  // m = entry 3
  EXPECT_EQ(255 - 56, t->planes[3][idx]);                                                  // y = entry 0
}

TEST_F(colormatch_test, rgb_values_stay_and_further_entries_are_not_read) {
  write_colormatch("T", std::string(kHeader) + kMode + paper("R", "r,g,b", 2, "", 40));
  colormatch_table *t = nullptr;
  ASSERT_EQ(0, table_of("R", &t));
  EXPECT_EQ(1, t->type);
  // An r,g,b table is stored as it stands, so 40 remains 40 where an ink table would hold 215.
  // Index 7 is the last of the 2 * 2 * 2 points.
  EXPECT_EQ(40, t->planes[2][7]);
  // The loaded table is given back before T is written again with other contents.
  reader->free_match_data();
  // six entries without c2 or m2: a k c m y table whose points hold four values each
  std::string k = paper("K", "k,c,m,y", 2, "", 40);
  // Only the channel list grows to six names; the rows keep 2 * 4 = 8 values. A reader that took
  // six values for each point would want 12 in a row and run out.
  k.replace(k.find("k,c,m,y"), 7, "k,c,m,y,r,w");
  write_colormatch("T", std::string(kHeader) + kMode + k);
  ASSERT_EQ(0, table_of("K", &t));
  EXPECT_EQ(3, t->type);
  EXPECT_EQ(4, t->numchannels);
  EXPECT_EQ(215, t->planes[0][0]);
  EXPECT_EQ(215, t->planes[3][7]);
}

TEST_F(colormatch_test, table_formats_follow_the_channel_rules) {
  // The order of the names does not matter, and a k,c,m,y list may carry names that add nothing:
  // x, or r,g,o,w, still gives format 3. Without a full base set there is no such tolerance, so
  // c,m,y,r and k,c are refused. A negative format marks the refused lists.
  struct row {
    const char *channels;
    int format;
  } rows[] = {
      {"k", 0},
      {"r,g,b", 1},
      {"c,m,y", 2},
      {"m,y,k,c", 3},
      {"k,c,m,y,k3", 16},
      {"k,c,m,y,b2", 25},
      {"k,c,m,y,x", 3},
      {"k,c,m,y,k3,r", 16},
      {"k,c,m,y,k2,k3", 29},
      {"k,c,m,y,c2,m2", 4},
      {"k,c,m,y,k2,k3,k4", 30},
      {"k,c,m,y,c2,m2,y2", 5},
      {"k,c,m,y,k2,c2,m2", 8},
      {"k,c,m,y,c2,m2,k3", 14},
      {"k,c,m,y,k2,c2,m2,k3", 13},
      {"k,c,m,y,k2,c2,m2,k3,k4", 22},
      {"k,c,m,y,c2,m2,r,g", 4},
      {"k,c,m,y,r,g,o,w", 3},
      {"c,m,y,r", -999},
      {"k,c", -999},
      {"r,g,y", -999},
  };
  for (const auto &r : rows) {
    write_colormatch("T", std::string(kHeader) + kMode + "[P]\nChannels=" + r.channels + "\nTableSize=1\n");
    colormatch_table *t = nullptr;
    int result = table_of("P", &t);
    if (r.format < 0) {
      EXPECT_EQ(-999, result) << r.channels;
    } else {
      ASSERT_EQ(0, result) << r.channels;
      EXPECT_EQ(r.format, t->type) << r.channels;
      EXPECT_EQ(0, t->kind) << r.channels;  // TableSize 1: no table
    }
    // Runs for refused lists as well, so each round starts without data of the round before.
    reader->free_match_data();
  }
  // The log is searched once after the loop, so this proves that the message was written for at
  // least one of the refused lists.
  EXPECT_NE(std::string::npos, log_text().find("qvfile_class::get_colormatch_table: unknown table channelformat"));
}

TEST_F(colormatch_test, grid_levels_given_or_placed_from_zero_to_sixteen) {
  // A given list must have as many different levels as the grid has steps, and it must end at 16.
  // The second 4 in 0,4,4,8,16 leaves four levels for a grid of five, and 17 lies outside the 17
  // flags numbered from 0.
  struct row {
    int size;
    const char *levels;  // null: no Levels item
    int result;
    std::vector<int> at;
  } rows[] = {
      {5, "0,4,8,12,16", 0, {0, 4, 8, 12, 16}},
      {5, "0,4,8,12,15", -999, {}},
      {5, "0,4,8,12,17", -999, {}},
      {5, "0,4,4,8,16", -999, {}},
      {17, nullptr, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      // without Levels the last level is 16 for every size
      {4, nullptr, 0, {0, 5, 11, 16}},
      {11, nullptr, 0, {0, 2, 3, 5, 6, 8, 10, 11, 13, 14, 16}},
      {2, nullptr, 0, {0, 16}},
      {18, nullptr, -999, {}},
  };
  // Levels that are not given are spread evenly and rounded to the nearest whole number. For size
  // 4 the step is 16 / 3, so 5.33 becomes 5 and 10.67 becomes 11. Size 18 cannot work, as there
  // are only 17 places.
  for (const auto &r : rows) {
    std::string extra = r.levels ? std::string("Levels=") + r.levels + "\n" : "";
    write_colormatch("T", std::string(kHeader) + kMode + paper("P", "k", r.size, extra));
    colormatch_table *t = nullptr;
    int result = table_of("P", &t);
    EXPECT_EQ(r.result, result) << r.size << " " << (r.levels ? r.levels : "-");
    // The levels are read only after success, because t is still null when a step failed.
    if (result == 0) {
      std::vector<int> at;
      levels_present(t, &at);
      EXPECT_EQ(r.at, at) << r.size;
    }
    reader->free_match_data();
  }
  std::string log = log_text();
  EXPECT_NE(std::string::npos, log.find("qvfile_class::get_colormatch_table: levels out of range"));
  EXPECT_NE(std::string::npos, log.find("qvfile_class::get_colormatch_table: levels not complete"));
}

TEST_F(colormatch_test, broken_grids_are_refused) {
  std::string full = paper("P", "k,c,m,y", 3);
  std::string no_row = full;
  // The row of r = 2, g = 2 is the last one of a grid of three, so erasing from its name to the
  // end of the text removes just that row.
  no_row.erase(no_row.find("r2g2="));
  // The last value is 2 * 7 + 2 * 5 + 2 * 3 + 3 = 33, so the three characters cut are two digits
  // and the newline. The row then ends in a comma with nothing after it. Another grid size may end
  // in a value with fewer or more digits and would need another cut.
  std::string short_row = full.substr(0, full.size() - 3) + "\n";  // the last row lacks its last value
  struct row {
    std::string text;
    int result;
    const char *message;
  } rows[] = {
      {no_row, 1, "missing table line"},
      {short_row, 1, "missing table entry"},
      {"[P]\nTableSize=3\n", 1, "item 'channels' not found"},
      {"[P]\nChannels=k\n", 1, "TableSize"},
      {"[Other]\nChannels=k\nTableSize=1\n", 1, "matchsection not found"},
  };
  for (const auto &r : rows) {
    write_colormatch("T", std::string(kHeader) + kMode + r.text);
    colormatch_table *t = nullptr;
    int result = reader->open_colormatch_by_name("T");
    ASSERT_EQ(0, result);
    // The result is left unchecked because a broken paper section can make this step fail too.
    // What counts is that get_colormatch_table reports the fault itself, with 1 for missing data
    // where unsuitable channels or levels give -999.
    reader->load_mode_curves("P", "M");
    EXPECT_EQ(r.result, reader->get_colormatch_table(&t)) << r.message;
    EXPECT_NE(std::string::npos, log_text().find(r.message)) << r.message;
    reader->free_match_data();
  }
  write_colormatch("T", "[Plain]\nChannels=k\n");
  EXPECT_EQ(1, reader->open_colormatch_by_name("T"));
  EXPECT_NE(std::string::npos, log_text().find("qvfile_class::open_colormatch_file: wrong file contents"));
  // For a file that does not exist the test asks only for some failure, not for a certain number.
  EXPECT_NE(0, reader->open_colormatch_by_name("Missing"));
}

TEST_F(colormatch_test, curve_formats_order_the_channels_and_refuse_others) {
  colormatch_curves *cv = nullptr;
  channelinfo *di = nullptr;
  // The file lists the channels backwards and gives k a gamma of its own. Channel 0 is k all the
  // same and has 120, while c takes the common 90.
  ASSERT_EQ(0, curves_of("[M]\nChannels=y,m,c,k\nGamma=90\nGamma_k=120\n", "M", &cv, &di));
  EXPECT_EQ(3, cv->channelformat);
  EXPECT_EQ(4, cv->numchannels);
  const int order[4] = {4, 5, 6, 7};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(order[i], cv->channel[i].color);
  EXPECT_EQ(120, cv->channel[0].gamma);
  EXPECT_EQ(90, cv->channel[1].gamma);
  EXPECT_EQ(1, cv->channel[0].present & 1);
  EXPECT_EQ(4, di->numchannels);

  // Unlike x, the names lc and lm are not known here, and each is reported before the format as a
  // whole is refused.
  EXPECT_EQ(-999, curves_of("[M]\nChannels=k,c,m,y,lc,lm\n", "M", &cv, &di));
  std::string log = log_text();
  size_t first = log.find("illegal color specified");
  ASSERT_NE(std::string::npos, first);
  // Searching from one past the first hit keeps the same message from counting twice. The last
  // search starts at the second hit, which proves that the format message comes after both.
  size_t second = log.find("illegal color specified", first + 1);
  ASSERT_NE(std::string::npos, second);
  EXPECT_NE(std::string::npos, log.find("unknown channelformat", second));

  // Curves are stricter than tables: a name that fits no format refuses the list, so k,c,m,y,r
  // fails here although a table ignores such extras after k,c,m,y. An x is accepted in some
  // places. In k,k,m,y the doubled k does not stand in for the missing c.
  struct row {
    const char *channels;
    int format;
  } rows[] = {{"k", 0},
              {"c,m,y", 2},
              {"k,c,m,y,c2,m2", 4},
              {"k,c,m,y,r,b,w", 12},
              {"k,c,m,y,c2,m2,k3,o,g,v", 32},
              {"k,c,m,y,x,c2,m2,k3,k4,r,w", 23},
              {"k,c,m,y,k2,c2,m2,k3,k4,r,w,x", 24},
              {"k,c,m,y,k2,k3", 29},
              {"k,c,m,y,r", -999},
              {"k,k,m,y", -999}};
  for (const auto &r : rows) {
    int result = curves_of(std::string("[M]\nChannels=") + r.channels + "\n", "M", &cv, &di);
    if (r.format < 0) {
      EXPECT_EQ(-999, result) << r.channels;
    } else {
      ASSERT_EQ(0, result) << r.channels;
      EXPECT_EQ(r.format, cv->channelformat) << r.channels;
    }
  }
  // A missing mode section gives 1, so a caller can tell it from a channel list that is refused
  // with -999.
  EXPECT_EQ(1, curves_of("[Other]\nChannels=k\n", "M", &cv, &di));
  EXPECT_NE(std::string::npos, log_text().find("qvfile::load_colormatch_curves: printmode section not found"));
}

TEST_F(colormatch_test, light_yellow_at_full_level_and_white_ink_change_the_format) {
  colormatch_curves *cv = nullptr;
  channelinfo *di = nullptr;
  // With light yellow at level 100 format 5 turns into 7, and light cyan at 100 has its
  // light_split cleared.
  ASSERT_EQ(0, curves_of("[M]\nChannels=k,c,m,y,c2,m2,y2\nLevel_c2=100\nLevel_m2=100\nLevel_y2=100\n", "M", &cv, &di));
  EXPECT_EQ(7, cv->channelformat);
  EXPECT_EQ(0, cv->channel[4].light_split);
  EXPECT_EQ(5, di->curve_format);  // the change is not copied
  // Only Level_y2 is left out this time. The format stays 5 and y2 keeps its split, so the level
  // of light yellow decides and not those of c2 and m2.
  ASSERT_EQ(0, curves_of("[M]\nChannels=k,c,m,y,c2,m2,y2\nLevel_c2=100\nLevel_m2=100\n", "M", &cv, &di));
  EXPECT_EQ(5, cv->channelformat);
  EXPECT_EQ(1, cv->channel[6].light_split);

  // The same seven channels make format 12 without Dtf_Channels. Naming w alone takes the format
  // to 3, and the mark on channel 6 has to appear in both structures.
  ASSERT_EQ(0, curves_of("[M]\nChannels=k,c,m,y,r,b,w\nDtf_Channels=w\n", "M", &cv, &di));
  EXPECT_EQ(3, cv->channelformat);
  EXPECT_EQ(1, cv->dtf_mode);
  EXPECT_EQ(1, cv->channel[6].dtf);
  EXPECT_EQ(1, di->dtf);
  EXPECT_EQ(1, di->channel[6].dtf_channel);
  // Adding k to the list gives format 28 instead of 3, whereas c in a plain c,m,y mode leaves
  // format 2 as it was.
  ASSERT_EQ(0, curves_of("[M]\nChannels=k,c,m,y,r,b,w\nDtf_Channels=k,w\n", "M", &cv, &di));
  EXPECT_EQ(28, cv->channelformat);
  ASSERT_EQ(0, curves_of("[M]\nChannels=c,m,y\nDtf_Channels=c\n", "M", &cv, &di));
  EXPECT_EQ(2, cv->channelformat);

  // renaming sends a channel to another ink; an unknown name stands for white
  ASSERT_EQ(0, curves_of("[M]\nChannels=k,c,m,y\nChannel_Rename=k,k1,y,zz\n", "M", &cv, &di));
  // The rename list is read in pairs: k goes to k1, which is ink 18, and y goes to zz, which is
  // unknown and becomes 3. Channel c is not in the list and keeps its own number 5.
  EXPECT_EQ(18, cv->channel[0].output_ink);
  EXPECT_EQ(3, cv->channel[3].output_ink);
  EXPECT_EQ(18, di->channel[0].output_ink);
  EXPECT_EQ(5, cv->channel[1].output_ink);
}

TEST_F(colormatch_test, curves_levels_and_defaults) {
  colormatch_curves *cv = nullptr;
  channelinfo *di = nullptr;
  // Builds a list of the 51 values 0 to 50. A list of that length is dropped whole and not cut
  // short, so the count ends at 0.
  std::string fifty_one = "Density=";
  for (int i = 0; i < 51; ++i) {
    if (i) fifty_one += ',';
    fifty_one += std::to_string(i);
  }
  ASSERT_EQ(0, curves_of("[M]\nChannels=k,c,m,y\n" + fifty_one +
                             "\nLValues=1,2,3\nLValues_c=5,6\nBits=2\nLevels=0,40,100\nLevelnumbers=0,2\n"
                             "Bits_c=1\nLevels_c=0,70\nMax_k=80\n",
                         "M", &cv, &di));
  EXPECT_EQ(0, cv->channel[0].present & 4);  // 51 densities: no common curve
  EXPECT_EQ(0, cv->channel[0].density.count);
  EXPECT_EQ(3, cv->channel[0].lvalues.count);
  // An item with a channel suffix replaces the common one and is not merged with it: c has the two
  // values 5 and 6, while k keeps the common three.
  EXPECT_EQ(2, cv->channel[1].lvalues.count);
  EXPECT_EQ(6, cv->channel[1].lvalues.value[1]);
  EXPECT_EQ(2, cv->channel[1].present & 2);
  // Max_k touches k alone. The values of c checked here are what a mode gets when it gives none:
  // max 100, level 50, down 100.
  EXPECT_EQ(80, cv->channel[0].max);
  EXPECT_EQ(100, cv->channel[1].max);
  EXPECT_EQ(50, cv->channel[1].level);
  EXPECT_EQ(100, cv->channel[1].down);
  // four levels from Bits 2: the last given one repeats
  EXPECT_EQ(3, di->channel[0].level_count);
  EXPECT_EQ(100, di->channel[0].level_values[3]);
  EXPECT_EQ(2, di->channel[0].level_numbers[3]);
  // With Bits_c=1 the two given levels are just enough for c. The channel m has no items of its
  // own and takes the common 2 bits.
  EXPECT_EQ(2, di->channel[1].level_count);
  EXPECT_EQ(70, di->channel[1].level_values[1]);
  EXPECT_EQ(2, di->channel[2].bits);
  EXPECT_EQ(1, di->channel[1].bits);
}

TEST_F(colormatch_test, paper_values_and_a_grey_page) {
  write_colormatch("T", std::string(kHeader) +
                            "[M]\nChannels=k,c,m,y\n"
                            "[P]\nChannels=k,c,m,y\nTableSize=1\nUcr_Up=30\nUcr_Add=5\nGamma=110\nDRange_c=3,170\n"
                            "Grey_k=0,10,20\n");
  ASSERT_EQ(0, reader->open_colormatch_by_name("T"));
  ASSERT_EQ(0, reader->load_mode_curves("P", "M"));
  colormatch_curves *cv = nullptr;
  reader->get_colormatch_curves(&cv);
  // Only Ucr_Up and Ucr_Add are given. The hold value reads 30 like ucr_up, and ucr_down and
  // saturation read 100.
  EXPECT_EQ(30, cv->ucr_up);
  EXPECT_EQ(30, cv->ucr_hold);
  EXPECT_EQ(100, cv->ucr_down);
  EXPECT_EQ(5, cv->ucr_add);
  EXPECT_EQ(110, cv->gamma);
  EXPECT_EQ(100, cv->saturation);
  EXPECT_EQ(170, cv->channel[1].drange[1]);
  EXPECT_EQ(1, cv->has_grey_curves);
  EXPECT_EQ(3, cv->channel[0].num_grey);
  EXPECT_EQ(2, cv->kind);
  EXPECT_EQ(1, reader->load_mode_curves("Nope", "M"));
  EXPECT_NE(std::string::npos, log_text().find("qvfile::load_colormatch_curves: matchsection not found: "));
}

TEST_F(colormatch_test, generated_files_load_into_table_and_curves) {
  install_samples();
  // the printers with inks carry measured patches, the black-only and RGB tables a grid
  struct row {
    // Kind 2 rows check patches and leave size at 0; kind 1 rows check the grid and its size. The
    // table format and the curve format are separate columns because they can differ: IMG has an
    // r,g,b table, format 1, but c,m,y curves, format 2.
    const char *file, *paper, *mode;
    int kind, format, planes, size, curve_format, bits;
    int limits[5];  // total and TAC, light inks, black start and add, in per cent
    int small, medium;  // the levels of a 2-bit mode's small and medium drop
  } rows[] = {// the sample Epson's papers state their limits; its modes' drops follow the
              // dot-size byte (0x33 at 1440 x 720 and 360 x 360 dpi)
              {"STP1400_6C", "Glossy", "Photo1440", 2, 4, 6, 0, 4, 2, {260, 260, 50, 50, 40}, 13, 42},
              {"STP1400_6C", "Disc", "Draft360", 2, 4, 6, 0, 4, 2, {200, 200, 50, 50, 40}, 13, 42},
              {"STP1400_6C", "Plain", "Normal720", 2, 4, 6, 0, 4, 2, {200, 200, 50, 50, 40}, 42, 67},
              // elsewhere the engine's limits hold where the data give none
              {"OJ8600_CMYK", "Plain", "Normal600", 2, 3, 4, 0, 3, 1, {300, 300, 100, 75, 50}, 0, 0},
              {"OJ8600_K", "Plain", "Black600", 1, 0, 1, 11, 0, 1, {300, 300, 100, 75, 50}, 0, 0},
              // the image printers take 8-bit channels
              {"IMG", "Proof", "Res300", 1, 1, 3, 17, 2, 8, {300, 300, 100, 75, 50}, 0, 0}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.file) + " " + r.paper);
    ASSERT_EQ(0, reader->open_colormatch_by_name(r.file));
    ASSERT_EQ(0, reader->load_mode_curves(r.paper, r.mode)) << r.mode;
    colormatch_table *t = nullptr;
    ASSERT_EQ(0, reader->get_colormatch_table(&t));
    EXPECT_EQ(r.kind, t->kind);
    EXPECT_EQ(r.format, t->type);
    EXPECT_EQ(r.planes, t->numchannels);
    EXPECT_EQ(r.limits[0], t->ink_limit);
    EXPECT_EQ(r.limits[1], t->max_ink);
    EXPECT_EQ(r.limits[2], t->light_ink_limit);
    EXPECT_EQ(r.limits[3], t->ucr_up);
    EXPECT_EQ(r.limits[4], t->ucr_add);
    EXPECT_EQ(0u, t->cmm_mode);
    if (r.kind == 2) {
      ASSERT_GT(t->num_measured_patches, 1000);
      // paper white is the lightest patch and holds no ink; full black is darker than any
      // patch of one coloured ink
      const measured_patch *paper = nullptr, *black = nullptr;
      // Starts at the top of the scale, Y 100 times 10, so that any darker patch lowers it.
      int darkest_colour = 1000;
      for (int i = 0; i < t->num_measured_patches; ++i) {
        const measured_patch &p = t->measured_patches[i];
        int inks = 0;
        // All six ink slots are added up even for the four-plane file, so its two spare slots must
        // hold 0 for paper white and full black to be found.
        for (int k = 0; k < 6; ++k) inks += p.ink[k];
        if (!inks) paper = &p;
        if (p.ink[0] == 255 && inks == 255) black = &p;
        // The test is on the sum, so besides 255 of a single colour it also lets in mixes without
        // black that add up to 255, such as 128 and 127.
        if (!p.ink[0] && inks == 255) darkest_colour = std::min<int>(darkest_colour, p.xyz[4]);
        EXPECT_GT(p.xyz[4], 0);
      }
      // Both pointers must be set before they are used below, so a file without such a patch stops
      // the test here.
      ASSERT_NE(paper, nullptr);
      ASSERT_NE(black, nullptr);
      EXPECT_GT(paper->xyz[4], 850);  // Y of the 6500 K set, x 10
      EXPECT_LT(black->xyz[4], darkest_colour);
    } else {
      EXPECT_EQ(r.size, levels_present(t));
      // The last index belongs to white input: 11 * 11 * 11 - 1 = 1330 for the black-only grid and
      // 17 * 17 * 17 - 1 = 4912 for the RGB one. Index 0 is black input.
      const int last = r.size * r.size * r.size - 1;
      if (r.format == 1) {
        EXPECT_EQ(0, t->planes[0][0]);
        EXPECT_EQ(255, t->planes[0][last]);
      } else {
        // the file holds ink amounts, stored as 255 minus the amount: black input is
        // full ink, white none
        EXPECT_EQ(0, t->planes[0][0]);
        EXPECT_EQ(255, t->planes[0][last]);
      }
    }
    colormatch_curves *cv = nullptr;
    channelinfo *di = nullptr;
    reader->get_colormatch_curves(&cv);
    reader->get_dither_info(&di);
    EXPECT_EQ(r.curve_format, cv->channelformat) << r.mode;
    EXPECT_EQ(r.bits, di->channel[0].bits) << r.mode;
    EXPECT_EQ(4, cv->channel[0].present & 4) << r.mode;  // density curves
    // Levels are checked only for 2-bit modes; the 1-bit and 8-bit rows carry 0 for small and
    // medium, which nothing reads.
    if (r.bits == 2) {
      // three drop sizes, the largest a full dot
      EXPECT_EQ(4, di->channel[0].level_count);
      EXPECT_EQ(r.small, di->channel[0].level_values[1]);
      EXPECT_EQ(r.medium, di->channel[0].level_values[2]);
      EXPECT_EQ(100, di->channel[0].level_values[3]);
    }
    reader->free_match_data();
  }
}

TEST_F(colormatch_test, nine_channel_curves_and_the_violet_of_ten) {
  colormatch_curves *cv = nullptr;
  channelinfo *di = nullptr;
  // format 31 has nine channels; a tenth entry makes no format of it
  ASSERT_EQ(0, curves_of("[M]\nChannels=k,c,m,y,c2,m2,k3,o,g\n", "M", &cv, &di));
  EXPECT_EQ(31, cv->channelformat);
  EXPECT_EQ(9, cv->numchannels);
  // The x that passes inside other lists does not pass here: with ten entries the list no longer
  // matches the nine channels of format 31.
  EXPECT_EQ(-999, curves_of("[M]\nChannels=k,c,m,y,c2,m2,k3,o,g,x\n", "M", &cv, &di));
  // "v" is the blue of format 32 and of no other; "b" is not format 32's blue
  ASSERT_EQ(0, curves_of("[M]\nChannels=k,c,m,y,c2,m2,k3,o,g,v\nGamma_v=80\n", "M", &cv, &di));
  EXPECT_EQ(32, cv->channelformat);
  // Violet is the tenth channel, index 9, and its items are found by the suffix v.
  EXPECT_EQ(80, cv->channel[9].gamma);
  EXPECT_EQ(-999, curves_of("[M]\nChannels=k,c,m,y,c2,m2,k3,o,g,b\n", "M", &cv, &di));
  EXPECT_EQ(-999, curves_of("[M]\nChannels=k,c,m,y,r,v\n", "M", &cv, &di));
  ASSERT_EQ(0, curves_of("[M]\nChannels=k,c,m,y,r,b\n", "M", &cv, &di));
  EXPECT_EQ(11, cv->channelformat);
}

TEST_F(colormatch_test, the_pages_of_a_job_parse_the_file_once) {
  install_samples();
  // Each page goes through the full sequence and frees its data. The load count of 1 afterwards
  // shows that free_match_data keeps the parsed file for the next page.
  for (int page = 0; page < 5; ++page) {
    ASSERT_EQ(0, reader->open_colormatch_by_name("STP1400_6C"));
    ASSERT_EQ(0, reader->load_mode_curves("Glossy", "Photo1440"));
    colormatch_table *t = nullptr;
    ASSERT_EQ(0, reader->get_colormatch_table(&t));
    reader->free_match_data();
  }
  EXPECT_EQ(1, reader->get_colormatch_loads());
  // a changed file is read again
  std::string path = install_dir() + "/colors/STP1400_6C.qvm";
  std::string text = orvtest::read_file(path);
  // The added section makes the text longer but leaves the Glossy and Photo1440 sections alone, so
  // the load after the second reading still succeeds.
  orvtest::write_file(path, text + "\n[Extra]\n");
  ASSERT_EQ(0, reader->open_colormatch_by_name("STP1400_6C"));
  EXPECT_EQ(2, reader->get_colormatch_loads());
  ASSERT_EQ(0, reader->load_mode_curves("Glossy", "Photo1440"));
  reader->free_match_data();
  // the end of the job lets go of the parsed file
  reader->close_match_files();
  ASSERT_EQ(0, reader->open_colormatch_by_name("STP1400_6C"));
  // The file has not changed since the second reading. The third one is due to close_match_files
  // alone.
  EXPECT_EQ(3, reader->get_colormatch_loads());
  reader->close_match_files();
}

}  // namespace
