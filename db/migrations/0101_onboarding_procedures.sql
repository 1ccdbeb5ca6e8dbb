-- The ways into Velmora: a private classroom workspace, a school or district, or an
-- invitation code; and moving a private classroom into the school a teacher joins.
-- Each procedure checks its caller itself and raises texts meant for people (P0001).

create function private.require_user() returns uuid
language plpgsql stable security definer set search_path = '' as $$
declare
    uid uuid := auth.uid();
begin
    if uid is null then
        raise exception 'Please sign in first.' using errcode = '42501';
    end if;
    return uid;
end
$$;

create function private.valid_time_zone(p_zone text) returns text
language sql stable security definer set search_path = '' as $$
    select coalesce((select z.name from pg_catalog.pg_timezone_names z where z.name = p_zone),
                    'America/Chicago')
$$;

-- Addresses at these providers belong to a person, not to a school.
create function private.is_personal_email_domain(p_domain text) returns boolean
language sql immutable set search_path = '' as $$
    select lower(p_domain) = any (array[
        'gmail.com', 'googlemail.com', 'yahoo.com', 'ymail.com', 'outlook.com', 'hotmail.com',
        'live.com', 'msn.com', 'icloud.com', 'me.com', 'mac.com', 'aol.com', 'proton.me',
        'protonmail.com', 'gmx.com', 'gmx.net', 'mail.com', 'yandex.com', 'zoho.com', 'hey.com'])
$$;

create function private.email_domain(p_email text) returns text
language sql immutable set search_path = '' as $$
    select nullif(lower(split_part(coalesce(p_email, ''), '@', 2)), '')
$$;

create function private.caller_email() returns text
language sql stable security definer set search_path = '' as $$
    select lower(u.email) from auth.users u where u.id = auth.uid()
$$;

create function private.normalise_join_code(p_code text) returns text
language sql immutable set search_path = '' as $$
    select upper(regexp_replace(coalesce(p_code, ''), '[^A-Za-z0-9]', '', 'g'))
$$;

-- ---------------------------------------------------------------- create_workspace

create function public.create_workspace(p_name text, p_time_zone text default null)
returns uuid
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    v_name text := btrim(coalesce(p_name, ''));
    v_org uuid;
begin
    if char_length(v_name) < 2 then
        raise exception 'Give your workspace a name of at least 2 characters.';
    end if;
    if char_length(v_name) > 120 then
        raise exception 'Keep the workspace name under 120 characters.';
    end if;
    -- A second press of the button must not leave the teacher with two classrooms.
    if exists (select 1 from public.memberships m join public.organizations o on o.id = m.org_id
                where m.user_id = uid and o.kind = 'personal' and m.status = 'active') then
        raise exception 'You already have a classroom workspace.';
    end if;

    insert into public.organizations (name, kind, time_zone)
    values (v_name, 'personal', private.valid_time_zone(p_time_zone))
    returning id into v_org;
    insert into public.memberships (org_id, user_id, role) values (v_org, uid, 'case_manager');
    perform private.audit(v_org, 'create', 'organizations', v_org);
    return v_org;
end
$$;

-- ---------------------------------------------------------------- create_organization

create function public.create_organization(p_name text, p_kind text, p_email_domain text,
                                           p_schools text[], p_time_zone text default null,
                                           p_accept_terms boolean default false)
returns uuid
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    v_name text := btrim(coalesce(p_name, ''));
    v_domain text := lower(ltrim(btrim(coalesce(p_email_domain, '')), '@'));
    v_zone text := private.valid_time_zone(p_time_zone);
    v_schools text[];
    v_org uuid;
begin
    if not coalesce(p_accept_terms, false) then
        raise exception 'Please accept the data privacy terms to continue.';
    end if;
    if p_kind is null or p_kind not in ('district', 'school') then
        raise exception 'Choose a district or a single school.';
    end if;
    if char_length(v_name) < 2 or char_length(v_name) > 120 then
        raise exception 'Give the % a name of 2 to 120 characters.', p_kind;
    end if;
    if v_domain = '' or v_domain is distinct from private.email_domain(private.caller_email()) then
        raise exception 'Sign up with your school or district email address to set up a %.', p_kind;
    end if;
    if private.is_personal_email_domain(v_domain) then
        raise exception 'Personal email providers aren’t allowed. Sign up with your school or district email address.';
    end if;

    select coalesce(array_agg(btrim(s) order by ord), '{}') into v_schools
      from unnest(coalesce(p_schools, '{}')) with ordinality as t(s, ord)
     where btrim(s) <> '';
    if p_kind = 'school' then
        v_schools := array[v_name];
    end if;
    if cardinality(v_schools) = 0 then
        raise exception 'Add at least one school.';
    end if;
    if exists (select 1 from unnest(v_schools) s where char_length(s) < 2 or char_length(s) > 120) then
        raise exception 'School names need 2 to 120 characters.';
    end if;

    insert into public.organizations (name, kind, email_domains, time_zone,
                                      terms_accepted_at, terms_accepted_by)
    values (v_name, p_kind, array[v_domain], v_zone, now(), uid)
    returning id into v_org;
    insert into public.schools (org_id, name, time_zone)
    select v_org, s, v_zone from unnest(v_schools) with ordinality as t(s, ord) order by ord;
    insert into public.memberships (org_id, user_id, role, school_id)
    values (v_org, uid, 'district_admin', null);
    perform private.audit(v_org, 'create', 'organizations', v_org);
    return v_org;
end
$$;

-- ---------------------------------------------------------------- accept_invite

create function public.accept_invite(p_code text)
returns uuid
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    v_code text := private.normalise_join_code(p_code);
    bad_code constant text := 'That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.';
    inv public.invites%rowtype;
    org public.organizations%rowtype;
    v_email text := private.caller_email();
    v_membership uuid;
begin
    if v_code !~ '^[A-Z0-9]{8}$' then
        raise exception '%', bad_code;
    end if;
    -- Locked so that two people racing for one code cannot both use it.
    select * into inv from public.invites i
     where i.code = v_code and i.revoked_at is null and i.accepted_at is null and i.expires_at > now()
       for update;
    if not found then
        raise exception '%', bad_code;
    end if;
    select * into org from public.organizations o where o.id = inv.org_id;

    if inv.role <> 'guardian' then
        if v_email is distinct from lower(inv.email) then
            raise exception 'This invitation was sent to a different email address. Sign in with the address it was sent to.';
        end if;
        if cardinality(org.email_domains) > 0
           and not (private.email_domain(v_email) = any (org.email_domains)) then
            raise exception 'Staff of % join with an address at %.', org.name,
                array_to_string(org.email_domains, ', ');
        end if;
        insert into public.memberships (org_id, user_id, role, school_id, status)
        values (inv.org_id, uid, inv.role, inv.school_id, 'active')
        on conflict (org_id, user_id) do update
            set role = excluded.role, school_id = excluded.school_id, status = 'active'
        returning id into v_membership;
    else
        -- A family member keeps any staff role they already hold in the organization.
        insert into public.memberships (org_id, user_id, role)
        values (inv.org_id, uid, 'guardian')
        on conflict (org_id, user_id) do nothing
        returning id into v_membership;
    end if;

    update public.invites set accepted_at = now(), accepted_by = uid where id = inv.id;
    perform private.audit(inv.org_id, 'accept', 'invites', inv.id);
    if v_membership is not null then
        perform private.audit(inv.org_id, 'insert', 'memberships', v_membership);
    end if;
    return inv.org_id;
end
$$;

-- ---------------------------------------------------------------- move_personal_workspace

-- Moves everything of a private classroom into an organization the teacher has joined,
-- in one transaction, then removes the emptied workspace. Features that keep rows per
-- organization extend this procedure with their own tables.
create function public.move_personal_workspace(p_personal_org uuid, p_target_org uuid,
                                               p_school uuid default null)
returns void
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    personal public.organizations%rowtype;
    target public.organizations%rowtype;
begin
    select * into personal from public.organizations where id = p_personal_org for update;
    select * into target from public.organizations where id = p_target_org for update;
    if personal.id is null or personal.kind <> 'personal'
       or coalesce(private.active_role(personal.id), '') not in ('case_manager', 'sped_coordinator') then
        raise exception 'Only the teacher of a classroom workspace can move it.' using errcode = '42501';
    end if;
    if target.id is null or target.kind = 'personal' or not private.is_staff(target.id) then
        raise exception 'You can move your classroom only into a school or district you work in.'
            using errcode = '42501';
    end if;
    if p_school is not null
       and not exists (select 1 from public.schools s where s.id = p_school and s.org_id = target.id) then
        raise exception 'That school isn’t part of %.', target.name;
    end if;

    -- Families of the classroom become families of the organization.
    insert into public.memberships (org_id, user_id, role, status)
    select target.id, m.user_id, 'guardian', 'active'
      from public.memberships m
     where m.org_id = personal.id and m.role = 'guardian' and m.status = 'active'
    on conflict (org_id, user_id) do nothing;

    perform private.audit(target.id, 'move_in', 'organizations', personal.id,
                          jsonb_build_object('name', personal.name));
    delete from public.organizations where id = personal.id;
end
$$;

revoke all on function public.create_workspace(text, text),
                       public.create_organization(text, text, text, text[], text, boolean),
                       public.accept_invite(text),
                       public.move_personal_workspace(uuid, uuid, uuid) from public, anon;
grant execute on function public.create_workspace(text, text),
                          public.create_organization(text, text, text, text[], text, boolean),
                          public.accept_invite(text),
                          public.move_personal_workspace(uuid, uuid, uuid) to authenticated;
revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
