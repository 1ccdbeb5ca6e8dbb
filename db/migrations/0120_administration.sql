-- Running an organization: its schools, staff invitations, settings and the activity log,
-- and what pausing a member does. The tables are those of 0100; this file adds what the
-- database guards by itself (the log that cannot be changed, the values a setting may take,
-- a school's time zone, invitations that can only be cancelled, a paused member's sessions)
-- and the place where retention finds the rows it clears.

-- ---------------------------------------------------------------- tables

-- What the retention job clears, one row per table: rows older than the organization's
-- setting (message_retention_days or draft_retention_days), measured on `age_column`, are
-- deleted, or have `blank_columns` set back to their defaults and `done_column` stamped (so
-- that a cleared row is not counted again). A feature that keeps messages or drafts adds its
-- table here in its own migration; the job needs no change. Only migrations write here.
create table private.retention_rules (
    table_name    regclass primary key,
    setting       text not null check (setting in ('message_retention_days', 'draft_retention_days')),
    age_column    name not null,
    action        text not null check (action in ('delete', 'blank')),
    blank_columns name[] not null default '{}',
    done_column   name,
    check (action = 'delete' or (cardinality(blank_columns) > 0 and done_column is not null))
);
revoke all on private.retention_rules from public, anon, authenticated, service_role;

-- ---------------------------------------------------------------- private helpers

create function private.is_staff_role(p_role text) returns boolean
language sql immutable set search_path = '' as $$
    select coalesce(p_role in ('district_admin', 'school_admin', 'sped_coordinator', 'case_manager',
                               'service_provider', 'gen_ed_teacher', 'para'), false)
$$;

create function private.is_admin_role(p_role text) returns boolean
language sql immutable set search_path = '' as $$
    select coalesce(p_role in ('district_admin', 'school_admin'), false)
$$;

create function private.is_time_zone(p_zone text) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (select 1 from pg_catalog.pg_timezone_names z where z.name = p_zone)
$$;

-- The school of the caller's active membership, for the rules that keep a school
-- administrator to their own school.
create function private.my_school(p_org uuid) returns uuid
language plpgsql stable security definer set search_path = '' as $$
begin
    return (select m.school_id from public.memberships m
             where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active');
end
$$;

-- ---------------------------------------------------------------- the request's session
-- An access token names the sign-in session it was issued for. Signing out, a password
-- change elsewhere, pausing a member or deleting the account end sessions; from then on every
-- request carrying one of that session's tokens is refused, however long the token itself
-- would still be valid. The server runs this inside the statement that sets up each request's
-- identity, so the check costs no extra round trip. Tokens that name no session (made with
-- the server's secret by its operators, never by signing in) are not tied to one.
create function auth.require_live_session() returns void
language plpgsql stable security definer set search_path = '' as $$
declare
    v_claims jsonb := nullif(current_setting('request.jwt.claims', true), '')::jsonb;
    v_session text := v_claims ->> 'session_id';
begin
    if v_session is null or v_claims ->> 'role' is distinct from 'authenticated' then
        return;
    end if;
    if v_session !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
       or not exists (select 1 from auth.sessions s
                       where s.id = v_session::uuid
                         and s.user_id::text = coalesce(v_claims ->> 'sub', '')) then
        raise exception 'Your session has ended. Please sign in again.' using errcode = 'PT401';
    end if;
end
$$;
grant execute on function auth.require_live_session() to public;
-- The statement names the function before it switches roles, so the login role looks it up.
grant usage on schema auth to authenticator;

-- ---------------------------------------------------------------- triggers

-- The activity log is a permanent record: once the transaction that wrote an entry has
-- committed, no role changes or removes it, the service role and the owner included (a
-- disabled trigger would show in the catalogue). The one thing allowed is what a rollback
-- would do anyway: the transaction that wrote an entry may take it back before it commits
-- (the demo data takes back the entries of setting the stage). Retention never touches it.
create function private.refuse_audit_change() returns trigger
language plpgsql set search_path = '' as $$
begin
    if tg_op = 'DELETE'
       and (select a.xmin from public.audit_log a where a.id = old.id) = pg_current_xact_id()::xid then
        return old;
    end if;
    raise exception 'The activity log can’t be edited or deleted.';
end
$$;
create trigger audit_log_append_only before update or delete on public.audit_log
    for each row execute function private.refuse_audit_change();
create trigger audit_log_no_truncate before truncate on public.audit_log
    for each statement execute function private.refuse_audit_change();
revoke update, delete, truncate on public.audit_log from service_role;

-- Organization settings the page writes directly: the allowed values in words rather than a
-- constraint's name, and a school administrator keeps to a single school's settings (a
-- district's retention belongs to its district administrators).
create function private.check_org_settings() returns trigger
language plpgsql set search_path = '' as $$
begin
    if new.message_retention_days is distinct from old.message_retention_days
       and coalesce(new.message_retention_days <> all (array[365, 1095, 1825, 2555]), true) then
        raise exception 'Keep message text for 1, 3, 5 or 7 years (365, 1095, 1825 or 2555 days).';
    end if;
    if new.draft_retention_days is distinct from old.draft_retention_days
       and coalesce(new.draft_retention_days <> all (array[30, 60, 90]), true) then
        raise exception 'Delete unused IEP drafts after 30, 60 or 90 days.';
    end if;
    if current_user = 'authenticated' and new.kind <> 'school'
       and private.active_role(new.id) = 'school_admin' then
        raise exception 'Only the district’s administrators can change how long % keeps information.', new.name;
    end if;
    return new;
end
$$;
create trigger organizations_check_settings before update on public.organizations
    for each row execute function private.check_org_settings();

-- Schools: a real time zone, a name in words, and a school stays in its organization. These
-- triggers run as the caller (not SECURITY DEFINER) so that current_user tells the page's own
-- writes from those of procedures.
create function private.check_school() returns trigger
language plpgsql set search_path = '' as $$
begin
    new.name := private.trim_label(new.name);
    if new.name is null or char_length(new.name) < 2 or char_length(new.name) > 120
       or private.has_hidden_characters(new.name) then
        raise exception 'Give the school a name of 2 to 120 characters.';
    end if;
    if new.time_zone is null or not private.is_time_zone(new.time_zone) then
        raise exception 'Choose the school’s time zone, for example America/Chicago.';
    end if;
    if tg_op = 'UPDATE' and new.org_id is distinct from old.org_id then
        raise exception 'A school can’t be moved to another organization.';
    end if;
    return new;
end
$$;
create trigger schools_check before insert or update on public.schools
    for each row execute function private.check_school();

create function private.audit_school() returns trigger
language plpgsql set search_path = '' as $$
begin
    if current_user <> 'authenticated' then
        return null;  -- the procedures that make schools record what they did themselves
    end if;
    if tg_op = 'INSERT' then
        perform private.audit(new.org_id, 'create', 'schools', new.id, jsonb_build_object('name', new.name));
    elsif (new.name, new.time_zone) is distinct from (old.name, old.time_zone) then
        perform private.audit(new.org_id, 'update', 'schools', new.id,
                              jsonb_build_object('changed', array_remove(array[
                                  case when new.name is distinct from old.name then 'name' end,
                                  case when new.time_zone is distinct from old.time_zone then 'time_zone' end],
                                  null)));
    end if;
    return null;
end
$$;
create trigger schools_audit after insert or update on public.schools
    for each row execute function private.audit_school();

-- Invitations are cancelled, never restored or rewritten: the page may only set revoked_at,
-- the time is the server's, and a used invitation stays used.
create function private.check_invite_revoke() returns trigger
language plpgsql set search_path = '' as $$
begin
    if current_user <> 'authenticated' then
        return new;
    end if;
    if old.accepted_at is not null then
        raise exception 'This invitation was already used, so it can’t be cancelled.';
    end if;
    if new.revoked_at is null then
        if old.revoked_at is not null then
            raise exception 'A cancelled invitation can’t be restored. Send a new one instead.';
        end if;
        return new;
    end if;
    new.revoked_at := coalesce(old.revoked_at, now());
    return new;
end
$$;
create trigger invites_check_revoke before update on public.invites
    for each row execute function private.check_invite_revoke();

create function private.audit_invite_revoke() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    perform private.audit(new.org_id, 'revoke', 'invites', new.id,
                          jsonb_build_object('role', new.role));
    return null;
end
$$;
create trigger invites_audit_revoke after update of revoked_at on public.invites
    for each row when (old.revoked_at is null and new.revoked_at is not null)
    execute function private.audit_invite_revoke();

-- Everyone who joins an organization is in its log, however they joined (a new workspace or
-- organization, a code, a classroom moved in). Checked at commit, so that a procedure that
-- already wrote the entry (accept_invite) is not logged twice; only the API's own writes
-- count (seeds and operators' SQL run as other roles).
create function private.is_audited(p_entity uuid, p_action text, p_entity_type text) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (select 1 from public.audit_log a
                    where a.entity_id = p_entity and a.action = p_action and a.entity_type = p_entity_type)
$$;

create function private.membership_exists(p_membership uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (select 1 from public.memberships m where m.id = p_membership)
$$;

create function private.audit_membership_insert() returns trigger
language plpgsql set search_path = '' as $$
begin
    if current_user in ('authenticated', 'service_role')
       and private.membership_exists(new.id)
       and not private.is_audited(new.id, 'insert', 'memberships') then
        perform private.audit(new.org_id, 'insert', 'memberships', new.id,
                              jsonb_build_object('user_id', new.user_id, 'role', new.role));
    end if;
    return null;
end
$$;
create constraint trigger memberships_audit_insert after insert on public.memberships
    deferrable initially deferred
    for each row execute function private.audit_membership_insert();

-- Pausing a member ends every session of theirs at once: their next request, on any device,
-- is refused (auth.require_live_session) instead of working until the token expires.
create function private.end_sessions_of_paused_member() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    delete from auth.sessions s where s.user_id = new.user_id;
    return null;
end
$$;
create trigger memberships_pause_ends_sessions after update of status on public.memberships
    for each row when (old.status = 'active' and new.status = 'suspended')
    execute function private.end_sessions_of_paused_member();

-- ---------------------------------------------------------------- row rules

-- A paused member no longer reads even their own membership of that organization.
alter policy memberships_select on public.memberships
    using ((user_id = auth.uid() and status = 'active')
           or (private.mfa_ok(org_id) and private.is_admin(org_id))
           or (private.mfa_ok(org_id) and private.is_staff(org_id)
               and status = 'active' and role <> 'guardian'));

-- Organization settings: administrators and the teacher of a classroom workspace (the
-- trigger above keeps school administrators to a school's own settings).
alter policy organizations_update on public.organizations
    using (private.mfa_ok(id)
           and (private.is_admin(id)
                or (kind = 'personal' and private.active_role(id) in ('case_manager', 'sped_coordinator'))))
    with check (private.mfa_ok(id)
                and (private.is_admin(id)
                     or (kind = 'personal' and private.active_role(id) in ('case_manager', 'sped_coordinator'))));

-- Cancelling an invitation: a district administrator any of the organization's; a school
-- administrator the staff invitations of their own school, as they see them.
alter policy invites_update on public.invites
    using (private.mfa_ok(org_id)
           and (private.active_role(org_id) = 'district_admin'
                or (private.active_role(org_id) = 'school_admin' and role <> 'guardian'
                    and school_id is not distinct from private.my_school(org_id))))
    with check (private.mfa_ok(org_id)
                and (private.active_role(org_id) = 'district_admin'
                     or (private.active_role(org_id) = 'school_admin' and role <> 'guardian'
                         and school_id is not distinct from private.my_school(org_id))));

alter policy invites_select on public.invites
    using (private.mfa_ok(org_id)
           and (private.active_role(org_id) = 'district_admin'
                or (private.active_role(org_id) = 'school_admin' and role <> 'guardian'
                    and school_id is not distinct from private.my_school(org_id))));

revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
