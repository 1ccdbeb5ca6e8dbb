-- create_class, add_student, set_student_archived, create_invite, remove_guardian,
-- set_media_consent, the family side of accept_invite and the roster's part of
-- move_personal_workspace, called as the people they serve and as people they must refuse.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(75);

-- Everything a refused call could have written.
create function pg_temp.roster_state() returns text language sql as $$
    select concat_ws('|',
        (select count(*) from public.classes), (select count(*) from public.students),
        (select string_agg(s.id::text || s.media_consent || coalesce(s.archived_at::text, ''), ',' order by s.id) from public.students s),
        (select count(*) from public.class_enrollments), (select count(*) from public.student_team),
        (select string_agg(g.user_id::text || g.access_restricted::text, ',' order by g.user_id, g.student_id) from public.student_guardians g),
        (select count(*) from public.invites), (select count(*) from public.audit_log))
$$;
create temp table before_refusals as select pg_temp.roster_state() as state;
create function pg_temp.students_seen_by(p_who text) returns text language plpgsql as $$
declare
    v text;
begin
    perform pg_temp.become(p_who);
    select string_agg(first_name, ',' order by first_name) into v from public.students;
    perform pg_temp.as_superuser();
    return v;
end $$;

-- ---------------------------------------------------------------- refusals, each with nothing written

select pg_temp.become('cal');
select throws_ok(c.call, 'P0001', c.message, c.why)
  from (values
    -- create_class
    (format('select create_class(%L, %L, %L)', pg_temp.id('maple'), repeat('x', 61), '2026-2027'),
     'Keep the class name to 60 characters or fewer.', 'a class name longer than 60 characters'),
    (format('select create_class(%L, %L, %L)', pg_temp.id('maple'), E'Room\n12', '2026-2027'),
     'The class name can’t contain line breaks or invisible characters.', 'a class name with a line break'),
    (format('select create_class(%L, %L, %L)', pg_temp.id('maple'), 'Room 14', '2026-2028'),
     'Give the school year as two years in a row, for example 2026-2027.', 'a school year that is not two years in a row'),
    (format('select create_class(%L, %L, %L)', pg_temp.id('oak'), 'Takeover', '2026-2027'),
     'Only special education teachers and SPED coordinators can create classes here.', 'a class in another organization'),
    -- add_student
    (format('select add_student(%L, %L, %L, %L)', pg_temp.id('maple'), '   ', 'Lee', pg_temp.id('room12')),
     'Enter a first name.', 'a first name that is empty after trimming'),
    (format('select add_student(%L, %L, %L, %L)', pg_temp.id('maple'), E'\t\r\n', 'Lee', pg_temp.id('room12')),
     'Enter a first name.', 'a first name made of control characters'),
    (format('select add_student(%L, %L, %L, %L)', pg_temp.id('maple'), 'Sam', repeat('é', 61), pg_temp.id('room12')),
     'Keep the last name to 60 characters or fewer.', 'a last name longer than 60 characters'),
    (format('select add_student(%L, %L, %L, %L)', pg_temp.id('maple'), E'Sam\u202Eeel', 'Lee', pg_temp.id('room12')),
     'The first name can’t contain line breaks or invisible characters.', 'a name with a direction override'),
    (format('select add_student(%L, %L, %L, %L, p_preferred_name => %L)', pg_temp.id('maple'), 'Sam', 'Lee', pg_temp.id('room12'), repeat('p', 61)),
     'Keep the preferred name to 60 characters or fewer.', 'a preferred name longer than 60 characters'),
    (format('select add_student(%L, %L, %L, %L, p_grade => %L)', pg_temp.id('maple'), 'Sam', 'Lee', pg_temp.id('room12'), repeat('1', 21)),
     'Keep the grade to 20 characters or fewer.', 'a grade longer than 20 characters'),
    (format('select add_student(%L, %L, %L, %L, p_media_consent => %L)', pg_temp.id('maple'), 'Sam', 'Lee', pg_temp.id('room12'), 'maybe'),
     'Choose whether the family gave photo consent: granted, denied or unknown.', 'consent outside the three values'),
    (format('select add_student(%L, %L, %L, %L)', pg_temp.id('maple'), 'Sam', 'Lee', pg_temp.id('oak_room')),
     'That class isn’t available. Choose one of your classes.', 'a class of another organization'),
    (format('select add_student(%L, %L, %L, %L)', pg_temp.id('oak'), 'Sam', 'Lee', pg_temp.id('oak_room')),
     'Only special education teachers and SPED coordinators can add students here.', 'a student in another organization'),
    -- set_student_archived
    (format('select set_student_archived(%L, true)', pg_temp.id('owen')),
     'This student isn’t available.', 'removing another organization’s student'),
    (format('select set_student_archived(%L, true)', pg_temp.id('ben')),
     'Only staff with full access to this student can remove them from the roster.', 'removing without full access'),
    -- create_invite
    (format('select * from create_invite(%L, %L, %L)', pg_temp.id('maple'), 'guardian', pg_temp.id('owen')),
     'This student isn’t available.', 'a family code for another organization’s student'),
    (format('select * from create_invite(%L, %L, %L)', pg_temp.id('oak'), 'guardian', pg_temp.id('owen')),
     'Only special education teachers and SPED coordinators can invite families.', 'a family code in another organization'),
    (format('select * from create_invite(%L, %L, %L)', pg_temp.id('maple'), 'guardian', pg_temp.id('cole')),
     'This student isn’t available.', 'a family code for a student the caller does not see'),
    (format('select * from create_invite(%L, %L, %L, %L)', pg_temp.id('maple'), 'guardian', pg_temp.id('ben'), pg_temp.id('speech')),
     'This student isn’t in that class.', 'a family code for a class the student is not in'),
    (format('select * from create_invite(%L, %L, %L, %L)', pg_temp.id('maple'), 'guardian', pg_temp.id('ava'), pg_temp.id('oak_room')),
     'This student isn’t in that class.', 'a family code for another organization’s class'),
    (format('select * from create_invite(%L, %L, %L, p_relationship => %L)', pg_temp.id('maple'), 'guardian', pg_temp.id('ava'), 'neighbour'),
     'Choose how they’re related: parent, guardian, mother, father or grandparent.', 'an unknown relationship'),
    (format('select * from create_invite(%L, %L, %L)', pg_temp.id('maple'), 'case_manager', pg_temp.id('ava')),
     'These codes are for a student’s family. Invite staff from the Staff screen.', 'a staff role on a family code'),
    -- remove_guardian
    (format('select remove_guardian(%L, %L)', pg_temp.id('owen'), pg_temp.id('otto')),
     'This student isn’t available.', 'removing another organization’s family member'),
    (format('select remove_guardian(%L, %L)', pg_temp.id('ben'), pg_temp.id('gil')),
     'Only staff with full access to this student can remove a family member.', 'removing a family member without full access'),
    (format('select remove_guardian(%L, %L)', pg_temp.id('ava'), pg_temp.id('rae')),
     'Their access is restricted. Keep the restriction so they can’t join again with a code.', 'removing a restricted family member'),
    (format('select remove_guardian(%L, %L)', pg_temp.id('ava'), pg_temp.id('gil')),
     'That family member isn’t connected to this student.', 'removing someone who is not connected'),
    -- set_media_consent
    (format('select set_media_consent(%L, %L)', pg_temp.id('owen'), 'denied'),
     'This student isn’t available.', 'consent of another organization’s student'),
    (format('select set_media_consent(%L, %L)', pg_temp.id('ben'), 'denied'),
     'Only staff with full access to this student can change photo consent.', 'consent without full access'),
    (format('select set_media_consent(%L, %L)', pg_temp.id('ava'), 'sometimes'),
     'Choose whether the family gave photo consent: granted, denied or unknown.', 'consent outside the three values (staff)')
  ) as c(call, message, why);

-- a family member calling the staff procedures, and a restricted one calling the family's
select pg_temp.become('pia');
select throws_ok(c.call, 'P0001', c.message, c.why)
  from (values
    (format('select create_class(%L, %L, %L)', pg_temp.id('maple'), 'Home', '2026-2027'),
     'Only special education teachers and SPED coordinators can create classes here.', 'a family member creates no class'),
    (format('select add_student(%L, %L, %L)', pg_temp.id('maple'), 'Kid', 'Parent'),
     'Only special education teachers and SPED coordinators can add students here.', 'a family member adds no student'),
    (format('select set_student_archived(%L, true)', pg_temp.id('ava')),
     'This student isn’t available.', 'a family member removes no student'),
    (format('select * from create_invite(%L, %L, %L)', pg_temp.id('maple'), 'guardian', pg_temp.id('ava')),
     'Only special education teachers and SPED coordinators can invite families.', 'a family member makes no code'),
    (format('select remove_guardian(%L, %L)', pg_temp.id('ava'), pg_temp.id('rae')),
     'This student isn’t available.', 'a family member removes no one'),
    (format('select set_media_consent(%L, %L)', pg_temp.id('ava'), 'unknown'),
     'Choose whether photos of your child are allowed.', 'a family member cannot go back to unknown'),
    (format('select set_media_consent(%L, %L)', pg_temp.id('ava'), 'maybe'),
     'Choose whether the family gave photo consent: granted, denied or unknown.', 'consent outside the three values (family)')
  ) as c(call, message, why);
select pg_temp.become('rae');
select throws_ok(format('select set_media_consent(%L, %L)', pg_temp.id('ava'), 'denied'), 'P0001',
                 'This student isn’t available.', 'a restricted family member changes no consent');
select pg_temp.become('tom');
select throws_ok(format('select add_student(%L, %L, %L)', pg_temp.id('maple'), 'Sam', 'Lee'), 'P0001',
                 'Only special education teachers and SPED coordinators can add students here.',
                 'a general education teacher adds no student');
select throws_ok(format('select set_student_archived(%L, false)', pg_temp.id('ava')), 'P0001',
                 'Only special education teachers and SPED coordinators can restore students.',
                 'a general education teacher restores no student');
select pg_temp.become('sue');
select throws_ok(format('select set_student_archived(%L, false)', pg_temp.id('dee')), 'P0001',
                 'This student isn’t available.', 'a school admin restores no student');
select pg_temp.as_anon();
select throws_ok(format('select add_student(%L, %L, %L)', pg_temp.id('maple'), 'Sam', 'Lee'), '42501', null,
                 'signed-out visitors add nothing');
select pg_temp.as_superuser();
select is(pg_temp.roster_state(), (select state from before_refusals), 'no refused call wrote anything');

-- ---------------------------------------------------------------- create_class and add_student

select pg_temp.become('cal');
create temp table made (what text primary key, id uuid);
create temp table codes (what text primary key, code text);
grant all on made, codes to authenticated;
insert into made values ('room14', create_class(pg_temp.id('maple'), '  Room 14  ', '2026-2027', 'K-2'));
insert into made values ('unnamed', create_class(pg_temp.id('maple'), '   ', '2026-2027'));
select results_eq($$select c.name || '/' || c.school_year || '/' || coalesce(c.grade_band, '-') || '/' || s.name
                      from public.classes c join public.schools s on s.id = c.school_id
                      join made on made.id = c.id order by made.what$$,
                  array['Room 14/2026-2027/K-2/Maple Elementary', 'My class/2026-2027/-/Maple Elementary'],
                  'a teacher creates classes, trimmed, "My class" when unnamed, in their own school');
select isnt_empty($$select 1 from public.class_staff cs join made on made.id = cs.class_id
                    where made.what = 'room14' and cs.user_id = auth.uid()$$, 'and teaches them');
insert into made values ('sam', add_student(pg_temp.id('maple'), ' Samuel ', ' Lee ', (select id from made where what = 'room14'),
                                            '  Sam ', ' 1 ', 'granted'));
insert into made values ('kim', add_student(pg_temp.id('maple'), 'Kim', 'Ngo', p_preferred_name => '   ', p_grade => '',
                                            p_media_consent => 'denied'));
select results_eq($$select concat_ws('/', s.first_name, s.last_name, coalesce(s.preferred_name, '-'), coalesce(s.grade, '-'),
                                     s.media_consent, (select count(*) from public.class_enrollments e where e.student_id = s.id),
                                     (select t.scope from public.student_team t where t.student_id = s.id and t.user_id = auth.uid()))
                      from public.students s join made on made.id = s.id order by made.what desc$$,
                  array['Samuel/Lee/Sam/1/granted/1/full', 'Kim/Ngo/-/-/denied/0/full'],
                  'a teacher adds students (trimmed, blanks as nothing, without a class when none is given) and is on their team with full access');
select pg_temp.as_superuser();
select results_eq($$select action || '/' || entity_type from public.audit_log
                     where entity_id = (select id from made where what = 'sam') order by entity_type = 'students'$$,
                  array['insert/student_team', 'insert/students'], 'adding a student is in the activity log');

-- ---------------------------------------------------------------- set_student_archived

select pg_temp.become('cal');
select lives_ok(format('select set_student_archived(%L, true)', pg_temp.id('ava')), 'full access removes a student from the roster');
select pg_temp.become('pia');
select is_empty($$select 1 from public.students$$, 'the family loses access to a removed student');
select pg_temp.become('sid');
select throws_ok(format('select set_student_archived(%L, false)', pg_temp.id('ava')), 'P0001',
                 'Only special education teachers and SPED coordinators can restore students.',
                 'a service provider restores no student');
select pg_temp.become('cal');
select lives_ok(format('select set_student_archived(%L, false)', pg_temp.id('ava')), 'a teacher restores the student');
select pg_temp.become('pia');
select isnt_empty($$select 1 from public.students$$, 'and the family has access again');
select pg_temp.as_superuser();
select results_eq($$select (metadata ->> 'archived') from public.audit_log
                     where entity_type = 'students' and entity_id = pg_temp.id('ava') order by 1$$,
                  $$values ('false'), ('true')$$, 'both changes are in the activity log');

-- ---------------------------------------------------------------- create_invite and accept_invite

select pg_temp.become('cal');
insert into codes select 'gil', code from create_invite(pg_temp.id('maple'), 'guardian', pg_temp.id('ava'), pg_temp.id('room12'), 'Grandparent');
select is((select count(distinct code)::int from (select (create_invite(pg_temp.id('maple'), 'guardian', pg_temp.id('ava'))).code
                                                     from generate_series(1, 50)) c), 50, 'codes do not repeat');
select pg_temp.as_superuser();
select results_eq($$select (i.code ~ '^[A-HJKMNP-Z2-9]{8}$')::text || '/' || i.relationship || '/' || (i.class_id = pg_temp.id('room12'))::text
                           || '/' || (i.expires_at between now() + interval '13 days' and now() + interval '15 days')::text
                      from public.invites i join codes on codes.code = i.code$$,
                  array['true/grandparent/true/true'],
                  'a family code has 8 unambiguous letters and digits, the relationship and class, and lasts 14 days');
update public.invites set revoked_at = now() where code not in (select code from codes) and role = 'guardian';

create function pg_temp.join_as(p_who text, p_code text) returns text language plpgsql as $$
begin
    perform pg_temp.become(p_who);
    perform accept_invite(p_code);
    perform pg_temp.as_superuser();
    return 'joined';
exception when others then
    perform pg_temp.as_superuser();
    return sqlstate || ': ' || sqlerrm;
end $$;
select is(pg_temp.join_as('gil', lower((select code from codes where what = 'gil'))), 'joined', 'a family member joins with a student’s code');
select results_eq($$select g.relationship || '/' || g.access_restricted::text from public.student_guardians g
                     where g.student_id = pg_temp.id('ava') and g.user_id = pg_temp.id('gil')$$,
                  array['grandparent/false'], 'linked to the student with the code’s relationship');
select is(pg_temp.join_as(c.who, c.code), c.expected, c.why)
  from (values
    ('otto', (select code from codes where what = 'gil'),
     'P0001: That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.',
     'a code works once')
  ) as c(who, code, expected, why);

insert into public.invites (org_id, code, role, student_id, relationship, expires_at) values
  (pg_temp.id('maple'), 'EXPRD234', 'guardian', pg_temp.id('ava'), 'parent', now() - interval '1 minute'),
  (pg_temp.id('maple'), 'RAEAGAIN', 'guardian', pg_temp.id('ava'), 'father', now() + interval '14 days'),
  (pg_temp.id('maple'), 'DEECODE2', 'guardian', pg_temp.id('dee'), 'parent', now() + interval '14 days');
select is(pg_temp.join_as(c.who, c.code), c.expected, c.why)
  from (values
    ('otto', 'EXPRD234', 'P0001: That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.',
     'an expired code does not work'),
    ('rae', 'RAEAGAIN', 'P0001: That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.',
     'a restricted family member cannot join again with a new code'),
    ('otto', 'DEECODE2', 'P0001: That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.',
     'a code of a removed student does not work')
  ) as c(who, code, expected, why);
select results_eq($$select g.access_restricted::text || '/' || (select count(*) from public.invites where code = 'RAEAGAIN' and accepted_at is null)
                      from public.student_guardians g where g.student_id = pg_temp.id('ava') and g.user_id = pg_temp.id('rae')$$,
                  array['true/1'], 'the restriction stays, and the code is still there for the family it was meant for');

-- ---------------------------------------------------------------- remove_guardian

select pg_temp.become('cal');
insert into codes select 'open', code from create_invite(pg_temp.id('maple'), 'guardian', pg_temp.id('ava'));
select lives_ok(format('select remove_guardian(%L, %L)', pg_temp.id('ava'), pg_temp.id('pia')), 'full access removes a family member');
select pg_temp.as_superuser();
select results_eq($$select concat_ws('/',
                       (select count(*) from public.student_guardians where user_id = pg_temp.id('pia')),
                       (select count(*) from public.memberships where user_id = pg_temp.id('pia')),
                       (select count(*) from public.invites where student_id = pg_temp.id('ava') and accepted_at is null and revoked_at is null))$$,
                  array['0/0/0'], 'the link ends, a family member with no other child leaves, and the student’s unused codes stop working');
select is(pg_temp.join_as('pia', (select code from codes where what = 'open')),
          'P0001: That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.',
          'the removed family member cannot come back with an unused code');
select pg_temp.become('cal');
select lives_ok(format('select remove_guardian(%L, %L)', pg_temp.id('ava'), pg_temp.id('gil')), 'a second family member is removed');
select pg_temp.as_superuser();
select results_eq($$select count(*)::int from public.memberships where user_id = pg_temp.id('gil') and org_id = pg_temp.id('maple')$$,
                  array[1], 'a family member with another child in the organization stays a member');
select results_eq($$select count(*)::int from public.audit_log where action = 'delete' and entity_type = 'student_guardians'$$,
                  array[2], 'removals are in the activity log');

-- ---------------------------------------------------------------- set_media_consent

select pg_temp.become('gil');
select lives_ok(format('select set_media_consent(%L, %L)', pg_temp.id('ben'), 'granted'), 'a family member gives photo consent');
select pg_temp.become('cal');
select lives_ok(format('select set_media_consent(%L, %L)', pg_temp.id('ava'), 'unknown'), 'full access sets consent back to unknown');
select pg_temp.as_superuser();
select results_eq($$select s.first_name || '/' || s.media_consent from public.students s
                     where s.id in (pg_temp.id('ben'), pg_temp.id('ava')) order by s.first_name$$,
                  array['Ava/unknown', 'Ben/granted'], 'consent is stored');
select results_eq($$select metadata ->> 'from' || '>' || (metadata ->> 'to') from public.audit_log
                     where entity_type = 'media_consent' order by 1$$,
                  array['granted>unknown', 'unknown>granted'], 'consent changes are in the activity log');

-- ---------------------------------------------------------------- move_personal_workspace

select pg_temp.become('oona');
insert into made values ('room', create_workspace('Oona''s Room', null));
insert into made values ('den', create_class((select id from made where what = 'room'), 'Reading Den', '2026-2027'));
insert into made values ('zoe', add_student((select id from made where what = 'room'), 'Zoe', 'Park', (select id from made where what = 'den')));
select pg_temp.as_superuser();
insert into public.memberships (org_id, user_id, role) values ((select id from made where what = 'room'), pg_temp.id('otto'), 'guardian');
insert into public.student_guardians (student_id, user_id) values ((select id from made where what = 'zoe'), pg_temp.id('otto'));
select pg_temp.become('oona');
insert into codes select 'zoe', code from create_invite((select id from made where what = 'room'), 'guardian', (select id from made where what = 'zoe'));
select pg_temp.become('pia');
select throws_ok(format('select move_personal_workspace(%L, %L)', (select id from made where what = 'room'), pg_temp.id('oak')),
                 '42501', null, 'nobody but its teacher moves a classroom');
select pg_temp.become('oona');
select lives_ok(format('select move_personal_workspace(%L, %L, %L)', (select id from made where what = 'room'), pg_temp.id('oak'), pg_temp.id('oak_school')),
                'a teacher moves their classroom into their school');
select pg_temp.as_superuser();
select results_eq($$select concat_ws('/', s.org_id = pg_temp.id('oak'), c.org_id = pg_temp.id('oak'), c.school_id = pg_temp.id('oak_school'),
                                     (select count(*) from public.student_guardians g where g.student_id = s.id),
                                     (select count(*) from public.student_team t where t.student_id = s.id),
                                     (select count(*) from public.class_staff cs where cs.class_id = c.id),
                                     (select i.org_id = pg_temp.id('oak') from public.invites i where i.code = (select code from codes where what = 'zoe')))
                      from public.students s join public.class_enrollments e on e.student_id = s.id join public.classes c on c.id = e.class_id
                     where s.id = (select id from made where what = 'zoe')$$,
                  array['t/t/t/1/1/1/t'],
                  'students, classes (into the school), enrolments, family links, teams, teachers and unused codes move along');
select is(pg_temp.students_seen_by('otto'), 'Owen,Zoe', 'the family still sees their children, now in the school');

select * from finish();
rollback;
