-- What the database guards by itself around administration: schools, cancelling
-- invitations, organization settings, a paused member's reach and sessions, and an activity
-- log that nobody can change.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(40);

-- Beyond the shared people: Maple's second school, an administrator of Oak's single school,
-- and invitations of every kind.
insert into auth.users (id, email) values (pg_temp.id('ola'), 'ola@oak.k12.us');
insert into public.memberships (org_id, user_id, role, school_id)
values (pg_temp.id('oak'), pg_temp.id('ola'), 'school_admin', pg_temp.id('oak_school'));
insert into public.schools (id, org_id, name, time_zone)
values (pg_temp.id('maple_high'), pg_temp.id('maple'), 'Maple High', 'America/New_York');
insert into public.invites (id, org_id, code, email, role, school_id, student_id, expires_at, accepted_at) values
  (pg_temp.id('inv_elem'), pg_temp.id('maple'), 'ELEM0001', 'e@maple.k12.us', 'para', pg_temp.id('maple_elementary'), null, now() + interval '14 days', null),
  (pg_temp.id('inv_high'), pg_temp.id('maple'), 'HIGH0001', 'h@maple.k12.us', 'para', pg_temp.id('maple_high'), null, now() + interval '14 days', null),
  (pg_temp.id('inv_fam'), pg_temp.id('maple'), 'FAMI0001', null, 'guardian', null, pg_temp.id('ava'), now() + interval '14 days', null),
  (pg_temp.id('inv_used'), pg_temp.id('maple'), 'USED0001', 'u@maple.k12.us', 'para', null, null, now() + interval '14 days', now());

-- ---------------------------------------------------------------- schools

select pg_temp.become('ada');
select lives_ok($$insert into public.schools (org_id, name, time_zone)
                  values (pg_temp.id('maple'), '  Maple Middle ', 'America/Phoenix')$$,
                'a district admin adds a school');
select is((select name from public.schools where name like '%Middle%'), 'Maple Middle', 'its name is stored trimmed');
select throws_ok(c.call, 'P0001', c.message, c.why)
  from (values
    (format($$insert into public.schools (org_id, name, time_zone) values (%L, 'Maple Annex', 'Mars/Olympus')$$, pg_temp.id('maple')),
     'Choose the school’s time zone, for example America/Chicago.', 'a time zone that does not exist is refused'),
    (format($$insert into public.schools (org_id, name, time_zone) values (%L, ' M ', 'America/Chicago')$$, pg_temp.id('maple')),
     'Give the school a name of 2 to 120 characters.', 'a one-letter name is refused in words'),
    (format($$update public.schools set time_zone = 'Chicago' where id = %L$$, pg_temp.id('maple_high')),
     'Choose the school’s time zone, for example America/Chicago.', 'an edit to an unknown zone is refused'),
    (format($$update public.schools set org_id = %L where id = %L$$, pg_temp.id('oak'), pg_temp.id('maple_high')),
     'A school can’t be moved to another organization.', 'a school stays in its organization')
  ) as c(call, message, why);
update public.schools set time_zone = 'Pacific/Honolulu' where id = pg_temp.id('maple_high');
update public.schools set name = 'Oak Takeover' where id = pg_temp.id('oak_school');
select pg_temp.as_superuser();
select results_eq($$select name || ' ' || time_zone from public.schools
                     where id in (pg_temp.id('maple_high'), pg_temp.id('oak_school')) order by name$$,
                  array['Maple High Pacific/Honolulu', 'Oak School America/Denver'],
                  'a district admin edits their own schools and cannot reach another organization’s');
select results_eq($$select action || '/' || entity_type from public.audit_log
                     where entity_type = 'schools' order by created_at, action$$,
                  array['create/schools', 'update/schools'], 'adding and editing a school is in the activity log');
select pg_temp.become('sue');
select throws_ok($$insert into public.schools (org_id, name, time_zone)
                   values (pg_temp.id('maple'), 'Sue’s School', 'America/Chicago')$$,
                 '42501', null, 'a school admin cannot add schools');

-- ---------------------------------------------------------------- cancelling invitations

select pg_temp.become('sue');
select results_eq($$select code from public.invites order by code$$, array['ELEM0001'],
                  'a school admin sees only their own school’s staff invitations');
update public.invites set revoked_at = '2000-01-01' where id in (pg_temp.id('inv_elem'), pg_temp.id('inv_high'), pg_temp.id('inv_fam'));
select pg_temp.as_superuser();
select results_eq($$select code from public.invites where revoked_at > now() - interval '1 minute' order by code$$,
                  array['ELEM0001'], 'a school admin cancels their own school’s invitation only, at the server’s time');
select pg_temp.become('olu');
update public.invites set revoked_at = now() where org_id = pg_temp.id('maple');
select pg_temp.become('ada');
select throws_ok(c.call, c.code, c.message, c.why)
  from (values
    (format('update public.invites set revoked_at = null where id = %L', pg_temp.id('inv_elem')), 'P0001',
     'A cancelled invitation can’t be restored. Send a new one instead.', 'a cancelled invitation stays cancelled'),
    (format('update public.invites set revoked_at = now() where id = %L', pg_temp.id('inv_used')), 'P0001',
     'This invitation was already used, so it can’t be cancelled.', 'a used invitation cannot be cancelled'),
    (format($$update public.invites set email = 'me@maple.k12.us' where id = %L$$, pg_temp.id('inv_high')), '42501',
     null, 'nothing but the cancellation can be written')
  ) as c(call, code, message, why);
update public.invites set revoked_at = now() where id in (pg_temp.id('inv_high'), pg_temp.id('inv_fam'));
select pg_temp.as_superuser();
select results_eq($$select code || ' ' || (revoked_at is not null) from public.invites order by code$$,
                  array['ELEM0001 true', 'FAMI0001 true', 'HIGH0001 true', 'USED0001 false'],
                  'a district admin cancels any invitation of their organization; another organization’s admin none');
select is((select count(*)::int from public.audit_log where action = 'revoke' and entity_type = 'invites'), 3,
          'each cancellation is in the activity log');

-- ---------------------------------------------------------------- organization settings

select pg_temp.become('ada');
select lives_ok($$update public.organizations set message_retention_days = 365, draft_retention_days = 30
                   where id = pg_temp.id('maple')$$, 'a district admin changes retention');
select throws_ok(c.call, 'P0001', c.message, c.why)
  from (values
    ('update public.organizations set message_retention_days = 400',
     'Keep message text for 1, 3, 5 or 7 years (365, 1095, 1825 or 2555 days).', 'message retention outside the choices'),
    ('update public.organizations set draft_retention_days = 45',
     'Delete unused IEP drafts after 30, 60 or 90 days.', 'draft retention outside the choices')
  ) as c(call, message, why);
select pg_temp.become('sue');
select throws_ok($$update public.organizations set message_retention_days = 1825$$, 'P0001',
                 'Only the district’s administrators can change how long Maple District keeps information.',
                 'a school admin cannot change a district’s retention');
select pg_temp.become('ola');
select lives_ok($$update public.organizations set draft_retention_days = 60$$,
                'the admin of a single school changes its retention');
select pg_temp.become('cal');
update public.organizations set message_retention_days = 1825;
select pg_temp.become('olu');
update public.organizations set message_retention_days = 1825 where id = pg_temp.id('maple');
select pg_temp.as_superuser();
select results_eq($$select name || ' ' || message_retention_days || ' ' || draft_retention_days
                     from public.organizations order by name$$,
                  array['Maple District 365 30', 'Oak School 2555 60'],
                  'teachers and other organizations’ admins change nothing');

-- ---------------------------------------------------------------- a paused member

insert into auth.sessions (id, user_id) values
  (pg_temp.id('cal_laptop'), pg_temp.id('cal')), (pg_temp.id('cal_phone'), pg_temp.id('cal')),
  (pg_temp.id('tom_laptop'), pg_temp.id('tom'));
insert into auth.refresh_tokens (token_hash, session_id, user_id)
values ('cal-refresh', pg_temp.id('cal_phone'), pg_temp.id('cal'));

create function pg_temp.what_cal_reads() returns text language plpgsql as $$
declare
    v text;
begin
    perform pg_temp.become('cal');
    select concat_ws(' ',
        (select count(*) from public.organizations), (select count(*) from public.memberships),
        (select count(*) from public.schools), (select count(*) from public.students),
        (select count(*) from public.classes), (select count(*) from public.class_enrollments),
        (select count(*) from public.student_team), (select count(*) from public.student_guardians),
        (select count(*) from public.profiles where id <> pg_temp.id('cal'))) into v;
    perform pg_temp.as_superuser();
    return v;
end $$;
select isnt(pg_temp.what_cal_reads(), '0 0 0 0 0 0 0 0 0', 'an active teacher reads their organization');
update public.memberships set status = 'suspended'
 where org_id = pg_temp.id('maple') and user_id = pg_temp.id('cal');
select is(pg_temp.what_cal_reads(), '0 0 0 0 0 0 0 0 0',
          'a paused teacher reads nothing of the organization, not even their own membership');
select results_eq($$select user_id from auth.sessions order by user_id$$, array[pg_temp.id('tom')],
                  'pausing ends every session of the member, and only theirs');
select is_empty($$select 1 from auth.refresh_tokens where user_id = pg_temp.id('cal')$$,
                'their refresh tokens go with the sessions');

-- The check every request of the server makes in its set-up statement.
create function pg_temp.request_with(p_sub text, p_session text) returns void language plpgsql as $$
begin
    perform set_config('request.jwt.claims',
        json_build_object('sub', pg_temp.id(p_sub), 'role', 'authenticated', 'session_id', p_session)::text, true);
    perform auth.require_live_session();
end $$;
select lives_ok(format($$select pg_temp.request_with('tom', %L)$$, pg_temp.id('tom_laptop')),
                'a token of a live session passes');
select throws_ok(c.call, 'PT401', 'Your session has ended. Please sign in again.', c.why)
  from (values
    (format($$select pg_temp.request_with('cal', %L)$$, pg_temp.id('cal_laptop')), 'a token of an ended session is refused'),
    (format($$select pg_temp.request_with('cal', %L)$$, pg_temp.id('tom_laptop')), 'a token naming another person’s session is refused'),
    ($$select pg_temp.request_with('tom', 'not-a-session')$$, 'a session id that is not one is refused')
  ) as c(call, why);
select lives_ok($$select set_config('request.jwt.claims', '{"role":"service_role"}', true), auth.require_live_session()$$,
                'the service role names no session and passes');
select pg_temp.as_superuser();

-- ---------------------------------------------------------------- the activity log

-- Entries of earlier transactions (here: of a released savepoint, which has its own
-- transaction id) are the permanent record.
savepoint earlier;
insert into public.audit_log (id, org_id, action, entity_type)
values (pg_temp.id('entry'), pg_temp.id('maple'), 'update', 'memberships');
release savepoint earlier;

select pg_temp.become('ada');
select throws_ok(c.call, '42501', null, c.why)
  from (values
    (format($$update public.audit_log set action = 'nothing' where id = %L$$, pg_temp.id('entry')), 'an admin cannot edit an entry'),
    (format($$delete from public.audit_log where id = %L$$, pg_temp.id('entry')), 'an admin cannot delete an entry'),
    ($$insert into public.audit_log (org_id, action, entity_type) values (pg_temp.id('maple'), 'create', 'forgery')$$, 'nobody writes entries directly')
  ) as c(call, why);
select pg_temp.as_superuser();
set local role service_role;
select throws_ok(format($$delete from public.audit_log where id = %L$$, pg_temp.id('entry')), '42501', null,
                 'the service role cannot delete an entry');
reset role;
select throws_ok(c.call, 'P0001', 'The activity log can’t be edited or deleted.', c.why)
  from (values
    (format($$update public.audit_log set metadata = '{}' where id = %L$$, pg_temp.id('entry')), 'not even the owner edits an entry'),
    (format($$delete from public.audit_log where id = %L$$, pg_temp.id('entry')), 'not even the owner deletes an entry'),
    ('truncate public.audit_log', 'nor empties the log')
  ) as c(call, why);
insert into public.audit_log (id, org_id, action, entity_type)
values (pg_temp.id('own'), pg_temp.id('maple'), 'create', 'stage');
select lives_ok(format('delete from public.audit_log where id = %L', pg_temp.id('own')),
                'the transaction that wrote an entry may still take it back, as its rollback would');
select is((select count(*)::int from public.audit_log where id = pg_temp.id('entry') and action = 'update'), 1,
          'the earlier entry is intact');

select * from finish();
rollback;
