-- Row rules of classes, students, enrolments, family links and teams, acting as the people
-- of two organizations (fixtures/two_orgs.psql, with the roster of fixtures/roster.psql).
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(51);

-- Who sees which students: the roster read as each person would make it (live and removed).
create function pg_temp.seen_students() returns text language sql as $$
    select coalesce(string_agg(first_name || case when archived_at is null then '' else '*' end, ',' order by first_name), '')
      from public.students
$$;
create function pg_temp.seen_as(p_who text, p_query text) returns text language plpgsql as $$
declare
    v text;
begin
    perform pg_temp.become(p_who);
    execute p_query into v;
    perform pg_temp.as_superuser();
    return coalesce(v, '');
end $$;

select is(pg_temp.seen_as(c.who, 'select pg_temp.seen_students()'), c.expected, c.why)
  from (values
    ('cora', 'Ava,Ben,Cole,Dee*', 'a SPED coordinator sees every student of the organization, removed ones too'),
    ('cal',  'Ava,Ben,Dee*',      'a special education teacher sees the students whose team they are on'),
    ('sid',  'Ava',               'a related service provider sees their team’s student'),
    ('tom',  'Ava',               'a general education teacher with accommodations sees their team’s student'),
    ('sue',  '',                  'a school admin sees no student'),
    ('ada',  '',                  'a district admin sees no student'),
    ('pia',  'Ava',               'a family member sees their own child'),
    ('gil',  'Ben',               'a family member does not see a child removed from the roster'),
    ('rae',  '',                  'a restricted family member sees nothing of the child'),
    ('olu',  '',                  'an administrator of another organization sees nothing'),
    ('oona', 'Owen',              'staff of another organization see only their own students'),
    ('otto', 'Owen',              'a family of another organization sees only their own child')
  ) as c(who, expected, why);

-- The roster's own read, with its embeds, as the page makes it.
select is(pg_temp.seen_as('cal', $q$
    select string_agg(s.first_name || ':' || coalesce((select string_agg(coalesce(p.full_name, '?') || case when g.access_restricted then '!' else '' end, '+' order by p.full_name)
                                                 from public.student_guardians g left join public.profiles p on p.id = g.user_id
                                                where g.student_id = s.id), '-')
                                 || ':' || (select count(*) from public.class_enrollments e where e.student_id = s.id),
                      ',' order by s.last_name)
      from public.students s where s.org_id = pg_temp.id('maple') and s.archived_at is null$q$),
    'Ava:Pia Parent+Rae Restricted!:2,Ben:Gil Guardian:1',
    'staff see each student’s family, restricted ones too, with their names, and the classes');
select is(pg_temp.seen_as('pia', $q$
    select string_agg(coalesce(p.full_name, '?'), ',' order by p.full_name)
      from public.student_guardians g left join public.profiles p on p.id = g.user_id$q$),
    'Pia Parent', 'a family member sees their own link, never a restricted one');
select is(pg_temp.seen_as('pia', $q$
    select string_agg(coalesce(p.full_name, '?') || '/' || t.scope, ',' order by p.full_name)
      from public.student_team t left join public.profiles p on p.id = t.user_id$q$),
    'Cal Casemanager/full,Sid Speech/services,Tom Teacher/accommodations',
    'a family member sees their child’s team, with names');
select is(pg_temp.seen_as('pia', $q$select string_agg(full_name, ',' order by full_name) from public.profiles$q$),
          'Cal Casemanager,Pia Parent,Sid Speech,Tom Teacher',
          'a family member knows the names of their child’s team, not of other families or a restricted one');
select is(pg_temp.seen_as(c.who, c.query), c.expected, c.why)
  from (values
    ('rae', 'select count(*)::text from public.student_guardians', '0', 'a restricted family member does not even see their own link'),
    ('rae', 'select count(*)::text from public.student_team', '0', '… nor the team'),
    ('rae', 'select count(*)::text from public.class_enrollments', '0', '… nor the enrolments'),
    ('rae', 'select count(*)::text from public.classes', '0', '… nor the classes'),
    ('rae', 'select count(*)::text from public.profiles where id <> auth.uid()', '0', '… nor anyone’s name'),
    ('ada', 'select count(*)::text from public.profiles p join public.student_guardians g on g.user_id = p.id', '0',
            'an administrator reads no family member’s name'),
    ('gil', 'select count(*)::text from public.student_team', '1', 'a removed child’s team is hidden from the family'),
    ('oona', 'select count(*)::text from public.student_guardians', '1', 'staff see no family link of another organization')
  ) as c(who, query, expected, why);

-- classes
select is(pg_temp.seen_as(c.who, $q$select string_agg(name, ',' order by name) from public.classes$q$), c.expected, c.why)
  from (values
    ('cora', 'Room 12 Resource,Speech Group', 'a coordinator sees every class of the organization'),
    ('cal',  'Room 12 Resource,Speech Group', 'a teacher sees the classes they teach and their students’ classes'),
    ('pia',  'Room 12 Resource,Speech Group', 'a family member sees their child’s classes'),
    ('sue',  '',                              'a school admin sees no class'),
    ('oona', 'Oak Room',                      'staff of another organization see their own classes only')
  ) as c(who, expected, why);
select is(pg_temp.seen_as('cal', $q$select string_agg(c.name || '=' || (select count(*) from public.class_enrollments e where e.class_id = c.id), ',' order by c.name)
                                       from public.classes c$q$),
          'Room 12 Resource=3,Speech Group=1',
          'a teacher counts every enrolment of the class they teach, and only their students’ elsewhere');

-- restricting a family member
select pg_temp.become('sid');
update public.student_guardians set access_restricted = true where student_id = pg_temp.id('ava') and user_id = pg_temp.id('pia');
select pg_temp.become('cal');
update public.student_guardians set access_restricted = true where student_id = pg_temp.id('ben') and user_id = pg_temp.id('gil');
select pg_temp.as_superuser();
select results_eq($$select u.email from public.student_guardians g join auth.users u on u.id = g.user_id
                     where g.access_restricted order by u.email$$,
                  array['gil@home.example', 'rae@home.example'],
                  'a special education teacher restricts a family member even without full access; a service provider cannot');
select results_eq($$select action || '/' || entity_type || '/' || (metadata ->> 'access_restricted') from public.audit_log$$,
                  array['update/student_guardians/true'], 'the restriction is in the activity log');
select pg_temp.become('cal');
select throws_ok($$update public.student_guardians set relationship = 'mother' where user_id = pg_temp.id('pia')$$,
                 '42501', null, 'only the restriction may be changed directly');
select pg_temp.become('olu');
update public.student_guardians set access_restricted = false;
select pg_temp.become('ada');
update public.student_guardians set access_restricted = false;
select pg_temp.as_superuser();
select is((select count(*)::int from public.student_guardians where access_restricted), 2,
          'administrators, of this organization or another, lift no restriction');

-- taking a student out of a class: full access and a class the caller teaches, never the last one
create function pg_temp.unenrol_as(p_who text, p_class text, p_student text) returns integer language plpgsql as $$
declare
    n integer;
begin
    perform pg_temp.become(p_who);
    delete from public.class_enrollments where class_id = pg_temp.id(p_class) and student_id = pg_temp.id(p_student);
    get diagnostics n = row_count;
    perform pg_temp.as_superuser();
    return n;
end $$;
select is(pg_temp.unenrol_as(c.who, c.class, c.student), c.removed, c.why)
  from (values
    ('sid',  'room12', 'ava', 0, 'a team member without full access removes no one from a class'),
    ('cal',  'speech', 'ava', 0, 'full access is not enough for a class the caller does not teach'),
    ('oona', 'room12', 'ava', 0, 'staff of another organization remove nothing'),
    ('pia',  'room12', 'ava', 0, 'a family member removes nothing'),
    ('cora', 'room12', 'ben', 0, 'a student’s last class is never removed'),
    ('cal',  'room12', 'ava', 1, 'a teacher with full access removes their student from their class')
  ) as c(who, class, student, removed, why);
insert into public.class_enrollments (class_id, student_id) values (pg_temp.id('room12'), pg_temp.id('cole'));
select pg_temp.become('cora');
delete from public.class_enrollments where student_id = pg_temp.id('cole');
select pg_temp.as_superuser();
select results_eq($$select count(*)::int from public.class_enrollments where student_id = pg_temp.id('cole')$$,
                  array[1], 'deleting all of a student’s classes at once still leaves them one');

-- adding a colleague to a student's team
select pg_temp.become('cal');
select lives_ok($$insert into public.student_team (student_id, user_id, scope) values (pg_temp.id('ava'), pg_temp.id('cora'), 'full')$$,
                'full access adds a colleague to the team');
select throws_ok($$insert into public.student_team (student_id, user_id, scope) values (pg_temp.id('ava'), pg_temp.id('sid'), 'full')$$,
                 'P0001', 'They’re already on this student’s team.', 'a colleague already on the team is refused in words');
select throws_ok($$insert into public.student_team (student_id, user_id, scope) values (pg_temp.id('ava'), pg_temp.id('sue'), 'everything')$$,
                 'P0001', 'Choose what they can see: accommodations, services or the full record.', 'an unknown scope is refused in words');
select throws_ok(format('insert into public.student_team (student_id, user_id, scope) values (%L, %L, %L)',
                        pg_temp.id(c.student), pg_temp.id(c.member), 'accommodations'),
                 '42501', null, c.why)
  from (values
    ('ben', 'tom', 'a team member without full access adds no one'),
    ('ava', 'pia', 'a family member never joins a team'),
    ('ava', 'oona', 'staff of another organization never join a team'),
    ('owen', 'cal', 'nobody adds to the team of another organization’s student')
  ) as c(student, member, why);
select pg_temp.become('pia');
select throws_ok($$insert into public.student_team (student_id, user_id, scope) values (pg_temp.id('ava'), pg_temp.id('sid'), 'full')$$,
                 '42501', null, 'a family member cannot add to the team, nor learn who is on it from the refusal');

-- the second sign-in step and suspension
select pg_temp.as_superuser();
update public.organizations set require_staff_mfa = true where id = pg_temp.id('maple');
select is(pg_temp.seen_as('cora', 'select pg_temp.seen_students()'), '',
          'staff of an organization that requires two-step see no student at aal1');
update public.memberships set status = 'suspended' where user_id = pg_temp.id('cal');
update public.organizations set require_staff_mfa = false where id = pg_temp.id('maple');
select is(pg_temp.seen_as('cal', 'select pg_temp.seen_students()'), '', 'a suspended member sees no student');

select * from finish();
rollback;
