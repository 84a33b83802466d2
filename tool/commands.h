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
#include "tool/output.h"

namespace hnote::tool {

struct InfoArgs {
  std::string id;
  bool deleted = false;  // count the deleted messages the format keeps too
  bool json = false;
};

struct ListArgs {
  std::string id;
  int32_t from = 0;
  bool deleted = false;  // show the deleted messages the format keeps too
  std::string charset;   // the area's, when a message names none; empty: the default
  bool json = false;
};

struct ReadArgs {
  std::string id;
  int32_t number = 0;
  uint16_t width = 79;
  bool control_lines = false;
  std::string charset;
  bool json = false;
};

struct FindArgs {
  std::string id;
  std::string name;  // as typed, in the locale's character set
  std::optional<std::string> alias;
  bool deleted = false;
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
  int32_t number = 0;
  // Index into kAttributes and the value to set, in the order given.
  std::vector<std::pair<std::size_t, bool>> changes;
};

struct DeleteArgs {
  std::string id;
  int32_t number = 0;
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

}  // namespace hnote::tool
