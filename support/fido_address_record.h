// A FidoAddress as the message base records store it: zone, net, node and point,
// 16 bits each, little-endian.
#pragma once

#include "support/fido_address.h"
#include "support/le_coding.h"

namespace hnote {

inline FidoAddress ReadFidoAddress(LeReader& r) {
  FidoAddress a;
  a.Zone = r.U16();
  a.Net = r.U16();
  a.Node = r.U16();
  a.Point = r.U16();
  return a;
}

inline void WriteFidoAddress(LeWriter& w, const FidoAddress& a) {
  w.U16(a.Zone);
  w.U16(a.Net);
  w.U16(a.Node);
  w.U16(a.Point);
}

}  // namespace hnote
