/*
 * Copies the header an area holds into one plain record by calling its getters one after another;
 * nothing here seeks or loads, so the caller must have run LoadHeader for the wanted message
 * first.
 */
#include "msgbase/header_view.h"

namespace hnote {

HeaderView ViewLoadedHeader(MessageArea& area) {
  HeaderView v;
  v.number = area.MessageNumber();
  v.display_number = area.DisplayNumber();
  v.sub_area = area.SubAreaNumber();
  v.from = area.FetchSender();
  v.to = area.FetchRecipient();
  v.subject = area.FetchTopic();
  v.date = area.FetchDateText();
  v.time = area.FetchTimeText();
  area.FetchOrigAddress(v.orig);
  area.FetchDestAddress(v.dest);
  v.charge = area.FetchCharge();
  v.parent = area.FetchParentRef();
  v.first_child = area.FetchFirstChildRef();
  v.next_sibling = area.FetchNextSiblingRef();
  v.attributes = FetchAttributes(area);
  v.export_mark = area.HasExportMark();
  v.arrived = area.FetchArrivedTime();
  return v;
}

}  // namespace hnote
