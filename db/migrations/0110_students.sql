-- The roster: classes and who teaches them, students, which class each student is in, the
-- family members connected to each student and the staff team around them.
--
-- Who sees a student is decided here and nowhere else. A SPED coordinator sees every
-- student of the organization; other staff whose role may view students see the students
-- whose team they are on; a family member sees their own children while the child is on the
-- roster and their access is not restricted. Administrators see no student at all, not even
-- on a team. Everything is written through the procedures of 0111 except the three changes
-- the page makes directly: restricting a family member, adding a colleague to a team, and
-- taking a student out of a class.

-- ---------------------------------------------------------------- tables

-- Names typed by staff are stored trimmed and without control, zero-width or direction
-- override characters, which would make a name read differently from what it is.
create function private.trim_label(p_value text) returns text
language sql immutable set search_path = '' as $$
    select btrim(p_value, E' \t\n\r\u000b\u000c\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u202f\u205f\u3000')
$$;

create function private.has_hidden_characters(p_value text) returns boolean
language sql immutable set search_path = '' as $$
    select p_value ~ '[\u0001-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff\ufff9-\ufffb]'
$$;

create function private.is_clean_label(p_value text, p_max integer) returns boolean
language sql immutable set search_path = '' as $$
    select p_value is not null
       and p_value = private.trim_label(p_value)
       and char_length(p_value) between 1 and p_max
       and not private.has_hidden_characters(p_value)
$$;

create function private.is_school_year(p_value text) returns boolean
language sql immutable set search_path = '' as $$
    select case when p_value ~ '^[0-9]{4}-[0-9]{4}$'
                then substr(p_value, 6, 4)::integer = substr(p_value, 1, 4)::integer + 1
                else false end
$$;

create table public.classes (
    id          uuid primary key default gen_random_uuid(),
    org_id      uuid not null references public.organizations (id) on delete cascade,
    school_id   uuid references public.schools (id) on delete set null,
    name        text not null check (private.is_clean_label(name, 60)),
    school_year text not null check (private.is_school_year(school_year)),
    grade_band  text check (grade_band is null or private.is_clean_label(grade_band, 20)),
    archived_at timestamptz,
    created_at  timestamptz not null default now()
);
create index classes_org_live_idx on public.classes (org_id, created_at) where archived_at is null;

-- Who teaches a class: its creator, for now. "Classes you teach" decides who may take a
-- student out of a class.
create table public.class_staff (
    class_id   uuid not null references public.classes (id) on delete cascade,
    user_id    uuid not null references public.profiles (id) on delete cascade,
    created_at timestamptz not null default now(),
    primary key (class_id, user_id)
);
create index class_staff_user_idx on public.class_staff (user_id);

create table public.students (
    id             uuid primary key default gen_random_uuid(),
    org_id         uuid not null references public.organizations (id) on delete cascade,
    first_name     text not null check (private.is_clean_label(first_name, 60)),
    last_name      text not null check (private.is_clean_label(last_name, 60)),
    preferred_name text check (preferred_name is null or private.is_clean_label(preferred_name, 60)),
    grade          text check (grade is null or private.is_clean_label(grade, 20)),
    media_consent  text not null default 'unknown' check (media_consent in ('granted', 'denied', 'unknown')),
    archived_at    timestamptz,
    created_at     timestamptz not null default now()
);
-- The roster (live students by last name) and the removed list and coordinators' reach
-- (every student of an organization, newest removal first).
create index students_roster_idx on public.students (org_id, last_name) where archived_at is null;
create index students_org_archived_idx on public.students (org_id, archived_at);

-- The student's organization is copied onto each of the student's links (enrolments,
-- family, team) and kept in step by triggers, so that a row rule can ask "is this in an
-- organization I coordinate?" without looking the student up for every row.
create table public.class_enrollments (
    class_id   uuid not null references public.classes (id) on delete cascade,
    student_id uuid not null references public.students (id) on delete cascade,
    org_id     uuid not null,
    created_at timestamptz not null default now(),
    primary key (class_id, student_id)
);
create index class_enrollments_student_idx on public.class_enrollments (student_id);

create table public.student_guardians (
    student_id        uuid not null references public.students (id) on delete cascade,
    user_id           uuid not null references public.profiles (id) on delete cascade,
    org_id            uuid not null,
    relationship      text not null default 'parent'
                      check (relationship in ('parent', 'guardian', 'mother', 'father', 'grandparent')),
    access_restricted boolean not null default false,
    created_at        timestamptz not null default now(),
    primary key (student_id, user_id)
);
create index student_guardians_user_idx on public.student_guardians (user_id);

create table public.student_team (
    student_id uuid not null references public.students (id) on delete cascade,
    user_id    uuid not null references public.profiles (id) on delete cascade,
    org_id     uuid not null,
    scope      text not null check (scope in ('full', 'services', 'accommodations')),
    created_at timestamptz not null default now(),
    primary key (student_id, user_id)
);
create index student_team_user_idx on public.student_team (user_id);

-- A family invitation belongs to a student (and perhaps a class); it goes with them.
alter table public.invites
    add foreign key (student_id) references public.students (id) on delete cascade,
    add foreign key (class_id) references public.classes (id) on delete set null;
create index invites_open_student_idx on public.invites (student_id)
    where accepted_at is null and revoked_at is null;

-- ---------------------------------------------------------------- helpers
-- The row rules ask "is this id in the set the caller may see?", and each set is computed
-- once per statement (a hashed subplan) instead of once per row: the roster reads two
-- thousand students with their families and classes in one statement.

create function private.views_students(p_role text) returns boolean
language sql immutable set search_path = '' as $$
    select coalesce(p_role in ('sped_coordinator', 'case_manager', 'service_provider',
                               'gen_ed_teacher', 'para'), false)
$$;

create function private.manages_roster(p_role text) returns boolean
language sql immutable set search_path = '' as $$
    select coalesce(p_role in ('sped_coordinator', 'case_manager'), false)
$$;

-- Organizations in which the caller sees every student: as their SPED coordinator.
create function private.roster_org_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    select m.org_id from public.memberships m
     where m.user_id = auth.uid() and m.status = 'active' and m.role = 'sped_coordinator'
       and private.mfa_ok(m.org_id)
$$;

-- Students whose team the caller is on, where their role may view students.
create function private.team_student_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    select t.student_id from public.student_team t
     where t.user_id = auth.uid()
       and t.org_id in (select m.org_id from public.memberships m
                         where m.user_id = auth.uid() and m.status = 'active'
                           and private.views_students(m.role) and private.mfa_ok(m.org_id))
$$;

-- The caller's own children on the roster, while their access is not restricted and they
-- still belong to the child's organization.
create function private.child_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    select g.student_id
      from public.student_guardians g
      join public.students s on s.id = g.student_id and s.archived_at is null
      join public.memberships m on m.org_id = s.org_id and m.user_id = g.user_id and m.status = 'active'
     where g.user_id = auth.uid() and not g.access_restricted and private.mfa_ok(s.org_id)
$$;

-- Classes the caller teaches: every class of an organization they coordinate, and the
-- classes they are staff of.
create function private.taught_class_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    select c.id from public.classes c where c.org_id in (select private.roster_org_ids())
    union all
    select cs.class_id
      from public.class_staff cs
      join public.classes c on c.id = cs.class_id
      join public.memberships m on m.org_id = c.org_id and m.user_id = cs.user_id and m.status = 'active'
     where cs.user_id = auth.uid() and private.views_students(m.role) and private.mfa_ok(c.org_id)
$$;

-- Classes the caller teaches or in which a student they see (team or own child) is enrolled.
create function private.visible_class_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    select private.taught_class_ids()
    union all
    select e.class_id from public.class_enrollments e
     where e.student_id in (select private.team_student_ids())
        or e.student_id in (select private.child_ids())
$$;

-- The staff directory: active staff of the organizations the caller works in.
create function private.colleague_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    select theirs.user_id
      from public.memberships mine
      join public.memberships theirs on theirs.org_id = mine.org_id
     where mine.user_id = auth.uid() and mine.status = 'active' and mine.role <> 'guardian'
       and theirs.status = 'active' and theirs.role <> 'guardian'
$$;

-- Single-student questions, for the write rules and the procedures.

create function private.student_org(p_student uuid) returns uuid
language sql stable security definer set search_path = '' as $$
    select s.org_id from public.students s where s.id = p_student
$$;

-- The caller's role in the student's organization when it lets them see the student now
-- (coordinator, or on the team with a role that views students); null otherwise.
create function private.staff_role_for(p_student uuid) returns text
language sql stable security definer set search_path = '' as $$
    select m.role
      from public.students s
      join public.memberships m on m.org_id = s.org_id and m.user_id = auth.uid() and m.status = 'active'
     where s.id = p_student
       and (m.role = 'sped_coordinator'
            or (private.views_students(m.role)
                and exists (select 1 from public.student_team t
                             where t.student_id = s.id and t.user_id = auth.uid())))
       and private.mfa_ok(s.org_id)
$$;

-- Full access: SPED coordinator of the student's organization, or on the team with the
-- scope "full". It allows removing a family member, adding colleagues to the team, taking
-- the student out of a class and off the roster.
create function private.full_access(p_student uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select coalesce(private.staff_role_for(p_student) = 'sped_coordinator', false)
        or (private.staff_role_for(p_student) is not null
            and exists (select 1 from public.student_team t
                         where t.student_id = p_student and t.user_id = auth.uid() and t.scope = 'full'))
$$;

create function private.is_guardian_of(p_student uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (select 1 from private.child_ids() as c(id) where c.id = p_student)
$$;

create function private.teaches(p_class uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (select 1 from private.taught_class_ids() as c(id) where c.id = p_class)
$$;

create function private.sees_class(p_class uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (select 1 from private.visible_class_ids() as c(id) where c.id = p_class)
$$;

-- Restricting or restoring a family member: special education teachers, SPED coordinators
-- and administrators, on a student they can see (so administrators, who see no student,
-- cannot reach the row).
create function private.may_restrict(p_student uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select coalesce(private.staff_role_for(p_student)
                    in ('case_manager', 'sped_coordinator', 'school_admin', 'district_admin'), false)
$$;

-- A colleague may join a student's team when they are active staff of its organization.
create function private.may_join_team(p_student uuid, p_user uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (select 1 from public.students s
                     join public.memberships m on m.org_id = s.org_id
                    where s.id = p_student and m.user_id = p_user and m.status = 'active'
                      and m.role <> 'guardian')
$$;

-- Volatile, so that a statement deleting several enrolments sees the ones it already took.
create function private.other_enrolment_count(p_student uuid, p_class uuid) returns bigint
language sql volatile security definer set search_path = '' as $$
    select count(*) from public.class_enrollments e where e.student_id = p_student and e.class_id <> p_class
$$;

revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;

-- ---------------------------------------------------------------- triggers

create function private.copy_student_org() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    new.org_id := (select s.org_id from public.students s where s.id = new.student_id);
    return new;
end
$$;
create trigger class_enrollments_org before insert or update of student_id on public.class_enrollments
    for each row execute function private.copy_student_org();
create trigger student_guardians_org before insert or update of student_id on public.student_guardians
    for each row execute function private.copy_student_org();
create trigger student_team_org before insert or update of student_id on public.student_team
    for each row execute function private.copy_student_org();

create function private.follow_student_org() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    update public.class_enrollments set org_id = new.org_id where student_id = new.id;
    update public.student_guardians set org_id = new.org_id where student_id = new.id;
    update public.student_team set org_id = new.org_id where student_id = new.id;
    return null;
end
$$;
create trigger students_links_follow_org after update of org_id on public.students
    for each row when (old.org_id is distinct from new.org_id)
    execute function private.follow_student_org();

-- The page may take a student out of a class but never out of their last one: a student
-- without a class drops out of every class list and update. The check runs for the page's
-- own deletes only (procedures and cascades run as the owner), and a refused row is left
-- in place, so the delete reports that it removed nothing.
create function private.keep_last_enrolment() returns trigger
language plpgsql set search_path = '' as $$
begin
    if current_user = 'authenticated' and private.other_enrolment_count(old.student_id, old.class_id) = 0 then
        return null;
    end if;
    return old;
end
$$;
create trigger class_enrollments_keep_last before delete on public.class_enrollments
    for each row execute function private.keep_last_enrolment();

-- Adding a colleague twice, or with a scope that does not exist, gets words instead of a
-- constraint's name; only callers who may add to the team learn why.
create function private.check_team_member() returns trigger
language plpgsql set search_path = '' as $$
begin
    if current_user = 'authenticated' and not private.full_access(new.student_id) then
        return new;  -- the row rule refuses it
    end if;
    if new.scope is null or new.scope not in ('full', 'services', 'accommodations') then
        raise exception 'Choose what they can see: accommodations, services or the full record.';
    end if;
    if exists (select 1 from public.student_team t
                where t.student_id = new.student_id and t.user_id = new.user_id) then
        raise exception 'They’re already on this student’s team.';
    end if;
    return new;
end
$$;
create trigger student_team_check before insert on public.student_team
    for each row execute function private.check_team_member();

-- The activity log records every change of who works with a student and of a family's
-- access, whoever makes it.
create function private.audit_student_link() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    v_row record := case when tg_op = 'DELETE' then old else new end;
    v_org uuid := private.student_org(v_row.student_id);
    v_meta jsonb := jsonb_build_object('student_id', v_row.student_id, 'user_id', v_row.user_id);
begin
    if v_org is null then
        return null;  -- the student itself is going: its own record says so
    end if;
    if tg_table_name = 'student_guardians' then
        v_meta := v_meta || jsonb_build_object('access_restricted', v_row.access_restricted);
    else
        v_meta := v_meta || jsonb_build_object('scope', v_row.scope);
    end if;
    perform private.audit(v_org, lower(tg_op), tg_table_name, v_row.student_id, v_meta);
    return null;
end
$$;
create trigger student_guardians_audit_links after insert or delete on public.student_guardians
    for each row execute function private.audit_student_link();
create trigger student_guardians_audit_restriction after update on public.student_guardians
    for each row when (old.access_restricted is distinct from new.access_restricted)
    execute function private.audit_student_link();
create trigger student_team_audit after insert or update or delete on public.student_team
    for each row execute function private.audit_student_link();

-- ---------------------------------------------------------------- row rules

alter table public.classes enable row level security;
alter table public.class_staff enable row level security;
alter table public.students enable row level security;
alter table public.class_enrollments enable row level security;
alter table public.student_guardians enable row level security;
alter table public.student_team enable row level security;

create policy classes_select on public.classes for select to authenticated
    using (id in (select private.visible_class_ids()));

create policy class_staff_select on public.class_staff for select to authenticated
    using (class_id in (select private.taught_class_ids()));

create policy students_select on public.students for select to authenticated
    using (org_id in (select private.roster_org_ids())
           or id in (select private.team_student_ids())
           or id in (select private.child_ids()));

-- Staff see the enrolments of the students they see and of the classes they teach (so a
-- class's count is whole for its teacher); families see their own children's.
create policy class_enrollments_select on public.class_enrollments for select to authenticated
    using (org_id in (select private.roster_org_ids())
           or student_id in (select private.team_student_ids())
           or class_id in (select private.taught_class_ids())
           or student_id in (select private.child_ids()));
create policy class_enrollments_delete on public.class_enrollments for delete to authenticated
    using (private.full_access(student_id) and private.teaches(class_id));

-- Families see their own link and the other connected family members of their child, never
-- a restricted one.
create policy student_guardians_select on public.student_guardians for select to authenticated
    using (org_id in (select private.roster_org_ids())
           or student_id in (select private.team_student_ids())
           or (not access_restricted and student_id in (select private.child_ids())));
create policy student_guardians_update on public.student_guardians for update to authenticated
    using (private.may_restrict(student_id))
    with check (private.may_restrict(student_id));

create policy student_team_select on public.student_team for select to authenticated
    using (org_id in (select private.roster_org_ids())
           or student_id in (select private.team_student_ids())
           or student_id in (select private.child_ids()));
create policy student_team_insert on public.student_team for insert to authenticated
    with check (private.full_access(student_id) and private.may_join_team(student_id, user_id));

-- Profiles: the rule of 0100 (own row, colleagues) widened to the people around a student.
-- Whoever may read a family link or a team row may read that person's name; asking the
-- link's own rule keeps the two from drifting apart. The staff directory is one set per
-- statement rather than a query per row: the roster embeds a profile for every family link.
drop policy profiles_select on public.profiles;
create policy profiles_select on public.profiles for select to authenticated
    using (id = (select auth.uid())
           or exists (select 1 from public.student_guardians g where g.user_id = profiles.id)
           or exists (select 1 from public.student_team t where t.user_id = profiles.id)
           or id in (select private.colleague_ids()));

-- ---------------------------------------------------------------- column grants

revoke all on public.classes, public.class_staff, public.students, public.class_enrollments,
              public.student_guardians, public.student_team from anon, authenticated;
grant select on public.classes, public.class_staff, public.students, public.class_enrollments,
                public.student_guardians, public.student_team to authenticated;
grant delete on public.class_enrollments to authenticated;
grant update (access_restricted) on public.student_guardians to authenticated;
grant insert (student_id, user_id, scope) on public.student_team to authenticated;
grant all on public.classes, public.class_staff, public.students, public.class_enrollments,
             public.student_guardians, public.student_team to service_role;
