-- The feed benchmark's organization: a district of 800 students in 40 classes (two classes
-- for each of 20 teachers), every student with a family member, and 5,000 class updates over
-- the last hundred days: one in five for tagged families only, one in three with one to four
-- photos, one in ten asking for acknowledgement, most with reactions, a few scheduled or
-- cancelled. The reader is a family member with three children in three classes.
-- Applied once to a fresh server's database, as the owner.
--
-- Ids: teacher t 00000000-0000-4000-8001-<t>, family member of student s 8002-<s> (the
-- reader is 8002-0, the family of students 1, 2 and 3), class c 8200-<c>, student s 8300-<s>,
-- post p 8400-<p>. Student s is in class 1 + (s - 1) % 40; post p is in class 1 + p % 40.
create function pg_temp.uid(p_kind text, p_n integer) returns uuid language sql immutable as $$
    select ('00000000-0000-4000-' || p_kind || '-' || lpad(p_n::text, 12, '0'))::uuid
$$;
-- The family member of a student: the reader for the first three.
create function pg_temp.family_of(p_student integer) returns uuid language sql immutable as $$
    select pg_temp.uid('8002', case when p_student <= 3 then 0 else p_student end)
$$;

insert into auth.users (id, email, raw_user_meta_data)
select pg_temp.uid('8001', t), 'teacher' || t || '@feed.bench.test', jsonb_build_object('full_name', 'Teacher ' || t)
  from generate_series(1, 20) t;
insert into auth.users (id, email, raw_user_meta_data)
select pg_temp.uid('8002', f), 'family' || f || '@feed.bench.test', jsonb_build_object('full_name', 'Family Member ' || f)
  from generate_series(0, 800) f where f not in (1, 2, 3);

insert into public.organizations (id, name, kind, email_domains) values
  ('00000000-0000-4000-8100-000000000001', 'Feed Bench District', 'district', '{feed.bench.test}');
insert into public.schools (id, org_id, name, time_zone) values
  ('00000000-0000-4000-8100-000000000002', '00000000-0000-4000-8100-000000000001', 'Feed Elementary', 'America/Chicago');
insert into public.memberships (org_id, user_id, role, school_id)
select '00000000-0000-4000-8100-000000000001', u.id,
       case when u.email like 'teacher%' then 'case_manager' else 'guardian' end,
       '00000000-0000-4000-8100-000000000002'
  from auth.users u where u.email like '%@feed.bench.test';

insert into public.classes (id, org_id, school_id, name, school_year)
select pg_temp.uid('8200', c), '00000000-0000-4000-8100-000000000001', '00000000-0000-4000-8100-000000000002',
       'Room ' || c, '2026-2027'
  from generate_series(1, 40) c;
insert into public.class_staff (class_id, user_id)
select pg_temp.uid('8200', c), pg_temp.uid('8001', 1 + (c - 1) % 20) from generate_series(1, 40) c;

insert into public.students (id, org_id, first_name, last_name, media_consent)
select pg_temp.uid('8300', s), '00000000-0000-4000-8100-000000000001',
       (array['Ava', 'Ben', 'Chloe', 'Diego', 'Emma', 'Farah', 'Gabriel', 'Hana', 'Isaac', 'Jade'])[1 + s % 10],
       'Student ' || s, (array['granted', 'granted', 'denied', 'unknown'])[1 + s % 4]
  from generate_series(1, 800) s;
insert into public.class_enrollments (class_id, student_id)
select pg_temp.uid('8200', 1 + (s - 1) % 40), pg_temp.uid('8300', s) from generate_series(1, 800) s;
insert into public.student_guardians (student_id, user_id, relationship)
select pg_temp.uid('8300', s), pg_temp.family_of(s), 'parent' from generate_series(1, 800) s;
insert into public.student_team (student_id, user_id, scope)
select pg_temp.uid('8300', s), pg_temp.uid('8001', 1 + ((s - 1) % 40) % 20), 'full' from generate_series(1, 800) s;

insert into public.posts (id, org_id, class_id, author_id, kind, title, body, audience, published_at, deleted_at,
                          require_ack, source_language, translations)
select pg_temp.uid('8400', p), '00000000-0000-4000-8100-000000000001', pg_temp.uid('8200', 1 + p % 40),
       pg_temp.uid('8001', 1 + (p % 40) % 20),
       (array['update', 'update', 'announcement', 'daily_report', 'urgent'])[1 + p % 5],
       case when p % 5 in (2, 4) then 'Update number ' || p end,
       'Today in class ' || (1 + p % 40) || ' we read, painted and played outside. Post ' || p || ' of the term.',
       case when p % 5 = 0 then 'tagged' else 'class' end,
       case when p % 97 = 0 then now() + make_interval(hours => p % 48 + 1) else now() - make_interval(mins => 29 * p) end,
       case when p % 89 = 0 then now() - make_interval(mins => 29 * p - 5) end,
       p % 10 = 1, 'en',
       case when p % 7 = 0 then jsonb_build_object('es', 'Hoy en clase leímos, pintamos y jugamos afuera.') end
  from generate_series(1, 5000) p;
-- A tagged post names one student of its class (the reader's children now and then).
insert into public.post_tags (post_id, student_id)
select pg_temp.uid('8400', p), pg_temp.uid('8300', (1 + p % 40) + 40 * ((p / 40) % 20))
  from generate_series(5, 5000, 5) p;
insert into public.post_media (post_id, position, storage_path, width, height)
select pg_temp.uid('8400', p), i - 1,
       '00000000-0000-4000-8100-000000000001/' || pg_temp.uid('8200', 1 + p % 40) || '/' || gen_random_uuid() || '.jpg',
       2048, 1536
  from generate_series(3, 5000, 3) p, generate_series(1, 4) i
 where i <= 1 + p % 4;
insert into public.post_reactions (post_id, user_id, emoji)
select pg_temp.uid('8400', p), pg_temp.family_of((1 + p % 40) + 40 * k),
       (array[U&'\2764\FE0F', U&'\+01F44D', U&'\+01F389', U&'\+01F60A', U&'\+01F44F'])[1 + (p + k) % 5]
  from generate_series(1, 5000) p, generate_series(0, 5) k
 where k < p % 6 and p % 97 <> 0;
insert into public.post_acknowledgements (post_id, user_id)
select pg_temp.uid('8400', p), pg_temp.family_of((1 + p % 40) + 40 * k)
  from generate_series(1, 5000, 10) p, generate_series(0, 2) k
 where p % 97 <> 0;

-- The feed is read long after it is written: by then autovacuum has set the visibility map
-- that lets a read come from the index alone. Vacuumed here, rather than by autovacuum in
-- the middle of a round.
vacuum analyze;
notify pgrst, 'reload schema';
