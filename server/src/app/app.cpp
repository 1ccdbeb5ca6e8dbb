/*
 * Turns a parsed command line into a running process. Settings are layered from the config file,
 * the environment and the flags, and stop signals are blocked before any thread starts. serve
 * holds the listen port, then prepares the data directory and the keys and opens an external or
 * embedded database. It migrates the database (and seeds it with --demo) and warms the connection
 * pool. It wires the health check, the REST host, the schema listener, the modules and the static
 * site into one router, then blocks until a stop signal or a watchdog failure. The other commands
 * migrate, print keys, back up or restore, and return an exit status.
 */
#include "app/app.hpp"

#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "app/modules.hpp"
#include "app/rest_host.hpp"
#include "auth/password_hasher.hpp"
#include "backup/backup.hpp"
#include "db/listener.hpp"
#include "db/pool.hpp"
#include "demo/demo_seed.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "migrations/migrations.hpp"
#include "pg_embedded/cluster.hpp"
#include "pg_embedded/watchdog.hpp"
#include "security/secrets.hpp"
#include "storage/demo_photos.hpp"
#include "web/site_pages.hpp"
#include "web/static_site.hpp"

namespace velmora::app {
namespace {
namespace fs = std::filesystem;

// Printed by --version and recorded as the server version in backups.
constexpr const char* kVersion = "0.1.0";

// SIGINT/SIGTERM are blocked in every thread and collected by one waiting thread, so that
// start-up steps finish or fail cleanly and shutdown always stops the embedded database.
class StopSignal {
  public:
    // The signals are blocked in the constructing thread before the waiter starts, so the waiter
    // and every thread created later inherit the mask, and only the waiter's sigwait takes them.
    // SIGPIPE is ignored, so a write to a closed socket returns an error instead of ending the
    // process.
    StopSignal() {
        sigset_t set = signals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        ::signal(SIGPIPE, SIG_IGN);
        waiter_ = std::thread([this] {
            sigset_t set = signals();
            int sig = 0;
            sigwait(&set, &sig);
            // Returns without setting stopped_, so an ordinary exit is neither logged as a signal
            // nor counted as a stop.
            if (sig == SIGUSR2) return;  // our own wake-up at exit
            spdlog::info("signal {} received, shutting down", sig);
            std::lock_guard lock(mutex_);
            stopped_ = true;
            cv_.notify_all();
        });
    }
    // sigwait blocks until one of its signals arrives, so the destructor sends SIGUSR2 to the
    // waiter itself; otherwise join would never return when no stop signal came.
    ~StopSignal() {
        pthread_kill(waiter_.native_handle(), SIGUSR2);
        waiter_.join();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers a stop that happened before the wait began, and spurious wake-ups.
        cv_.wait(lock, [&] { return stopped_; });
    }
    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // Shuts down as a signal would, but the process then exits with `status`.
    void fail(int status) {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        status_ = status;
        cv_.notify_all();
    }
    // Stays 0 unless fail() was called, so a stop by signal exits with status 0.
    int status() {
        std::lock_guard lock(mutex_);
        return status_;
    }

  private:
    static sigset_t signals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        // SIGUSR2 is in the set so that sigwait takes the destructor's wake-up; unblocked, its
        // default action would end the process.
        sigaddset(&set, SIGUSR2);
        return set;
    }
    std::thread waiter_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    int status_ = 0;
};

// The result of open_database. With an external URL, both connection strings are that URL. With
// the embedded cluster, migrations and seeds connect as postgres and the pool connects as
// authenticator.
struct Database {
    std::unique_ptr<pg_embedded::Cluster> cluster;  // null with VELMORA_DATABASE_URL
    std::string admin_conninfo;                     // migrations and seeds
    std::string pool_conninfo;                      // requests
};

// Reports a start-up error both in the log and on stderr and yields exit status 1; commands return
// this value directly.
int fail(const Error& e) {
    spdlog::error("{}", e.message);
    std::fprintf(stderr, "velmora-server: %s\n", e.message.c_str());
    return 1;
}

Result<void> prepare_data_dir(const config::Settings& settings) {
    std::error_code ec;
    if (fs::is_directory(settings.data_dir, ec))
        return {};  // keep its mode: a running cluster may rely on it
    // A missing directory is created together with its parents and then limited to its owner with
    // mode 0700.
    fs::create_directories(settings.data_dir, ec);
    if (ec)
        return Error{"config", "VELMORA_DATA_DIR: cannot create " + settings.data_dir.string() +
                                   ": " + ec.message()};
    ::chmod(settings.data_dir.c_str(), 0700);
    return {};
}

Result<Database> open_database(const config::Settings& settings) {
    Database db;
    // A non-empty database_url takes precedence and no cluster is started. Otherwise the embedded
    // cluster starts from data_dir with the binaries in pg_bin_dir, and its failure ends the
    // command.
    if (!settings.database_url.empty()) {
        db.admin_conninfo = db.pool_conninfo = settings.database_url;
        return db;
    }
    auto cluster = pg_embedded::Cluster::start(settings.data_dir, settings.pg_bin_dir);
    if (!cluster) return cluster.error();
    db.cluster = std::move(cluster.value());
    db.admin_conninfo = db.cluster->conninfo("postgres");
    db.pool_conninfo = db.cluster->conninfo("authenticator");
    return db;
}

// Migrations and the demo seeding share one admin connection, in a fixed order: migrations, then
// the district, the seed files, and the photos. Each failure is wrapped with the name of its step.
Result<void> migrate(const config::Settings& settings, const Database& db, bool demo) {
    auto files = migrations::discover(settings.migrations_dir);
    if (!files) return files.error();
    auto conn = db::Connection::open(db.admin_conninfo);
    if (!conn) return conn.error();
    auto applied = migrations::migrate(**conn, *files);
    if (!applied) return Error{"migration", "migration failed: " + applied.error().message};
    for (const auto& name : *applied) spdlog::info("migration applied: {}", name);
    if (demo) {
        // The district comes first: the seed files fill it with each feature's demo data.
        // The demo accounts' passwords are made now and shown once on the terminal, never
        // written to the log.
        auto district = demo::seed_demo_district(
            **conn, [](const std::string& password) -> Result<std::string> {
                // Default hashing parameters; the seed calls this once for each demo password it
                // makes.
                return auth::PasswordHasher::hash_now(password, auth::HashParams{});
            });
        if (!district) return Error{"seed", "demo district failed: " + district.error().message};
        if (district->created)
            std::cout << demo::describe(*district, settings.site_url) << std::flush;
        else
            spdlog::info("demo district already present; nothing changed");

        auto seeded = migrations::seed(**conn, settings.seed_dir);
        if (!seeded) return Error{"seed", "demo data failed: " + seeded.error().message};
        for (const auto& name : *seeded) spdlog::info("demo data loaded: {}", name);
        // An empty list means every seed file had already been loaded on an earlier start.
        if (seeded->empty())
            spdlog::info("demo data: nothing new to load from {}", settings.seed_dir.string());
        // The seed lists class-update photos whose pictures are drawn here, once.
        auto photos = storage::fill_demo_photos(**conn, settings);
        if (!photos) return Error{"seed", "demo photos failed: " + photos.error().message};
        if (*photos > 0) spdlog::info("demo data: {} class-update photos drawn", *photos);
    }
    return {};
}

// Answers 200 only when a pooled connection can be leased and select 1 succeeds. A failed lease
// and a failed query both give 503 with Retry-After set to one second.
http::Response health(const http::Request&, http::RequestContext& ctx) {
    auto lease = ctx.db().acquire();
    if (lease) {
        if (auto ok = (*lease)->exec_prepared("select 1"); ok)
            return http::Response::json(200, R"({"status":"ok"})");
    }
    auto r = http::Response::json(503, R"({"status":"database unavailable"})");
    r.set_header("Retry-After", "1");
    return r;
}

int serve(const config::Settings& configured, bool demo, StopSignal& stop) {
    // The port is held before anything names the server's address (the demo's sign-in text,
    // the page's policy, links in emails), so that with port 0 they all name the one the
    // system picked, and a port in use fails the start before the database is started.
    auto listening = http::ListenSocket::open(configured.listen_host, configured.listen_port);
    if (!listening) return fail(listening.error());
    // From here on, a copy of the settings carries the bound port, so with port 0 every later step
    // sees the real port; configured is not read again.
    config::Settings settings = configured;
    settings.use_bound_port(listening->port());

    if (auto ok = prepare_data_dir(settings); !ok) return fail(ok.error());
    auto keys = security::load_or_create_keys(settings);
    if (!keys) return fail(keys.error());
    auto database = open_database(settings);
    if (!database) return fail(database.error());
    if (auto ok = migrate(settings, *database, demo); !ok) return fail(ok.error());
    // A signal during migration or seeding ends serve here with status 0, before the watchdog, the
    // pool or the listener exist.
    if (stop.stopped()) return 0;

    // The embedded cluster is started again when its postmaster dies; after repeated failed
    // restarts the server exits non-zero, for an outer supervisor to take over.
    std::optional<pg_embedded::Watchdog> watchdog;
    const auto watchdog_ms = std::stoll(*settings.get("VELMORA_DB_WATCHDOG_MS"));
    // A value of 0 or less turns the watchdog off. It is also off with an external database, which
    // has no cluster to watch.
    if (database->cluster && watchdog_ms > 0) {
        pg_embedded::WatchdogOptions options;
        options.interval = std::chrono::milliseconds(watchdog_ms);
        // The callback holds stop and settings by reference; both outlive the watchdog, which is
        // declared after them. stop.fail(1) wakes the wait below, so the normal shutdown runs and
        // the process exits 1.
        watchdog.emplace(*database->cluster, options, [&stop, &settings](const std::string& why) {
            auto message = why + "; see " +
                           (settings.data_dir / "run" / "postgresql.log").string() +
                           ". velmora-server stops so that its supervisor can start it again.";
            spdlog::critical("{}", message);
            std::fprintf(stderr, "velmora-server: %s\n", message.c_str());
            stop.fail(1);
        });
    }

    // The pool holds db_pool_size connections; with 8, the loop below leases until it holds 8.
    db::Pool pool(database->pool_conninfo, static_cast<std::size_t>(settings.db_pool_size));
    {
        // Every connection is opened now rather than by the first requests after start: on a
        // busy machine an open takes long enough that the first requests stall behind it.
        std::vector<db::Pool::Lease> opened;
        // Each lease is kept in the vector until the block ends, so every acquire has to open
        // another connection. At the closing brace all of them go back to the pool.
        while (opened.size() < pool.size()) {
            auto lease = pool.acquire();
            if (!lease) break;  // the requests will try again, and report it
            opened.push_back(std::move(*lease));
        }
    }
    security::JwtVerifier jwt(keys->jwt_secret);
    http::Services services{settings, pool, *keys, jwt};

    http::Router router;
    router.add("GET", "/health", health, {.require_apikey = false});
    RestHost rest(pool);
    // The schema is read once before any route goes live. A failure here stops the start, while
    // later reloads only log their failures.
    if (auto ok = rest.reload_schema(); !ok)
        return fail(Error{"schema", "cannot read the schema: " + ok.error().message});
    db::Listener schema_listener(
        {.conninfo = database->pool_conninfo,
         .channels = {"pgrst"},
         .name = "velmora schema listener"},
        {.on_notify =
             [&rest](const db::Notification& note, db::Connection&) {
                 // Only the payload "reload schema" or an empty payload triggers a reload; any
                 // other payload on the pgrst channel is ignored.
                 if (note.payload != "reload schema" && !note.payload.empty()) return;
                 if (auto ok = rest.reload_schema(); !ok)
                     spdlog::error("schema reload failed: {}", ok.error().message);
                 else
                     spdlog::info("schema reloaded");
             },
         // Changes made while nobody listened announced themselves to no one.
         .on_listening =
             [&rest](db::Connection&, bool again) {
                 // When the listen is re-established after a gap, the schema is read again; a
                 // failed reload here is dropped silently.
                 if (again) (void)rest.reload_schema();
             }});
    schema_listener.start();
    // Every method and every path under /rest/v1 goes to the REST host.
    router.add("*", "/rest/v1", [&rest](const http::Request& r, http::RequestContext& c) {
        return rest.handle(r, c);
    });
    // Modules start after the built-in routes and before the fallback is set. Their handles stay
    // in modules until shutdown.
    auto modules = start_modules(router, services);
    if (!modules) return fail(modules.error());
    // The static site is given the publishable key under the placeholder name
    // __VELMORA_PUBLISHABLE_KEY__.
    web::StaticSite site(settings.web_dir, settings.site_url,
                         {{"__VELMORA_PUBLISHABLE_KEY__", keys->publishable_key}});
    web::SitePages site_pages(settings.legal_dir,
                              {settings.operator_name, settings.operator_contact},
                              web::page_policy(settings.site_url));
    // A request that no route matches tries the legal and site pages from legal_dir first, then
    // the static files.
    router.set_fallback([&site, &site_pages](const http::Request& r, http::RequestContext&) {
        if (auto page = site_pages.serve(r.path)) return std::move(*page);
        return site.serve(r);
    });

    http::ServerOptions options;
    options.host = settings.listen_host;
    options.port = settings.listen_port;
    options.io_threads = settings.io_threads;
    options.worker_threads = settings.worker_threads;
    options.max_body_bytes = settings.max_body_bytes;
    options.max_header_bytes = settings.max_header_bytes;
    options.timeout_seconds = settings.request_timeout_seconds;
    http::Server server(router, services, options);
    // The socket opened at the start is handed to the server, so the server does not bind again,
    // and the port printed below is the one it serves on.
    auto port = server.start(std::move(*listening));
    if (!port) return fail(port.error());
    // Printed whatever the log level: launchers wait for this line and read the port from it.
    const bool v6 = settings.listen_host.find(':') != std::string::npos;
    std::cout << "velmora-server listening on "
              << (v6 ? "[" + settings.listen_host + "]" : settings.listen_host) << ":" << *port
              << " (" << settings.site_url << ")" << std::endl;

    stop.wait();
    server.stop();
    // The module handles are released after the server has stopped and before the listener, the
    // pool, the watchdog and the cluster, which were declared earlier, are destroyed.
    modules->clear();
    // The listener, pool, watchdog and embedded cluster stop as they go out of scope.
    return stop.status();
}

// The same data-directory, database and migration steps as serve, without keys, demo data or a
// port. An embedded cluster started here stops when database goes out of scope.
int migrate_only(const config::Settings& settings) {
    if (auto ok = prepare_data_dir(settings); !ok) return fail(ok.error());
    auto database = open_database(settings);
    if (!database) return fail(database.error());
    if (auto ok = migrate(settings, *database, false); !ok) return fail(ok.error());
    spdlog::info("migrations are up to date");
    return 0;
}

// Keys are created when none exist yet, so the first use writes to the data directory. The service
// key and the JWT secret are printed only with --secrets.
int print_keys(const config::Settings& settings, bool secrets) {
    if (auto ok = prepare_data_dir(settings); !ok) return fail(ok.error());
    auto keys = security::load_or_create_keys(settings);
    if (!keys) return fail(keys.error());
    std::cout << "VELMORA_URL=" << settings.site_url << "\n"
              << "VELMORA_PUBLISHABLE_KEY=" << keys->publishable_key << "\n";
    if (secrets)
        std::cout << "VELMORA_SERVICE_KEY=" << keys->service_key << "\n"
                  << "VELMORA_JWT_SECRET=" << keys->jwt_secret << "\n";
    return 0;
}

// Decimal megabytes with one decimal place: 2500000 bytes prints as 2.5 MB.
std::string megabytes(std::uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buf;
}

int backup_to(const config::Settings& settings, const CommandLine& cl, StopSignal& stop) {
    backup::BackupOptions options;
    options.file = cl.file;
    options.include_secrets = cl.secrets;
    options.server_version = kVersion;
    // create_backup polls this, so SIGINT or SIGTERM during a backup becomes visible to it.
    options.cancelled = [&stop] { return stop.stopped(); };
    auto report = backup::create_backup(settings, options);
    if (!report) return fail(Error{"backup", "backup failed: " + report.error().message});
    std::cout << "backup written to " << report->file.string() << ": the database ("
              << megabytes(report->database_bytes) << "), " << report->files << " stored files ("
              << megabytes(report->file_bytes) << ")" << (report->secrets ? ", and the keys" : "")
              << "\n";
    if (!report->secrets)
        std::cout
            << "The keys (secrets.env) are not in it. Restored without them, the server makes new "
               "keys:\n"
               "everyone signs in again and two-step sign-in (authenticator apps) stops working.\n"
               "Keep DATA_DIR/secrets.env safe separately, or back up with --secrets (then guard\n"
               "the backup file like the keys).\n";
    std::cout << std::flush;
    return 0;
}

int restore_from(const config::Settings& settings, const CommandLine& cl, StopSignal& stop) {
    // The same stop check is passed to the restore, so a signal during a restore also reaches it.
    auto report = backup::restore_backup(settings, cl.file, [&stop] { return stop.stopped(); });
    if (!report) return fail(Error{"restore", "restore failed: " + report.error().message});
    std::cout << "restored into " << settings.data_dir.string() << " the backup of "
              << (report->created_at.empty() ? "an unknown date" : report->created_at)
              << ": the database and " << report->files << " stored files ("
              << megabytes(report->file_bytes) << ")\n"
              << (report->secrets
                      ? "The keys came from the backup.\n"
                      : "The backup held no keys: the server makes new ones when it starts, and "
                        "everyone signs in again.\n")
              << "Start the server with: velmora-server serve --data-dir "
              << settings.data_dir.string() << "\n"
              << std::flush;
    return 0;
}

}  // namespace

int run(const CommandLine& cl) {
    // help and version answer before any settings are loaded, so they work even when the settings
    // are invalid; settings errors exit with status 2.
    if (cl.command == Command::help) {
        std::cout << usage();
        return 0;
    }
    if (cl.command == Command::version) {
        std::cout << "velmora-server " << kVersion << "\n";
        return 0;
    }
    config::Layers layers;
    if (cl.config_file) {
        auto text = config::read_config_file(*cl.config_file);
        if (!text) {
            std::fprintf(stderr, "velmora-server: %s\n", text.error().message.c_str());
            return 2;
        }
        layers.config_text = *text;
        layers.config_name = *cl.config_file;
    }
    layers.environment = config::process_environment();
    layers.overrides = cl.overrides;
    // The config file, the environment and the flags are passed as separate layers; config::load
    // decides which one wins.
    auto settings = config::load(layers);
    if (!settings) {
        std::fprintf(stderr, "velmora-server: %s\n", settings.error().message.c_str());
        return 2;
    }
    // Before any thread exists, so that every thread inherits the blocked signals.
    std::optional<StopSignal> stop;
    // Only the long-running commands get a StopSignal. migrate and keys keep the default signal
    // handling, so Ctrl-C ends them at once.
    if (cl.command == Command::serve || cl.command == Command::backup ||
        cl.command == Command::restore)
        stop.emplace();
    // keys logs only warnings and worse, so no routine log lines come with the printed keys.
    log::setup(cl.command == Command::keys ? "warn" : settings->log_level);
    switch (cl.command) {
        case Command::serve:
            return serve(*settings, cl.demo, *stop);
        case Command::migrate:
            return migrate_only(*settings);
        case Command::keys:
            return print_keys(*settings, cl.secrets);
        case Command::backup:
            return backup_to(*settings, cl, *stop);
        case Command::restore:
            return restore_from(*settings, cl, *stop);
        // help and version have already returned above; any other command exits with status 2.
        default:
            return 2;
    }
}

}  // namespace velmora::app
