// The areas of a tosser's own configuration, read as the tosser reads them: the Husky
// fidoconfig (EchoArea, NetmailArea and LocalArea lines, include lines) and crashmail's
// prefs (AREA, NETMAIL and LOCALAREA lines).
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "areas/config_reading.h"
#include "platform/dos_clock.h"
#include "platform/dos_path.h"
#include "support/text.h"

namespace hnote::areas {

namespace {

// Deeper than any real configuration nests; a longer chain is a loop through links.
constexpr std::size_t kMaxIncludeDepth = 32;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Words separated by blanks; a word in double quotes keeps its blanks. With a comment
// character, a word that starts with it ends the line.
std::vector<std::string> Words(std::string_view line, char comment) {
  // An unclosed quote takes the rest of the line, and a closing quote ends the word at once: `"a
  // b"c` gives the two words `a b` and `c`. An empty pair of quotes gives an empty word, which
  // still counts.
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    // Tested only where a word starts, so `a#b` stays whole and a quoted word may begin with the
    // comment character. '\0' means the line has no comments.
    if (at >= line.size() || (comment != '\0' && line[at] == comment)) break;
    std::string word;
    if (line[at] == '"') {
      const std::size_t end = line.find('"', at + 1);
      word = std::string(line.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
      at = end == std::string_view::npos ? line.size() : end + 1;
    } else {
      const std::size_t start = at;
      while (at < line.size() && !IsBlank(line[at])) ++at;
      word = std::string(line.substr(start, at - start));
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The letter of the format a tosser's name of it means, or 0.
char FormatLetter(std::string_view name) {
  // Case does not matter. Callers put the letter in front of the path to form the area id, and
  // treat 0 as an error in the configuration.
  const std::string lower = LowerText(name);
  if (lower == "msg" || lower == "opus") return 'F';
  if (lower == "jam") return 'J';
  if (lower == "squish") return 'S';
  return '\0';
}

bool CheckedAddress(std::string_view text) { return IsFullAddress(text); }

class FidoconfigReader {
 public:
  // The main address is filled in only after all files are read, so an Address line may stand
  // below the areas that need it. Without one the address stays empty. The areas are moved out, so
  // a reader serves for one call.
  std::vector<Area> Read(const std::string& path) {
    ReadFile(path);
    for (Area& area : areas_) {
      if (area.address.empty()) area.address = main_address_;
    }
    return std::move(areas_);
  }

 private:
  // One place per file: the same file reached by two spellings is still a loop.
  static std::string Place(const std::string& path) {
    // Works on the text alone: `a/./b` and `a/x/../b` both become `a/b`, but links are not
    // followed. A loop through links is caught by the depth limit instead.
    return std::filesystem::path(ExpandPath(path)).lexically_normal().string();
  }

  // Calls itself through ReadLine for include lines, with reading_ as the stack of files in
  // progress. Only a file still on that stack is refused; one that was finished may be included
  // again.
  void ReadFile(const std::string& path) {
    const std::string place = Place(path);
    if (std::find(reading_.begin(), reading_.end(), place) != reading_.end()) {
      // file_ and line_ are not yet moved to the new file here, so the message points at the
      // include line that asked for it.
      ConfigFailAt(file_, line_, "include " + path + " would read it again (an include loop)");
    }
    // Tested before the push: 32 files may be in progress at once, and the 33rd is refused.
    if (reading_.size() >= kMaxIncludeDepth) {
      ConfigFailAt(
          file_, line_,
          "include " + path + " nests deeper than " + std::to_string(kMaxIncludeDepth) + " files");
    }
    const std::string text = ReadConfigFile(path);
    reading_.push_back(place);
    const std::vector<std::string> lines = SplitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Set before each line, because both the error messages and the areas take their place from
      // these fields.
      file_ = path;
      line_ = static_cast<int>(i + 1);
      ReadLine(lines[i]);
    }
    reading_.pop_back();
  }

  // [NAME] is a variable of a set line, else of the environment; a bracket that names
  // neither stays as it is.
  std::string Expanded(const std::string& line) const {
    std::string out;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t open = line.find('[', at);
      // Without an opening bracket this is npos as well, so the one test below ends the loop for
      // either missing bracket, and the rest of the line is copied as it stands.
      const std::size_t close = open == std::string::npos ? open : line.find(']', open);
      if (close == std::string::npos) break;
      const std::string name = line.substr(open + 1, close - open - 1);
      std::optional<std::string> value;
      // Set lines are looked up in lower case and win over the environment, which is asked for the
      // name as written.
      if (const auto found = variables_.find(LowerText(name)); found != variables_.end()) {
        value = found->second;
      } else if (!name.empty()) {
        value = Host().Variable(name);
      }
      out += line.substr(at, open - at);
      // The value goes in as it is and is not searched for brackets again. With `base` set to
      // /fido, `[base]/echo` becomes `/fido/echo`.
      out += value ? *value : line.substr(open, close - open + 1);
      at = close + 1;
    }
    return out + line.substr(std::min(at, line.size()));
  }

  void ReadLine(const std::string& raw) {
    // This first split only finds the keyword, before any variable is put in. Lines with a keyword
    // not handled below are passed over in silence.
    const std::vector<std::string> first = Words(raw, '#');
    if (first.empty()) return;
    const std::string keyword = LowerText(first[0]);
    if (keyword == "if" || keyword == "ifdef" || keyword == "ifndef" || keyword == "elseif" ||
        keyword == "else" || keyword == "endif") {
      // Reading both branches would take areas the tosser does not have.
      ConfigFailAt(file_, line_,
                   first[0] +
                       ": conditional lines are not read; list the areas in an areas.toml "
                       "or a fidoconfig without them");
    }
    if (keyword == "set") {
      // Cut from the raw line rather than from the words, so that blanks and a # inside the value
      // are kept. `set base = "/fido mail"` gives base the value `/fido mail`.
      const std::string rest = TrimBoth(TrimBoth(raw, ' ').substr(first[0].size()), ' ');
      const std::size_t equals = rest.find('=');
      if (equals == std::string::npos) return;
      std::string value = TrimBoth(rest.substr(equals + 1), ' ');
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      // Expanded now, not on use: the value sees only variables set above it, and changing one of
      // those later does not alter it. Setting a name again replaces its value.
      variables_[LowerText(TrimBoth(rest.substr(0, equals), ' '))] = Expanded(value);
      return;
    }
    const bool wanted = keyword == "include" || keyword == "address" || keyword == "echoarea" ||
                        keyword == "netmailarea" || keyword == "localarea" ||
                        keyword == "echoareadefaults";
    if (!wanted) return;
    if (raw.find('`') != std::string::npos) {
      ConfigFailAt(file_, line_, "commands in backquotes are not run; give the text itself");
    }
    // Variables go in before the line is split, so a value with blanks outside quotes becomes
    // several words.
    const std::vector<std::string> words = Words(Expanded(raw), '#');
    if (keyword == "include") {
      if (words.size() < 2) ConfigFailAt(file_, line_, "include names no file");
      // The nested ReadFile moves file_ and line_ through the included file, so both are kept here
      // and put back afterwards.
      const std::string from_file = file_;
      const int from_line = line_;
      ReadFile(PathBeside(from_file, words[1]));
      file_ = from_file;
      line_ = from_line;
    } else if (keyword == "address") {
      if (words.size() < 2 || !CheckedAddress(words[1]))
        ConfigFailAt(file_, line_, "Address needs a FidoNet address, e.g. 2:5020/1.4");
      // The first Address line is the main one; later ones are checked but not kept.
      if (main_address_.empty()) main_address_ = words[1];
    } else if (keyword == "echoareadefaults") {
      // Each such line replaces the whole earlier set, and applies to the echo areas read after
      // it. `off`, or no options at all, leaves none.
      defaults_.clear();
      if (words.size() >= 2 && LowerText(words[1]) != "off")
        defaults_.assign(words.begin() + 1, words.end());
    } else {
      ReadArea(keyword, words);
    }
  }

  // Expects the words already expanded: keyword, tag, path, then options. An area without a
  // message base is left out of the result.
  void ReadArea(const std::string& keyword, const std::vector<std::string>& words) {
    if (words.size() < 3) ConfigFailAt(file_, line_, words[0] + " needs an area tag and a path");
    Area area;
    area.name = words[1];
    area.file = file_;
    area.line = line_;
    area.kind = keyword == "echoarea"      ? AreaKind::kEcho
                : keyword == "netmailarea" ? AreaKind::kNet
                                           : AreaKind::kLocal;
    std::string type = "msg";
    bool passthrough = LowerText(words[2]) == "passthrough";
    // The area's own options come after the defaults, so that they win.
    std::vector<std::string> options;
    // Only echo areas take the defaults. The loop lets a later option overwrite an earlier one:
    // defaults of `-b Squish` and an own `-b Jam` give Jam. Nothing clears passthrough, so a
    // `-pass` among the defaults holds whatever the area adds.
    if (area.kind == AreaKind::kEcho) options = defaults_;
    options.insert(options.end(), words.begin() + 3, words.end());
    for (std::size_t i = 0; i < options.size(); ++i) {
      const std::string option = LowerText(options[i]);
      // An option that needs a value but is the last word is ignored, as are unknown options.
      const bool has_value = i + 1 < options.size();
      if (option == "-pass") {
        passthrough = true;
      } else if (option == "-b" && has_value) {
        type = options[++i];
      } else if (option == "-d" && has_value) {
        area.description = options[++i];
      } else if (option == "-a" && has_value) {
        area.address = options[++i];
        if (!CheckedAddress(area.address))
          ConfigFailAt(file_, line_,
                       "area " + area.name + ": -a " + area.address + " is not a FidoNet address");
      }
    }
    if (LowerText(type) == "passthrough") passthrough = true;
    // Comes before the type is checked, so an unknown type does not stop the reading for an area
    // that has no base anyway.
    if (passthrough) return;  // no message base to read
    const char letter = FormatLetter(type);
    if (letter == '\0') {
      ConfigFailAt(
          file_, line_,
          "area " + area.name + ": message base type " + type + " is none of Squish, Jam or Msg");
    }
    // A Squish area at /fido/general gets the id `S/fido/general`.
    area.id = std::string(1, letter) + words[2];
    CheckAreaId(area);
    AddArea(areas_, std::move(area));
  }

  std::vector<Area> areas_;
  std::vector<std::string> reading_;  // the files being read, the outermost first
  // Keyed by the name in lower case.
  std::map<std::string, std::string> variables_;
  std::vector<std::string> defaults_;  // the options of EchoAreaDefaults
  std::string main_address_;
  // The line being read, for messages and for each area's place.
  std::string file_;
  int line_ = 0;
};

}  // namespace

// A new reader for each call, so no variables, defaults or address pass from one configuration to
// another.
std::vector<Area> ReadFidoconfig(const std::string& path) { return FidoconfigReader().Read(path); }

std::vector<Area> ReadCrashmail(const std::string& path) {
  std::vector<Area> areas;
  const std::vector<std::string> lines = SplitLines(ReadConfigFile(path));
  // The lines after an area line (DESCRIPTION, UNCONFIRMED) belong to it.
  std::optional<Area> last;
  // Hands over the area held back, if there is one. An area is held until the next area line or
  // the end, since the lines after it may still describe or drop it.
  const auto finish = [&] {
    if (last) AddArea(areas, std::move(*last));
    last.reset();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int line = static_cast<int>(i + 1);
    const std::vector<std::string> words = Words(lines[i], ';');
    if (words.empty()) continue;
    const std::string keyword = LowerText(words[0]);
    if (keyword == "area" || keyword == "netmail" || keyword == "localarea") {
      // Done before anything else, so that lines following a template or pass-through area find no
      // area held and do not change the one before.
      finish();
      if (words.size() < 3) ConfigFailAt(path, line, words[0] + " needs an area tag and an AKA");
      Area area;
      area.name = words[1];
      area.file = path;
      area.line = line;
      area.kind = keyword == "area"      ? AreaKind::kEcho
                  : keyword == "netmail" ? AreaKind::kNet
                                         : AreaKind::kLocal;
      area.address = words[2];
      if (!CheckedAddress(area.address))
        ConfigFailAt(path, line,
                     "area " + area.name + ": " + area.address + " is not a FidoNet address");
      // DEFAULT and DEFAULT_<groups> are templates for new areas, not areas.
      const std::string upper = UpperText(area.name);
      if (upper == "DEFAULT" || upper.starts_with("DEFAULT_")) continue;
      std::string format, location;
      // Format and path may be two words, `JAM /mail/x`, or one, `JAM:/mail/x`. A fourth word
      // without a colon is a format without a path, which fails below. With three words both stay
      // empty.
      if (words.size() >= 5) {
        format = words[3];
        location = words[4];
      } else if (words.size() == 4) {
        const std::size_t colon = words[3].find(':');
        format = words[3].substr(0, colon);
        if (colon != std::string::npos) location = words[3].substr(colon + 1);
      }
      if (format.empty()) continue;  // a pass-through area: no message base
      const char letter = FormatLetter(format);
      if (letter == '\0' || location.empty()) {
        ConfigFailAt(path, line,
                     "area " + area.name + ": messagebase " + format +
                         (letter == '\0' ? " is none of MSG, JAM or SQUISH" : " names no path"));
      }
      area.id = std::string(1, letter) + location;
      CheckAreaId(area);
      last = std::move(area);
    } else if (keyword == "description" && last) {
      // Takes one word, so a description with blanks must be in quotes.
      last->description = words.size() > 1 ? words[1] : "";
    } else if (keyword == "unconfirmed" && last) {
      last.reset();  // the tosser takes it for an area that is not there
    }
  }
  // The last area has no area line after it to hand it over.
  finish();
  return areas;
}

}  // namespace hnote::areas
