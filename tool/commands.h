// The subcommands of msgbase, each given its parsed arguments. They write to out,
// return the exit code, and give up with a ToolFailure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/message_area.h"
#include "support/fido_address.h"
#include "tool/message_filter.h"
#include "tool/output.h"

namespace hnote::tool {

struct InfoArgs {
  std::string id;
  bool deleted = false;  // count the deleted messages the format keeps too
  bool json = false;
};

struct ListArgs {
  std::string id;
  MessageFilter filter;
  std::string charset;  // the area's, when a message names none; empty: the default
  bool json = false;
};

struct ReadArgs {
  std::string id;
  MessageRange range;  // one number, or each message of a range
  uint16_t width = 79;
  bool control_lines = false;
  std::string charset;
  bool json = false;
};

struct FindArgs {
  std::string id;
  MessageFilter filter;  // the sender and the date
  std::string name;      // as typed, in the locale's character set
  std::optional<std::string> alias;
  std::string charset;
  bool json = false;
};

struct PostArgs {
  std::string id;
  std::string from, to, subject;  // as typed
  bool is_private = false;
  uint16_t kind = kMailLocal;
  std::optional<FidoAddress> orig, dest;
  bool export_mark = false;
  std::optional<std::string> date, time;  // "MM-DD-YY" and "HH:MM", already checked
  std::string charset;                    // the area's, which the message is stored in
  // Store what does not convert replaced, and what the format cannot keep whole cut,
  // with a warning.
  bool cut = false;
};

struct MarkArgs {
  std::string id;
  MessageRange range;
  // Index into kAttributes and the value to set, in the order given.
  std::vector<std::pair<std::size_t, bool>> changes;
};

struct DeleteArgs {
  std::string id;
  MessageRange range;
};

struct LastReadArgs {
  std::string id;
  int32_t user = 0;
  std::optional<int32_t> value;
};

struct CreateArgs {
  std::string id;
  uint16_t max_messages = 0;  // the two limits only the Squish base keeps
  uint16_t keep_days = 0;
};

struct CheckArgs {
  std::string id;
  bool json = false;
};

struct CopyArgs {
  std::string source, dest;
  std::optional<uint16_t> kind;  // the kind every copy is saved as; none: each message's own
  // The areas' own sets, for messages that name none (from the areas file); empty: the
  // default of every area.
  std::string source_charset, dest_charset;
  // The source area's kind of mail (from the areas file): the kind of a message whose
  // text and header tell none.
  std::optional<uint16_t> source_kind;
  bool cut = false;  // store what the destination cannot keep whole cut, with a warning
};

struct PackArgs {
  std::string id;
  bool renumber = false;
};

struct RepairArgs {
  std::string id;
  bool dry_run = false;
};

struct PurgeArgs {
  std::string id;
  std::optional<int32_t> keep;  // one of the two
  std::optional<int32_t> older_than_days;
  bool dry_run = false;
};

struct LinkArgs {
  std::string id;
};

struct ExportArgs {
  std::string id;
  MessageFilter filter;
  std::string charset;                // the area's, when a message names none; empty: the default
  std::string area_name;              // of @NAME, for the Message-ID of a message without MSGID
  bool jsonl = false;                 // else mbox
  std::optional<std::string> output;  // a file, else standard output
};

struct AreasArgs {
  bool json = false;
};

class AreaNames;

int RunAreas(const AreasArgs& args, AreaNames& names, Output& out);
int RunInfo(const InfoArgs& args, Output& out);
int RunList(const ListArgs& args, Output& out);
int RunRead(const ReadArgs& args, Output& out);
int RunFind(const FindArgs& args, Output& out);
// body: standard input as read, lines ended by LF or CR LF.
int RunPost(const PostArgs& args, std::string_view body, Output& out);
int RunMark(const MarkArgs& args, Output& out);
int RunDelete(const DeleteArgs& args, Output& out);
int RunLastRead(const LastReadArgs& args, Output& out);
int RunCreate(const CreateArgs& args, Output& out);
int RunCopy(const CopyArgs& args, Output& out);
int RunCheck(const CheckArgs& args, Output& out);
int RunPack(const PackArgs& args, Output& out);
int RunRepair(const RepairArgs& args, Output& out);
int RunPurge(const PurgeArgs& args, Output& out);
int RunLink(const LinkArgs& args, Output& out);
int RunExport(const ExportArgs& args, Output& out);

}  // namespace hnote::tool
