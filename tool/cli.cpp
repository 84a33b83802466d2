#include "tool/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "msgbase/format_table.h"
#include "msgbase/message_attributes.h"
#include "platform/console.h"
#include "support/fido_address.h"
#include "support/text.h"
#include "tool/commands.h"
#include "tool/output.h"
#include "tool/tool_failure.h"

#ifndef HNOTE_VERSION
#define HNOTE_VERSION "unknown"
#endif

namespace hnote::tool {

namespace {

// A message body is a few kilobytes; this is only a bound on what is read.
constexpr std::size_t kMaxBody = std::size_t{16} << 20;

// Read from the format table, so that a new format is named here without a change.
std::string IdHelp() {
  std::string help = "message area: the format letter followed by its location (";
  bool first = true;
  for (const AreaFormat& format : AreaFormats()) {
    if (!first) help += "; ";
    first = false;
    help += std::string(1, format.letter) + " " + format.name + ": " + format.location;
  }
  return help + "), e.g. FC:\\Mail or F/srv/bbs/netmail";
}

constexpr const char* kFooter =
    "Flags in list and find: P private, C crash, R received, S sent, A file attached,\n"
    "K kill-sent, L local, F file request, Q receipt requested, U audit requested,\n"
    "I is a receipt, D deleted.\n"
    "Exit codes: 0 done, 1 area not opened or operation failed, 2 bad usage.";

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int TwoDigitsAt(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

std::string CheckDate(const std::string& text) {
  const bool shaped = text.size() == 8 && text[2] == '-' && text[5] == '-' &&
                      AllDigits(text.substr(0, 2)) && AllDigits(text.substr(3, 2)) &&
                      AllDigits(text.substr(6, 2));
  if (!shaped || TwoDigitsAt(text, 0) < 1 || TwoDigitsAt(text, 0) > 12 ||
      TwoDigitsAt(text, 3) < 1 || TwoDigitsAt(text, 3) > 31) {
    return "a date is MM-DD-YY, e.g. 03-07-95";
  }
  return "";
}

std::string CheckTime(const std::string& text) {
  bool shaped = (text.size() == 5 || text.size() == 8) && text[2] == ':' &&
                AllDigits(text.substr(0, 2)) && AllDigits(text.substr(3, 2));
  // Seconds may follow, as the notifier gives them.
  if (shaped && text.size() == 8) {
    shaped = text[5] == ':' && AllDigits(text.substr(6, 2)) && TwoDigitsAt(text, 6) < 60;
  }
  if (!shaped || TwoDigitsAt(text, 0) > 23 || TwoDigitsAt(text, 3) > 59) {
    return "a time is HH:MM, e.g. 14:05";
  }
  return "";
}

std::string CheckAddress(const std::string& text) {
  FidoAddress parsed;
  if (TrimBoth(text, ' ').empty() || !ParseAddress(text, FidoAddress{}, parsed)) {
    return "a FidoNet address is zone:net/node or zone:net/node.point, e.g. 2:250/102.5";
  }
  return "";
}

FidoAddress ParsedAddress(const std::string& text) {
  FidoAddress parsed;
  ParseAddress(text, FidoAddress{}, parsed);
  return parsed;
}

uint16_t MailKind(const std::string& name) {
  if (name == "echo") return kMailEcho;
  if (name == "net") return kMailNet;
  return kMailLocal;
}

std::string ReadStandardInput() {
  std::string body;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    body.append(buffer, got);
    if (body.size() > kMaxBody) Fail("the message text on standard input is too long");
  }
  if (std::ferror(stdin)) Fail("cannot read the message text from standard input");
  return body;
}

void AddJsonFlag(CLI::App* command, bool& json) {
  command->add_flag("--json", json, "write JSON (UTF-8) for scripts");
}

int Report(const ToolFailure& failure) {
  std::fprintf(stderr, "msgbase: %s\n", failure.message.c_str());
  return failure.exit_code;
}

}  // namespace

int RunMsgbase(int argc, char** argv) {
  CLI::App app{"Inspect, post to and maintain a message area of any format.", "msgbase"};
  app.require_subcommand(1);
  app.footer(kFooter);
  app.set_version_flag("--version", "msgbase " HNOTE_VERSION);

  std::function<int(Output&)> run;
  const std::string kIdHelp = IdHelp();

  InfoArgs info;
  CLI::App* info_cmd =
      app.add_subcommand("info", "show the format, location and counts of an area");
  info_cmd->add_option("ID", info.id, kIdHelp)->required();
  AddJsonFlag(info_cmd, info.json);
  info_cmd->callback([&] { run = [&](Output& out) { return RunInfo(info, out); }; });

  ListArgs list;
  CLI::App* list_cmd = app.add_subcommand("list", "one line per message");
  list_cmd->add_option("ID", list.id, kIdHelp)->required();
  list_cmd->add_option("--from", list.from, "start at the first message numbered N or higher")
      ->type_name("N");
  AddJsonFlag(list_cmd, list.json);
  list_cmd->callback([&] { run = [&](Output& out) { return RunList(list, out); }; });

  ReadArgs read;
  CLI::App* read_cmd = app.add_subcommand("read", "show the header and text of one message");
  read_cmd->add_option("ID", read.id, kIdHelp)->required();
  read_cmd->add_option("N", read.number, "message number")->required();
  read_cmd->add_option("--width", read.width, "wrap the text at W characters (default 79)")
      ->type_name("W")
      ->check(CLI::Range(1, 254));
  read_cmd->add_flag("--kludges", read.control_lines, "show the control lines (^A) too");
  AddJsonFlag(read_cmd, read.json);
  read_cmd->callback([&] { run = [&](Output& out) { return RunRead(read, out); }; });

  FindArgs find;
  std::string find_alias;
  CLI::App* find_cmd =
      app.add_subcommand("find", "list the messages addressed to a name that are not yet received");
  find_cmd->add_option("ID", find.id, kIdHelp)->required();
  find_cmd->add_option("NAME", find.name, "recipient name, in any letter case")->required();
  CLI::Option* alias_opt = find_cmd->add_option("ALIAS", find_alias, "a second name to look for");
  AddJsonFlag(find_cmd, find.json);
  find_cmd->callback([&] {
    if (alias_opt->count() > 0) find.alias = find_alias;
    run = [&](Output& out) { return RunFind(find, out); };
  });

  PostArgs post;
  std::string kind_name = "local", orig_text, dest_text, date_text, time_text;
  CLI::App* post_cmd =
      app.add_subcommand("post", "save a new message; its text is read from standard input");
  post_cmd->add_option("ID", post.id, kIdHelp)->required();
  post_cmd->add_option("--from", post.from, "sender")->required()->type_name("NAME");
  post_cmd->add_option("--to", post.to, "recipient")->required()->type_name("NAME");
  post_cmd->add_option("--subject", post.subject, "subject")->required()->type_name("TEXT");
  post_cmd->add_flag("--private", post.is_private, "mark the message private");
  post_cmd->add_option("--kind", kind_name, "kind of mail (default local)")
      ->check(CLI::IsMember({"local", "echo", "net"}));
  CLI::Option* orig_opt = post_cmd->add_option("--orig", orig_text, "origin address")
                              ->type_name("ADDR")
                              ->check(CheckAddress);
  CLI::Option* dest_opt = post_cmd->add_option("--dest", dest_text, "destination address")
                              ->type_name("ADDR")
                              ->check(CheckAddress);
  post_cmd->add_flag("--export", post.export_mark, "mark the message for export to other systems");
  CLI::Option* date_opt = post_cmd->add_option("--date", date_text, "date written (default today)")
                              ->type_name("MM-DD-YY")
                              ->check(CheckDate);
  CLI::Option* time_opt = post_cmd->add_option("--time", time_text, "time written (default now)")
                              ->type_name("HH:MM")
                              ->check(CheckTime);
  post_cmd->callback([&] {
    post.kind = MailKind(kind_name);
    if (orig_opt->count() > 0) post.orig = ParsedAddress(orig_text);
    if (dest_opt->count() > 0) post.dest = ParsedAddress(dest_text);
    if (date_opt->count() > 0) post.date = date_text;
    if (time_opt->count() > 0) post.time = time_text;
    run = [&](Output& out) { return RunPost(post, ReadStandardInput(), out); };
  });

  MarkArgs mark;
  CLI::App* mark_cmd = app.add_subcommand("mark", "set or clear attributes of one message");
  mark_cmd->add_option("ID", mark.id, kIdHelp)->required();
  mark_cmd->add_option("N", mark.number, "message number")->required();
  std::vector<std::pair<CLI::Option*, CLI::Option*>> mark_opts(kAttributes.size());
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    if (kAttributes[i].mark == nullptr) continue;
    const std::string name = AttributeWord(kAttributes[i]);
    CLI::Option* on = mark_cmd->add_flag("--" + name)->description("set " + name);
    CLI::Option* off = mark_cmd->add_flag("--no-" + name)->description("clear " + name);
    on->excludes(off);
    mark_opts[i] = {on, off};
  }
  mark_cmd->callback([&] {
    for (std::size_t i = 0; i < mark_opts.size(); ++i) {
      if (mark_opts[i].first == nullptr) continue;
      if (mark_opts[i].first->count() > 0) mark.changes.emplace_back(i, true);
      if (mark_opts[i].second->count() > 0) mark.changes.emplace_back(i, false);
    }
    if (mark.changes.empty()) {
      throw CLI::ValidationError("give at least one attribute to set or clear, e.g. --received");
    }
    run = [&](Output& out) { return RunMark(mark, out); };
  });

  DeleteArgs del;
  CLI::App* delete_cmd = app.add_subcommand("delete", "delete one message");
  delete_cmd->add_option("ID", del.id, kIdHelp)->required();
  delete_cmd->add_option("N", del.number, "message number")->required();
  delete_cmd->callback([&] { run = [&](Output& out) { return RunDelete(del, out); }; });

  LastReadArgs lastread;
  int32_t lastread_value = 0;
  CLI::App* lastread_cmd =
      app.add_subcommand("lastread", "show or store the last-read message of a user slot");
  lastread_cmd->add_option("ID", lastread.id, kIdHelp)->required();
  lastread_cmd->add_option("USER", lastread.user, "user slot, from 0")
      ->required()
      ->check(CLI::NonNegativeNumber);
  CLI::Option* value_opt =
      lastread_cmd->add_option("VALUE", lastread_value, "message number to store")
          ->check(CLI::NonNegativeNumber);
  lastread_cmd->callback([&] {
    if (value_opt->count() > 0) lastread.value = lastread_value;
    run = [&](Output& out) { return RunLastRead(lastread, out); };
  });

  CheckArgs check;
  CLI::App* check_cmd = app.add_subcommand(
      "check", "read every file of an area and report each inconsistency (exit 1 when any)");
  check_cmd->add_option("ID", check.id, kIdHelp)->required();
  AddJsonFlag(check_cmd, check.json);
  check_cmd->callback([&] { run = [&](Output& out) { return RunCheck(check, out); }; });

  CreateArgs create;
  CLI::App* create_cmd = app.add_subcommand("create", "create a new empty area");
  create_cmd->add_option("ID", create.id, kIdHelp)->required();
  create_cmd
      ->add_option("--max-messages", create.max_messages,
                   "Squish: keep at most N messages (default 0, no limit)")
      ->type_name("N");
  create_cmd
      ->add_option("--keep-days", create.keep_days,
                   "Squish: keep messages N days (default 0, no limit)")
      ->type_name("N");
  create_cmd->callback([&] { run = [&](Output& out) { return RunCreate(create, out); }; });

  CopyArgs copy;
  std::string copy_kind = "local";
  CLI::App* copy_cmd = app.add_subcommand(
      "copy", "append every message of one area to another, of the same or another format");
  copy_cmd->add_option("SRC", copy.source, "area to copy from")->required();
  copy_cmd->add_option("DST", copy.dest, "area to append to")->required();
  copy_cmd->add_option("--kind", copy_kind, "kind of mail the copies are saved as (default local)")
      ->check(CLI::IsMember({"local", "echo", "net"}));
  copy_cmd->callback([&] {
    copy.kind = MailKind(copy_kind);
    run = [&](Output& out) { return RunCopy(copy, out); };
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string hint = "msgbase --help";
    for (const CLI::App* sub : app.get_subcommands())
      hint = "msgbase " + sub->get_name() + " --help";
    std::fprintf(stderr, "msgbase: %s\nRun '%s' for more information.\n", e.what(), hint.c_str());
    return kExitUsage;
  }

  try {
    if (!run) return kExitUsage;
    Output out(LocaleIsUtf8());
    const int code = run(out);
    out.Flush();
    return code;
  } catch (const ToolFailure& failure) {
    std::fflush(stdout);
    return Report(failure);
  } catch (const std::bad_alloc&) {
    return Report(ToolFailure(kExitFailed, "not enough memory"));
  }
}

}  // namespace hnote::tool
