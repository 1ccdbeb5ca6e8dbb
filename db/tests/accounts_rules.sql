-- Row rules of profiles, organizations, memberships, schools, invites and the activity log,
-- acting as people of two organizations.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
select plan(24);

insert into public.invites (org_id, code, email, role, expires_at) values
  (pg_temp.id('maple'), 'MAPLE001', 'new@maple.k12.us', 'case_manager', now() + interval '14 days'),
  (pg_temp.id('oak'), 'OAK00001', 'new@oak.k12.us', 'para', now() + interval '14 days');
insert into public.audit_log (org_id, action, entity_type) values
  (pg_temp.id('maple'), 'create', 'organizations'),
  (pg_temp.id('oak'), 'create', 'organizations');

-- the profile made at sign-up
select is((select full_name || '/' || preferred_language from public.profiles where id = pg_temp.id('ada')),
          'Ada Admin/es', 'sign-up creates the profile from the metadata');
select is((select preferred_language from public.profiles where id = pg_temp.id('tom')),
          null, 'an unknown language in the metadata is not stored');

-- profiles
select pg_temp.become('tom');
select results_eq($$select full_name from public.profiles order by full_name$$,
                  array['Ada Admin', 'Cal Casemanager', 'Cora Coordinator', 'Sid Speech', 'Sue Principal', 'Tom Teacher'],
                  'staff see their own and their colleagues’ profiles only');
select pg_temp.become('pia');
select results_eq($$select full_name from public.profiles$$, array['Pia Parent'],
                  'a family member sees no staff directory');
select pg_temp.become('olu');
select results_eq($$select full_name from public.profiles order by full_name$$, array['Olu Other', 'Oona Oakley'],
                  'another organization’s people stay hidden');
select pg_temp.become('tom');
update public.profiles set full_name = 'Renamed' where id = pg_temp.id('ada');
select pg_temp.as_superuser();
select is((select full_name from public.profiles where id = pg_temp.id('ada')), 'Ada Admin',
          'nobody edits someone else’s profile');
select pg_temp.become('tom');
select lives_ok($$update public.profiles set show_iep_tools = true, preferred_language = 'fr' where id = auth.uid()$$,
                'a user edits their own display settings');
select throws_ok($$update public.profiles set created_at = now() where id = auth.uid()$$, '42501',
                 null, 'columns the server owns are not writable');

-- organizations and memberships
select results_eq($$select name from public.organizations$$, array['Maple District'],
                  'members see their own organization only');
select results_eq($$select count(*)::int from public.memberships$$, array[6],
                  'staff see the staff directory of their organization, not its families');
select pg_temp.become('pia');
select results_eq($$select role from public.memberships$$, array['guardian'],
                  'a family member sees only their own membership');
select pg_temp.become('olu');
select is_empty($$select 1 from public.memberships where org_id = pg_temp.id('maple')$$,
                'another organization’s memberships stay hidden');
select pg_temp.become('tom');
update public.organizations set message_retention_days = 365;
select pg_temp.become('ada');
select is((select message_retention_days from public.organizations), 2555, 'a teacher cannot change retention');
update public.organizations set message_retention_days = 1095;
select is((select message_retention_days from public.organizations), 1095, 'an admin changes retention');
select results_eq($$select action from public.audit_log where action = 'update'$$, array['update'],
                  'the change is in the activity log');

-- schools
select lives_ok($$insert into public.schools (org_id, name, time_zone)
                  values (pg_temp.id('maple'), 'Maple Middle', 'America/Chicago')$$,
                'a district admin adds a school');
select pg_temp.become('tom');
select throws_ok($$insert into public.schools (org_id, name, time_zone)
                   values (pg_temp.id('maple'), 'Rogue School', 'America/Chicago')$$,
                 '42501', null, 'a teacher cannot add a school');
select pg_temp.become('olu');
select throws_ok($$insert into public.schools (org_id, name, time_zone)
                   values (pg_temp.id('maple'), 'Takeover', 'America/Chicago')$$,
                 '42501', null, 'an admin of another organization cannot add a school');

-- invites and the activity log
select results_eq($$select code from public.invites$$, array['OAK00001'], 'admins see their own invitations only');
select pg_temp.become('tom');
select is_empty($$select 1 from public.invites$$, 'teachers do not see invitation codes');
select is_empty($$select 1 from public.audit_log$$, 'teachers do not read the activity log');
select pg_temp.become('olu');
select results_eq($$select count(*)::int from public.audit_log$$, array[1], 'admins read their own activity log only');

-- the second sign-in step
select pg_temp.as_superuser();
update public.organizations set require_staff_mfa = true where id = pg_temp.id('maple');
select pg_temp.become('tom', 'aal1');
select is_empty($$select 1 from public.schools$$, 'staff of an organization that requires two-step see nothing at aal1 …');
select pg_temp.become('tom', 'aal2');
select isnt_empty($$select 1 from public.schools$$, '… and everything again at aal2');

select * from finish();
rollback;
