// msgbase serve: the areas file's areas to newsreaders over NNTP, until SIGTERM or
// SIGINT.
#include <CLI/CLI.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nntp/commands.h"
#include "nntp/newsroom_areas.h"
#include "nntp/post_office.h"
#include "nntp/server.h"
#include "nntp/server_config.h"
#include "nntp/session.h"
#include "nntp/users.h"
#include "tool/area_names.h"
#include "tool/tool_failure.h"

namespace hnote::nntp {

namespace {

// The targets that CLI11 writes the parsed values into. The option pointers are kept beside them
// because Settings must know whether an option was given, which the value alone does not tell.
struct ServeInput {
  std::vector<std::string> listen, tls_listen;
  std::string certificate, private_key, users_file;
  int max_connections = 0, idle_timeout = 0;
  CLI::Option *listen_option = nullptr, *tls_option = nullptr, *cert_option = nullptr,
              *key_option = nullptr, *users_option = nullptr, *max_option = nullptr,
              *idle_option = nullptr, *quiet_option = nullptr;
  int verbose = 0;
};

// Has the shape CLI11 wants of a check: an empty string accepts the value, and any other is shown
// as the error. The parsed address is dropped, as only the error counts here.
std::string CheckAddress(const std::string& text) {
  std::string error;
  ParseListenAddress(text, error);
  return error;
}

// The file's [server] table, then what the command line says.
ServerConfig Settings(const ServeInput& in, const areas::AreaList& list) {
  // Starts from the defaults of ServerConfig, so a setting that neither the file nor the command
  // line names keeps its default.
  ServerConfig config;
  if (!list.server_settings_file.empty()) {
    const std::string error = ReadServerTable(list.server_settings_file, config);
    if (!error.empty()) tool::Fail(error);
  }
  // A list given on the command line replaces the file's and is not added to it: with one address
  // in the file and another after --listen, only the second is listened on.
  if (in.listen_option->count() > 0) config.listen = in.listen;
  if (in.tls_option->count() > 0) config.tls_listen = in.tls_listen;
  if (in.cert_option->count() > 0) config.certificate = in.certificate;
  if (in.key_option->count() > 0) config.private_key = in.private_key;
  if (in.users_option->count() > 0) config.users_file = in.users_file;
  if (in.max_option->count() > 0) config.max_connections = in.max_connections;
  if (in.idle_option->count() > 0) config.idle_timeout_seconds = in.idle_timeout;
  // With neither flag the verbosity from the file or the default stays. The command line does not
  // allow both together.
  if (in.verbose > 0) config.verbosity = 2;
  if (in.quiet_option->count() > 0) config.verbosity = 0;
  // Checked only after both sources are merged, since settings that need each other may come from
  // different places, such as the certificate from the file and its key from the command line.
  const std::string error = CheckServerConfig(config);
  if (!error.empty()) tool::Fail(error);
  return config;
}

// One connection's session with its own reading side, over what every connection
// shares.
class SessionConversation : public Conversation {
 public:
  // Takes a share in the catalog, but only references to the gatekeeper and the post office, which
  // must therefore outlive every conversation.
  SessionConversation(std::shared_ptr<NewsroomCatalog> catalog, Gatekeeper& gatekeeper,
                      PostOffice& post_office, SessionSettings settings)
      : newsroom_(std::move(catalog)),
        session_(newsroom_, gatekeeper, post_office, std::move(settings)) {}

  std::string Greeting() override { return session_.Greeting(); }
  Session::Step OnLine(std::string_view line) override { return session_.OnLine(line); }
  void TlsStarted() override { session_.TlsStarted(); }

 private:
  // Declared before session_ because members are built in the order of their declaration and the
  // session is handed this object. They are destroyed in reverse, so the session goes first.
  AreasNewsroom newsroom_;
  Session session_;
};

int Serve(const ServerConfig& config, const areas::AreaList& list) {
  const LogSink log = StandardErrorLog(config.verbosity);
  auto catalog = std::make_shared<NewsroomCatalog>(list, config.server_name);
  // Both are safe to call from several sessions at once: one each for all. A post
  // needs no lock of the reading side's: the engine's statuses are each thread's.
  UsersGatekeeper gatekeeper(config, log);
  AreaPostOffice post_office(list, config, log);
  // Declared last, so it is destroyed first: its callback refers to the catalog, the gatekeeper
  // and the post office by reference.
  Server server(
      config,
      [&](const Connection& connection) {
        // Filled anew for each connection, because the TLS state and the peer differ from one to
        // the next.
        SessionSettings settings;
        settings.server_name = config.server_name;
        settings.tls_offered = connection.tls_offered;
        settings.tls_active = connection.tls_active;
        settings.peer = connection.peer;
        settings.peer_loopback = connection.loopback;
        settings.log = log;  // the session puts the peer in front
        return std::make_unique<SessionConversation>(catalog, gatekeeper, post_office,
                                                     std::move(settings));
      },
      log);
  // Opening is a step of its own, so a failure to open ends the command with an error before any
  // client is served.
  const std::string error = server.Open();
  if (!error.empty()) tool::Fail(error);
  server.Run(true);
  return 0;
}

}  // namespace

// Only declares the command and its options. Parsing stores a function in run for the caller to
// call later, so run must still exist when the command line is parsed.
void AddServeCommand(CLI::App& app, std::function<int()>& run,
                     const std::function<std::optional<std::string>()>& areas_file) {
  CLI::App& cmd = *app.add_subcommand(
      "serve", "serve the areas of the areas file to newsreaders over NNTP, until stopped");
  cmd.footer(
      "Example: msgbase serve --areas /etc/hangnote/areas.toml --listen 127.0.0.1:1119\n"
      "Settings not given here come from the [server] table of a TOML areas file.\n"
      "See man msgbase-serve.");
  // Shared, because this function returns before the command line is parsed. CLI11 writes into its
  // fields, and the callback below holds a share that keeps them alive.
  auto in = std::make_shared<ServeInput>();
  in->listen_option =
      cmd.add_option("--listen", in->listen,
                     "listen on ADDR:PORT (IPv6 in brackets), again for more; default "
                     "127.0.0.1:1119 and [::1]:1119")
          ->type_name("ADDR:PORT")
          ->check(CheckAddress);
  in->tls_option =
      cmd.add_option("--tls-listen", in->tls_listen,
                     "listen with TLS from the first byte on ADDR:PORT (needs --cert and --key)")
          ->type_name("ADDR:PORT")
          ->check(CheckAddress);
  in->cert_option = cmd.add_option("--cert", in->certificate,
                                   "the server's certificate (PEM), for STARTTLS and TLS ports")
                        ->type_name("FILE");
  in->key_option = cmd.add_option("--key", in->private_key, "the certificate's private key (PEM)")
                       ->type_name("FILE");
  in->users_option =
      cmd.add_option("--users", in->users_file,
                     "the users file (msgbase user add), default /etc/hangnote/users")
          ->type_name("FILE");
  // The range starts at 1, so a limit of 0 is turned down while parsing.
  in->max_option = cmd.add_option("--max-connections", in->max_connections,
                                  "clients served at once (default 64); more are refused with 400")
                       ->type_name("N")
                       ->check(CLI::Range(1, 100000));
  in->idle_option = cmd.add_option("--idle-timeout", in->idle_timeout,
                                   "close a client silent for S seconds (default 600)")
                        ->type_name("S")
                        ->check(CLI::Range(1, 86400));
  CLI::Option* verbose = cmd.add_flag("-v,--verbose", in->verbose, "log every command too");
  // Has no variable to write to; Settings reads only how often it was given.
  in->quiet_option = cmd.add_flag("--quiet")->description("log failures only");
  verbose->excludes(in->quiet_option);
  // The callback keeps its own copies of in and areas_file, and only run is taken by reference, as
  // the result has to reach the caller.
  cmd.callback([in, areas_file, &run] {
    run = [in, areas_file] {
      // The areas file is asked for only when the command runs, after all options are parsed.
      // names must stay alive while Serve runs, since list refers into it.
      tool::AreaNames names(areas_file());
      const areas::AreaList& list = names.List();
      // The temporary that Settings returns lives until the end of this full expression, so the
      // reference Serve takes holds for as long as the server runs.
      return Serve(Settings(*in, list), list);
    };
  });
}

}  // namespace hnote::nntp
