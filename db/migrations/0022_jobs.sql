-- Background jobs. Workers in any number of server instances claim due jobs with
-- FOR UPDATE SKIP LOCKED and hold a session advisory lock on each job while it runs,
-- so a job is never run twice at once and a worker that dies (its session ends)
-- releases the job for a retry.
create schema if not exists velmora;

create table velmora.jobs (
    id           bigserial primary key,
    kind         text not null check (kind ~ '^[a-z0-9][a-z0-9_.-]*$'),
    payload      jsonb not null default '{}',
    state        text not null default 'queued' check (state in ('queued', 'running', 'done', 'dead')),
    run_at       timestamptz not null default now(),
    attempts     integer not null default 0,
    max_attempts integer not null default 5 check (max_attempts > 0),
    last_error   text,
    locked_by    text,
    created_at   timestamptz not null default now(),
    updated_at   timestamptz not null default now()
);
create index jobs_due on velmora.jobs (run_at, id) where state = 'queued';
create index jobs_running on velmora.jobs (id) where state = 'running';

-- Enqueue from SQL (procedures, triggers). Runs as its owner so that callers need no
-- rights on the queue table itself; only code running in the database can call it.
create function velmora.enqueue_job(p_kind text, p_payload jsonb default '{}',
                                    p_run_at timestamptz default now(),
                                    p_max_attempts integer default 5)
returns bigint language plpgsql security definer set search_path = pg_catalog, velmora as $$
declare
    new_id bigint;
begin
    insert into velmora.jobs (kind, payload, run_at, max_attempts)
    values (p_kind, coalesce(p_payload, '{}'), coalesce(p_run_at, now()), coalesce(p_max_attempts, 5))
    returning id into new_id;
    perform pg_notify('velmora_jobs', p_kind);
    return new_id;
end $$;
revoke all on function velmora.enqueue_job(text, jsonb, timestamptz, integer) from public;
grant execute on function velmora.enqueue_job(text, jsonb, timestamptz, integer) to service_role;

-- Workers keep the queue's books as service_role (the server's login role holds nothing itself).
grant usage on schema velmora to service_role;
grant select, insert, update, delete on velmora.jobs to service_role;
grant usage on sequence velmora.jobs_id_seq to service_role;
