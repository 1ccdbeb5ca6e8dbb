-- Housekeeping of sign-in records. Links, codes, nonces, authorization codes and second-step
-- challenges are worthless once used or expired, but each row still says who asked for what and
-- when; sessions that can no longer be resumed say the same about sign-ins. They are kept a short
-- grace period (a late click on a used link still finds its row) and then deleted. The audit log
-- is the lasting record of who did what and is not touched here.

-- Runs as velmora_auth, the role that already holds exactly the row rights on the auth tables,
-- so the job that calls it needs no rights of its own there and the function can reach nothing
-- else. Returns how many rows went, per table.
create function auth.purge_expired() returns jsonb
language plpgsql volatile security definer set search_path = pg_catalog, auth as $$
declare
    -- A row is stale a day after it stopped working; an unusable session after a week.
    token_cutoff   constant timestamptz := now() - interval '1 day';
    session_cutoff constant timestamptz := now() - interval '7 days';
    n_tokens bigint;
    n_flows bigint;
    n_challenges bigint;
    n_sessions bigint;
    n_refresh bigint;
    stale_sessions uuid[];
begin
    -- E-mail links, typed sign-in codes and reauthentication nonces share this table.
    delete from auth.one_time_tokens
     where used_at < token_cutoff or expires_at < token_cutoff;
    get diagnostics n_tokens = row_count;

    delete from auth.flow_state
     where used_at < token_cutoff or expires_at < token_cutoff or created_at < token_cutoff;
    get diagnostics n_flows = row_count;

    -- A challenge is answerable for minutes after it is created, verified or not.
    delete from auth.mfa_challenges where created_at < token_cutoff;
    get diagnostics n_challenges = row_count;

    -- Signing out and a detected token theft delete the session at once. What is left to
    -- collect is a session that holds no current refresh token: once its last access token
    -- runs out nobody can resume it. Its tokens are counted apart from the cascade.
    select coalesce(array_agg(s.id), '{}') into stale_sessions
      from auth.sessions s
     where greatest(s.created_at, s.updated_at, coalesce(s.refreshed_at, s.created_at)) < session_cutoff
       and not exists (select 1 from auth.refresh_tokens t
                        where t.session_id = s.id
                          and (t.rotated_at is null or t.rotated_at >= session_cutoff));
    delete from auth.refresh_tokens where session_id = any (stale_sessions);
    get diagnostics n_refresh = row_count;
    delete from auth.sessions where id = any (stale_sessions);
    get diagnostics n_sessions = row_count;

    return jsonb_build_object(
        'one_time_tokens', n_tokens,
        'flow_state', n_flows,
        'mfa_challenges', n_challenges,
        'sessions', n_sessions,
        'refresh_tokens', n_refresh,
        'total', n_tokens + n_flows + n_challenges + n_sessions + n_refresh);
end $$;
alter function auth.purge_expired() owner to velmora_auth;
revoke all on function auth.purge_expired() from public;
grant execute on function auth.purge_expired() to service_role;

-- Queues the next purge, unless one is already waiting. Several server instances call this at
-- start and each purge calls it for its successor, so the check and the insert are serialised
-- by a transaction-level advisory lock (class 22123; the job queue's own locks use 22122). The
-- lock is a statement of its own so that the check after it sees any purge queued by a
-- transaction that held the lock before. A running purge counts as waiting (it queues its own
-- successor) unless it is the caller itself: `p_current_job`.
-- Returns the id of the queued job, or null when none was needed.
create function auth.schedule_purge(p_run_at timestamptz, p_current_job bigint default null)
returns bigint
language plpgsql volatile security invoker set search_path = pg_catalog, velmora as $$
declare
    new_id bigint;
begin
    perform pg_advisory_xact_lock(22123, hashtext('auth.purge'));
    if exists (select 1 from velmora.jobs
                where kind = 'auth.purge'
                  and (state = 'queued'
                       or (state = 'running' and id is distinct from p_current_job))) then
        return null;
    end if;
    select velmora.enqueue_job('auth.purge', '{}', p_run_at) into new_id;
    return new_id;
end $$;
revoke all on function auth.schedule_purge(timestamptz, bigint) from public;
grant execute on function auth.schedule_purge(timestamptz, bigint) to service_role;
