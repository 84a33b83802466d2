/*
 * Runs the msgbase command line: it declares the subcommands on a CLI11 app, parses the arguments
 * and hands over to the function that does the work. A subcommand's Add function binds its options
 * to arguments held by a shared_ptr; during parsing its callback stores a closure in the shared
 * Runner, and the area work waits for that closure. In between, AreaArguments::Resolve replaces
 * @NAME ids and fills in what the areas file knows, so charsets and ids are final only when the
 * closure runs. Parse errors end in the usage exit code, while failures of the run arrive as
 * ToolFailure and bring their own.
 */
#include "tool/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/format_table.h"
#include "msgbase/message_attributes.h"
#include "support/fido_address.h"
#include "support/text.h"
#include "tool/area_names.h"
#include "tool/commands.h"
#include "tool/message_filter.h"
#include "tool/output.h"
#include "tool/tool_failure.h"

namespace hnote::tool {

namespace {

// A message body is a few kilobytes; this is only a bound on what is read.
constexpr std::size_t kMaxBody = std::size_t{16} << 20;

// Read from the format table, so that a new format is named here without a change.
std::string IdHelp() {
  std::string help = "message area: the format letter followed by its location (";
  bool first = true;
  for (const AreaFormat& format : AreaFormats()) {
    // The separator goes before each entry but the first, so that the closing bracket follows the
    // last location directly.
    if (!first) help += "; ";
    first = false;
    help += std::string(1, format.letter) + " " + format.name + ": " + format.location;
  }
  return help + "), e.g. FC:\\Mail or F/srv/bbs/netmail";
}

// Restates rules kept elsewhere: the exit codes RunMsgbase returns and the order in which
// AreaCharset looks for a set. A change to either has to be repeated here.
constexpr const char* kFooter =
    "Flags in list and find: P private, C crash, R received, S sent, A file attached,\n"
    "K kill-sent, L local, F file request, Q receipt requested, U audit requested,\n"
    "I is a receipt, D deleted.\n"
    "Texts are shown in the locale's character set, decoded by each message's CHRS line,\n"
    "else by the area's (--charset, else HNOTE_CHARSET, else CP437).\n"
    "Exit codes: 0 done, 1 area not opened or operation failed, 2 bad usage.\n"
    "See man msgbase for every setting.";

// True for an empty text as well, so callers settle the length first. Signs and spaces are
// refused, which is what lets the checks below do plain arithmetic on the characters.
bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks neither bounds nor digits: call it only once the shape of the text is known. "14:05" at 3
// gives 5.
int TwoDigitsAt(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Looks at the first ten characters only and lets anything follow, since a time may. The caller
// judges the rest. The size test comes first because the others index into the text. A DOS date of
// eight characters never passes, which is how AddPost tells the two forms apart.
bool IsoDateShaped(std::string_view text) {
  return text.size() >= 10 && text[4] == '-' && text[7] == '-' && AllDigits(text.substr(0, 4)) &&
         AllDigits(text.substr(5, 2)) && AllDigits(text.substr(8, 2));
}

// A CLI11 validator, like the other Check functions here: an empty result accepts the text,
// anything else is the error shown. CheckDate also calls it for the part after the 'T'.
std::string CheckTime(const std::string& text) {
  bool shaped = (text.size() == 5 || text.size() == 8) && text[2] == ':' &&
                AllDigits(text.substr(0, 2)) && AllDigits(text.substr(3, 2));
  // Seconds may follow, as the notifier gives them.
  if (shaped && text.size() == 8) {
    shaped = text[5] == ':' && AllDigits(text.substr(6, 2)) && TwoDigitsAt(text, 6) < 60;
  }
  // The shape is tested first, so that TwoDigitsAt never reads past a short text. "23:59" passes,
  // "24:00" and "12:60" do not.
  if (!shaped || TwoDigitsAt(text, 0) > 23 || TwoDigitsAt(text, 3) > 59) {
    return "a time is HH:MM, e.g. 14:05";
  }
  return "";
}

// "MM-DD-YY", or ISO 8601 "2026-12-25" with a time "T10:00" if wanted.
std::string CheckDate(const std::string& text) {
  // Both shapes are worked out without reporting yet, so that one range test and one error text
  // serve the two forms. The size leads each test and guards the indexing after it.
  const bool dos_shaped = text.size() == 8 && text[2] == '-' && text[5] == '-' &&
                          AllDigits(text.substr(0, 2)) && AllDigits(text.substr(3, 2)) &&
                          AllDigits(text.substr(6, 2));
  // Exactly ten characters is a date alone; anything longer must go on with 'T' and a time
  // CheckTime accepts. "2026-12-25 10:00" with a space is therefore refused.
  const bool iso_shaped =
      IsoDateShaped(text) &&
      (text.size() == 10 || (text[10] == 'T' && CheckTime(text.substr(11)).empty()));
  // Where the month and day stand: "12-25-26" has them at 0 and 3, "2026-12-25" at 5 and 8. A text
  // of neither shape gets the ISO places, but they are never read, because year_kept is then
  // false.
  const std::size_t month_at = dos_shaped ? 0 : 5;
  const std::size_t day_at = dos_shaped ? 3 : 8;
  // The years two digits can name: those of DOS dates, from 1980.
  const bool year_kept = dos_shaped || (iso_shaped && std::stoi(text.substr(0, 4)) >= 1980 &&
                                        std::stoi(text.substr(0, 4)) <= 2079);
  // year_kept must stay the first operand: it is false for a text of neither shape, and the short
  // circuit keeps TwoDigitsAt from reading beyond its end. The hundred years from 1980 to 2079
  // give each two-digit year one meaning, as AddPost drops the century.
  if (!year_kept || TwoDigitsAt(text, month_at) < 1 || TwoDigitsAt(text, month_at) > 12 ||
      TwoDigitsAt(text, day_at) < 1 || TwoDigitsAt(text, day_at) > 31) {
    return "a date is MM-DD-YY or YYYY-MM-DD (1980 to 2079), with a time if wanted, e.g. 03-07-95 "
           "or 2026-12-25T10:00";
  }
  return "";
}

// Blank text is refused on its own, without asking the parser. The parse result is thrown away
// here; ParsedAddress parses again once the command line is accepted.
std::string CheckAddress(const std::string& text) {
  FidoAddress parsed;
  if (TrimBoth(text, ' ').empty() || !ParseAddress(text, FidoAddress{}, parsed)) {
    return "a FidoNet address is zone:net/node or zone:net/node.point, e.g. 2:250/102.5";
  }
  return "";
}

// The wording has no subject because CLI11 puts the option's name in front of a validator's
// message, as in "--to: is empty, and a message needs it".
std::string CheckNotEmpty(const std::string& text) {
  return TrimBoth(text, ' ').empty() ? "is empty, and a message needs it" : "";
}

// Ignores whether the parse succeeded, so it is only for text that CheckAddress has passed; both
// parse against the same default address and so agree.
FidoAddress ParsedAddress(const std::string& text) {
  FidoAddress parsed;
  ParseAddress(text, FidoAddress{}, parsed);
  return parsed;
}

// Anything but "echo" and "net" counts as local. The options that feed it admit just the three
// names, so a misspelt kind is stopped during parsing and does not end up here as local.
uint16_t MailKind(const std::string& name) {
  if (name == "echo") return kMailEcho;
  if (name == "net") return kMailNet;
  return kMailLocal;
}

// Reads to the end of input as bytes, without converting or trimming them. An empty input gives an
// empty text and is no failure here.
std::string ReadStandardInput() {
  std::string body;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    body.append(buffer, got);
    // Tested after each block, so at most one buffer more than the bound is held before giving up.
    // A text of exactly kMaxBody bytes is still accepted.
    if (body.size() > kMaxBody) Fail("the message text on standard input is too long");
  }
  // fread returns 0 both at the end and on an error; without this test a text broken off by a read
  // error would be posted as if it were whole.
  if (std::ferror(stdin)) Fail("cannot read the message text from standard input");
  return body;
}

// CLI11 keeps a reference to the variable and writes it while parsing, so it must live in the
// arguments the callback owns, not in a local of the Add function. The same goes for the other
// options bound below.
void AddJsonFlag(CLI::App* command, bool& json) {
  command->add_flag("--json", json, "write JSON (UTF-8) for scripts");
}

// States the default in the help only and leaves the string empty when the option is absent.
// AreaArguments::Resolve and AreaCharset both read an empty string as "not given", so a default
// set here would hide the areas file and HNOTE_CHARSET.
void AddCharsetOption(CLI::App& command, std::string& charset) {
  command
      .add_option("--charset", charset,
                  "the area's character set, for messages without a CHRS line (default "
                  "HNOTE_CHARSET, else CP437), e.g. CP866, LATIN-1, UTF-8")
      ->type_name("SET");
}

void AddDeletedFlag(CLI::App& command, bool& deleted, const char* help) {
  command.add_flag("--deleted", deleted, help);
}

// Shows the failure and gives the exit code it carries, which RunMsgbase returns as the result of
// the program.
int Report(const ToolFailure& failure) {
  Warn(failure.message);
  return failure.exit_code;
}

// What a parsed subcommand leaves to run.
using Runner = std::function<int(Output&)>;

// The area arguments of the subcommands: every id may be @NAME, an area of the areas
// file, resolved in one place once the whole command line (--areas with it) is read.
struct AreaArguments {
  explicit AreaArguments(std::string help) : id_help(std::move(help)) {}

  std::string id_help;
  // These point into the subcommands' argument structs, which the callbacks stored in the CLI11
  // app keep alive. They are therefore good only as long as the app is.
  std::vector<std::string*> ids;
  std::string areas_file;
  // Set by RunMsgbase before parsing; Resolve dereferences it without a test.
  CLI::Option* areas_option = nullptr;
  std::optional<AreaNames> names;                                        // made after parsing
  std::vector<std::pair<std::string*, std::string*>> charsets;           // an id and its --charset
  std::vector<std::pair<std::string*, std::optional<uint16_t>*>> kinds;  // an id and its kind
  std::vector<std::pair<std::string*, std::string*>> area_names;         // an id and its name

  // Registers the target for Resolve besides declaring the option. CharsetOf, KindOf and NameOf
  // attach to the last id registered, so they must be called after its Id and before the next one,
  // as AddCopy does for SRC and DST.
  CLI::Option* Id(CLI::App& cmd, const char* name, std::string& target, const std::string& help) {
    ids.push_back(&target);
    return cmd.add_option(name, target, help)->required();
  }
  CLI::Option* Id(CLI::App& cmd, std::string& target) { return Id(cmd, "ID", target, id_help); }
  // The --charset of the id added last: an area of the file brings its own set, which
  // stands where the option was not given.
  void CharsetOf(std::string& charset) { charsets.emplace_back(ids.back(), &charset); }
  // The kind of mail of the id added last, where the file gives its area one.
  void KindOf(std::optional<uint16_t>& kind) { kinds.emplace_back(ids.back(), &kind); }
  // The name in the areas file of the id added last, where it was given as @NAME.
  void NameOf(std::string& name) { area_names.emplace_back(ids.back(), &name); }

  // Call it once, after parsing and before the runner: a second call would take the ids already
  // replaced for what the user typed. It also makes names when the subcommand has no id at all,
  // which the areas subcommand relies on.
  void Resolve() {
    names.emplace(areas_option->count() > 0 ? std::optional(areas_file) : std::nullopt);
    std::vector<std::string> given;
    // Each id is overwritten in place, so the typed form is kept in given at the same position;
    // the lookups below need it to find the area again.
    for (std::string* id : ids) {
      given.push_back(*id);
      *id = names->Resolve(*id);
    }
    // Finds the id's position by its address, not its text, since the text has changed by now and
    // two ids may be equal. A null result means there is no area of the file to take settings
    // from.
    const auto area_of = [&](std::string* id) {
      const std::size_t at =
          static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
      return names->AreaOf(given[at]);
    };
    for (const auto& [id, charset] : charsets) {
      const areas::Area* area = area_of(id);
      // The option wins over the file. If the area has no set of its own either, the string stays
      // empty and AreaCharset goes on to its other defaults.
      if (charset->empty() && area != nullptr) *charset = area->charset;
    }
    for (const auto& [id, name] : area_names) {
      if (const areas::Area* area = area_of(id)) *name = area->name;
    }
    // The optional stays unset for an id without an area, which keeps "no kind known" apart from
    // local mail.
    for (const auto& [id, kind] : kinds) {
      if (const areas::Area* area = area_of(id)) {
        *kind = area->kind == areas::AreaKind::kEcho  ? kMailEcho
                : area->kind == areas::AreaKind::kNet ? kMailNet
                                                      : kMailLocal;
      }
    }
  }
};

// The filters of export, list and find, bound to a filter the callback completes.
struct FilterInput {
  std::string range, to, from, since;
  // list: a --from of digits is the first number to list, as it was before names.
  bool from_may_be_number = false;
  // range_option and to_option stay null where a subcommand does not offer them, so Filter tests
  // them before asking for a count. The other two are created by each call of Add.
  CLI::Option *range_option = nullptr, *to_option = nullptr, *from_option = nullptr,
              *since_option = nullptr;
  bool deleted = false;

  // Deleted messages are left out unless --deleted asks for them, in every format.
  void Add(CLI::App& cmd, bool with_range, bool with_to = true) {
    // The checks run while parsing, so Filter can parse the range and the date later without
    // meeting a malformed one. from_may_be_number must be set before the call, since it picks the
    // help text of --from.
    if (with_range) {
      range_option =
          cmd.add_option("RANGE", range, "message numbers: N, N-M, N- or -M")->check(CheckRange);
    }
    if (with_to) {
      to_option =
          cmd.add_option("--to", to, "only messages to NAME (any letter case)")->type_name("NAME");
    }
    from_option = cmd.add_option("--from", from,
                                 from_may_be_number
                                     ? "only messages from NAME (any letter case); a number N: "
                                       "start at message N"
                                     : "only messages from NAME (any letter case)")
                      ->type_name("NAME");
    since_option = cmd.add_option("--since", since, "only messages written on DATE or later")
                       ->type_name("DATE")
                       ->check(CheckSinceDate);
    cmd.add_flag("--deleted", deleted, "deleted messages too");
  }
  // The names the user typed, in UTF-8 upper case, when the run starts.
  MessageFilter Filter(const Output& out, const Charset& charset) const {
    // Needs the Output and the area's character set to convert the typed names, and the set is
    // settled only by Resolve; hence the subcommands call this inside the runner and not in the
    // callback. Options not given leave the filter's own defaults.
    MessageFilter filter;
    if (range_option != nullptr && range_option->count() > 0) filter.range = ParseRange(range);
    if (to_option != nullptr && to_option->count() > 0) {
      filter.to = UpperUtf8(out.TypedUtf8(to, charset));
    }
    if (from_option->count() > 0) {
      // A plain number narrows the range and sets no name. With RANGE 50-200, --from 100 leaves
      // 100 to 200, while --from 20 changes nothing, as the larger start wins. A text with a
      // hyphen, such as "5-", is taken as a name although it would pass as a range.
      if (from_may_be_number && CheckRange(from).empty() && from.find('-') == std::string::npos) {
        filter.range.first = std::max(filter.range.first, ParseRange(from).first);
      } else {
        filter.from = UpperUtf8(out.TypedUtf8(from, charset));
      }
    }
    if (since_option->count() > 0) filter.since = SinceMinutes(since);
    filter.deleted = deleted;
    return filter;
  }
};

// Each subcommand's options, bound to arguments that its callback keeps alive until
// the run is over.
void AddInfo(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  auto args = std::make_shared<InfoArgs>();
  area_args.Id(cmd, args->id);
  AddDeletedFlag(cmd, args->deleted, "count the deleted messages the format keeps too");
  AddJsonFlag(&cmd, args->json);
  // Two closures nested: the outer one runs during parsing and only stores the inner one, which
  // does the work later. Both copy the shared_ptr, so the arguments outlive this function; run is
  // captured by reference and belongs to RunMsgbase.
  cmd.callback([args, &run] { run = [args](Output& out) { return RunInfo(*args, out); }; });
}

void AddList(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  struct Input {
    ListArgs list;
    FilterInput filter;
  };
  auto in = std::make_shared<Input>();
  area_args.Id(cmd, in->list.id);
  // Before Add, which words the help of --from by it.
  in->filter.from_may_be_number = true;
  in->filter.Add(cmd, true);
  AddCharsetOption(cmd, in->list.charset);
  area_args.CharsetOf(in->list.charset);
  AddJsonFlag(&cmd, in->list.json);
  cmd.callback([in, &run] {
    // The filter is built here and not in the callback, because the charset may still come from
    // the areas file when Resolve runs.
    run = [in](Output& out) {
      in->list.filter = in->filter.Filter(out, AreaCharset(in->list.charset));
      return RunList(in->list, out);
    };
  });
}

void AddRead(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  struct Input {
    ReadArgs read;
    std::string range;
  };
  auto in = std::make_shared<Input>();
  // A plain pointer for declaring the options only. The callback captures the shared_ptr instead,
  // and that is what keeps the struct alive.
  ReadArgs* args = &in->read;
  area_args.Id(cmd, args->id);
  cmd.add_option("RANGE", in->range, "message number, or N-M, N- or -M for each of a range")
      ->required()
      ->check(CheckRange);
  cmd.add_option("--width", args->width, "wrap the text at W characters (default 79)")
      ->type_name("W")
      ->check(CLI::Range(1, 254));
  cmd.add_flag("--kludges", args->control_lines, "show the control lines (^A) too");
  AddCharsetOption(cmd, args->charset);
  area_args.CharsetOf(args->charset);
  AddJsonFlag(&cmd, args->json);
  cmd.callback([in, &run] {
    // The range does not depend on the areas file, so it can be parsed at once; CheckRange has
    // already accepted the text.
    in->read.range = ParseRange(in->range);
    run = [in](Output& out) { return RunRead(in->read, out); };
  });
}

void AddFind(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  struct Input {
    FindArgs find;
    std::string alias;
    FilterInput filter;
  };
  auto in = std::make_shared<Input>();
  area_args.Id(cmd, in->find.id);
  cmd.add_option("NAME", in->find.name, "recipient name, in any letter case")->required();
  CLI::Option* alias = cmd.add_option("ALIAS", in->alias, "a second name to look for");
  // Offers neither RANGE nor --to: the recipient is the NAME argument itself. Filter copes with
  // the two missing options.
  in->filter.Add(cmd, false, false);
  AddCharsetOption(cmd, in->find.charset);
  area_args.CharsetOf(in->find.charset);
  AddJsonFlag(&cmd, in->find.json);
  cmd.callback([in, alias, &run] {
    // Goes by the count and not by the text, so that an alias left out stays unset instead of
    // becoming an empty name.
    if (alias->count() > 0) in->find.alias = in->alias;
    run = [in](Output& out) {
      in->find.filter = in->filter.Filter(out, AreaCharset(in->find.charset));
      return RunFind(in->find, out);
    };
  });
}

void AddPost(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  // Holds the values as typed; the callback turns them into the fields of PostArgs once the checks
  // have passed. The default "local" makes MailKind give local mail when --kind is absent.
  struct Input {
    PostArgs post;
    std::string kind = "local", orig, dest, date, time;
  };
  auto in = std::make_shared<Input>();
  PostArgs& post = in->post;
  area_args.Id(cmd, post.id);
  cmd.add_option("--from", post.from, "sender")
      ->required()
      ->type_name("NAME")
      ->check(CheckNotEmpty);
  cmd.add_option("--to", post.to, "recipient")->required()->type_name("NAME")->check(CheckNotEmpty);
  cmd.add_option("--subject", post.subject, "subject")
      ->required()
      ->type_name("TEXT")
      ->check(CheckNotEmpty);
  cmd.add_flag("--private", post.is_private, "mark the message private");
  cmd.add_option("--kind", in->kind, "kind of mail (default local)")
      ->check(CLI::IsMember({"local", "echo", "net"}));
  CLI::Option* orig =
      cmd.add_option("--orig", in->orig, "origin address")->type_name("ADDR")->check(CheckAddress);
  CLI::Option* dest = cmd.add_option("--dest", in->dest, "destination address")
                          ->type_name("ADDR")
                          ->check(CheckAddress);
  cmd.add_flag("--export", post.export_mark, "mark the message for export to other systems");
  CLI::Option* date =
      cmd.add_option("--date", in->date, "date written (default today), or date and time")
          ->type_name("MM-DD-YY|YYYY-MM-DD[THH:MM]")
          ->check(CheckDate);
  CLI::Option* time = cmd.add_option("--time", in->time, "time written (default now)")
                          ->type_name("HH:MM")
                          ->check(CheckTime);
  AddCharsetOption(cmd, post.charset);
  area_args.CharsetOf(post.charset);
  cmd.add_flag("--cut", post.cut,
               "store what the area's character set lacks as '?', and names, subject or text "
               "longer than the format keeps cut (with a warning), instead of refusing the "
               "message");
  cmd.callback([in, orig, dest, date, time, &run] {
    PostArgs& given = in->post;
    given.kind = MailKind(in->kind);
    if (orig->count() > 0) given.orig = ParsedAddress(in->orig);
    if (dest->count() > 0) given.dest = ParsedAddress(in->dest);
    // Taken over before the date is looked at, because the date branch must know whether --time
    // was given in order to refuse a second time.
    if (time->count() > 0) given.time = in->time;
    // Of the accepted forms only the ISO one needs rearranging; a date such as "03-07-95" goes on
    // unchanged below.
    if (date->count() > 0 && IsoDateShaped(in->date)) {
      // The form the formats keep: "2026-12-25T10:00" is 12-25-26 at 10:00.
      given.date =
          in->date.substr(5, 2) + "-" + in->date.substr(8, 2) + "-" + in->date.substr(2, 2);
      // More than ten characters means CheckDate found a 'T' and a time, which starts at position
      // 11. An ISO date without a time goes together with --time. The ValidationError is a CLI11
      // ParseError, so it is reported like other bad usage.
      if (in->date.size() > 10) {
        if (given.time)
          throw CLI::ValidationError("--date gives the time already; leave out --time");
        given.time = in->date.substr(11);
      }
    } else if (date->count() > 0) {
      given.date = in->date;
    }
    // Standard input is read only when the run starts, so a mistake in the arguments is reported
    // without waiting for a text to be typed.
    run = [in](Output& out) { return RunPost(in->post, ReadStandardInput(), out); };
  });
}

void AddMark(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  auto args = std::make_shared<MarkArgs>();
  auto range = std::make_shared<std::string>();
  area_args.Id(cmd, args->id);
  cmd.add_option("RANGE", *range, "message number, or N-M, N- or -M for each of a range")
      ->required()
      ->check(CheckRange);
  // Runs parallel to kAttributes: position i holds the pair of flags for attribute i. Attributes
  // without a mark word keep two null pointers, so that the positions still agree and i can be
  // handed on as the attribute's index.
  std::vector<std::pair<CLI::Option*, CLI::Option*>> flags(kAttributes.size());
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    if (kAttributes[i].mark == nullptr) continue;
    const std::string name = AttributeWord(kAttributes[i]);
    CLI::Option* on = cmd.add_flag("--" + name)->description("set " + name);
    CLI::Option* off = cmd.add_flag("--no-" + name)->description("clear " + name);
    // Setting and clearing the same attribute is a parse error, so changes never holds both for
    // one index.
    on->excludes(off);
    flags[i] = {on, off};
  }
  cmd.callback([args, range, flags, &run] {
    args->range = ParseRange(*range);
    // The changes come out in the order of the table, not as typed, and a flag given twice makes
    // one change.
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (flags[i].first == nullptr) continue;
      if (flags[i].first->count() > 0) args->changes.emplace_back(i, true);
      if (flags[i].second->count() > 0) args->changes.emplace_back(i, false);
    }
    // CLI11 cannot ask for "at least one of these flags" through the single options, so it is
    // checked by hand when the callback runs, which still counts as a usage error.
    if (args->changes.empty()) {
      throw CLI::ValidationError("give at least one attribute to set or clear, e.g. --received");
    }
    run = [args](Output& out) { return RunMark(*args, out); };
  });
}

void AddDelete(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  auto args = std::make_shared<DeleteArgs>();
  auto range = std::make_shared<std::string>();
  area_args.Id(cmd, args->id);
  cmd.add_option("RANGE", *range, "message number, or N-M, N- or -M for each of a range")
      ->required()
      ->check(CheckRange);
  cmd.callback([args, range, &run] {
    args->range = ParseRange(*range);
    run = [args](Output& out) { return RunDelete(*args, out); };
  });
}

void AddLastRead(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  // value has a plain integer to be parsed into; whether it was given is told by the option's
  // count, since 0 is a value one may store.
  struct Input {
    LastReadArgs lastread;
    int32_t value = 0;
  };
  auto in = std::make_shared<Input>();
  area_args.Id(cmd, in->lastread.id);
  cmd.add_option("USER", in->lastread.user, "user slot, from 0")
      ->required()
      ->check(CLI::NonNegativeNumber);
  CLI::Option* value =
      cmd.add_option("VALUE", in->value, "message number to store")->check(CLI::NonNegativeNumber);
  cmd.callback([in, value, &run] {
    // Left unset, the optional tells RunLastRead that no value was given.
    if (value->count() > 0) in->lastread.value = in->value;
    run = [in](Output& out) { return RunLastRead(in->lastread, out); };
  });
}

void AddCheck(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  auto args = std::make_shared<CheckArgs>();
  area_args.Id(cmd, args->id);
  AddJsonFlag(&cmd, args->json);
  cmd.callback([args, &run] { run = [args](Output& out) { return RunCheck(*args, out); }; });
}

void AddCreate(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  auto args = std::make_shared<CreateArgs>();
  area_args.Id(cmd, args->id);
  // The help calls these two limits Squish settings, but nothing here ties them to that format:
  // they are accepted with any id and passed to RunCreate.
  cmd.add_option("--max-messages", args->max_messages,
                 "Squish: keep at most N messages (default 0, no limit)")
      ->type_name("N");
  cmd.add_option("--keep-days", args->keep_days,
                 "Squish: keep messages N days (default 0, no limit)")
      ->type_name("N");
  cmd.callback([args, &run] { run = [args](Output& out) { return RunCreate(*args, out); }; });
}

void AddCopy(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  struct Input {
    CopyArgs copy;
    std::string kind;
  };
  auto in = std::make_shared<Input>();
  // The order of these calls decides which area each setting belongs to: the set and kind after
  // SRC come from the source's entry in the areas file, the set after DST from the destination's.
  // No --charset option is declared, so the file is the only thing here that fills either set.
  area_args.Id(cmd, "SRC", in->copy.source, "area to copy from");
  area_args.CharsetOf(in->copy.source_charset);
  area_args.KindOf(in->copy.source_kind);
  area_args.Id(cmd, "DST", in->copy.dest, "area to append to");
  area_args.CharsetOf(in->copy.dest_charset);
  CLI::Option* kind =
      cmd.add_option("--kind", in->kind,
                     "kind of mail every copy is saved as (default: each message's own)")
          ->check(CLI::IsMember({"local", "echo", "net"}));
  cmd.add_flag("--cut", in->copy.cut,
               "store names, subjects and texts longer than the destination keeps cut (with a "
               "warning) instead of leaving the message out");
  cmd.callback([in, kind, &run] {
    // Stays unset without --kind and so remains distinct from an explicit "local". The kind the
    // areas file gives the source travels separately, in source_kind.
    if (kind->count() > 0) in->copy.kind = MailKind(in->kind);
    run = [in](Output& out) { return RunCopy(in->copy, out); };
  });
}

void AddAreas(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  auto args = std::make_shared<AreasArgs>();
  AddJsonFlag(&cmd, args->json);
  // Captures area_args by reference and dereferences names only in the runner: names is still
  // empty while the callback runs and is filled by Resolve. area_args lives in RunMsgbase until
  // the run is over.
  cmd.callback([args, &area_args, &run] {
    run = [args, &area_args](Output& out) { return RunAreas(*args, *area_args.names, out); };
  });
}

void AddPack(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  auto args = std::make_shared<PackArgs>();
  area_args.Id(cmd, args->id);
  cmd.add_flag("--renumber", args->renumber,
               "number the messages that stay 1, 2, ... and move every last-read pointer and "
               "reply reference with them");
  cmd.callback([args, &run] { run = [args](Output& out) { return RunPack(*args, out); }; });
}

void AddRepair(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  auto args = std::make_shared<RepairArgs>();
  area_args.Id(cmd, args->id);
  cmd.add_flag("--dry-run", args->dry_run, "only say what would change");
  cmd.callback([args, &run] { run = [args](Output& out) { return RunRepair(*args, out); }; });
}

void AddPurge(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  // Both numbers start at 0, which is also a legal argument, so the counts below decide what was
  // asked for.
  struct Input {
    PurgeArgs purge;
    int32_t keep = 0, days = 0;
  };
  auto in = std::make_shared<Input>();
  area_args.Id(cmd, in->purge.id);
  CLI::Option* keep = cmd.add_option("--keep", in->keep, "keep the N highest-numbered messages")
                          ->type_name("N")
                          ->check(CLI::NonNegativeNumber);
  CLI::Option* days = cmd.add_option("--older-than", in->days,
                                     "delete the messages written more than DAYS days ago")
                          ->type_name("DAYS")
                          ->check(CLI::NonNegativeNumber);
  // Together with the test in the callback this leaves exactly one of the two: giving both fails
  // in the parser, giving neither fails below.
  keep->excludes(days);
  cmd.add_flag("--dry-run", in->purge.dry_run, "only list what would be deleted");
  cmd.callback([in, keep, days, &run] {
    if (keep->count() == 0 && days->count() == 0) {
      throw CLI::ValidationError("give --keep N or --older-than DAYS");
    }
    // Just one of the optionals gets a value, and --keep 0 still counts as given.
    if (keep->count() > 0) in->purge.keep = in->keep;
    if (days->count() > 0) in->purge.older_than_days = in->days;
    run = [in](Output& out) { return RunPurge(in->purge, out); };
  });
}

void AddLink(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  auto args = std::make_shared<LinkArgs>();
  area_args.Id(cmd, args->id);
  cmd.callback([args, &run] { run = [args](Output& out) { return RunLink(*args, out); }; });
}

void AddExport(CLI::App& cmd, Runner& run, AreaArguments& area_args) {
  // The format starts as "mbox", so leaving --format out and naming mbox come to the same thing.
  struct Input {
    ExportArgs export_args;
    FilterInput filter;
    std::string format = "mbox", output;
  };
  auto in = std::make_shared<Input>();
  area_args.Id(cmd, in->export_args.id);
  in->filter.Add(cmd, true);
  AddCharsetOption(cmd, in->export_args.charset);
  area_args.CharsetOf(in->export_args.charset);
  // Must follow Id, as the name belongs to the id registered last. It is filled only if the id
  // leads to an area of the areas file.
  area_args.NameOf(in->export_args.area_name);
  cmd.add_option("--format", in->format, "mbox (RFC 5322, UTF-8) or jsonl (as read --json)")
      ->check(CLI::IsMember({"mbox", "jsonl"}));
  CLI::Option* output = cmd.add_option("--output", in->output, "write to FILE, not standard output")
                            ->type_name("FILE");
  cmd.callback([in, output, &run] {
    in->export_args.jsonl = in->format == "jsonl";
    if (output->count() > 0) in->export_args.output = in->output;
    // Reading area_name and the charset waits for this point, after Resolve has had its chance to
    // set them.
    run = [in](Output& out) {
      in->export_args.filter = in->filter.Filter(out, AreaCharset(in->export_args.charset));
      return RunExport(in->export_args, out);
    };
  });
}

// One row of the subcommand table. RunMsgbase matches the first argument against name, shows
// description and example in the help, and calls add to declare the options and set the callback.
// A new subcommand needs an Add function of this signature and a row.
struct Subcommand {
  const char* name;
  const char* description;
  void (*add)(CLI::App& cmd, Runner& run, AreaArguments& area_args);
  const char* example;
};

// In the order the help lists them.
constexpr Subcommand kSubcommands[] = {
    {"areas", "list the areas of the areas file: name, format, messages, description", AddAreas,
     "msgbase areas --areas /etc/husky/config"},
    {"info", "show the format, location and counts of an area", AddInfo,
     "msgbase info 'F/srv/bbs/netmail'"},
    {"list", "one line per message", AddList, "msgbase list 'J/srv/bbs/jam/general' --from 100"},
    {"read", "show the header and text of one message", AddRead,
     "msgbase read 'S/srv/bbs/squish/ru.fido' 7 --charset CP866 --width 72"},
    {"find", "list the messages addressed to a name that are not yet received", AddFind,
     "msgbase find 'H042/srv/bbs/hudson' 'sam sysop'"},
    {"post", "save a new message; its text is read from standard input", AddPost,
     "msgbase post 'F/srv/bbs/netmail' --from Sysop --to 'Sam Sysop' --subject 'New files' "
     "--date 2026-12-25T10:00 < letter.txt"},
    {"mark", "set or clear attributes of one message", AddMark,
     "msgbase mark 'F/srv/bbs/netmail' 3 --received --no-private"},
    {"delete", "delete one message", AddDelete, "msgbase delete 'F/srv/bbs/netmail' 3"},
    {"lastread", "show or store the last-read message of a user slot", AddLastRead,
     "msgbase lastread 'E0042/srv/bbs/ezycom' 0 17"},
    {"check", "read every file of an area and report each inconsistency (exit 1 when any)",
     AddCheck, "msgbase check 'J/srv/bbs/jam/general' --json"},
    {"create", "create a new empty area", AddCreate,
     "msgbase create 'S/srv/bbs/squish/local' --max-messages 500"},
    {"copy", "append every message of one area to another, of the same or another format", AddCopy,
     "msgbase copy 'F/srv/bbs/netmail' 'J/srv/bbs/jam/netmail'"},
    {"export", "write the selected messages, header and whole text, as mbox or JSON lines",
     AddExport, "msgbase export 'J/srv/bbs/jam/general' 100- --since 2026-12-01 > general.mbox"},
    {"pack", "drop deleted messages and reclaim their space, keeping every number", AddPack,
     "msgbase pack 'J/srv/bbs/jam/general'"},
    {"purge", "delete messages by count or age, then pack", AddPurge,
     "msgbase purge 'J/srv/bbs/jam/general' --older-than 90"},
    {"link", "rebuild the reply links from MSGID and REPLY lines and subjects", AddLink,
     "msgbase link 'F/srv/bbs/netmail'"},
    {"repair", "mend what check reports where no message is lost", AddRepair,
     "msgbase repair 'J/srv/bbs/jam/general' --dry-run"},
};

// "unknown subcommand "lst": did you mean list?", or the whole list when none is near.
std::string UnknownSubcommand(std::string_view word, const std::vector<std::string>& names) {
  // Points into names, so it is valid only while the caller's vector is unchanged.
  const std::string* nearest = nullptr;
  std::size_t best = 3;  // two changes at most, or it is some other word
  for (const std::string& name : names) {
    const std::size_t distance = EditDistance(word, name);
    // A name counts if it is closer than the best so far, or if the word is the beginning of it.
    // "exp" reaches "export" by the second rule alone, its distance of 3 not being below the
    // limit. One letter is too little to go by, hence the size test. At equal distance the earlier
    // name stays, but a later name that begins with the word replaces it.
    if (distance < best || (std::string_view(name).starts_with(word) && word.size() >= 2)) {
      best = std::min(distance, best);
      nearest = &name;
    }
  }
  std::string text = "unknown subcommand \"" + std::string(word) + "\"";
  if (nearest != nullptr) return text + ": did you mean " + *nearest + "?";
  text += "; the subcommands are";
  for (const std::string& name : names) text += " " + name;
  return text;
}

// The format letters with their locations, from the format table.
std::string FormatHelp() {
  // The same table as IdHelp reads, but one line to a format, for the footer of the main help
  // instead of the description of an argument.
  std::string help = "Area ids: a format letter, then the area's location (quote it):\n";
  for (const AreaFormat& format : AreaFormats()) {
    help += std::string("  ") + format.letter + "  " + format.name + ": " + format.location + "\n";
  }
  return help +
         "  e.g. F/srv/bbs/netmail, H042/srv/bbs/hudson, E0042/srv/bbs/ezycom, or a DOS path\n"
         "  such as FC:\\Mail with HNOTE_DRIVE_C=/srv/bbs.\n";
}

}  // namespace

// Builds the app, parses, then runs what the subcommand left behind, and returns the exit code for
// each way this can end. app and area_args must live until the run is over, since the options, the
// callbacks and the registered ids refer to one another.
int RunMsgbase(int argc, char** argv, const MoreSubcommands& more) {
  CLI::App app{"Inspect, post to and maintain a message area of any format.", "msgbase"};
  app.require_subcommand(1);
  app.footer(FormatHelp() + kFooter);
  app.set_version_flag("--version", "msgbase (Hangnote) " HNOTE_VERSION);

  // A command line that starts with a subcommand gets that one alone: building every
  // subcommand's options took a quarter of a short command's run. Any other (the
  // help, a mistake) gets them all, so that the help and the errors list each.
  const std::string_view first = argc > 1 ? argv[1] : "";
  // Only an exact match in the first place counts. "msgbase --areas FILE list" is not named, so it
  // takes the slower way through all subcommands and works just the same.
  const bool named = std::any_of(std::begin(kSubcommands), std::end(kSubcommands),
                                 [first](const Subcommand& sub) { return first == sub.name; });
  Runner run;
  AreaArguments area_args{IdHelp() + "; or @NAME, the area of that name in the areas file"};
  area_args.areas_option =
      app.add_option("--areas", area_args.areas_file,
                     "the areas file (TOML, a fidoconfig or a crashmail configuration)")
          ->type_name("FILE");
  // Has to come before the subcommands are added, because CLI11 copies this setting to a
  // subcommand at the moment it is created.
  app.fallthrough();  // --areas after the subcommand, too
  for (const Subcommand& sub : kSubcommands) {
    if (named && first != sub.name) continue;
    CLI::App& cmd = *app.add_subcommand(sub.name, sub.description);
    cmd.footer(std::string("Example: ") + sub.example);
    sub.add(cmd, run, area_args);
  }
  // Filled by a subcommand that the caller adds through more, in place of run. more is skipped
  // when the first argument already names one of the table.
  std::function<int()> more_run;
  if (!named && more) {
    // The areas file is handed over as a function, since nothing has been parsed yet at this
    // point; called later, it tells a file that was given from none.
    more(app, more_run, [&area_args]() -> std::optional<std::string> {
      if (area_args.areas_option->count() == 0) return std::nullopt;
      return area_args.areas_file;
    });
  }
  std::vector<std::string> names;
  // With a filter CLI11 returns the subcommands that are declared, those from more included;
  // without one, as further down, only those the command line used.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  // Catches a mistyped first word before CLI11 sees it, for the sake of the suggestion. Options
  // and an empty command line go on to the parser.
  if (!named && !first.empty() && first[0] != '-' &&
      std::find(names.begin(), names.end(), first) == names.end()) {
    Warn(UnknownSubcommand(first, names) + "\nRun 'msgbase --help' for more information.");
    return kExitUsage;
  }

  try {
    // Runs the checks and the chosen subcommand's callback, so run or more_run is set when it
    // returns. The three requests for help or version are thrown as kinds of ParseError and must
    // be caught before it; app.exit prints what they ask for and gives 0.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Points to the help of the subcommand that was recognised, if parsing got that far: a wrong
    // option after list ends in "msgbase list --help". CLI11's own exit code is not used; every
    // mistake gives kExitUsage.
    std::string hint = "msgbase --help";
    for (const CLI::App* sub : app.get_subcommands())
      hint = "msgbase " + sub->get_name() + " --help";
    // The error repeats what the user typed, which may hold anything.
    Warn(std::string(e.what()) + "\nRun '" + hint + "' for more information.");
    return kExitUsage;
  }

  try {
    // Goes before Resolve: subcommands from more get neither the resolved ids nor an Output.
    if (more_run) return more_run();
    if (!run) return kExitUsage;
    // Inside the try, because an unknown @NAME or a bad areas file may fail here just as the run
    // may.
    area_args.Resolve();
    Output out;
    const int code = run(out);
    // Flushed before returning and inside the try, so that a ToolFailure raised while writing the
    // rest still changes the exit code.
    out.Flush();
    return code;
  } catch (const ToolFailure& failure) {
    // Sends out what stdout still buffers before the message, so that the results printed up to
    // the failure come first.
    std::fflush(stdout);
    return Report(failure);
  } catch (const std::bad_alloc&) {
    // Running out of memory is treated as a failed operation, with a message and exit code,
    // instead of ending the program by an uncaught exception.
    return Report(ToolFailure(kExitFailed, "not enough memory"));
  }
}

}  // namespace hnote::tool
