-- People, organizations and how they belong together: profiles, organizations, schools,
-- memberships, invitations and the append-only activity log, with their row rules.
-- Everything a user may change directly is guarded here; everything else goes through
-- the procedures of the next migration.

create schema if not exists private;
revoke all on schema private from public;
grant usage on schema private to anon, authenticated, service_role;

-- ---------------------------------------------------------------- tables

create table public.organizations (
    id                     uuid primary key default gen_random_uuid(),
    name                   text not null check (char_length(btrim(name)) between 2 and 120),
    kind                   text not null check (kind in ('personal', 'school', 'district')),
    require_staff_mfa      boolean not null default false,
    email_domains          text[] not null default '{}',
    message_retention_days integer not null default 2555
                           check (message_retention_days in (365, 1095, 1825, 2555)),
    draft_retention_days   integer not null default 90 check (draft_retention_days in (30, 60, 90)),
    time_zone              text not null default 'America/Chicago',
    terms_accepted_at      timestamptz,
    terms_accepted_by      uuid,
    created_at             timestamptz not null default now()
);

create table public.profiles (
    id                 uuid primary key references auth.users (id) on delete cascade,
    full_name          text check (full_name is null or char_length(full_name) <= 120),
    preferred_language text,
    quiet_hours        jsonb,
    show_iep_tools     boolean,
    created_at         timestamptz not null default now(),
    updated_at         timestamptz not null default now()
);

create table public.schools (
    id         uuid primary key default gen_random_uuid(),
    org_id     uuid not null references public.organizations (id) on delete cascade,
    name       text not null check (char_length(btrim(name)) between 2 and 120),
    time_zone  text not null,
    created_at timestamptz not null default now()
);
create index schools_org_id_idx on public.schools (org_id);

create table public.memberships (
    id         uuid primary key default gen_random_uuid(),
    org_id     uuid not null references public.organizations (id) on delete cascade,
    user_id    uuid not null references public.profiles (id) on delete cascade,
    role       text not null check (role in ('district_admin', 'school_admin', 'sped_coordinator',
                                             'case_manager', 'service_provider', 'gen_ed_teacher',
                                             'para', 'guardian')),
    school_id  uuid references public.schools (id) on delete set null,
    status     text not null default 'active' check (status in ('active', 'suspended')),
    created_at timestamptz not null default now(),
    unique (org_id, user_id)
);
create index memberships_user_id_idx on public.memberships (user_id);

create table public.invites (
    id           uuid primary key default gen_random_uuid(),
    org_id       uuid not null references public.organizations (id) on delete cascade,
    code         text not null unique check (code ~ '^[A-Z0-9]{8}$'),
    email        text,
    role         text not null check (role in ('district_admin', 'school_admin', 'sped_coordinator',
                                               'case_manager', 'service_provider', 'gen_ed_teacher',
                                               'para', 'guardian')),
    school_id    uuid references public.schools (id) on delete set null,
    student_id   uuid,
    class_id     uuid,
    relationship text,
    expires_at   timestamptz not null,
    created_at   timestamptz not null default now(),
    created_by   uuid,
    accepted_at  timestamptz,
    accepted_by  uuid,
    revoked_at   timestamptz,
    -- a staff invitation is tied to the address it was sent to
    check (role = 'guardian' or email is not null)
);
create index invites_org_id_idx on public.invites (org_id);

create table public.audit_log (
    id          uuid primary key default gen_random_uuid(),
    org_id      uuid,
    actor_id    uuid,
    action      text not null,
    entity_type text not null,
    entity_id   uuid,
    metadata    jsonb not null default '{}',
    created_at  timestamptz not null default now()
);
create index audit_log_org_created_idx on public.audit_log (org_id, created_at desc);

-- ---------------------------------------------------------------- helpers
-- Shared predicates for the row rules. SECURITY DEFINER so that a policy on one table
-- can look at another without recursing through that table's own policies.

create function private.active_role(p_org uuid) returns text
language sql stable security definer set search_path = '' as $$
    select m.role from public.memberships m
     where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
$$;

create function private.is_member(p_org uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select private.active_role(p_org) is not null
$$;

create function private.is_staff(p_org uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select coalesce(private.active_role(p_org) <> 'guardian', false)
$$;

create function private.is_admin(p_org uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select coalesce(private.active_role(p_org) in ('district_admin', 'school_admin'), false)
$$;

create function private.has_verified_factor(p_user uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (select 1 from auth.mfa_factors f
                    where f.user_id = p_user and f.status = 'verified')
$$;

-- The second sign-in step, as the frame applies it: a session at aal2 passes; otherwise
-- a user with a verified factor, or staff of an organization that requires one, does not.
create function private.mfa_ok(p_org uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select coalesce(auth.jwt() ->> 'aal', 'aal1') = 'aal2'
        or (not private.has_verified_factor(auth.uid())
            and not (private.is_staff(p_org)
                     and coalesce((select o.require_staff_mfa from public.organizations o
                                    where o.id = p_org), false)))
$$;

create function private.shares_org_with(p_user uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (
        select 1 from public.memberships mine
          join public.memberships theirs on theirs.org_id = mine.org_id
         where mine.user_id = auth.uid() and mine.status = 'active' and mine.role <> 'guardian'
           and theirs.user_id = p_user and theirs.status = 'active' and theirs.role <> 'guardian')
$$;

create function private.audit(p_org uuid, p_action text, p_entity_type text, p_entity uuid,
                              p_metadata jsonb default '{}')
returns void language sql security definer set search_path = '' as $$
    insert into public.audit_log (org_id, actor_id, action, entity_type, entity_id, metadata)
    values (p_org, auth.uid(), p_action, p_entity_type, p_entity, coalesce(p_metadata, '{}'))
$$;

revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;

-- ---------------------------------------------------------------- profile on sign-up

-- Every account gets exactly one profile, filled from the sign-up metadata. Only
-- display fields are taken from it: nothing the user writes there grants anything.
create function private.create_profile_for_new_user() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    meta jsonb := coalesce(new.raw_user_meta_data, '{}');
    lang text := meta ->> 'preferred_language';
begin
    if lang is not null and lang not in ('en', 'es', 'zh', 'zh-Hant', 'vi', 'ar', 'tl', 'ko', 'ru',
                                          'ht', 'pt', 'fr', 'so', 'hmn', 'uk', 'ps', 'fa', 'sw',
                                          'ja', 'hi') then
        lang := null;
    end if;
    insert into public.profiles (id, full_name, preferred_language)
    values (new.id, left(nullif(btrim(meta ->> 'full_name'), ''), 120), lang)
    on conflict (id) do nothing;
    return new;
end
$$;

create trigger on_auth_user_created after insert on auth.users
    for each row execute function private.create_profile_for_new_user();

-- ---------------------------------------------------------------- columns the server owns

create function private.touch_updated_at() returns trigger
language plpgsql set search_path = '' as $$
begin
    new.updated_at := now();
    return new;
end
$$;
create trigger profiles_touch before update on public.profiles
    for each row execute function private.touch_updated_at();

create function private.audit_org_settings() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    if new.message_retention_days is distinct from old.message_retention_days
       or new.draft_retention_days is distinct from old.draft_retention_days then
        perform private.audit(new.id, 'update', 'organizations', new.id,
                              jsonb_build_object('changed', array_remove(array[
                                  case when new.message_retention_days is distinct from old.message_retention_days
                                       then 'message_retention_days' end,
                                  case when new.draft_retention_days is distinct from old.draft_retention_days
                                       then 'draft_retention_days' end], null)));
    end if;
    return new;
end
$$;
create trigger organizations_audit_settings after update on public.organizations
    for each row execute function private.audit_org_settings();

-- ---------------------------------------------------------------- row rules

alter table public.organizations enable row level security;
alter table public.profiles enable row level security;
alter table public.schools enable row level security;
alter table public.memberships enable row level security;
alter table public.invites enable row level security;
alter table public.audit_log enable row level security;

-- Onboarding reads its own rows at aal1, so profile, memberships and organizations do
-- not ask for the second step.
create policy profiles_select on public.profiles for select to authenticated
    using (id = auth.uid() or private.shares_org_with(id));
create policy profiles_update on public.profiles for update to authenticated
    using (id = auth.uid()) with check (id = auth.uid());

create policy organizations_select on public.organizations for select to authenticated
    using (private.is_member(id));
create policy organizations_update on public.organizations for update to authenticated
    using (private.mfa_ok(id)
           and (private.is_admin(id)
                or (kind = 'personal' and private.active_role(id) in ('case_manager', 'sped_coordinator'))))
    with check (private.mfa_ok(id)
                and (private.is_admin(id)
                     or (kind = 'personal' and private.active_role(id) in ('case_manager', 'sped_coordinator'))));

create policy memberships_select on public.memberships for select to authenticated
    using (user_id = auth.uid()
           or (private.mfa_ok(org_id) and private.is_admin(org_id))
           or (private.mfa_ok(org_id) and private.is_staff(org_id)
               and status = 'active' and role <> 'guardian'));

create policy schools_select on public.schools for select to authenticated
    using (private.is_member(org_id) and private.mfa_ok(org_id));
create policy schools_insert on public.schools for insert to authenticated
    with check (private.active_role(org_id) = 'district_admin' and private.mfa_ok(org_id));
create policy schools_update on public.schools for update to authenticated
    using (private.active_role(org_id) = 'district_admin' and private.mfa_ok(org_id))
    with check (private.active_role(org_id) = 'district_admin' and private.mfa_ok(org_id));

create policy invites_select on public.invites for select to authenticated
    using (private.mfa_ok(org_id)
           and (private.active_role(org_id) = 'district_admin'
                or (private.active_role(org_id) = 'school_admin' and role <> 'guardian'
                    and school_id is not distinct from
                        (select m.school_id from public.memberships m
                          where m.org_id = invites.org_id and m.user_id = auth.uid()))));
create policy invites_update on public.invites for update to authenticated
    using (private.mfa_ok(org_id) and private.is_admin(org_id))
    with check (private.mfa_ok(org_id) and private.is_admin(org_id));

create policy audit_log_select on public.audit_log for select to authenticated
    using (private.mfa_ok(org_id)
           and private.active_role(org_id) in ('district_admin', 'school_admin', 'sped_coordinator'));

-- Column privileges: what the page may write directly, and nothing more.
revoke all on public.organizations, public.profiles, public.schools, public.memberships,
              public.invites, public.audit_log from anon, authenticated;
grant select on public.organizations, public.profiles, public.schools, public.memberships,
                public.invites, public.audit_log to authenticated;
grant update (full_name, preferred_language, quiet_hours, show_iep_tools) on public.profiles to authenticated;
grant update (message_retention_days, draft_retention_days) on public.organizations to authenticated;
grant insert (org_id, name, time_zone), update (org_id, name, time_zone) on public.schools to authenticated;
grant update (revoked_at) on public.invites to authenticated;
grant all on public.organizations, public.profiles, public.schools, public.memberships,
             public.invites, public.audit_log to service_role;
