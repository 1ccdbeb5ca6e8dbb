-- create_workspace, create_organization, accept_invite and move_personal_workspace,
-- called as the people they serve and as people they must refuse.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
select plan(25);

insert into auth.users (id, email, raw_user_meta_data) values
  ('00000000-0000-0000-0000-0000000000a1', 'tess@pine.k12.us', '{"full_name":"Tess Teacher"}'),
  ('00000000-0000-0000-0000-0000000000a2', 'dan@pine.k12.us', '{"full_name":"Dan District"}'),
  ('00000000-0000-0000-0000-0000000000a3', 'gus@gmail.com', '{"full_name":"Gus Gmail"}'),
  ('00000000-0000-0000-0000-0000000000a4', 'fay@home.example', '{"full_name":"Fay Family"}'),
  ('00000000-0000-0000-0000-0000000000a5', 'eve@elm.k12.us', '{"full_name":"Eve Elsewhere"}');

-- create_workspace
select pg_temp.act_as('00000000-0000-0000-0000-0000000000a1');
select isnt(create_workspace('Teacher''s Classroom', 'America/New_York'), null, 'a teacher creates a classroom workspace');
select results_eq($$select o.kind || '/' || m.role || '/' || o.time_zone
                      from public.memberships m join public.organizations o on o.id = m.org_id$$,
                  array['personal/case_manager/America/New_York'], 'as its case manager, in the given time zone');
select throws_ok($$select create_workspace('Second Room', 'UTC')$$, 'P0001',
                 'You already have a classroom workspace.', 'a second press does not make a second workspace');
select pg_temp.act_as('00000000-0000-0000-0000-0000000000a4');
select throws_ok($$select create_workspace('  x  ', null)$$, 'P0001',
                 'Give your workspace a name of at least 2 characters.', 'a name of one character is refused');
select isnt(create_workspace('Fay''s Room', 'Not/AZone'), null, 'an unknown time zone …');
select results_eq($$select time_zone from public.organizations$$, array['America/Chicago'], '… falls back to Chicago');
select pg_temp.as_anon();
select throws_ok($$select create_workspace('Anon Room', null)$$, '42501', null, 'signed-out visitors create nothing');

-- create_organization
select pg_temp.act_as('00000000-0000-0000-0000-0000000000a2');
select throws_ok($$select create_organization('Pine District', 'district', 'pine.k12.us', array['A School'], null, false)$$,
                 'P0001', 'Please accept the data privacy terms to continue.', 'terms must be accepted');
select throws_ok($$select create_organization('Pine District', 'district', 'elm.k12.us', array['A School'], null, true)$$,
                 'P0001', null, 'the staff domain must be the caller’s own');
select throws_ok($$select create_organization('Pine District', 'district', 'pine.k12.us', array['  ', ''], null, true)$$,
                 'P0001', 'Add at least one school.', 'a district needs a school');
select lives_ok($$select create_organization('Pine District', 'district', '@Pine.K12.us', array[' North ', '', 'South'], 'America/Denver', true)$$,
                'a district admin sets up a district');
select results_eq($$select s.name from public.schools s order by s.created_at, s.name$$, array['North', 'South'],
                  'with its schools, trimmed, blanks dropped');
select results_eq($$select role from public.memberships m join public.organizations o on o.id = m.org_id where o.kind = 'district'$$,
                  array['district_admin'], 'and the caller as its district admin');
select pg_temp.act_as('00000000-0000-0000-0000-0000000000a3');
select throws_ok($$select create_organization('Gus School', 'school', 'gmail.com', null, null, true)$$,
                 'P0001', null, 'personal e-mail providers cannot own an organization');

-- accept_invite
select pg_temp.as_superuser();
insert into public.invites (org_id, code, email, role, school_id, expires_at)
select o.id, v.code, v.email, v.role, (select id from public.schools s where s.org_id = o.id and s.name = 'North'), v.expires
  from public.organizations o,
       (values ('STAFF001', 'tess@pine.k12.us', 'case_manager', now() + interval '14 days'),
               ('STAFF002', 'eve@elm.k12.us', 'para', now() + interval '14 days'),
               ('OLDCODE1', 'tess@pine.k12.us', 'para', now() - interval '1 day'),
               ('FAMILY01', null, 'guardian', now() + interval '30 days')) as v(code, email, role, expires)
 where o.name = 'Pine District';
select pg_temp.act_as('00000000-0000-0000-0000-0000000000a1');
select throws_ok($$select accept_invite('oldc-ode1')$$, 'P0001',
                 'That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.',
                 'an expired code does not work');
select throws_ok($$select accept_invite('STAFF00')$$, 'P0001', null, 'a short code does not work');
select isnt(accept_invite(' staff-001 '), null, 'a code typed in lower case with a separator joins');
select results_eq($$select m.role || '/' || s.name from public.memberships m
                      join public.organizations o on o.id = m.org_id join public.schools s on s.id = m.school_id
                     where o.kind = 'district' and m.user_id = auth.uid()$$,
                  array['case_manager/North'], 'with the invited role and school');
select throws_ok($$select accept_invite('STAFF001')$$, 'P0001', null, 'a code works once');
select pg_temp.act_as('00000000-0000-0000-0000-0000000000a5');
select throws_ok($$select accept_invite('STAFF002')$$, 'P0001', null,
                 'a staff code from outside the organization’s domains is refused');
select pg_temp.act_as('00000000-0000-0000-0000-0000000000a4');
select lives_ok($$select accept_invite('FAMILY01')$$, 'a family member joins with a family code');

-- move_personal_workspace
select pg_temp.as_superuser();
insert into public.memberships (org_id, user_id, role)
select o.id, '00000000-0000-0000-0000-0000000000a4', 'guardian' from public.organizations o where o.name = 'Teacher''s Classroom';
select pg_temp.act_as('00000000-0000-0000-0000-0000000000a4');
select throws_ok($$select move_personal_workspace((select id from public.organizations where name = 'Fay''s Room'),
                                                  (select id from public.organizations where name = 'Pine District'))$$,
                 '42501', null, 'only staff of the target can move a classroom into it');
select pg_temp.act_as('00000000-0000-0000-0000-0000000000a1');
select lives_ok($$select move_personal_workspace((select id from public.organizations where name = 'Teacher''s Classroom'),
                                                 (select id from public.organizations where name = 'Pine District'),
                                                 (select id from public.schools where name = 'South'))$$,
                'a teacher moves their classroom into the district');
select pg_temp.as_superuser();
select is_empty($$select 1 from public.organizations where name = 'Teacher''s Classroom'$$, 'the emptied workspace is gone');
select isnt_empty($$select 1 from public.memberships m join public.organizations o on o.id = m.org_id
                     where o.name = 'Pine District' and m.user_id = '00000000-0000-0000-0000-0000000000a4'$$,
                  'its families belong to the district');

select * from finish();
rollback;
