-- The administrators' procedures (the staff list, the per-school overview, changing a
-- member's role, school or access, the staff e-mail domains), inviting staff for the
-- invite-staff function, a person's own data and the deletion of their account, and the
-- retention run. Each checks its caller itself and refuses in words (P0001), before anything
-- is written.

-- ---------------------------------------------------------------- helpers

-- The caller's active membership of the organization when it is an administrator's and the
-- second step is passed; refused in words otherwise.
create function private.require_admin(p_org uuid) returns public.memberships
language plpgsql stable security definer set search_path = '' as $$
declare
    me public.memberships%rowtype;
begin
    perform private.require_user();
    select * into me from private.caller_membership(p_org);
    if me.id is null or not private.is_admin_role(me.role) then
        raise exception 'Only school and district administrators can manage staff here.';
    end if;
    return me;
end
$$;

-- Addresses as people type them: trimmed and lower-cased; a plain local part, an @ and a
-- domain of dot-separated labels. No display names, comments or quoted parts.
create function private.is_email_address(p_email text) returns boolean
language sql immutable set search_path = '' as $$
    select p_email is not null
       and char_length(p_email) <= 254
       and p_email ~ '^[a-z0-9.!#$%&''*+/=?^_`{|}~-]{1,64}@([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$'
       and p_email !~ '(^\.|\.\.|\.@)'
$$;

create function private.is_domain_name(p_domain text) returns boolean
language sql immutable set search_path = '' as $$
    select p_domain is not null
       and char_length(p_domain) <= 253
       and p_domain ~ '^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$'
$$;

-- ---------------------------------------------------------------- list_org_staff

-- Every staff member of the organization, paused ones included, for its administrators. A
-- school administrator sees the whole staff (the list shows the rows they cannot change).
create function public.list_org_staff(p_org uuid)
returns table (membership_id uuid, user_id uuid, full_name text, email text, role text,
               school_id uuid, status text, last_sign_in_at timestamptz, mfa_enabled boolean)
language plpgsql stable security definer set search_path = '' as $$
#variable_conflict use_column
begin
    perform private.require_admin(p_org);
    return query
        select m.id, m.user_id, coalesce(p.full_name, ''), u.email, m.role, m.school_id, m.status,
               u.last_sign_in_at,
               exists (select 1 from auth.mfa_factors f where f.user_id = m.user_id and f.status = 'verified')
          from public.memberships m
          join public.profiles p on p.id = m.user_id
          join auth.users u on u.id = m.user_id
         where m.org_id = p_org and m.role <> 'guardian'
         order by lower(coalesce(nullif(p.full_name, ''), u.email)), m.id;
end
$$;

-- ---------------------------------------------------------------- admin_overview

-- Counts per school and one row (school null) for what no school holds: active staff, live
-- classes, live students (by the classes they are in; a student in no school's class counts
-- in the null row), pending staff invitations and staff with a second sign-in step. A school
-- administrator gets their own school's row and the null row.
create function public.admin_overview(p_org uuid)
returns table (school_id uuid, school_name text, staff bigint, classes bigint, students bigint,
               pending_invites bigint, staff_with_mfa bigint)
language plpgsql stable security definer set search_path = '' as $$
#variable_conflict use_column
declare
    me public.memberships%rowtype := private.require_admin(p_org);
begin
    return query
    with places as (
        select s.id, s.name from public.schools s where s.org_id = p_org
        union all
        select null::uuid, null::text
    ), staff as (
        select m.school_id, m.user_id,
               exists (select 1 from auth.mfa_factors f where f.user_id = m.user_id and f.status = 'verified') as mfa
          from public.memberships m
         where m.org_id = p_org and m.status = 'active' and m.role <> 'guardian'
    ), live_classes as (
        select c.id, c.school_id from public.classes c where c.org_id = p_org and c.archived_at is null
    ), student_places as (
        select distinct c.school_id, e.student_id
          from public.class_enrollments e
          join live_classes c on c.id = e.class_id
          join public.students st on st.id = e.student_id and st.archived_at is null
         where c.school_id is not null
        union all
        select null::uuid, st.id
          from public.students st
         where st.org_id = p_org and st.archived_at is null
           and not exists (select 1 from public.class_enrollments e join live_classes c on c.id = e.class_id
                            where e.student_id = st.id and c.school_id is not null)
    ), pending as (
        select i.school_id from public.invites i
         where i.org_id = p_org and i.role <> 'guardian' and i.accepted_at is null
           and i.revoked_at is null and i.expires_at > now()
    )
    select p.id, p.name,
           (select count(*) from staff x where x.school_id is not distinct from p.id),
           (select count(*) from live_classes x where x.school_id is not distinct from p.id),
           (select count(*) from student_places x where x.school_id is not distinct from p.id),
           (select count(*) from pending x where x.school_id is not distinct from p.id),
           (select count(*) from staff x where x.school_id is not distinct from p.id and x.mfa)
      from places p
     where me.role = 'district_admin' or p.id is null or p.id is not distinct from me.school_id
     order by p.name nulls last;
end
$$;

-- ---------------------------------------------------------------- update_staff_membership

-- A district administrator changes any other staff member; a school administrator only
-- members of their own school who are not administrators, within that school and without
-- giving an administrator's role. Nobody changes their own row. Pausing (status
-- "suspended") ends the member's sessions at once (trigger of 0120).
create function public.update_staff_membership(p_membership uuid, p_role text, p_school uuid,
                                               p_status text)
returns void
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    target public.memberships%rowtype;
    me public.memberships%rowtype;
    org public.organizations%rowtype;
    v_changed text[];
begin
    select * into target from public.memberships m where m.id = p_membership for update;
    if target.id is null or target.role = 'guardian' then
        raise exception 'That staff member isn’t part of your organization.';
    end if;
    select * into me from private.caller_membership(target.org_id);
    if me.id is null or not private.is_admin_role(me.role) then
        raise exception 'That staff member isn’t part of your organization.';
    end if;
    select * into org from public.organizations o where o.id = target.org_id;
    if target.user_id = uid then
        raise exception 'You can’t change your own role or access. Ask another administrator.';
    end if;
    if not private.is_staff_role(p_role) then
        raise exception 'Choose a staff role.';
    end if;
    if p_status is null or p_status not in ('active', 'suspended') then
        raise exception 'Choose whether their access is active or paused.';
    end if;
    if p_school is not null
       and not exists (select 1 from public.schools s where s.id = p_school and s.org_id = org.id) then
        raise exception 'That school isn’t part of %.', org.name;
    end if;
    if p_role = 'school_admin' and p_school is null then
        raise exception 'Choose a school for a school administrator.';
    end if;
    if me.role = 'school_admin' then
        if private.is_admin_role(target.role) then
            raise exception 'Only district administrators can change another administrator.';
        end if;
        if target.school_id is distinct from me.school_id then
            raise exception 'You can change only staff of your own school.';
        end if;
        if private.is_admin_role(p_role) then
            raise exception 'Only district administrators can make someone an administrator.';
        end if;
        if p_school is distinct from me.school_id then
            raise exception 'You can’t move staff to another school.';
        end if;
    end if;

    v_changed := array_remove(array[
        case when p_role is distinct from target.role then 'role' end,
        case when p_school is distinct from target.school_id then 'school_id' end,
        case when p_status is distinct from target.status then 'status' end], null);
    if cardinality(v_changed) = 0 then
        return;
    end if;
    update public.memberships m set role = p_role, school_id = p_school, status = p_status
     where m.id = target.id;
    perform private.audit(target.org_id, 'update', 'memberships', target.id,
                          jsonb_build_object('changed', v_changed, 'user_id', target.user_id,
                                             'role', p_role, 'status', p_status));
end
$$;

-- ---------------------------------------------------------------- set_org_email_domains

create function public.set_org_email_domains(p_org uuid, p_domains text[])
returns void
language plpgsql security definer set search_path = '' as $$
declare
    me public.memberships%rowtype;
    org public.organizations%rowtype;
    v_domains text[];
    v_bad text;
begin
    perform private.require_user();
    select * into me from private.caller_membership(p_org);
    select * into org from public.organizations o where o.id = p_org for update;
    if me.id is null or me.role <> 'district_admin' or org.kind = 'personal' then
        raise exception 'Only district administrators can change the staff email domains.';
    end if;
    select coalesce(array_agg(d order by first), '{}') into v_domains
      from (select lower(ltrim(btrim(x), '@')) as d, min(ord) as first
              from unnest(coalesce(p_domains, '{}')) with ordinality as t(x, ord)
             where btrim(coalesce(x, '')) <> ''
             group by 1) s;
    if cardinality(v_domains) = 0 then
        raise exception 'Add at least one email domain, like lincoln.k12.us.';
    end if;
    if cardinality(v_domains) > 20 then
        raise exception 'Use at most 20 email domains.';
    end if;
    select string_agg(d, ', ') into v_bad from unnest(v_domains) d where not private.is_domain_name(d);
    if v_bad is not null then
        raise exception 'These aren’t valid domain names: %.', v_bad;
    end if;
    select string_agg(d, ', ') into v_bad from unnest(v_domains) d where private.is_personal_email_domain(d);
    if v_bad is not null then
        raise exception 'Personal email providers aren’t allowed: %.', v_bad;
    end if;
    if v_domains = org.email_domains then
        return;
    end if;
    update public.organizations o set email_domains = v_domains where o.id = p_org;
    perform private.audit(p_org, 'update', 'organizations', p_org,
                          jsonb_build_object('changed', array['email_domains'], 'email_domains', v_domains));
end
$$;

-- ---------------------------------------------------------------- inviting staff

-- Creates the staff invitations of one request, as the caller, all or none: every address
-- is checked first, and a request with any bad one is refused as a whole, naming them. Each
-- new invitation's e-mail is queued as a job in the same transaction, due a minute later:
-- the invite-staff function claims and sends its own jobs at once after the commit, and a
-- worker sends whatever it could not (a failed or interrupted send) with the queue's
-- retries. Addresses that already belong to staff of the organization get no invitation.
-- Called by the invite-staff server function, which adds the site's address to the mail.
create function private.invite_staff(p_org uuid, p_emails text[], p_role text, p_school uuid)
returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    me public.memberships%rowtype;
    org public.organizations%rowtype;
    v_school uuid := p_school;
    v_emails text[];
    v_bad text;
    v_inviter text;
    v_inviter_lang text;
    v_code text;
    v_invite uuid;
    v_job bigint;
    v_expires timestamptz := now() + interval '14 days';
    v_results jsonb := '[]';
    r record;
begin
    select * into org from public.organizations o where o.id = p_org;
    select * into me from private.caller_membership(p_org);
    if org.id is null or me.id is null or not private.is_admin_role(me.role) then
        raise exception 'Only school and district administrators can invite staff.';
    end if;

    select coalesce(array_agg(lower(btrim(x)) order by ord), '{}') into v_emails
      from unnest(coalesce(p_emails, '{}')) with ordinality as t(x, ord)
     where btrim(coalesce(x, '')) <> '';
    if cardinality(v_emails) = 0 then
        raise exception 'Add at least one email address.';
    end if;
    if cardinality(v_emails) > 200 then
        raise exception 'You can invite up to 200 people at a time. This list has %.', cardinality(v_emails);
    end if;
    select string_agg(e, ', ' order by ord) into v_bad
      from unnest(v_emails) with ordinality as t(e, ord) where not private.is_email_address(e);
    if v_bad is not null then
        raise exception 'These aren’t valid email addresses: %.', left(v_bad, 600);
    end if;
    select string_agg(e, ', ' order by first) into v_bad
      from (select e, min(ord) as first from unnest(v_emails) with ordinality as t(e, ord)
             group by e having count(*) > 1) d;
    if v_bad is not null then
        raise exception 'These addresses are listed more than once: %.', left(v_bad, 600);
    end if;
    if cardinality(org.email_domains) > 0 then
        select string_agg(e, ', ' order by ord) into v_bad
          from unnest(v_emails) with ordinality as t(e, ord)
         where not (private.email_domain(e) = any (org.email_domains));
        if v_bad is not null then
            raise exception 'Staff must use an address at %. These aren’t: %.',
                (select string_agg('@' || d, ' or ') from unnest(org.email_domains) d), left(v_bad, 600);
        end if;
    end if;

    if not private.is_staff_role(p_role) then
        raise exception 'Choose a staff role for the people you invite.';
    end if;
    if me.role = 'school_admin' then
        if private.is_admin_role(p_role) then
            raise exception 'Only district administrators can invite administrators.';
        end if;
        if v_school is not null and v_school is distinct from me.school_id then
            raise exception 'You can invite staff only to your own school.';
        end if;
        v_school := me.school_id;
    end if;
    if v_school is not null
       and not exists (select 1 from public.schools s where s.id = v_school and s.org_id = p_org) then
        raise exception 'That school isn’t part of %.', org.name;
    end if;
    if p_role = 'school_admin' and v_school is null then
        raise exception 'Choose a school for a school administrator.';
    end if;

    select p.full_name, p.preferred_language into v_inviter, v_inviter_lang
      from public.profiles p where p.id = uid;

    for r in
        select t.e as email, t.ord,
               exists (select 1 from public.memberships m join auth.users u on u.id = m.user_id
                        where m.org_id = p_org and m.role <> 'guardian' and u.email = t.e) as member,
               (select p.preferred_language from auth.users u join public.profiles p on p.id = u.id
                 where u.email = t.e) as lang
          from unnest(v_emails) with ordinality as t(e, ord)
         order by t.ord
    loop
        if r.member then
            v_results := v_results || jsonb_build_object('email', r.email, 'status', 'already_member');
            continue;
        end if;
        -- A new invitation replaces any earlier one still open for the same address.
        update public.invites i set revoked_at = now()
         where i.org_id = p_org and i.role <> 'guardian' and lower(i.email) = r.email
           and i.accepted_at is null and i.revoked_at is null;
        loop
            v_code := private.new_join_code();
            begin
                insert into public.invites (org_id, code, email, role, school_id, expires_at, created_by)
                values (p_org, v_code, r.email, p_role, v_school, v_expires, uid)
                returning id into v_invite;
                exit;
            exception when unique_violation then
                -- another invitation holds this code: draw again
            end;
        end loop;
        v_job := velmora.enqueue_job('mail.staff_invite',
            jsonb_build_object('invite_id', v_invite, 'email', r.email, 'code', v_code,
                               'org_name', org.name, 'inviter', coalesce(nullif(v_inviter, ''), ''),
                               'language', coalesce(r.lang, v_inviter_lang, 'en')),
            now() + interval '1 minute', 8);
        perform private.audit(p_org, 'create', 'invites', v_invite,
                              jsonb_build_object('email', r.email, 'role', p_role, 'school_id', v_school));
        v_results := v_results || jsonb_build_object('email', r.email, 'status', 'invited',
                                                     'code', v_code, 'job_id', v_job);
    end loop;
    return jsonb_build_object('results', v_results);
end
$$;

-- ---------------------------------------------------------------- export_my_data

-- What Velmora keeps about the caller, and only that: their account and profile, their
-- memberships, their family links with their children's records as a family member sees
-- them (nothing of a child whose access is restricted), the teams and classes they work in
-- (ids and names, no one else's records) and the invitations they accepted. Features that
-- keep a person's own rows (messages they sent, drafts) add them to this document in their
-- own migration. Each download is recorded in the activity log of every organization the
-- caller is an active member of.
create function public.export_my_data()
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    v_doc jsonb;
    v_org uuid;
begin
    select jsonb_build_object(
        'exported_at', now(),
        'account', (select jsonb_build_object('id', u.id, 'email', u.email, 'created_at', u.created_at,
                                              'last_sign_in_at', u.last_sign_in_at,
                                              'two_step_enabled', exists (select 1 from auth.mfa_factors f
                                                                           where f.user_id = u.id and f.status = 'verified'))
                      from auth.users u where u.id = uid),
        'profile', (select jsonb_build_object('full_name', p.full_name, 'preferred_language', p.preferred_language,
                                              'quiet_hours', p.quiet_hours, 'show_iep_tools', p.show_iep_tools,
                                              'created_at', p.created_at, 'updated_at', p.updated_at)
                      from public.profiles p where p.id = uid),
        'memberships', coalesce((select jsonb_agg(jsonb_build_object(
                                     'organization', o.name, 'organization_kind', o.kind, 'role', m.role,
                                     'school', s.name, 'status', m.status, 'since', m.created_at)
                                     order by m.created_at)
                                   from public.memberships m
                                   join public.organizations o on o.id = m.org_id
                                   left join public.schools s on s.id = m.school_id
                                  where m.user_id = uid), '[]'),
        'family_links', coalesce((select jsonb_agg(jsonb_build_object(
                                      'relationship', g.relationship,
                                      'access_restricted', g.access_restricted,
                                      'since', g.created_at,
                                      'child', case when g.student_id in (select c.id from private.child_ids() as c(id))
                                                    then (select jsonb_build_object(
                                                              'first_name', st.first_name, 'last_name', st.last_name,
                                                              'preferred_name', st.preferred_name, 'grade', st.grade,
                                                              'photo_consent', st.media_consent,
                                                              'classes', coalesce((select jsonb_agg(c.name order by c.name)
                                                                                     from public.class_enrollments e
                                                                                     join public.classes c on c.id = e.class_id
                                                                                    where e.student_id = st.id
                                                                                      and c.archived_at is null), '[]'))
                                                            from public.students st where st.id = g.student_id) end)
                                      order by g.created_at)
                                    from public.student_guardians g where g.user_id = uid), '[]'),
        'student_teams', coalesce((select jsonb_agg(jsonb_build_object('student_id', t.student_id,
                                                                       'scope', t.scope, 'since', t.created_at)
                                                    order by t.created_at)
                                     from public.student_team t where t.user_id = uid), '[]'),
        'classes_taught', coalesce((select jsonb_agg(jsonb_build_object('name', c.name, 'school_year', c.school_year,
                                                                        'since', cs.created_at)
                                                     order by cs.created_at)
                                      from public.class_staff cs join public.classes c on c.id = cs.class_id
                                     where cs.user_id = uid), '[]'),
        'invitations_accepted', coalesce((select jsonb_agg(jsonb_build_object('organization', o.name, 'role', i.role,
                                                                              'accepted_at', i.accepted_at)
                                                           order by i.accepted_at)
                                            from public.invites i join public.organizations o on o.id = i.org_id
                                           where i.accepted_by = uid), '[]'))
      into v_doc;

    for v_org in select m.org_id from public.memberships m where m.user_id = uid and m.status = 'active' loop
        perform private.audit(v_org, 'export', 'account', uid);
    end loop;
    return v_doc;
end
$$;

-- ---------------------------------------------------------------- deleting an account

-- Everything of the caller goes in one statement, or nothing does. Rows a person owns
-- reference their profile (or auth.users) with ON DELETE CASCADE and go with it: profile,
-- memberships, family links, team entries, classes taught; sign-in data (sessions, refresh
-- tokens, factors, links and codes) goes with auth.users. Rows kept for the record reference
-- the profile with ON DELETE SET NULL and stay without the name: a feature that stores
-- messages declares its sender column so, and its drafts with CASCADE; nothing needs to
-- change here for them. The activity log keeps the person's id without a profile.
--
-- A teacher alone in a classroom workspace takes it with them, students included. The only
-- district administrator of a school or district that still has other members cannot leave
-- it without anyone to run it: they are asked to make someone else an administrator first.
-- An organization with no other member goes with its last member.
create function private.delete_account()
returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    v_blocking text;
    v_gone uuid[];
    v_org uuid;
begin
    perform 1 from auth.users u where u.id = uid for update;
    if not found then
        raise exception 'This account no longer exists.';
    end if;

    select string_agg(o.name, ', ' order by o.name) into v_blocking
      from public.memberships m join public.organizations o on o.id = m.org_id
     where m.user_id = uid and m.status = 'active' and m.role = 'district_admin' and o.kind <> 'personal'
       and not exists (select 1 from public.memberships a
                        where a.org_id = m.org_id and a.user_id <> uid
                          and a.role = 'district_admin' and a.status = 'active')
       and exists (select 1 from public.memberships x where x.org_id = m.org_id and x.user_id <> uid);
    if v_blocking is not null then
        raise exception 'You’re the only administrator of %. Make someone else an administrator first, then delete your account.', v_blocking;
    end if;

    -- Organizations that would be left without staff to run them: a classroom workspace with
    -- no other teacher, and any organization with no other member at all.
    select coalesce(array_agg(m.org_id), '{}') into v_gone
      from public.memberships m join public.organizations o on o.id = m.org_id
     where m.user_id = uid
       and ((o.kind = 'personal' and m.role <> 'guardian'
             and not exists (select 1 from public.memberships x
                              where x.org_id = m.org_id and x.user_id <> uid and x.role <> 'guardian'))
            or not exists (select 1 from public.memberships x where x.org_id = m.org_id and x.user_id <> uid));

    for v_org in
        select m.org_id from public.memberships m
         where m.user_id = uid and m.status = 'active' and not (m.org_id = any (v_gone))
    loop
        perform private.audit(v_org, 'delete', 'account', uid);
    end loop;

    delete from public.organizations o where o.id = any (v_gone);
    delete from auth.users u where u.id = uid;
    return jsonb_build_object('organizations_removed', cardinality(v_gone));
end
$$;

-- ---------------------------------------------------------------- retention

-- Applies every rule of private.retention_rules to one organization and records what it
-- cleared, as Velmora (no actor), in that organization's activity log. Runs as its owner
-- from the daily job; the table and column names come from the rules table, which only
-- migrations write, and are quoted as identifiers.
create function private.apply_retention(p_org uuid)
returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
    org public.organizations%rowtype;
    rule private.retention_rules%rowtype;
    v_days integer;
    v_count bigint;
    v_done jsonb := '{}';
    v_sets text;
begin
    select * into org from public.organizations o where o.id = p_org;
    if org.id is null then
        return v_done;
    end if;
    for rule in select * from private.retention_rules order by table_name::text loop
        v_days := case rule.setting when 'message_retention_days' then org.message_retention_days
                                    else org.draft_retention_days end;
        if rule.action = 'delete' then
            execute format('delete from %s where org_id = $1 and %I < now() - make_interval(days => $2)',
                           rule.table_name, rule.age_column)
              using p_org, v_days;
        else
            select string_agg(format('%I = default', c), ', ') into v_sets from unnest(rule.blank_columns) c;
            execute format('update %s set %s, %I = now() where org_id = $1 and %I is null and %I < now() - make_interval(days => $2)',
                           rule.table_name, v_sets, rule.done_column, rule.done_column, rule.age_column)
              using p_org, v_days;
        end if;
        get diagnostics v_count = row_count;
        if v_count > 0 then
            v_done := v_done || jsonb_build_object(rule.table_name::text,
                                                   jsonb_build_object('action', rule.action, 'rows', v_count,
                                                                      'older_than_days', v_days));
        end if;
    end loop;
    if v_done <> '{}' then
        insert into public.audit_log (org_id, actor_id, action, entity_type, entity_id, metadata)
        values (p_org, null, 'apply', 'retention_policy', p_org, jsonb_build_object('cleared', v_done));
    end if;
    return v_done;
end
$$;

-- One run over every organization; what each cleared, by organization.
create function private.apply_retention_everywhere()
returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
    v_org uuid;
    v_done jsonb;
    v_all jsonb := '{}';
begin
    for v_org in select o.id from public.organizations o order by o.id loop
        v_done := private.apply_retention(v_org);
        if v_done <> '{}' then
            v_all := v_all || jsonb_build_object(v_org::text, v_done);
        end if;
    end loop;
    return v_all;
end
$$;

-- Queues the next daily run unless one is waiting or another is running: one chain however
-- many server instances start.
create function private.schedule_retention(p_run_at timestamptz, p_current_job bigint default null)
returns bigint
language plpgsql volatile security definer set search_path = '' as $$
begin
    perform pg_advisory_xact_lock(22123, hashtext('admin.retention'));
    if exists (select 1 from velmora.jobs j
                where j.kind = 'admin.retention'
                  and (j.state = 'queued' or (j.state = 'running' and j.id is distinct from p_current_job))) then
        return null;
    end if;
    return velmora.enqueue_job('admin.retention', '{}', p_run_at);
end
$$;

revoke all on function public.list_org_staff(uuid), public.admin_overview(uuid),
                       public.update_staff_membership(uuid, text, uuid, text),
                       public.set_org_email_domains(uuid, text[]),
                       public.export_my_data() from public, anon;
grant execute on function public.list_org_staff(uuid), public.admin_overview(uuid),
                          public.update_staff_membership(uuid, text, uuid, text),
                          public.set_org_email_domains(uuid, text[]),
                          public.export_my_data() to authenticated;
revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
-- The retention run and its schedule are the job's alone.
revoke execute on function private.apply_retention(uuid), private.apply_retention_everywhere(),
                           private.schedule_retention(timestamptz, bigint) from authenticated;
