-- Row rules of profiles, organizations, memberships, schools, invites and the activity log,
-- acting as people of two organizations.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
select plan(24);

-- Two organizations: Maple district (admin Ada, teacher Tom, parent Pia) and Oak school (admin Olu).
insert into auth.users (id, email, raw_user_meta_data) values
  ('00000000-0000-0000-0000-00000000000a', 'ada@maple.k12.us', '{"full_name":"Ada Admin","preferred_language":"es"}'),
  ('00000000-0000-0000-0000-00000000000b', 'tom@maple.k12.us', '{"full_name":"Tom Teacher","preferred_language":"xx"}'),
  ('00000000-0000-0000-0000-00000000000c', 'pia@home.example', '{"full_name":"Pia Parent"}'),
  ('00000000-0000-0000-0000-00000000000d', 'olu@oak.k12.us',   '{"full_name":"Olu Other"}');
insert into public.organizations (id, name, kind, email_domains) values
  ('10000000-0000-0000-0000-000000000001', 'Maple District', 'district', '{maple.k12.us}'),
  ('10000000-0000-0000-0000-000000000002', 'Oak School', 'school', '{oak.k12.us}');
insert into public.schools (id, org_id, name, time_zone) values
  ('20000000-0000-0000-0000-000000000001', '10000000-0000-0000-0000-000000000001', 'Maple Elementary', 'America/Chicago'),
  ('20000000-0000-0000-0000-000000000002', '10000000-0000-0000-0000-000000000002', 'Oak School', 'America/Denver');
insert into public.memberships (org_id, user_id, role, school_id) values
  ('10000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-00000000000a', 'district_admin', null),
  ('10000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-00000000000b', 'gen_ed_teacher', '20000000-0000-0000-0000-000000000001'),
  ('10000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-00000000000c', 'guardian', null),
  ('10000000-0000-0000-0000-000000000002', '00000000-0000-0000-0000-00000000000d', 'district_admin', null);
insert into public.invites (org_id, code, email, role, expires_at) values
  ('10000000-0000-0000-0000-000000000001', 'MAPLE001', 'new@maple.k12.us', 'case_manager', now() + interval '14 days'),
  ('10000000-0000-0000-0000-000000000002', 'OAK00001', 'new@oak.k12.us', 'para', now() + interval '14 days');
insert into public.audit_log (org_id, action, entity_type) values
  ('10000000-0000-0000-0000-000000000001', 'create', 'organizations'),
  ('10000000-0000-0000-0000-000000000002', 'create', 'organizations');

-- the profile made at sign-up
select is((select full_name || '/' || preferred_language from public.profiles where id = '00000000-0000-0000-0000-00000000000a'),
          'Ada Admin/es', 'sign-up creates the profile from the metadata');
select is((select preferred_language from public.profiles where id = '00000000-0000-0000-0000-00000000000b'),
          null, 'an unknown language in the metadata is not stored');

-- profiles
select pg_temp.act_as('00000000-0000-0000-0000-00000000000b');
select results_eq($$select full_name from public.profiles order by full_name$$,
                  array['Ada Admin', 'Tom Teacher'], 'staff see their own and their colleagues’ profiles only');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000c');
select results_eq($$select full_name from public.profiles$$, array['Pia Parent'],
                  'a family member sees no staff directory');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000d');
select is_empty($$select 1 from public.profiles where id <> auth.uid()$$, 'another organization’s people stay hidden');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000b');
update public.profiles set full_name = 'Renamed' where id = '00000000-0000-0000-0000-00000000000a';
select pg_temp.as_superuser();
select is((select full_name from public.profiles where id = '00000000-0000-0000-0000-00000000000a'), 'Ada Admin',
          'nobody edits someone else’s profile');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000b');
select lives_ok($$update public.profiles set show_iep_tools = true, preferred_language = 'fr' where id = auth.uid()$$,
                'a user edits their own display settings');
select throws_ok($$update public.profiles set created_at = now() where id = auth.uid()$$, '42501',
                 null, 'columns the server owns are not writable');

-- organizations and memberships
select results_eq($$select name from public.organizations$$, array['Maple District'],
                  'members see their own organization only');
select results_eq($$select count(*)::int from public.memberships$$, array[2],
                  'staff see the staff directory of their organization, not its families');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000c');
select results_eq($$select role from public.memberships$$, array['guardian'],
                  'a family member sees only their own membership');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000d');
select is_empty($$select 1 from public.memberships where org_id = '10000000-0000-0000-0000-000000000001'$$,
                'another organization’s memberships stay hidden');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000b');
update public.organizations set message_retention_days = 365;
select pg_temp.act_as('00000000-0000-0000-0000-00000000000a');
select is((select message_retention_days from public.organizations), 2555, 'a teacher cannot change retention');
update public.organizations set message_retention_days = 1095;
select is((select message_retention_days from public.organizations), 1095, 'an admin changes retention');
select results_eq($$select action from public.audit_log where action = 'update'$$, array['update'],
                  'the change is in the activity log');

-- schools
select lives_ok($$insert into public.schools (org_id, name, time_zone)
                  values ('10000000-0000-0000-0000-000000000001', 'Maple Middle', 'America/Chicago')$$,
                'a district admin adds a school');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000b');
select throws_ok($$insert into public.schools (org_id, name, time_zone)
                   values ('10000000-0000-0000-0000-000000000001', 'Rogue School', 'America/Chicago')$$,
                 '42501', null, 'a teacher cannot add a school');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000d');
select throws_ok($$insert into public.schools (org_id, name, time_zone)
                   values ('10000000-0000-0000-0000-000000000001', 'Takeover', 'America/Chicago')$$,
                 '42501', null, 'an admin of another organization cannot add a school');

-- invites and the activity log
select results_eq($$select code from public.invites$$, array['OAK00001'], 'admins see their own invitations only');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000b');
select is_empty($$select 1 from public.invites$$, 'teachers do not see invitation codes');
select is_empty($$select 1 from public.audit_log$$, 'teachers do not read the activity log');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000d');
select results_eq($$select count(*)::int from public.audit_log$$, array[1], 'admins read their own activity log only');

-- the second sign-in step
select pg_temp.as_superuser();
update public.organizations set require_staff_mfa = true where id = '10000000-0000-0000-0000-000000000001';
select pg_temp.act_as('00000000-0000-0000-0000-00000000000b', 'aal1');
select is_empty($$select 1 from public.schools$$, 'staff of an organization that requires two-step see nothing at aal1 …');
select pg_temp.act_as('00000000-0000-0000-0000-00000000000b', 'aal2');
select isnt_empty($$select 1 from public.schools$$, '… and everything again at aal2');

select * from finish();
rollback;
