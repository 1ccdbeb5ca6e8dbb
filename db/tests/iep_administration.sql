-- IEP drafts under what administration does: retention deletes exactly the drafts that have
-- expired and records how many, never what they said; the writer's data download holds their
-- drafts; moving a classroom takes its drafts along; deleting an account takes its drafts;
-- the assistant's look-up answers only the writer.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(14);

-- Drafts of cal (Maple, 90 days) edited long ago, just past and just within the period, and
-- one of oona (Oak, set to 30 days) past hers.
insert into public.iep_workspaces (id, org_id, owner_id, kind, title, student_id, pseudonym)
values (pg_temp.id('ancient'), pg_temp.id('maple'), pg_temp.id('cal'), 'iep', 'Ancient', null, 'Student A'),
       (pg_temp.id('just_past'), pg_temp.id('maple'), pg_temp.id('cal'), 'iep', 'Just past', pg_temp.id('ava'), null),
       (pg_temp.id('just_within'), pg_temp.id('maple'), pg_temp.id('cal'), 'progress_report', 'Just within', null, 'B'),
       (pg_temp.id('fresh'), pg_temp.id('maple'), pg_temp.id('sid'), 'iep', 'Fresh', null, 'C'),
       (pg_temp.id('oak_old'), pg_temp.id('oak'), pg_temp.id('oona'), 'iep', 'Oak old', pg_temp.id('owen'), null);
insert into public.iep_sections (workspace_id, section_type, position, content)
select w, 'plaafp', 0, 'Secret words of ' || w from unnest(array[pg_temp.id('ancient'), pg_temp.id('just_past'),
                                                                  pg_temp.id('just_within'), pg_temp.id('oak_old')]) w;
update public.iep_workspaces set updated_at = case id
        when pg_temp.id('ancient') then now() - interval '400 days'
        when pg_temp.id('just_past') then now() - interval '90 days 1 second'
        when pg_temp.id('just_within') then now() - interval '89 days 23 hours'
        when pg_temp.id('oak_old') then now() - interval '31 days' end
 where id <> pg_temp.id('fresh');
update public.organizations set draft_retention_days = 30 where id = pg_temp.id('oak');
delete from public.audit_log;

select results_eq($$select id from public.iep_workspaces where expires_at <= now() order by id$$,
                  $$select unnest(array[pg_temp.id('ancient'), pg_temp.id('just_past'), pg_temp.id('oak_old')]) order by 1$$,
                  'three drafts have expired, by their own organization''s period');
select is(private.apply_retention_everywhere() -> pg_temp.id('maple')::text -> 'public.iep_workspaces',
          '{"action": "delete", "rows": 2, "older_than_days": 90}'::jsonb,
          'retention deletes Maple''s two expired drafts');
select results_eq($$select id from public.iep_workspaces order by id$$,
                  $$select unnest(array[pg_temp.id('just_within'), pg_temp.id('fresh')]) order by 1$$,
                  'exactly the expired drafts are gone, in both organizations; the others stay');
select is((select count(*) from public.iep_sections), 1::bigint, 'their sections went with them');
select results_eq($$select org_id, actor_id, action, entity_type from public.audit_log order by org_id$$,
                  $$select * from (values (pg_temp.id('maple'), null::uuid, 'apply'::text, 'retention_policy'::text),
                                          (pg_temp.id('oak'), null, 'apply', 'retention_policy')) v order by 1$$,
                  'each organization''s log records the run, as Velmora');
select ok((select bool_and(metadata::text not like '%Secret%' and metadata::text not like '%Ancient%') from public.audit_log),
          'without a word of the drafts');

-- ---------------------------------------------------------------- the writer's download

insert into public.goal_bank (goal_area, source, text, created_by)
values ('reading', 'user', 'Cal''s saved goal', pg_temp.id('cal'));
select pg_temp.become('cal');
create temp table cal_export as select export_my_data() as doc;
select pg_temp.become('sid');
create temp table sid_export as select export_my_data() as doc;
select pg_temp.as_superuser();
select ok((select jsonb_array_length(doc -> 'iep_drafts') = 1 and doc -> 'iep_drafts' -> 0 ->> 'title' = 'Just within'
                  and doc::text like '%Secret words of%' and doc -> 'saved_goals' -> 0 ->> 'text' = 'Cal''s saved goal'
                  and doc ? 'profile' and doc ? 'memberships' and doc ? 'messages_sent'
             from cal_export),
          'the writer''s download holds their draft with its sections and their saved goal, beside everything else');
select ok((select doc::text not like '%Secret%' and doc::text not like '%Just within%'
                  and jsonb_array_length(doc -> 'iep_drafts') = 1 from sid_export),
          'a colleague''s holds only their own draft');

-- ---------------------------------------------------------------- the assistant's look-up

select pg_temp.become('cal');
create temp table ctx as select private.assist_context(pg_temp.id('just_within')) as doc;
select pg_temp.as_superuser();
select ok((select doc ->> 'status' = 'ok' and doc ->> 'org_id' = pg_temp.id('maple')::text
                  and doc -> 'students' @> jsonb_build_array(jsonb_build_array(pg_temp.id('cole'), 'Cole', 'Price', null))
                  and doc -> 'people' @> jsonb_build_array(jsonb_build_array(pg_temp.id('rae'), 'Rae Restricted', true))
                  and doc -> 'people' @> jsonb_build_array(jsonb_build_array(pg_temp.id('ada'), 'Ada Admin', false))
                  and doc::text not like '%Owen%'
             from ctx),
          'the writer''s look-up holds every name of the organization, even those the writer does not see, and no other''s');
select pg_temp.become('cal');
select is(private.assist_context(pg_temp.id('just_within'), array['other', (select doc ->> 'fingerprint' from ctx)]) ? 'students', false,
          'names already held (same fingerprint) are not sent again');
select pg_temp.become('sid');
select is(private.assist_context(pg_temp.id('just_within')), '{"status": "missing"}'::jsonb,
          'anyone else''s look-up of the draft finds nothing');

-- ---------------------------------------------------------------- moving and deleting

select pg_temp.as_superuser();
insert into auth.users (id, email, raw_user_meta_data)
values (pg_temp.id('pat'), 'pat@home.example', '{"full_name": "Pat Personal"}');
insert into public.organizations (id, name, kind) values (pg_temp.id('pats_room'), 'Pat''s classroom', 'personal');
insert into public.memberships (org_id, user_id, role) values (pg_temp.id('pats_room'), pg_temp.id('pat'), 'case_manager'),
                                                                (pg_temp.id('maple'), pg_temp.id('pat'), 'case_manager');
insert into public.iep_workspaces (id, org_id, owner_id, kind, title, pseudonym)
values (pg_temp.id('pats_draft'), pg_temp.id('pats_room'), pg_temp.id('pat'), 'iep', 'Pat''s draft', 'Student A');
select pg_temp.become('pat');
select move_personal_workspace(pg_temp.id('pats_room'), pg_temp.id('maple'));
select is((select org_id from public.iep_workspaces where id = pg_temp.id('pats_draft')), pg_temp.id('maple'),
          'moving a classroom into a district takes its drafts along, still readable by their writer');
select pg_temp.as_superuser();
select is((select count(*) from public.iep_workspaces where owner_id = pg_temp.id('pat')), 1::bigint,
          'and none are left behind or lost');

select pg_temp.become('cal');
select private.delete_account();
select pg_temp.as_superuser();
select is((select count(*) from public.iep_workspaces where owner_id = pg_temp.id('cal'))
          + (select count(*) from public.goal_bank where created_by = pg_temp.id('cal')), 0::bigint,
          'deleting an account deletes its drafts and saved goals');

select * from finish();
rollback;
