-- The roles requests run as, and the login role the server's connections use.
-- anon: no one signed in; authenticated: a signed-in user; service_role: the server's own
-- trusted work (bypasses row rules). authenticator logs in with no privileges of its own
-- (NOINHERIT) and switches to one of the three per request (SET LOCAL ROLE).
do $$
begin
    if not exists (select from pg_roles where rolname = 'anon') then
        create role anon nologin noinherit;
    end if;
    if not exists (select from pg_roles where rolname = 'authenticated') then
        create role authenticated nologin noinherit;
    end if;
    if not exists (select from pg_roles where rolname = 'service_role') then
        create role service_role nologin noinherit bypassrls;
    end if;
    if not exists (select from pg_roles where rolname = 'authenticator') then
        create role authenticator login noinherit;
    end if;
end
$$;

grant anon, authenticated, service_role to authenticator;
