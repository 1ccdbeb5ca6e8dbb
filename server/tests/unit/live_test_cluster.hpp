#pragma once
// A throwaway PostgreSQL cluster for the storage, change-feed and job tests: started
// once per test binary in a temp directory (Unix socket only), with the API roles and
// auth.uid()/auth.jwt() as the server's own migrations define them, then the
// storage/feed/job migrations applied on top.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "db/connection.hpp"
#include "db/identity.hpp"

namespace velmora::testing {

class LiveTestCluster {
  public:
    static LiveTestCluster& get() {
        static LiveTestCluster cluster;
        return cluster;
    }
    const std::string& conninfo() const { return conninfo_; }
    bool ok() const { return ok_; }
    const std::string& why_not() const { return why_not_; }

    // As the server logs in: a role without privileges of its own that switches to the API roles.
    std::unique_ptr<db::Connection> connect() { return connect_to(conninfo_); }
    // As the database owner, for fixtures.
    std::unique_ptr<db::Connection> admin() { return connect_to(admin_conninfo_); }

    static std::unique_ptr<db::Connection> connect_to(const std::string& conninfo) {
        auto c = db::Connection::open(conninfo);
        if (!c) throw std::runtime_error(c.error().message);
        return std::move(c.value());
    }

    ~LiveTestCluster() {
        if (!dir_.empty()) {
            run(as_owner() + bin("pg_ctl") + " -D " + dir_ +
                "/data -m immediate stop >/dev/null 2>&1");
            std::filesystem::remove_all(dir_);
        }
    }

  private:
    LiveTestCluster() { start(); }

    void start() {
        char tmpl[] = "/tmp/velmora-live-test-XXXXXX";
        if (!mkdtemp(tmpl)) return fail("mkdtemp failed");
        dir_ = tmpl;
        if (geteuid() == 0) run("chown postgres: " + dir_);
        if (run(as_owner() + bin("initdb") + " -D " + dir_ +
                "/data -U postgres -A trust --no-sync >" + dir_ + "/initdb.log 2>&1") != 0)
            return fail("initdb failed, see " + dir_ + "/initdb.log");
        std::string opts =
            "-c listen_addresses='' -c unix_socket_directories=" + dir_ + " -c fsync=off";
        if (run(as_owner() + bin("pg_ctl") + " -D " + dir_ + "/data -w -l " + dir_ +
                "/pg.log -o \"" + opts + "\" start >/dev/null 2>&1") != 0)
            return fail("pg_ctl start failed, see " + dir_ + "/pg.log");
        admin_conninfo_ = "host=" + dir_ + " user=postgres dbname=postgres";
        conninfo_ = "host=" + dir_ + " user=authenticator dbname=postgres";
        auto s = db::Connection::open(admin_conninfo_);
        if (!s) return fail(s.error().message);
        if (auto r = (*s)->exec_script(kPrelude); !r) return fail("prelude: " + r.error().message);
        for (const auto& name : {"0020_storage.sql", "0021_change_feeds.sql", "0022_jobs.sql",
                                 "0023_storage_bucket_rules.sql"}) {
            std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/db/migrations/" + name);
            std::stringstream sql;
            sql << in.rdbuf();
            if (auto r = (*s)->exec_script(sql.str()); !r)
                return fail(std::string(name) + ": " + r.error().message);
        }
        ok_ = true;
    }

    void fail(std::string why) { why_not_ = std::move(why); }
    static int run(const std::string& cmd) { return std::system(cmd.c_str()); }
    static std::string bin(const char* name) {
        return std::string("/usr/lib/postgresql/15/bin/") + name;
    }
    // initdb refuses to run as root.
    static std::string as_owner() { return geteuid() == 0 ? "runuser -u postgres -- " : ""; }

    // What the server's first migrations provide; repeated here so these tests stand alone.
    static constexpr const char* kPrelude = R"sql(
        create role anon nologin noinherit;
        create role authenticated nologin noinherit;
        create role service_role nologin noinherit bypassrls;
        create role authenticator login noinherit;
        grant anon, authenticated, service_role to authenticator;
        create extension if not exists pgcrypto;
        create schema auth;
        grant usage on schema auth to anon, authenticated, service_role;
        create function auth.jwt() returns jsonb language sql stable as
          $$ select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb $$;
        create function auth.uid() returns uuid language sql stable as
          $$ select nullif(auth.jwt() ->> 'sub', '')::uuid $$;
        create function auth.role() returns text language sql stable as
          $$ select auth.jwt() ->> 'role' $$;
        -- No sign-in sessions here: every token passes the check of the identity statement.
        create function auth.require_live_session() returns void language sql stable as $$ $$;
        grant usage on schema auth to authenticator;
    )sql";

    std::string dir_;
    std::string conninfo_;
    std::string admin_conninfo_;
    std::string why_not_;
    bool ok_ = false;
};

// Fixture base: every test fails with the reason when no cluster could be started.
class LiveDbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& c = LiveTestCluster::get();
        if (!c.ok()) FAIL() << "no test cluster: " << c.why_not();
    }
    std::unique_ptr<db::Connection> connect() { return LiveTestCluster::get().connect(); }
    std::unique_ptr<db::Connection> admin() { return LiveTestCluster::get().admin(); }
    static db::Identity user(const std::string& uid) {
        return {"authenticated", R"({"role":"authenticated","sub":")" + uid + "\"}"};
    }
};

}  // namespace velmora::testing
