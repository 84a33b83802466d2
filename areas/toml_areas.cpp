// Our own areas file: TOML, each [[area]] one area, [defaults] for what areas leave
// out, and [import] naming a tosser configuration to take areas from.
#include <toml++/toml.h>

#include <optional>
#include <string>
#include <vector>

#include "areas/config_reading.h"
#include "support/text.h"

namespace hnote::areas {

namespace {

// What one table of the file said. An unset optional means the key was absent, which differs from
// an empty value: post = [] says that nobody may post and beats the defaults, while no post key
// lets them in.
struct Settings {
  std::optional<std::string> id, kind, charset, description, address, origin;
  std::optional<std::vector<std::string>> read, post;
};

// What the file said of one area, beside the area.
struct Given {
  Settings settings;
  // False for an area that came from an import and has not been mentioned here; a second [[area]]
  // of the same name is an error only once this is true.
  bool described = false;  // an [[area]] of this file
  // Stays 0 for imported areas; it is read only when described is true.
  int line = 0;
};

// Reads one text once: Read moves the finished list out of the object. areas_ and given_ grow in
// step, entry i of one belonging to entry i of the other, and whatever adds to one must add to the
// other.
class TomlReader {
 public:
  explicit TomlReader(const std::string& path) : path_(path) {}

  // Means something only after Read has returned.
  bool has_server() const { return has_server_; }

  std::vector<Area> Read(std::string_view text) {
    toml::table root;
    try {
      // The parser's own exception is turned into a ConfigError, the kind LoadAreas catches.
      root = toml::parse(text, path_);
    } catch (const toml::parse_error& error) {
      ConfigFailAt(path_, static_cast<int>(error.source().begin.line),
                   std::string(error.description()));
    }
    // Checked before anything is used, so a slip such as [areas] is reported instead of leaving an
    // empty list. A stray key above the first table is refused the same way.
    for (const auto& [key, node] : root) {
      // [server] is the news server's, which reads it from the file itself.
      if (key != "area" && key != "defaults" && key != "import" && key != "server") {
        Fail(node, "unknown table " + std::string(key.str()) +
                       " (an areas file has [[area]], [defaults], [import] and [server])");
      }
    }
    has_server_ = root.contains("server");
    // Read first but applied last, in Complete.
    if (const toml::node* defaults = root.get("defaults")) defaults_ = SettingsOf(*defaults, false);
    // Must come before the [[area]] entries: they look for an imported area of their name to
    // complete. The other way round, AddArea would refuse the import as a duplicate.
    if (const toml::node* import = root.get("import")) Import(*import);
    if (const toml::node* list = root.get("area")) {
      // Null when area is a single value or one [area] table.
      const toml::array* areas = list->as_array();
      if (areas == nullptr) Fail(*list, "area must be a list of tables, each given as [[area]]");
      for (const toml::node& entry : *areas) ReadArea(entry);
    }
    // Only now is it known what each source said, so the gaps can be filled. Imported areas that
    // no [[area]] mentions get the defaults here too.
    for (std::size_t i = 0; i < areas_.size(); ++i) Complete(areas_[i], given_[i]);
    // The move is written out because a member, unlike a local variable, would be copied on
    // return.
    return std::move(areas_);
  }

 private:
  // Being noreturn matters: callers use a pointer right after "if null, Fail" with no else.
  [[noreturn]] void Fail(const toml::node& node, const std::string& why) const {
    ConfigFailAt(path_, static_cast<int>(node.source().begin.line), why);
  }

  std::string Text(const toml::node& node, std::string_view key) const {
    const std::optional<std::string> value = node.value<std::string>();
    // A number or a boolean is refused, not turned into text.
    if (!value || !node.is_string()) Fail(node, std::string(key) + " must be a text in quotes");
    return *value;
  }

  // An empty list is accepted and means no one. A bare read = "*" is refused: the brackets are
  // needed even for one name.
  std::vector<std::string> Names(const toml::node& node, std::string_view key) const {
    const toml::array* array = node.as_array();
    if (array == nullptr) Fail(node, std::string(key) + " must be a list of names, e.g. [\"*\"]");
    std::vector<std::string> names;
    for (const toml::node& item : *array) names.push_back(Text(item, key));
    return names;
  }

  // in_area: the keys of an [[area]]; otherwise those of [defaults], which has no
  // name, id, kind or description of its own.
  Settings SettingsOf(const toml::node& node, bool in_area) const {
    const toml::table* table = node.as_table();
    // Speaks of defaults because ReadArea has already refused an [[area]] entry that is no table.
    if (table == nullptr) Fail(node, "defaults must be a table");
    Settings settings;
    for (const auto& [key, value] : *table) {
      const std::string_view name = key.str();
      // ReadArea has checked the name itself; skipping it here keeps it from ending as an unknown
      // key.
      if (in_area && name == "name") continue;
      // Without in_area the test fails, so an id in [defaults] falls through to the unknown key
      // error.
      if (in_area && name == "id") {
        settings.id = Text(value, name);
      } else if (in_area && name == "kind") {
        settings.kind = Text(value, name);
        // Exact lower-case words only. Complete relies on this, as it takes whatever is neither
        // echo nor net for local.
        if (*settings.kind != "echo" && *settings.kind != "net" && *settings.kind != "local")
          Fail(value, "kind must be echo, net or local");
      } else if (in_area && name == "description") {
        settings.description = Text(value, name);
      } else if (name == "charset") {
        settings.charset = Text(value, name);
        // An empty charset in an Area stands for "none given", so it cannot also be a value
        // someone chose.
        if (settings.charset->empty()) Fail(value, "charset is empty");
      } else if (name == "address") {
        settings.address = Text(value, name);
        if (!IsFullAddress(*settings.address))
          Fail(value,
               "address " + *settings.address + " is not a FidoNet address, e.g. 2:5020/1.4");
      } else if (name == "origin") {
        settings.origin = Text(value, name);
      } else if (name == "read") {
        settings.read = Names(value, name);
      } else if (name == "post") {
        settings.post = Names(value, name);
      } else {
        Fail(value, "unknown key " + std::string(name) +
                        (in_area ? " in an area (name, id, kind, charset, description, address, "
                                   "origin, read, post)"
                                 : " in defaults (charset, address, origin, read, post)"));
      }
    }
    return settings;
  }

  void Import(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (table == nullptr)
      Fail(node, "import must be a table, e.g. import = { fidoconfig = \"...\" }");
    // Both kinds may be named at once, and their areas join one list.
    for (const auto& [key, value] : *table) {
      const std::string path = PathBeside(path_, Text(value, key.str()));
      std::vector<Area> imported;
      if (key.str() == "fidoconfig") {
        imported = ReadFidoconfig(path);
      } else if (key.str() == "crashmail") {
        imported = ReadCrashmail(path);
      } else {
        Fail(value, "unknown import " + std::string(key.str()) + " (fidoconfig or crashmail)");
      }
      for (Area& area : imported) {
        // The same name from two imports is an error, even before any [[area]] is read.
        AddArea(areas_, std::move(area));
        // A blank entry to keep given_ level with areas_.
        given_.emplace_back();
      }
    }
  }

  void ReadArea(const toml::node& entry) {
    const toml::table* table = entry.as_table();
    if (table == nullptr) Fail(entry, "each area is a table, given as [[area]]");
    const toml::node* name_node = table->get("name");
    if (name_node == nullptr) Fail(entry, "an area has no name");
    const std::string name = Text(*name_node, "name");
    if (name.empty() || name.find_first_of(" \t@") != std::string::npos)
      Fail(*name_node, "area name \"" + name + "\" is empty or holds a blank or an @");
    // Throws on a bad key before either list is touched.
    Settings settings = SettingsOf(entry, true);
    const int line = static_cast<int>(entry.source().begin.line);
    // An area a tosser's configuration gave takes what is said of it here.
    for (std::size_t i = 0; i < areas_.size(); ++i) {
      if (!SameTextIgnoringCase(areas_[i].name, name)) continue;
      if (given_[i].described) {
        ConfigFailAt(path_, line,
                     "area " + name + " is there twice (also at line " +
                         std::to_string(given_[i].line) + ")");
      }
      given_[i] = {settings, true, line};
      // Without an id here the imported one stays, so an entry may give just a name and a
      // description. The name keeps the tosser's spelling.
      if (settings.id) areas_[i].id = *settings.id;
      // From here on, the area is said to come from this file, so the check below reports this
      // entry's line and not the tosser's.
      areas_[i].file = path_;
      areas_[i].line = line;
      CheckAreaId(areas_[i]);
      return;
    }
    Area area;
    area.name = name;
    area.file = path_;
    area.line = line;
    // A missing id becomes an empty one, which CheckAreaId reports as "has no id".
    area.id = settings.id.value_or("");
    CheckAreaId(area);
    areas_.push_back(std::move(area));
    given_.push_back({settings, true, line});
  }

  // What an area says of itself wins, then what its tosser said, then the defaults.
  void Complete(Area& area, const Given& given) const;

  std::string path_;
  Settings defaults_;
  std::vector<Area> areas_;
  std::vector<Given> given_;  // beside areas_
  bool has_server_ = false;
};

// The file's own word wins even when it is empty; the fallback fills only a field still at its
// empty value. With CP866 as default, an area with no charset gets CP866, while one that says
// LATIN-1 keeps it. An imported address 2:5020/1.4 is not empty, so a default address leaves it
// alone.
template <typename T>
void Take(T& field, const std::optional<T>& own, const std::optional<T>& fallback) {
  if (own) {
    field = *own;
  } else if (field == T{} && fallback) {
    field = *fallback;
  }
}

void TomlReader::Complete(Area& area, const Given& given) const {
  const Settings& own = given.settings;
  // With no kind given, an imported area keeps its tosser's kind and a new one stays echo, the
  // value an Area starts with.
  if (own.kind)
    area.kind = *own.kind == "echo"  ? AreaKind::kEcho
                : *own.kind == "net" ? AreaKind::kNet
                                     : AreaKind::kLocal;
  // The empty fallback is there because [defaults] cannot hold a description.
  Take(area.description, own.description, std::optional<std::string>{});
  Take(area.charset, own.charset, defaults_.charset);
  Take(area.address, own.address, defaults_.address);
  Take(area.origin, own.origin, defaults_.origin);
  // Take would not do here: read starts as {"*"}, which is not empty, so a default could not get
  // in. For these two lists the defaults therefore go before what the area already holds. With
  // post = ["alice"] in [defaults] an area silent on post gets alice; with neither, anyone reads
  // and no one posts.
  area.read = own.read.value_or(defaults_.read.value_or(area.read));
  area.post = own.post.value_or(defaults_.post.value_or(area.post));
}

}  // namespace

std::vector<Area> ReadAreasToml(const std::string& path, std::string_view text,
                                bool& has_server_table) {
  TomlReader reader(path);
  std::vector<Area> areas = reader.Read(text);
  // Asked after Read, which sets it. If Read throws, the caller's flag is left as it was.
  has_server_table = reader.has_server();
  return areas;
}

}  // namespace hnote::areas
