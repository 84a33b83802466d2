// Storing a posted article as a message of the area its Newsgroups header names, as
// the area's kind needs it: echo mail with its MSGID, REPLY, PID, TZUTC, CHRS, tear and
// origin lines, net mail to the FTN address of its To header, local mail as it is. A
// post the area cannot hold whole is refused, never cut. After a stored post the
// tosser is told through the echo-toss list and, for JAM areas, echomail.jam.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_list.h"
#include "nntp/newsroom.h"
#include "nntp/server_config.h"
#include "support/fido_address.h"

namespace hnote::nntp {

// An FTN address as a To header gives it: "2:5020/1.4", "2:5020/1.4@fidonet", or a
// gateway's "p4.f1.n5020.z2.fidonet.org"; nullopt for anything else.
std::optional<FidoAddress> FtnAddressOf(std::string_view text);

// The MSGID a message-id stands for, where it was made from one ("<1a2b3c4d@2.5020.1.4>"
// gives "2:5020/1.4 1a2b3c4d"); nullopt for a message-id of any other shape.
std::optional<std::string> MsgidOfMessageId(std::string_view message_id);

class AreaPostOffice : public PostOffice {
 public:
  using Log = std::function<void(int level, const std::string& text)>;
  AreaPostOffice(areas::AreaList areas, ServerConfig config, Log log = {});
  // Safe to call from several sessions at once.
  PostOutcome Post(const Reader& reader, std::string_view article) override;

 private:
  void Tell(int level, const std::string& text) const;
  void TellTosser(const areas::Area& area, std::vector<std::string>& after) const;

  areas::AreaList areas_;
  ServerConfig config_;
  Log log_;
};

}  // namespace hnote::nntp
