-- Change feeds. A published table gets a row trigger that announces each change with
-- NOTIFY: table, operation, primary key, time and the columns subscribers filter on.
-- The row itself never travels in the notice (payloads are small and a notice reaches
-- every listener); the server re-reads it as each subscriber.
create schema if not exists velmora;
grant usage on schema velmora to anon, authenticated, service_role;

create table velmora.published_tables (
    relation       regclass primary key,
    schema_name    text not null,
    table_name     text not null,
    key_columns    text[] not null,
    filter_columns text[] not null default '{}',
    unique (schema_name, table_name)
);
grant select on velmora.published_tables to anon, authenticated, service_role;

create function velmora.notify_change() returns trigger
language plpgsql as $$
declare
    row_json jsonb := to_jsonb(case when tg_op = 'DELETE' then old else new end);
    key_cols text[] := string_to_array(tg_argv[0], ',');
    filter_cols text[] := string_to_array(tg_argv[1], ',');
    col text;
    key jsonb := '{}';
    filters jsonb := '{}';
begin
    foreach col in array key_cols loop
        key := key || jsonb_build_object(col, row_json -> col);
    end loop;
    foreach col in array coalesce(filter_cols, '{}') loop
        filters := filters || jsonb_build_object(col, row_json -> col);
    end loop;
    perform pg_notify('velmora_changes', jsonb_build_object(
        'schema', tg_table_schema, 'table', tg_table_name, 'type', tg_op,
        'key', key, 'filters', filters,
        'at', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'))::text);
    return null;
end $$;

-- velmora.publish_changes('public.messages', array['conversation_id', 'org_id'])
-- Subscribers may filter on the named columns; the table needs a primary key.
create function velmora.publish_changes(tbl regclass, filter_columns text[] default '{}')
returns void language plpgsql as $$
declare
    key_cols text[];
    schema_n text;
    table_n text;
    col text;
begin
    select n.nspname, c.relname into schema_n, table_n
      from pg_class c join pg_namespace n on n.oid = c.relnamespace where c.oid = tbl;
    select array_agg(a.attname::text order by k.ord) into key_cols
      from pg_index i
      cross join lateral unnest(i.indkey) with ordinality as k(attnum, ord)
      join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.attnum
     where i.indrelid = tbl and i.indisprimary;
    if key_cols is null then
        raise exception 'table % needs a primary key to publish its changes', tbl;
    end if;
    foreach col in array coalesce(filter_columns, '{}') loop
        if not exists (select 1 from pg_attribute
                        where attrelid = tbl and attname = col and attnum > 0 and not attisdropped) then
            raise exception 'table % has no column %', tbl, col;
        end if;
    end loop;

    execute format('drop trigger if exists velmora_publish_changes on %s', tbl);
    execute format('create trigger velmora_publish_changes after insert or update or delete on %s '
                   'for each row execute function velmora.notify_change(%L, %L)',
                   tbl, array_to_string(key_cols, ','), array_to_string(filter_columns, ','));
    insert into velmora.published_tables (relation, schema_name, table_name, key_columns, filter_columns)
    values (tbl, schema_n, table_n, key_cols, coalesce(filter_columns, '{}'))
    on conflict (relation) do update
        set key_columns = excluded.key_columns, filter_columns = excluded.filter_columns;
end $$;

create function velmora.unpublish_changes(tbl regclass) returns void
language plpgsql as $$
begin
    execute format('drop trigger if exists velmora_publish_changes on %s', tbl);
    delete from velmora.published_tables where relation = tbl;
end $$;
