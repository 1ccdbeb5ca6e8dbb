-- Row rules of IEP drafts and their sections: a draft is its writer's alone, against every
-- other person of both organizations, signed-out visitors and the service role; who may
-- start one, and about whom; the times the database keeps.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(28);

create function pg_temp.as_service_role() returns void language plpgsql as $$
begin
    perform set_config('role', 'service_role', true);
    perform set_config('request.jwt.claims', '{"role":"service_role"}', true);
end $$;

-- ---------------------------------------------------------------- starting a draft

select pg_temp.become('cal');
-- As the page does it: the insert reads back the new id (so the new row must pass the
-- read rule at once).
create temp table made as
with d as (insert into public.iep_workspaces (org_id, owner_id, kind, title, student_id, pseudonym, grade)
           values (pg_temp.id('maple'), pg_temp.id('cal'), 'iep', '  Annual IEP 2026-2027 ', pg_temp.id('ava'),
                   'Student A', '3')
           returning id)
select id from d;
select pg_temp.as_superuser();
grant select on made to authenticated, service_role, anon;
select results_eq($$select title, pseudonym, grade, updated_at = now(), expires_at = now() + interval '90 days'
                      from public.iep_workspaces where id = (select id from made)$$,
                  $$values ('Annual IEP 2026-2027'::text, null::text, '3'::text, true, true)$$,
                  'a new draft reads back its id; title trimmed, no placeholder beside a linked student, expiring in 90 days');

select pg_temp.become('cal');
insert into public.iep_sections (workspace_id, section_type, position)
select id, t, p from made, (values ('plaafp', 0), ('annual_goal', 1)) v(t, p);
select results_eq($$select section_type, content, notes, ai_generated from public.iep_sections order by position$$,
                  $$values ('plaafp'::text, ''::text, ''::text, false), ('annual_goal', '', '', false)$$,
                  'the writer adds sections, empty to start with');

select pg_temp.become('sid');
select lives_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, pseudonym)
                  values (pg_temp.id('maple'), pg_temp.id('sid'), 'progress_report', 'Progress report', 'Student B')$$,
                'a service provider starts a progress report about a placeholder');

select pg_temp.become('cal');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, student_id)
                   values (pg_temp.id('maple'), pg_temp.id('cal'), 'iep', 'Cole', pg_temp.id('cole'))$$,
                 '42501', null, 'not about a student whose team the writer is not on');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, student_id)
                   values (pg_temp.id('maple'), pg_temp.id('cal'), 'iep', 'Dee', pg_temp.id('dee'))$$,
                 '42501', null, 'not about a student taken off the roster');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, student_id)
                   values (pg_temp.id('maple'), pg_temp.id('cal'), 'iep', 'Owen', pg_temp.id('owen'))$$,
                 '42501', null, 'not about another organization''s student');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title)
                   values (pg_temp.id('maple'), pg_temp.id('sid'), 'iep', 'In Sid''s name')$$,
                 '42501', null, 'not in someone else''s name');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, expires_at)
                   values (pg_temp.id('maple'), pg_temp.id('cal'), 'iep', 'Forever', 'infinity')$$,
                 '42501', null, 'the expiry is not the page''s to set');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, pseudonym)
                   values (pg_temp.id('maple'), pg_temp.id('cal'), 'iep', repeat('x', 121), 'A')$$,
                 'P0001', 'Give the draft a title of 1 to 120 characters.', 'a title over 120 characters is refused in words');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, pseudonym)
                   values (pg_temp.id('maple'), pg_temp.id('cal'), 'iep', 'T', repeat('x', 41))$$,
                 'P0001', 'Use a placeholder name of at most 40 characters, like “Student A”.',
                 'a placeholder over 40 characters is refused in words');
select throws_ok(format($$insert into public.iep_sections (workspace_id, section_type, position) values (%L, 'summary', 2)$$,
                        (select id from made)),
                 'P0001', 'That isn’t a section an IEP draft has.', 'only the nine section types');

select pg_temp.become('tom');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, pseudonym)
                   values (pg_temp.id('maple'), pg_temp.id('tom'), 'iep', 'T', 'A')$$,
                 '42501', null, 'a general education teacher does not draft IEPs');
select pg_temp.become('ada');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, pseudonym)
                   values (pg_temp.id('maple'), pg_temp.id('ada'), 'iep', 'T', 'A')$$,
                 '42501', null, 'nor does an administrator');
select pg_temp.become('oona');
select throws_ok($$insert into public.iep_workspaces (org_id, owner_id, kind, title, pseudonym)
                   values (pg_temp.id('maple'), pg_temp.id('oona'), 'iep', 'T', 'A')$$,
                 '42501', null, 'nor anyone in an organization they do not work in');

-- ---------------------------------------------------------------- private to the writer

create function pg_temp.sees(p_name text) returns bigint language plpgsql as $$
declare n bigint;
begin
    perform pg_temp.become(p_name);
    select (select count(*) from public.iep_workspaces where id = (select id from made))
         + (select count(*) from public.iep_sections where workspace_id = (select id from made)) into n;
    perform pg_temp.as_superuser();
    return n;
end $$;
select is(pg_temp.sees('cal'), 3::bigint, 'the writer reads the draft and its two sections');
select is(array(select w from unnest(array['ada', 'sue', 'cora', 'sid', 'tom', 'pia', 'gil', 'rae', 'olu', 'oona', 'otto']) w
                 where pg_temp.sees(w) > 0), '{}'::text[],
          'nobody else does: administrators, the coordinator, the student''s team and family, the other organization');

select pg_temp.as_service_role();
select throws_ok($$select 1 from public.iep_workspaces$$, '42501', null, 'the service role may not read drafts');
select throws_ok($$select 1 from public.iep_sections$$, '42501', null, 'nor their sections');
select pg_temp.as_anon();
select throws_ok($$select 1 from public.iep_workspaces$$, '42501', null, 'nor may a signed-out visitor');

select pg_temp.become('cora');
update public.iep_sections set content = 'overwritten' where workspace_id = (select id from made);
delete from public.iep_workspaces where id = (select id from made);
select pg_temp.become('sid');
select throws_ok(format($$insert into public.iep_sections (workspace_id, section_type, position) values (%L, 'services', 2)$$,
                        (select id from made)),
                 '42501', null, 'a colleague cannot add a section to the writer''s draft');
select pg_temp.as_superuser();
select is((select count(*) from public.iep_sections where workspace_id = (select id from made) and content = ''), 2::bigint,
          'nor change or delete what the writer wrote');

-- ---------------------------------------------------------------- the times the database keeps

update public.iep_workspaces set updated_at = now() - interval '50 days' where id = (select id from made);
select pg_temp.become('cal');
update public.iep_sections set content = 'Reads 42 wcpm.', ai_generated = true
 where workspace_id = (select id from made) and position = 0;
update public.iep_sections set content = 'Reads 45 wcpm.', ai_generated = false
 where workspace_id = (select id from made) and position = 0;
select results_eq($$select w.updated_at = now(), w.expires_at = now() + interval '90 days', s.ai_generated
                      from public.iep_workspaces w join public.iep_sections s on s.workspace_id = w.id
                     where s.position = 0$$,
                  $$values (true, true, true)$$,
                  'editing a section moves the draft''s expiry on; text taken from the assistant stays marked');

select pg_temp.as_superuser();
update public.iep_workspaces set updated_at = now() - interval '50 days' where id = (select id from made);
update public.organizations set draft_retention_days = 30 where id = pg_temp.id('maple');
select results_eq($$select updated_at = now() - interval '50 days', expires_at = now() - interval '20 days'
                      from public.iep_workspaces where id = (select id from made)$$,
                  $$values (true, true)$$,
                  'a shorter retention period re-computes the expiry from the last edit, without counting as one');
select is(pg_temp.sees('cal'), 0::bigint, 'an expired draft is gone for its writer at once, before the retention run');

update public.organizations set draft_retention_days = 90 where id = pg_temp.id('maple');
update public.memberships set status = 'suspended' where user_id = pg_temp.id('cal') and org_id = pg_temp.id('maple');
select is(pg_temp.sees('cal'), 0::bigint, 'a paused writer no longer reads the drafts they wrote there');
update public.memberships set status = 'active' where user_id = pg_temp.id('cal') and org_id = pg_temp.id('maple');
select is(pg_temp.sees('cal'), 3::bigint, 'and reads them again when restored');

select pg_temp.become('cal');
select throws_ok(format($$update public.iep_workspaces set expires_at = 'infinity' where id = %L$$, (select id from made)),
                 '42501', null, 'the writer cannot keep a draft past its expiry by hand');
delete from public.iep_workspaces where id = (select id from made);
select pg_temp.as_superuser();
select is((select count(*) from public.iep_sections where workspace_id = (select id from made)), 0::bigint,
          'the writer deletes the draft, and its sections go with it');

select * from finish();
rollback;
