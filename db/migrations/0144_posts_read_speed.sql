-- The feed read at the cost of the read itself. A family's feed reads fifty posts with their
-- class's name, and every photo, acknowledgement and reaction row asks its post's rule; each
-- of those rules builds the set of classes the caller teaches, and the class embed builds the
-- set of classes the caller sees. Both sets were still SQL functions (0112), which, being
-- SECURITY DEFINER, are planned again on every call with everything nested in them: in the
-- feed, most of the read's time. The same sets, with the same meaning, in PL/pgSQL, whose
-- plans are kept for the connection's life (as 0113 did for the others).

create or replace function private.taught_class_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 20 as $$
begin
    return query
        select c.id from public.classes c
         where c.org_id = any (array(select o.id from private.roster_org_ids() as o(id)))
        union all
        select cs.class_id
          from public.class_staff cs
          join public.classes c on c.id = cs.class_id
          join public.memberships m on m.org_id = c.org_id and m.user_id = cs.user_id and m.status = 'active'
         where cs.user_id = auth.uid() and private.views_students(m.role) and private.mfa_ok(c.org_id);
end
$$;

create or replace function private.visible_class_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 50 as $$
begin
    return query
        select t.id from private.taught_class_ids() as t(id)
        union all
        select e.class_id from public.class_enrollments e
         where e.student_id in (select t.id from private.team_student_ids() as t(id))
        union all
        select e.class_id from public.class_enrollments e
         where e.student_id in (select c.id from private.child_ids() as c(id));
end
$$;
