// test-labels: ieee
// The 1284.4 channel against a scripted printer: a port stream whose writes the printer
// reads packet by packet and whose reads return the printer's answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "core/os/core.h"
#include "core/raster/ieee_class.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

struct scripted_printer {
  std::deque<uint8_t> answers;
  std::vector<bytes> packets;  // what the host sent, one entry per packet
  bytes pending;
  int open_result = 0;
  int credits = 2;
  uint16_t max_send = 256;
  std::deque<bytes> data_answers;  // payload and control byte for data reads

  void answer(int socket, const bytes &payload, int credit = 0, int control = 0) {
    uint32_t n = static_cast<uint32_t>(payload.size() + 6);
    bytes p = {static_cast<uint8_t>(socket), static_cast<uint8_t>(socket), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n), static_cast<uint8_t>(credit), static_cast<uint8_t>(control)};
    p.insert(p.end(), payload.begin(), payload.end());
    answers.insert(answers.end(), p.begin(), p.end());
  }
  void take(const uint8_t *d, size_t n) {
    pending.insert(pending.end(), d, d + n);
    while (pending.size() >= 6) {
      size_t len = static_cast<size_t>(pending[2]) << 8 | pending[3];
      if (len < 6 || pending.size() < len) break;
      bytes p(pending.begin(), pending.begin() + static_cast<long>(len));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(len));
      packets.push_back(p);
      respond(p);
    }
  }
  bool silent = false;
  void respond(const bytes &p) {
    if (p[0] != 0 || silent) return;  // data: no answer
    uint8_t s = p.size() > 7 ? p[7] : 0;
    switch (p[6]) {
      case 0x00: answer(0, {0x80, 0, 0x10}); break;
      case 0x01:
        answer(0, {0x81, static_cast<uint8_t>(open_result), s, s, static_cast<uint8_t>(max_send >> 8),
                   static_cast<uint8_t>(max_send), 0x01, 0x00, 0, 0});
        break;
      case 0x02: answer(0, {0x82, 0, s, s}); break;
      case 0x03:
        answer(0, {0x83, 0, s, s});
        if (!data_answers.empty()) {
          bytes d = data_answers.front();
          data_answers.pop_front();
          uint8_t control = d.back();
          d.pop_back();
          answer(s, d, 0, control);
        }
        break;
      case 0x04: answer(0, {0x84, 0, s, s, 0, static_cast<uint8_t>(credits)}); break;
      case 0x08: answer(0, {0x88, 0}); break;
    }
  }
};

ssize_t printer_read(void *cookie, char *buf, size_t size) {
  auto *p = static_cast<scripted_printer *>(cookie);
  size_t n = 0;
  while (n < size && !p->answers.empty()) {
    buf[n++] = static_cast<char>(p->answers.front());
    p->answers.pop_front();
  }
  return static_cast<ssize_t>(n);
}

ssize_t printer_write(void *cookie, const char *buf, size_t size) {
  static_cast<scripted_printer *>(cookie)->take(reinterpret_cast<const uint8_t *>(buf), size);
  return static_cast<ssize_t>(size);
}

class ieee_channel_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::machine_test::SetUp();
    cookie_io_functions_t io = {printer_read, printer_write, nullptr, nullptr};
    stream = fopencookie(&printer, "r+", io);
    ASSERT_TRUE(stream);
    setvbuf(stream, nullptr, _IONBF, 0);
    ASSERT_EQ(port.open(stream), 0);
    docinfo doc{};
    ASSERT_EQ(driver.begin_document(&port, &doc), 0);
    // the printer's first answer after the switch to packet mode
    printer.answer(0, {0x80, 0, 0x10});
  }
  void TearDown() override {
    driver.end_document();
    port.close();
    fclose(stream);
    orvtest::machine_test::TearDown();
  }
  scripted_printer printer;
  FILE *stream = nullptr;
  port_class port;
  printer_class driver;
};

TEST_F(ieee_channel_test, conversation_with_credit_flow) {
  ieee_class ch;
  ASSERT_EQ(ch.init(&driver), 0);
  EXPECT_EQ(ch.trace_file(), nullptr);  // no trace unless asked for
  ASSERT_EQ(printer.packets.size(), 1u);
  EXPECT_EQ(printer.packets[0], (bytes{0, 0, 0, 8, 1, 0, 0x00, 0x10}));
  ASSERT_EQ(ch.open_channel(2), 0);
  EXPECT_EQ(printer.packets[1], (bytes{0, 0, 0, 17, 1, 0, 0x01, 2, 2, 1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ch.channel(2)->max_send, 256u);

  // no send credit yet: a credit request on socket 0 comes first, then the data
  bytes message(600);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  printer.credits = 3;
  ASSERT_EQ(ch.write_data(2, message.data(), 600), 0);
  ASSERT_EQ(printer.packets.size(), 6u);
  EXPECT_EQ(printer.packets[2], (bytes{0, 0, 0, 13, 1, 0, 0x04, 2, 2, 0, 0x80, 0xFF, 0xFF}));
  const size_t sizes[] = {250, 250, 100};
  for (int k = 0; k < 3; ++k) {
    const bytes &p = printer.packets[3 + k];
    EXPECT_EQ(p.size(), sizes[k] + 6);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[5], k == 2 ? 1 : 0);  // control: last part of the message
    EXPECT_EQ(p[6], message[static_cast<size_t>(k) * 250]);
  }
  EXPECT_EQ(printer.packets[3][4], 1);  // the first data packet grants the printer one credit
  EXPECT_EQ(ch.channel(2)->send_credit, 0);

  // a read of 100 bytes that receives 40 with the last-part bit returns 40; the
  // printer still holds the credit of the first data packet
  printer.answer(2, bytes(40, 0x5A), 0, 1);
  uint8_t in[100];
  EXPECT_EQ(ch.read_data(2, in, sizeof in), 40);
  EXPECT_EQ(in[39], 0x5A);
  // with the credit used up, the next read first gives the printer a new one
  bytes part(30, 0x33);
  part.push_back(1);
  printer.data_answers.push_back(part);
  const size_t before = printer.packets.size();
  EXPECT_EQ(ch.read_data(2, in, sizeof in), 30);
  ASSERT_EQ(printer.packets.size(), before + 1);
  EXPECT_EQ(printer.packets[before], (bytes{0, 0, 0, 11, 1, 0, 0x03, 2, 2, 0, 1}));
  EXPECT_EQ(ch.read_data(2, in, 0), 0);

  ASSERT_EQ(ch.close_channel(2), 0);
  EXPECT_EQ(ch.channel(2), nullptr);
  ASSERT_EQ(ch.exit(), 0);
  EXPECT_EQ(printer.packets.back(), (bytes{0, 0, 0, 7, 1, 0, 0x08}));
}

TEST_F(ieee_channel_test, refusals) {
  ieee_class ch;
  ASSERT_EQ(ch.init(&driver), 0);
  // result byte 1 to OpenChannel: -999, the channel record stays
  printer.open_result = 1;
  EXPECT_EQ(ch.open_channel(3), RES_BAD_DATA);
  EXPECT_NE(ch.channel(3), nullptr);
  // a packet for a socket without a channel, and a short read
  printer.answers.clear();
  printer.answer(9, {1, 2});
  uint8_t in[8];
  EXPECT_EQ(ch.read_data(3, in, sizeof in), RES_BAD_DATA);
  printer.answers.clear();
  printer.silent = true;
  EXPECT_EQ(ch.close_channel(3), RES_TIMEOUT);
}

TEST_F(ieee_channel_test, short_length_is_logged_and_trace_is_written_when_asked) {
  ieee_class ch;
  ch.set_trace(1);
  printer.answers.clear();
  const uint8_t short_packet[] = {0, 0, 0, 3, 0, 0};
  printer.answers.insert(printer.answers.end(), short_packet, short_packet + 6);
  EXPECT_EQ(ch.init(&driver), RES_BAD_DATA);
  EXPECT_NE(log_text().find("ieee:receive_packet: packet length 3 too short"), std::string::npos);
  ASSERT_NE(ch.trace_file(), nullptr);
  fflush(ch.trace_file());
  std::string t = orvtest::read_file(config_dir() + "/log/ieee.trc");
  EXPECT_EQ(t, std::string("I\0\0\0\x03\0\0", 7));
  // a second channel object does not write over the first trace
  ieee_class other;
  other.set_trace(1);
  printer.answer(0, {0x80, 0, 0x10});
  other.init(&driver);
  EXPECT_EQ(other.trace_file(), nullptr);
}

}  // namespace
