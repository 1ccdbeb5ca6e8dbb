-- The roster's procedures: classes and students, taking a student off the roster and back,
-- family invitations and removing a family member, photo consent; the family side of
-- joining with a code; and moving a classroom together with its roster. Each checks its
-- caller itself and refuses in words (P0001), before anything is written.

-- A typed label, trimmed; null when blank and optional; refused in words otherwise.
create function private.require_label(p_value text, p_field text, p_max integer, p_required boolean)
returns text
language plpgsql immutable set search_path = '' as $$
declare
    v text := private.trim_label(p_value);
begin
    if v is null or v = '' then
        if p_required then
            raise exception 'Enter a %.', p_field;
        end if;
        return null;
    end if;
    if private.has_hidden_characters(v) then
        raise exception 'The % can’t contain line breaks or invisible characters.', p_field;
    end if;
    if char_length(v) > p_max then
        raise exception 'Keep the % to % characters or fewer.', p_field, p_max;
    end if;
    return v;
end
$$;

create function private.require_consent(p_consent text) returns text
language plpgsql immutable set search_path = '' as $$
begin
    if p_consent is null or p_consent not in ('granted', 'denied', 'unknown') then
        raise exception 'Choose whether the family gave photo consent: granted, denied or unknown.';
    end if;
    return p_consent;
end
$$;

-- The caller's active membership of the organization once the second step is passed;
-- no row otherwise.
create function private.caller_membership(p_org uuid) returns setof public.memberships
language sql stable security definer set search_path = '' as $$
    select m.* from public.memberships m
     where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active' and private.mfa_ok(p_org)
$$;

-- Eight characters without look-alikes (no 0/O, 1/I/L): codes are read aloud and typed by
-- hand. The randomness is the server's strong generator behind gen_random_uuid.
create function private.new_join_code() returns text
language plpgsql volatile set search_path = '' as $$
declare
    alphabet constant text := 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
    bytes bytea;
    i integer;
    b integer;
    code text := '';
begin
    while char_length(code) < 8 loop
        bytes := uuid_send(gen_random_uuid());
        -- a version-4 uuid fixes bits of bytes 6 and 8; the other fourteen are random
        foreach i in array array[0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15] loop
            b := get_byte(bytes, i);
            -- 248 = 8 × 31: higher bytes would favour the first letters
            if b < 248 and char_length(code) < 8 then
                code := code || substr(alphabet, b % 31 + 1, 1);
            end if;
        end loop;
    end loop;
    return code;
end
$$;

-- ---------------------------------------------------------------- create_class

create function public.create_class(p_org uuid, p_name text, p_school_year text,
                                    p_grade_band text default null)
returns uuid
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    me public.memberships%rowtype;
    v_name text;
    v_year text := btrim(coalesce(p_school_year, ''));
    v_band text;
    v_class uuid;
begin
    select * into me from private.caller_membership(p_org);
    if me.id is null or not private.manages_roster(me.role) then
        raise exception 'Only special education teachers and SPED coordinators can create classes here.';
    end if;
    v_name := coalesce(private.require_label(p_name, 'class name', 60, false), 'My class');
    if not private.is_school_year(v_year) then
        raise exception 'Give the school year as two years in a row, for example 2026-2027.';
    end if;
    v_band := private.require_label(p_grade_band, 'grade band', 20, false);

    insert into public.classes (org_id, school_id, name, school_year, grade_band)
    values (p_org, me.school_id, v_name, v_year, v_band)
    returning id into v_class;
    insert into public.class_staff (class_id, user_id) values (v_class, uid);
    return v_class;
end
$$;

-- ---------------------------------------------------------------- add_student

create function public.add_student(p_org uuid, p_first_name text, p_last_name text,
                                   p_class uuid default null, p_preferred_name text default null,
                                   p_grade text default null, p_media_consent text default 'unknown')
returns uuid
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    me public.memberships%rowtype;
    v_first text;
    v_last text;
    v_preferred text;
    v_grade text;
    v_consent text;
    v_student uuid;
begin
    select * into me from private.caller_membership(p_org);
    if me.id is null or not private.manages_roster(me.role) then
        raise exception 'Only special education teachers and SPED coordinators can add students here.';
    end if;
    v_first := private.require_label(p_first_name, 'first name', 60, true);
    v_last := private.require_label(p_last_name, 'last name', 60, true);
    v_preferred := private.require_label(p_preferred_name, 'preferred name', 60, false);
    v_grade := private.require_label(p_grade, 'grade', 20, false);
    v_consent := private.require_consent(coalesce(p_media_consent, 'unknown'));
    if p_class is not null
       and not (exists (select 1 from public.classes c
                         where c.id = p_class and c.org_id = p_org and c.archived_at is null)
                and private.sees_class(p_class)) then
        raise exception 'That class isn’t available. Choose one of your classes.';
    end if;

    insert into public.students (org_id, first_name, last_name, preferred_name, grade, media_consent)
    values (p_org, v_first, v_last, v_preferred, v_grade, v_consent)
    returning id into v_student;
    if p_class is not null then
        insert into public.class_enrollments (class_id, student_id) values (p_class, v_student);
    end if;
    -- Whoever adds a student works with them, with the whole record.
    insert into public.student_team (student_id, user_id, scope) values (v_student, uid, 'full');
    perform private.audit(p_org, 'insert', 'students', v_student);
    return v_student;
end
$$;

-- ---------------------------------------------------------------- set_student_archived

-- Removing keeps every record; the family loses access while the student is removed, and
-- gets it back on restoring (the family rules look at archived_at).
create function public.set_student_archived(p_student uuid, p_archived boolean)
returns void
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    v_role text := private.staff_role_for(p_student);
    v_student public.students%rowtype;
begin
    if v_role is null then
        raise exception 'This student isn’t available.';
    end if;
    if p_archived is null then
        raise exception 'Say whether to remove the student or restore them.';
    end if;
    if p_archived and not private.full_access(p_student) then
        raise exception 'Only staff with full access to this student can remove them from the roster.';
    end if;
    if not p_archived and not private.manages_roster(v_role) then
        raise exception 'Only special education teachers and SPED coordinators can restore students.';
    end if;

    select * into v_student from public.students s where s.id = p_student for update;
    if (v_student.archived_at is not null) = p_archived then
        return;  -- already so: nothing to change or record
    end if;
    update public.students set archived_at = case when p_archived then now() end where id = p_student;
    perform private.audit(v_student.org_id, 'update', 'students', p_student,
                          jsonb_build_object('changed', array['archived_at'], 'archived', p_archived));
end
$$;

-- ---------------------------------------------------------------- create_invite

create function public.create_invite(p_org uuid, p_role text, p_student uuid,
                                     p_class uuid default null, p_relationship text default 'parent')
returns table (code text, expires_at timestamptz)
language plpgsql security definer set search_path = '' as $$
#variable_conflict use_column
declare
    uid uuid := private.require_user();
    me public.memberships%rowtype;
    v_relationship text := lower(btrim(coalesce(p_relationship, 'parent')));
    v_code text;
    v_expires timestamptz := now() + interval '14 days';
    v_invite uuid;
begin
    if p_role is distinct from 'guardian' then
        raise exception 'These codes are for a student’s family. Invite staff from the Staff screen.';
    end if;
    select * into me from private.caller_membership(p_org);
    if me.id is null or not private.manages_roster(me.role) then
        raise exception 'Only special education teachers and SPED coordinators can invite families.';
    end if;
    if not exists (select 1 from public.students s
                    where s.id = p_student and s.org_id = p_org and s.archived_at is null)
       or private.staff_role_for(p_student) is null then
        raise exception 'This student isn’t available.';
    end if;
    if p_class is not null
       and not exists (select 1 from public.class_enrollments e join public.classes c on c.id = e.class_id
                        where e.class_id = p_class and e.student_id = p_student and c.org_id = p_org) then
        raise exception 'This student isn’t in that class.';
    end if;
    if v_relationship not in ('parent', 'guardian', 'mother', 'father', 'grandparent') then
        raise exception 'Choose how they’re related: parent, guardian, mother, father or grandparent.';
    end if;

    loop
        v_code := private.new_join_code();
        begin
            insert into public.invites (org_id, code, role, student_id, class_id, relationship,
                                        expires_at, created_by)
            values (p_org, v_code, 'guardian', p_student, p_class, v_relationship, v_expires, uid)
            returning id into v_invite;
            exit;
        exception when unique_violation then
            -- another invitation holds this code: draw again
        end;
    end loop;
    perform private.audit(p_org, 'create', 'invites', v_invite, jsonb_build_object('student_id', p_student));
    return query select v_code, v_expires;
end
$$;

-- ---------------------------------------------------------------- remove_guardian

-- Ends the link and stops the student's unused codes: a code names no one until it is
-- used, and the member being removed may hold one. A restricted member is not removed, so
-- that the restriction keeps them from joining again with a new code.
create function public.remove_guardian(p_student uuid, p_user uuid)
returns void
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    v_org uuid := private.student_org(p_student);
    v_link public.student_guardians%rowtype;
    v_membership uuid;
begin
    if private.staff_role_for(p_student) is null then
        raise exception 'This student isn’t available.';
    end if;
    if not private.full_access(p_student) then
        raise exception 'Only staff with full access to this student can remove a family member.';
    end if;
    select * into v_link from public.student_guardians g
     where g.student_id = p_student and g.user_id = p_user for update;
    if v_link.student_id is null then
        raise exception 'That family member isn’t connected to this student.';
    end if;
    if v_link.access_restricted then
        raise exception 'Their access is restricted. Keep the restriction so they can’t join again with a code.';
    end if;

    delete from public.student_guardians g where g.student_id = p_student and g.user_id = p_user;
    update public.invites i set revoked_at = now()
     where i.student_id = p_student and i.role = 'guardian'
       and i.accepted_at is null and i.revoked_at is null;
    -- A family member with no other child in the organization leaves it.
    delete from public.memberships m
     where m.org_id = v_org and m.user_id = p_user and m.role = 'guardian'
       and not exists (select 1 from public.student_guardians g join public.students s on s.id = g.student_id
                        where g.user_id = p_user and s.org_id = v_org)
    returning m.id into v_membership;
    if v_membership is not null then
        perform private.audit(v_org, 'delete', 'memberships', v_membership);
    end if;
end
$$;

-- ---------------------------------------------------------------- set_media_consent

-- The family (connected, unrestricted) may give or refuse consent but not go back to
-- "unknown"; staff with full access may set any value.
create function public.set_media_consent(p_student uuid, p_consent text)
returns void
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    v_student public.students%rowtype;
begin
    if private.is_guardian_of(p_student) then
        perform private.require_consent(p_consent);
        if p_consent = 'unknown' then
            raise exception 'Choose whether photos of your child are allowed.';
        end if;
    elsif private.staff_role_for(p_student) is null then
        raise exception 'This student isn’t available.';
    elsif not private.full_access(p_student) then
        raise exception 'Only staff with full access to this student can change photo consent.';
    else
        perform private.require_consent(p_consent);
    end if;

    select * into v_student from public.students s where s.id = p_student for update;
    if v_student.archived_at is not null then
        raise exception 'This student isn’t available.';
    end if;
    if v_student.media_consent = p_consent then
        return;
    end if;
    update public.students set media_consent = p_consent where id = p_student;
    perform private.audit(v_student.org_id, 'update', 'media_consent', p_student,
                          jsonb_build_object('from', v_student.media_consent, 'to', p_consent));
end
$$;

-- ---------------------------------------------------------------- accept_invite

-- As in 0101, and a family code now links the family member to its student, once, with the
-- code's relationship. A restricted family member gets the same answer as for a bad code:
-- no code lifts a restriction.
create or replace function public.accept_invite(p_code text)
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
        if inv.student_id is not null then
            if not exists (select 1 from public.students s
                            where s.id = inv.student_id and s.org_id = inv.org_id and s.archived_at is null)
               or exists (select 1 from public.student_guardians g
                           where g.student_id = inv.student_id and g.user_id = uid and g.access_restricted) then
                raise exception '%', bad_code;
            end if;
        end if;
        -- A family member keeps any staff role they already hold in the organization.
        insert into public.memberships (org_id, user_id, role)
        values (inv.org_id, uid, 'guardian')
        on conflict (org_id, user_id) do nothing
        returning id into v_membership;
        if inv.student_id is not null then
            insert into public.student_guardians (student_id, user_id, relationship)
            values (inv.student_id, uid,
                    case when inv.relationship in ('parent', 'guardian', 'mother', 'father', 'grandparent')
                         then inv.relationship else 'parent' end)
            on conflict (student_id, user_id) do nothing;
        end if;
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

-- As in 0101, and the classroom's roster moves along in the same transaction: classes (into
-- the chosen school) and students change organization, and their enrolments, family links,
-- teams and teachers follow them. Unused family codes keep working in the new organization.
create or replace function public.move_personal_workspace(p_personal_org uuid, p_target_org uuid,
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

    update public.classes set org_id = target.id, school_id = p_school where org_id = personal.id;
    update public.students set org_id = target.id where org_id = personal.id;
    update public.invites set org_id = target.id
     where org_id = personal.id and role = 'guardian' and accepted_at is null and revoked_at is null;

    perform private.audit(target.id, 'move_in', 'organizations', personal.id,
                          jsonb_build_object('name', personal.name));
    delete from public.organizations where id = personal.id;
end
$$;

revoke all on function public.create_class(uuid, text, text, text),
                       public.add_student(uuid, text, text, uuid, text, text, text),
                       public.set_student_archived(uuid, boolean),
                       public.create_invite(uuid, text, uuid, uuid, text),
                       public.remove_guardian(uuid, uuid),
                       public.set_media_consent(uuid, text) from public, anon;
grant execute on function public.create_class(uuid, text, text, text),
                          public.add_student(uuid, text, text, uuid, text, text, text),
                          public.set_student_archived(uuid, boolean),
                          public.create_invite(uuid, text, uuid, uuid, text),
                          public.remove_guardian(uuid, uuid),
                          public.set_media_consent(uuid, text) to authenticated;
revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
