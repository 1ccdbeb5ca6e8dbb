-- A person's own data (export_my_data), deleting an account (what goes, what stays, who
-- cannot leave yet) and the retention run.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(29);

-- A teacher alone in a classroom workspace with one student and that student's parent, and
-- the only member of a district of their own.
insert into auth.users (id, email, raw_user_meta_data) values
  (pg_temp.id('pat'), 'pat@home.example', '{"full_name":"Pat Solo"}'),
  (pg_temp.id('pop'), 'pop@home.example', '{"full_name":"Pop Parent"}'),
  (pg_temp.id('lou'), 'lou@lone.k12.us', '{"full_name":"Lou Lone"}');
insert into public.organizations (id, name, kind) values
  (pg_temp.id('pats_room'), 'Pat’s Room', 'personal'), (pg_temp.id('lone'), 'Lone District', 'district');
insert into public.memberships (org_id, user_id, role) values
  (pg_temp.id('pats_room'), pg_temp.id('pat'), 'case_manager'),
  (pg_temp.id('pats_room'), pg_temp.id('pop'), 'guardian'),
  (pg_temp.id('lone'), pg_temp.id('lou'), 'district_admin');
insert into public.students (id, org_id, first_name, last_name) values (pg_temp.id('pip'), pg_temp.id('pats_room'), 'Pip', 'Solo');
insert into public.student_guardians (student_id, user_id) values (pg_temp.id('pip'), pg_temp.id('pop'));
insert into public.student_team (student_id, user_id, scope) values (pg_temp.id('pip'), pg_temp.id('pat'), 'full');
insert into auth.sessions (id, user_id) values (pg_temp.id('pia_session'), pg_temp.id('pia'));
insert into auth.mfa_factors (user_id, factor_type, status) values (pg_temp.id('pia'), 'totp', 'verified');
insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to, expires_at)
values (pg_temp.id('pia'), 'recovery', 'pia-link', 'pia@home.example', now() + interval '1 hour');

-- ---------------------------------------------------------------- export_my_data

create function pg_temp.export_of(p_who text) returns text language plpgsql as $$
declare
    v text;
begin
    perform pg_temp.become(p_who, 'aal2');
    v := public.export_my_data()::text;
    perform pg_temp.as_superuser();
    return v;
end $$;
create temp table exports as
select who, pg_temp.export_of(who) as doc from unnest(array['pia', 'rae', 'cal']) who;

select is((select doc::jsonb -> 'profile' ->> 'full_name' || ' ' || (doc::jsonb -> 'account' ->> 'email') from exports where who = 'pia'),
          'Pia Parent pia@home.example', 'the export holds the caller’s profile and account');
select is((select doc::jsonb -> 'family_links' -> 0 -> 'child' ->> 'first_name' from exports where who = 'pia'), 'Ava',
          'a parent’s export holds their child’s record as they see it');
select is((select count(*)::int from exports, unnest(array['Pia', 'Rae', 'Gil', 'Ben', 'Cole', 'Dee', 'Owen', 'Cal', 'Sid', 'Tom', 'Ada', 'pia@', 'rae@', 'gil@'])
            as other(name) where doc like '%' || other.name || '%' and lower(other.name) not like who || '%'), 0,
          'no export holds another person’s name or address: not the other parent, other families, other children or staff');
select is((select doc::jsonb -> 'family_links' -> 0 ->> 'child' from exports where who = 'rae'), null,
          'a restricted parent’s export keeps their link but nothing of the child');
select is((select doc like '%Lopez%' from exports where who = 'rae'), false, 'not even the child’s last name');
select is((select doc::jsonb -> 'student_teams' -> 0 ? 'student_id' and doc::jsonb -> 'classes_taught' -> 0 ->> 'name' = 'Room 12 Resource'
             from exports where who = 'cal'),
          true, 'a teacher’s export lists their teams by id and the classes they teach, no student records');
select results_eq($$select actor_id from public.audit_log where action = 'export' and entity_type = 'account' order by actor_id$$,
                  (select array_agg(pg_temp.id(w) order by pg_temp.id(w)) from unnest(array['pia', 'rae', 'cal']) w),
                  'each download is in the activity log');

-- ---------------------------------------------------------------- deleting an account

-- Everything of a person, for the checks after deleting.
create function pg_temp.traces_of(p_who text) returns text language sql as $$
    select concat_ws(' ',
        (select count(*) from auth.users where id = pg_temp.id(p_who)),
        (select count(*) from auth.sessions where user_id = pg_temp.id(p_who)),
        (select count(*) from auth.mfa_factors where user_id = pg_temp.id(p_who)),
        (select count(*) from auth.one_time_tokens where user_id = pg_temp.id(p_who)),
        (select count(*) from public.profiles where id = pg_temp.id(p_who)),
        (select count(*) from public.memberships where user_id = pg_temp.id(p_who)),
        (select count(*) from public.student_guardians where user_id = pg_temp.id(p_who)),
        (select count(*) from public.student_team where user_id = pg_temp.id(p_who)),
        (select count(*) from public.class_staff where user_id = pg_temp.id(p_who)))
$$;
create function pg_temp.world() returns text language sql as $$
    select concat_ws('|', (select count(*) from auth.users), (select count(*) from public.organizations),
                     (select count(*) from public.memberships), (select count(*) from public.students),
                     (select count(*) from public.audit_log))
$$;
create temp table before_refusals as select pg_temp.world() as state;

select pg_temp.become('ada');
select throws_ok('select private.delete_account()', 'P0001',
                 'You’re the only administrator of Maple District. Make someone else an administrator first, then delete your account.',
                 'the only administrator of a district with members cannot leave it without one');
select pg_temp.become('olu');
select throws_ok('select private.delete_account()', 'P0001',
                 'You’re the only administrator of Oak School. Make someone else an administrator first, then delete your account.',
                 'nor the only administrator of a school');
select pg_temp.as_superuser();
select is(pg_temp.world(), (select state from before_refusals), 'a refused deletion changes nothing');

select is(pg_temp.traces_of('pia'), '1 1 1 1 1 1 1 0 0', 'before: a parent with an account, sign-in data and a child');
select pg_temp.become('pia');
select lives_ok('select private.delete_account()', 'a parent deletes their account');
select pg_temp.as_superuser();
select is(pg_temp.traces_of('pia'), '0 0 0 0 0 0 0 0 0',
          'account, sessions, factors, links, profile, membership and family link are gone');
select is((select count(*)::int from public.students where id = pg_temp.id('ava')), 1, 'the child’s record stays with the school');
select results_eq($$select org_id::text || ' ' || actor_id::text from public.audit_log where action = 'delete' and entity_type = 'account'$$,
                  array[pg_temp.id('maple')::text || ' ' || pg_temp.id('pia')::text],
                  'the deletion is in the organization’s activity log, the actor kept as a bare id');
select is((select count(*)::int from public.audit_log where actor_id = pg_temp.id('pia') and action = 'export'), 1,
          'the person’s earlier entries stay');

select pg_temp.become('cal');
select lives_ok('select private.delete_account()', 'a teacher deletes their account');
select pg_temp.as_superuser();
select is(pg_temp.traces_of('cal'), '0 0 0 0 0 0 0 0 0', 'their team entries and classes taught go with it');
select is((select count(*)::int from public.classes where id = pg_temp.id('room12')), 1, 'the class stays with the school');

select pg_temp.become('pat');
select lives_ok('select private.delete_account()', 'the teacher of a classroom workspace deletes their account');
select pg_temp.as_superuser();
select is((select count(*)::int from public.organizations where id = pg_temp.id('pats_room'))
          + (select count(*)::int from public.students where id = pg_temp.id('pip')), 0,
          'their workspace and its student list go with them');
select is(pg_temp.traces_of('pop'), '1 0 0 0 1 0 0 0 0', 'the workspace’s parent keeps their account, without the workspace');

select pg_temp.become('lou');
select lives_ok('select private.delete_account()', 'the only member of a district deletes their account');
select pg_temp.as_superuser();
select is((select count(*)::int from public.organizations where id = pg_temp.id('lone')), 0,
          'an organization with no one left goes with its last member');

-- ---------------------------------------------------------------- retention

-- Two tables of the kind later features add: message text that is blanked, drafts that go.
create table public.retention_messages (
    id         uuid primary key default gen_random_uuid(),
    org_id     uuid not null,
    body       text not null default '',
    note       text,
    created_at timestamptz not null,
    removed_at timestamptz
);
create table public.retention_drafts (
    id         uuid primary key default gen_random_uuid(),
    org_id     uuid not null,
    title      text,
    updated_at timestamptz not null
);
insert into private.retention_rules (table_name, setting, age_column, action, blank_columns, done_column) values
  ('public.retention_messages', 'message_retention_days', 'created_at', 'blank', '{body,note}', 'removed_at'),
  ('public.retention_drafts', 'draft_retention_days', 'updated_at', 'delete', '{}', null);
update public.organizations set message_retention_days = 365, draft_retention_days = 30 where id = pg_temp.id('maple');
insert into public.retention_messages (org_id, body, note, created_at) values
  (pg_temp.id('maple'), 'old', 'n', now() - interval '400 days'),
  (pg_temp.id('maple'), 'recent', 'n', now() - interval '300 days'),
  (pg_temp.id('oak'), 'old at oak', 'n', now() - interval '400 days');
insert into public.retention_drafts (org_id, title, updated_at) values
  (pg_temp.id('maple'), 'stale', now() - interval '31 days'), (pg_temp.id('maple'), 'fresh', now() - interval '29 days'),
  (pg_temp.id('oak'), 'oak draft', now() - interval '31 days');

select is(private.apply_retention_everywhere() -> pg_temp.id('maple')::text -> 'public.retention_messages' ->> 'rows', '1',
          'a run reports what it cleared, by organization and table');
select results_eq($$select body || '/' || coalesce(note, '-') || '/' || (removed_at is not null) from public.retention_messages order by created_at, body$$,
                  array['/-/true', 'old at oak/n/false', 'recent/n/false'],
                  'message text older than the organization’s setting is blanked; younger text and other organizations’ stay');
select results_eq($$select title from public.retention_drafts order by title$$, array['fresh', 'oak draft'],
                  'drafts unused longer than the setting are deleted');
select results_eq($$select coalesce(actor_id::text, 'Velmora') || ' ' || action || ' ' || entity_type || ' ' || (metadata -> 'cleared' -> 'public.retention_drafts' ->> 'rows')
                      from public.audit_log where entity_type = 'retention_policy'$$,
                  array['Velmora apply retention_policy 1'], 'what was cleared is in the activity log, by no one');
select is(private.apply_retention_everywhere(), '{}'::jsonb, 'a second run finds nothing more and logs nothing');

select * from finish();
rollback;
