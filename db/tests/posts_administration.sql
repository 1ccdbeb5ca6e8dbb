-- Class updates under what administration does: a classroom moved into a school takes its
-- posts along and its families keep reading them and their photos; a deleted account's posts
-- stay without the name, a post it scheduled does not go out, and its reactions, seen marks
-- and acknowledgements go; a person's data download holds their updates and what they did
-- with the ones they read.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
\ir fixtures/posts.psql
select plan(10);

create temp table made (name text primary key, id uuid not null);
grant all on made to authenticated;

-- ---------------------------------------------------------------- moving a classroom

-- Oona's own classroom, with Otto's child in it and a photo post to the class.
select pg_temp.become('oona');
insert into made values ('room', create_workspace('Oona''s Room', null));
insert into made values ('den', create_class((select id from made where name = 'room'), 'Reading Den', '2026-2027'));
insert into made values ('zoe', add_student((select id from made where name = 'room'), 'Zoe', 'Park', (select id from made where name = 'den'),
                                            null, null, 'granted'));
select pg_temp.as_superuser();
insert into public.memberships (org_id, user_id, role) values ((select id from made where name = 'room'), pg_temp.id('otto'), 'guardian');
insert into public.student_guardians (student_id, user_id) values ((select id from made where name = 'zoe'), pg_temp.id('otto'));
insert into made values ('den_photo', gen_random_uuid());
insert into storage.objects (bucket_id, name, owner)
select 'post-media', r.id || '/' || d.id || '/' || p.id || '.jpg', pg_temp.id('oona')
  from made r, made d, made p where r.name = 'room' and d.name = 'den' and p.name = 'den_photo';
select pg_temp.become('oona');
insert into made
select 'den_post', create_post(p_class => d.id, p_kind => 'update', p_body => 'Reading tent!', p_audience => 'class',
                               p_tagged => array[z.id], p_require_ack => false,
                               p_media => jsonb_build_array(jsonb_build_object('path', r.id || '/' || d.id || '/' || p.id || '.jpg')))
  from made r, made d, made z, made p where r.name = 'room' and d.name = 'den' and z.name = 'zoe' and p.name = 'den_photo';
select lives_ok(format('select move_personal_workspace(%L, %L, %L)', (select id from made where name = 'room'),
                       pg_temp.id('oak'), pg_temp.id('oak_school')),
                'the teacher moves the classroom into the school');
select pg_temp.as_superuser();
select is((select org_id from public.posts where id = (select id from made where name = 'den_post')), pg_temp.id('oak'),
          'its post moved into the school with its class');
select pg_temp.become('otto');
select results_eq($$select (select count(*) from public.posts where id = (select id from made where name = 'den_post')),
                           (select count(*) from storage.objects o join public.post_media m on m.storage_path = o.name
                             where m.post_id = (select id from made where name = 'den_post'))$$,
                  $$values (1::bigint, 1::bigint)$$,
                  'the family still reads the post and its photo, filed under the old workspace''s folder');
select pg_temp.as_superuser();

-- ---------------------------------------------------------------- deleting an account

insert into public.post_reactions (post_id, user_id, emoji) values (pg_temp.id('p_class'), pg_temp.id('pia'), U&'\+01F44D');
insert into public.post_views (post_id, user_id) values (pg_temp.id('p_class'), pg_temp.id('pia'));
insert into public.post_acknowledgements (post_id, user_id) values (pg_temp.id('p_class'), pg_temp.id('pia'));
do $$ begin perform velmora.enqueue_job('posts.publish', jsonb_build_object('postId', pg_temp.id('p_sched')), now() + interval '1 day'); end $$;

select pg_temp.become('pia');
create temp table pia_export as select export_my_data() as doc;
select pg_temp.become('cal');
create temp table cal_export as select export_my_data() as doc;
select pg_temp.as_superuser();
select results_eq($$select jsonb_array_length(doc -> 'class_update_reactions'), jsonb_array_length(doc -> 'class_updates_seen'),
                           jsonb_array_length(doc -> 'class_update_acknowledgements'), jsonb_array_length(doc -> 'class_updates_written'),
                           doc ? 'memberships' from pia_export$$,
                  $$values (1, 1, 1, 0, true)$$,
                  'a family''s download holds its reaction, seen mark and acknowledgement, beside what the rest of the service puts in');
select ok((select doc -> 'class_updates_written' @> '[{"text": "Post p_tag_ben", "students_tagged": 1}]'
                  and jsonb_array_length(doc -> 'class_updates_written') = 7
                  and doc::text not like '%Ben%' from cal_export),
          'a teacher''s download holds the updates he wrote, counting the children tagged without naming them');

select pg_temp.become('cal');
select lives_ok('select private.delete_account()', 'the teacher deletes his account');
select pg_temp.as_superuser();
select results_eq($$select count(*) filter (where author_id is null), count(*) filter (where deleted_at is null and published_at <= now())
                      from public.posts where id in (pg_temp.id('p_class'), pg_temp.id('p_tag_ben'), pg_temp.id('p_sched'))$$,
                  $$values (3::bigint, 2::bigint)$$,
                  'his posts stay with the class without his name');
select results_eq($$select deleted_at is not null, (select count(*) from velmora.jobs where payload ->> 'postId' = pg_temp.id('p_sched')::text)
                      from public.posts where id = pg_temp.id('p_sched')$$,
                  $$values (true, 0::bigint)$$,
                  'the post he scheduled is cancelled and will not go out');

select pg_temp.become('pia');
select lives_ok('select private.delete_account()', 'a parent deletes her account');
select pg_temp.as_superuser();
select results_eq($$select (select count(*) from public.post_reactions where user_id = pg_temp.id('pia')),
                           (select count(*) from public.post_views where user_id = pg_temp.id('pia')),
                           (select count(*) from public.post_acknowledgements where user_id = pg_temp.id('pia'))$$,
                  $$values (0::bigint, 0::bigint, 0::bigint)$$,
                  'her reactions, seen marks and acknowledgements go with her');
select * from finish();
rollback;
