-- The roster's row rules, asked more cheaply, with the same meaning as in 0110.
--
-- Two things made a coordinator's roster read cost twice what the same read costs the
-- owner. A set-returning helper called in a select list answers one row per call, and a
-- SECURITY DEFINER function switches its settings on every call; called in FROM it runs
-- once and hands back all its rows. And the planner, which prices every arm of an OR,
-- counted the profile rule's correlated look-ups once per family link and priced the read
-- far above what it is, so each execution was compiled to machine code first (the JIT
-- threshold), which took longer than the read itself. So: every helper set is read in FROM,
-- with a row estimate near the truth, and the people a caller may know through a student's
-- family links or team are one set, built once per statement.

-- A coordinator's sets start from the organization.
create index student_guardians_org_idx on public.student_guardians (org_id);
create index student_team_org_idx on public.student_team (org_id);

alter function private.roster_org_ids() rows 2;
alter function private.child_ids() rows 4;
alter function private.colleague_ids() rows 200;

create or replace function private.team_student_ids() returns setof uuid
language sql stable security definer set search_path = '' rows 100 as $$
    select t.student_id from public.student_team t
     where t.user_id = auth.uid()
       and t.org_id in (select m.org_id from public.memberships m
                         where m.user_id = auth.uid() and m.status = 'active'
                           and private.views_students(m.role) and private.mfa_ok(m.org_id))
$$;

create or replace function private.taught_class_ids() returns setof uuid
language sql stable security definer set search_path = '' rows 20 as $$
    select c.id from public.classes c where c.org_id in (select o.id from private.roster_org_ids() as o(id))
    union all
    select cs.class_id
      from public.class_staff cs
      join public.classes c on c.id = cs.class_id
      join public.memberships m on m.org_id = c.org_id and m.user_id = cs.user_id and m.status = 'active'
     where cs.user_id = auth.uid() and private.views_students(m.role) and private.mfa_ok(c.org_id)
$$;

create or replace function private.visible_class_ids() returns setof uuid
language sql stable security definer set search_path = '' rows 50 as $$
    select t.id from private.taught_class_ids() as t(id)
    union all
    select e.class_id from public.class_enrollments e
     where e.student_id in (select t.id from private.team_student_ids() as t(id))
        or e.student_id in (select c.id from private.child_ids() as c(id))
$$;

-- People the caller may know through a link they may read: the family members and team of
-- the students they see as staff, and the team and connected family of their own children
-- (exactly the family links and team rows the rules below let them read).
create function private.linked_profile_ids() returns setof uuid
language sql stable security definer set search_path = '' rows 500 as $$
    with roster as (select o.id from private.roster_org_ids() as o(id)),
         team as (select t.id from private.team_student_ids() as t(id)),
         children as (select c.id from private.child_ids() as c(id))
    select g.user_id from public.student_guardians g where g.org_id in (select id from roster)
    union all
    select g.user_id from public.student_guardians g where g.student_id in (select id from team)
    union all
    select g.user_id from public.student_guardians g
     where g.student_id in (select id from children) and not g.access_restricted
    union all
    select t.user_id from public.student_team t
     where t.org_id in (select id from roster) or t.student_id in (select id from team)
        or t.student_id in (select id from children)
$$;

alter policy classes_select on public.classes
    using (id in (select v.id from private.visible_class_ids() as v(id)));
alter policy class_staff_select on public.class_staff
    using (class_id in (select t.id from private.taught_class_ids() as t(id)));
alter policy students_select on public.students
    using (org_id in (select o.id from private.roster_org_ids() as o(id))
           or id in (select t.id from private.team_student_ids() as t(id))
           or id in (select c.id from private.child_ids() as c(id)));
alter policy class_enrollments_select on public.class_enrollments
    using (org_id in (select o.id from private.roster_org_ids() as o(id))
           or student_id in (select t.id from private.team_student_ids() as t(id))
           or class_id in (select t.id from private.taught_class_ids() as t(id))
           or student_id in (select c.id from private.child_ids() as c(id)));
alter policy student_guardians_select on public.student_guardians
    using (org_id in (select o.id from private.roster_org_ids() as o(id))
           or student_id in (select t.id from private.team_student_ids() as t(id))
           or (not access_restricted and student_id in (select c.id from private.child_ids() as c(id))));
alter policy student_team_select on public.student_team
    using (org_id in (select o.id from private.roster_org_ids() as o(id))
           or student_id in (select t.id from private.team_student_ids() as t(id))
           or student_id in (select c.id from private.child_ids() as c(id)));
-- As in 0110: own row, the staff directory, and whoever the caller meets through a student.
alter policy profiles_select on public.profiles
    using (id = (select auth.uid())
           or id in (select l.id from private.linked_profile_ids() as l(id))
           or id in (select c.id from private.colleague_ids() as c(id)));

revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
