// The drop sizes an Epson head fires for the ESC ( e dot-size byte of a 2-bit print:
// small, medium and large as shares of the large drop, from the printer facts of the
// Stylus Photo 1400. Shared by the decoder's pictures and the sample colour data, so that
// both follow the byte the stream sends, not the description that made it.
#pragma once

namespace escp2 {

// False for a byte the facts do not give drop sizes for.
inline bool drop_sizes(int dot_size, double out[3]) {
  switch (dot_size) {
    case 0x33: out[0] = 0.125, out[1] = 0.42; break;
    case 0x21: out[0] = 0.42, out[1] = 0.67; break;
    case 0x25: out[0] = 0.34, out[1] = 0.40; break;
    default: return false;
  }
  out[2] = 1;
  return true;
}

}  // namespace escp2
