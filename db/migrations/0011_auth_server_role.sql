-- The role the server's account endpoints run as. It owns nothing and can reach only the auth
-- tables, so a fault in another module cannot touch accounts through it, and request roles
-- (anon, authenticated, service_role) never see password hashes or token hashes.
-- Triggers that the application puts on auth.users run as this role: write them SECURITY
-- DEFINER when they touch the application's tables.
do $$
begin
    if not exists (select from pg_roles where rolname = 'velmora_auth') then
        create role velmora_auth nologin noinherit;
    end if;
end
$$;

grant usage on schema auth to velmora_auth;
grant select, insert, update, delete on all tables in schema auth to velmora_auth;
grant usage, select on all sequences in schema auth to velmora_auth;
grant execute on function auth.user_json(uuid) to velmora_auth;
grant velmora_auth to authenticator;
