// `msgbase pack` for an Ezycom area. A message's number is its header record's
// position, so a pack that keeps the numbers keeps every record: a deleted message
// stays as its header with the deleted bit and no text (offset and length 0), and the
// texts of the others are written one after another, reclaiming the deleted texts and
// every byte that belongs to no message. With --renumber the deleted records and the
// records of zeros go, and the reply references, the users' last-read words in
// LastComb.Bbs and the area's MsgFast records follow the messages.
//
// The new files are written beside the old ones under the area's lock (the deny-write
// open of the text file): msgtNNN.bbs-new and msghNNN.bbs-new, made durable. The pack
// is committed by renaming msghNNN.bbs-commit-new, which holds the new last-read words,
// to msghNNN.bbs-commit; then the files are moved in (the text first, the header last),
// the last-read words written, the area's MsgFast records rebuilt and its count set,
// and the commit record removed. A pack stopped before the commit leaves the old base;
// one stopped after it is finished by the next opener (FinishEzycomPack).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/area_maintenance.h"
#include "support/file_access.h"

namespace hnote {

class EzycomArea;
class FastIndex;

Status PackEzycomArea(std::string_view location, const PackOptions& options, PackReport& report);

// Whether a committed pack of the area is not finished yet.
bool EzycomPackCommitted(const EzycomArea& area);
// Finishes a committed pack: called with the area's lock held. `fast` is the index a
// running pack holds locked with its new form written beside; without it (the next
// opener after a kill) the area's records are rebuilt from the headers moved in, so
// that what other areas appended meanwhile stays. Gives the first failure.
Status FinishEzycomPack(EzycomArea& area, FastIndex* fast = nullptr);

// The MsgFast index under its append lock, held from Open to the end: the area's
// records compared with what its headers ask for, and the new index written beside
// the old one and moved in.
class FastIndex {
 public:
  FastIndex() = default;
  FastIndex(const FastIndex&) = delete;
  FastIndex& operator=(const FastIndex&) = delete;
  ~FastIndex();
  // Nothing is opened in a base without the index; read only unless for_writing.
  Status Open(EzycomArea& area, bool for_writing);
  // Whether the area's records differ from those the header bytes ask for (why says
  // what would change); keeps the new index for WriteBeside.
  bool Differs(const std::vector<uint8_t>& headers, std::string* why);
  Status WriteBeside();
  Status MoveBesideIn();
  // Takes away the new form written beside (a pack that stops before its commit).
  void EraseBeside();

 private:
  uint16_t area_number_ = 0;
  std::string dos_path_, path_;
  FileVar file_;
  bool locked_ = false;
  std::vector<uint8_t> old_, others_;
};

// Rebuilds the area's records in MsgFast from its header file (one for each message
// neither received nor deleted, in number order), keeping every other area's records,
// by a new file moved in under the append lock. *changed tells whether anything
// differed; with dry_run nothing is written.
Status RebuildEzycomFast(EzycomArea& area, bool dry_run, bool* changed, std::string* why);

}  // namespace hnote
