-- The REST layer caches the shape of schema public. Any DDL (a migration, or someone at a psql
-- prompt) sends NOTIFY pgrst, 'reload schema' so every running server reloads it; so can a
-- person, by hand. Event triggers need a superuser: on a database where the migrating role is
-- not one, reload by sending the NOTIFY (or restarting the server) after DDL.
create schema if not exists velmora;

create or replace function velmora.notify_schema_reload() returns event_trigger
language plpgsql
as $$
begin
  notify pgrst, 'reload schema';
end
$$;

do $$
begin
  if exists (select from pg_roles where rolname = current_user and rolsuper) then
    drop event trigger if exists velmora_schema_reload_ddl;
    drop event trigger if exists velmora_schema_reload_drop;
    create event trigger velmora_schema_reload_ddl on ddl_command_end
      execute function velmora.notify_schema_reload();
    create event trigger velmora_schema_reload_drop on sql_drop
      execute function velmora.notify_schema_reload();
  end if;
end
$$;
