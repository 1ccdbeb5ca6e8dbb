-- The roster benchmark's organization: a district of 2,000 live students (and 50 removed
-- ones) in 80 classes, each student with one or two family members (every 50th link
-- restricted) and a special education teacher on the team; read by its SPED coordinator.
-- Applied once to a fresh server's database, as the owner.
insert into auth.users (id, email, raw_user_meta_data) values
  ('00000000-0000-4000-8000-000000000001', 'coordinator@bench.test', '{"full_name":"Bench Coordinator"}');
insert into auth.users (id, email, raw_user_meta_data)
select ('00000000-0000-4000-8001-' || lpad(t::text, 12, '0'))::uuid, 'teacher' || t || '@bench.test',
       jsonb_build_object('full_name', 'Teacher ' || t)
  from generate_series(1, 40) t;
insert into auth.users (id, email, raw_user_meta_data)
select ('00000000-0000-4000-8002-' || lpad(f::text, 12, '0'))::uuid, 'family' || f || '@bench.test',
       jsonb_build_object('full_name', 'Family Member ' || f)
  from generate_series(1, 3075) f;

insert into public.organizations (id, name, kind, email_domains) values
  ('00000000-0000-4000-8100-000000000001', 'Bench District', 'district', '{bench.test}');
insert into public.schools (id, org_id, name, time_zone) values
  ('00000000-0000-4000-8100-000000000002', '00000000-0000-4000-8100-000000000001', 'Bench Elementary', 'America/Chicago');
insert into public.memberships (org_id, user_id, role, school_id)
select '00000000-0000-4000-8100-000000000001', u.id,
       case when u.email like 'coordinator%' then 'sped_coordinator'
            when u.email like 'teacher%' then 'case_manager' else 'guardian' end,
       '00000000-0000-4000-8100-000000000002'
  from auth.users u where u.email like '%@bench.test';

insert into public.classes (id, org_id, school_id, name, school_year)
select ('00000000-0000-4000-8200-' || lpad(c::text, 12, '0'))::uuid, '00000000-0000-4000-8100-000000000001',
       '00000000-0000-4000-8100-000000000002', 'Room ' || c, '2026-2027'
  from generate_series(1, 80) c;
insert into public.class_staff (class_id, user_id)
select ('00000000-0000-4000-8200-' || lpad(c::text, 12, '0'))::uuid,
       ('00000000-0000-4000-8001-' || lpad((1 + c % 40)::text, 12, '0'))::uuid
  from generate_series(1, 80) c;

insert into public.students (id, org_id, first_name, last_name, preferred_name, grade, media_consent, archived_at)
select ('00000000-0000-4000-8300-' || lpad(s::text, 12, '0'))::uuid, '00000000-0000-4000-8100-000000000001',
       (array['Ava', 'Ben', 'Chloe', 'Diego', 'Emma', 'Farah', 'Gabriel', 'Hana', 'Isaac', 'Jade', 'Kai', 'Lena'])[1 + s % 12],
       (array['Nguyen', 'Garcia', 'Okafor', 'Smith', 'Patel', 'Kowalski', 'Haddad', 'Johnson', 'Silva', 'Chen',
              'Ali', 'Brown', 'Moreno', 'Novak', 'Tanaka', 'Williams', 'Osei', 'Rossi', 'Khan', 'Lopez'])[1 + (s * 7) % 20] || ' ' || s,
       case when s % 9 = 0 then 'Sunny' end,
       (array['K', '1', '2', '3', '4', '5'])[1 + s % 6],
       (array['granted', 'granted', 'denied', 'unknown'])[1 + s % 4],
       case when s > 2000 then now() - interval '30 days' end
  from generate_series(1, 2050) s;

insert into public.class_enrollments (class_id, student_id)
select ('00000000-0000-4000-8200-' || lpad((1 + s % 80)::text, 12, '0'))::uuid,
       ('00000000-0000-4000-8300-' || lpad(s::text, 12, '0'))::uuid
  from generate_series(1, 2050) s
union all
select ('00000000-0000-4000-8200-' || lpad((1 + (s + 40) % 80)::text, 12, '0'))::uuid,
       ('00000000-0000-4000-8300-' || lpad(s::text, 12, '0'))::uuid
  from generate_series(3, 2050, 3) s;

insert into public.student_guardians (student_id, user_id, relationship, access_restricted)
select ('00000000-0000-4000-8300-' || lpad(s::text, 12, '0'))::uuid,
       ('00000000-0000-4000-8002-' || lpad(s::text, 12, '0'))::uuid, 'parent', false
  from generate_series(1, 2050) s
union all
select ('00000000-0000-4000-8300-' || lpad(s::text, 12, '0'))::uuid,
       ('00000000-0000-4000-8002-' || lpad((2050 + s / 2)::text, 12, '0'))::uuid,
       'guardian', s % 50 = 0
  from generate_series(2, 2050, 2) s;

insert into public.student_team (student_id, user_id, scope)
select ('00000000-0000-4000-8300-' || lpad(s::text, 12, '0'))::uuid,
       ('00000000-0000-4000-8001-' || lpad((1 + s % 40)::text, 12, '0'))::uuid, 'full'
  from generate_series(1, 2050) s;

-- The roster is read long after it is written: by then autovacuum has set the visibility map
-- that lets a read come from the index alone. Vacuumed here, rather than by autovacuum in
-- the middle of a round.
vacuum analyze;
notify pgrst, 'reload schema';
