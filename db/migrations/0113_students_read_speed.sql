-- The roster read at the cost of the read itself: the rules of 0110 and 0112, asked more
-- cheaply, and the links a student's read embeds answered from their indexes.
--
-- Every helper a row rule asks is SECURITY DEFINER, so none can be inlined, and a SQL
-- function that is not inlined is planned again on every call, with every helper nested in
-- it. A coordinator's read of the roster asked for their organizations once for each table
-- it reads, each time planning the second-step check and the membership look-ups inside
-- it; and the profile rule built the whole set of the people met through a student, team
-- included, to name families. PL/pgSQL keeps a function's plans for the life of the
-- connection, and the server's connections live long: the helpers below are written in it.
--
-- The organizations a caller coordinates are one or two, so the rules compare a row's
-- organization with them as an array computed once per statement: a comparison per row
-- instead of a probe of a hashed set. The larger sets (a teacher's team, a parent's
-- children) stay hashed, and a rule builds them only for a row outside the organizations
-- the caller coordinates.

-- ---------------------------------------------------------------- indexes
-- The roster embeds a student's family links, the family's names and the student's classes
-- once per student: with the columns the rules ask carried in the index, each comes from
-- the index alone. The enrolments' new index takes the place of their index of 0110.

create index student_guardians_student_links_idx on public.student_guardians (student_id)
    include (user_id, org_id, relationship, access_restricted);
create index class_enrollments_student_links_idx on public.class_enrollments (student_id)
    include (class_id, org_id);
drop index public.class_enrollments_student_idx;
create index profiles_name_idx on public.profiles (id) include (full_name);

-- ---------------------------------------------------------------- helpers

-- The second step as 0100 defines it (has_verified_factor, is_staff), in one statement.
create or replace function private.mfa_ok(p_org uuid) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
    return coalesce(auth.jwt() ->> 'aal', 'aal1') = 'aal2'
        or (not exists (select 1 from auth.mfa_factors f
                         where f.user_id = auth.uid() and f.status = 'verified')
            and not (coalesce((select m.role <> 'guardian' from public.memberships m
                                where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'), false)
                     and coalesce((select o.require_staff_mfa from public.organizations o
                                    where o.id = p_org), false)));
end
$$;

create or replace function private.roster_org_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 2 as $$
begin
    return query
        select m.org_id from public.memberships m
         where m.user_id = auth.uid() and m.status = 'active' and m.role = 'sped_coordinator'
           and private.mfa_ok(m.org_id);
end
$$;

create or replace function private.team_student_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 100 as $$
begin
    return query
        select t.student_id from public.student_team t
         where t.user_id = auth.uid()
           and t.org_id in (select m.org_id from public.memberships m
                             where m.user_id = auth.uid() and m.status = 'active'
                               and private.views_students(m.role) and private.mfa_ok(m.org_id));
end
$$;

create or replace function private.child_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 4 as $$
begin
    return query
        select g.student_id
          from public.student_guardians g
          join public.students s on s.id = g.student_id and s.archived_at is null
          join public.memberships m on m.org_id = s.org_id and m.user_id = g.user_id and m.status = 'active'
         where g.user_id = auth.uid() and not g.access_restricted and private.mfa_ok(s.org_id);
end
$$;

-- The people a caller meets through a student, in two sets: family members whose link the
-- caller may read, and team members whose team row the caller may read (the rules of
-- student_guardians and student_team below). A read that names families, as the roster
-- does, then never builds the team's set. Each part reads its own index; an OR across
-- columns would read every link of every organization.
create function private.family_profile_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 500 as $$
begin
    return query
        select g.user_id from public.student_guardians g
         where g.org_id = any (array(select o.id from private.roster_org_ids() as o(id)))
        union all
        select g.user_id from public.student_guardians g
         where g.student_id in (select t.id from private.team_student_ids() as t(id))
        union all
        select g.user_id from public.student_guardians g
         where g.student_id in (select c.id from private.child_ids() as c(id)) and not g.access_restricted;
end
$$;

create function private.team_profile_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 100 as $$
begin
    return query
        select t.user_id from public.student_team t
         where t.org_id = any (array(select o.id from private.roster_org_ids() as o(id)))
        union all
        select t.user_id from public.student_team t
         where t.student_id in (select s.id from private.team_student_ids() as s(id))
        union all
        select t.user_id from public.student_team t
         where t.student_id in (select c.id from private.child_ids() as c(id));
end
$$;

-- ---------------------------------------------------------------- row rules

alter policy students_select on public.students
    using (org_id = any (array(select o.id from private.roster_org_ids() as o(id)))
           or id in (select t.id from private.team_student_ids() as t(id))
           or id in (select c.id from private.child_ids() as c(id)));
alter policy class_enrollments_select on public.class_enrollments
    using (org_id = any (array(select o.id from private.roster_org_ids() as o(id)))
           or student_id in (select t.id from private.team_student_ids() as t(id))
           or class_id in (select t.id from private.taught_class_ids() as t(id))
           or student_id in (select c.id from private.child_ids() as c(id)));
alter policy student_guardians_select on public.student_guardians
    using (org_id = any (array(select o.id from private.roster_org_ids() as o(id)))
           or student_id in (select t.id from private.team_student_ids() as t(id))
           or (not access_restricted and student_id in (select c.id from private.child_ids() as c(id))));
alter policy student_team_select on public.student_team
    using (org_id = any (array(select o.id from private.roster_org_ids() as o(id)))
           or student_id in (select t.id from private.team_student_ids() as t(id))
           or student_id in (select c.id from private.child_ids() as c(id)));
-- As in 0110: own row, whoever the caller meets through a student, the staff directory.
alter policy profiles_select on public.profiles
    using (id = (select auth.uid())
           or id in (select f.id from private.family_profile_ids() as f(id))
           or id in (select t.id from private.team_profile_ids() as t(id))
           or id in (select c.id from private.colleague_ids() as c(id)));

drop function private.linked_profile_ids();

revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
