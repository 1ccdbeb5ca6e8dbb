-- Row rules of class updates: who reads a post and its photos, tags, acknowledgements and
-- reactions, the photos in storage, and the one change an author makes (cancelling), acting
-- as people of two organizations.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
\ir fixtures/posts.psql
select plan(93);

-- Counts rows of a statement as a person: the statement is planned after the switch, so the
-- rules of that person apply to it.
create function pg_temp.count_as(p_who text, p_sql text) returns bigint language plpgsql as $$
declare
    n bigint;
begin
    perform pg_temp.become(p_who);
    execute 'select count(*) from (' || p_sql || ') as q' into n;
    perform pg_temp.as_superuser();
    return n;
end $$;
-- The rows a change made as a person touched.
create function pg_temp.changed_as(p_who text, p_sql text) returns bigint language plpgsql as $$
declare
    n bigint;
begin
    perform pg_temp.become(p_who);
    execute p_sql;
    get diagnostics n = row_count;
    perform pg_temp.as_superuser();
    return n;
end $$;
-- Whether a person reads a post, by the table's rule and by private.reads_post (which the
-- procedures use): the two must agree.
create function pg_temp.reads(p_who text, p_post text) returns boolean[] language plpgsql as $$
declare
    by_rule boolean;
    by_helper boolean;
begin
    perform pg_temp.become(p_who);
    execute format('select exists (select 1 from public.posts where id = %L)', pg_temp.id(p_post)) into by_rule;
    execute format('select private.reads_post(%L)', pg_temp.id(p_post)) into by_helper;
    perform pg_temp.as_superuser();
    return array[by_rule, by_helper];
end $$;

-- ---------------------------------------------------------------- who reads a post

select is(pg_temp.reads(c.who, c.post), array[c.reads, c.reads], c.why)
  from (values
    ('cal',  'p_class',   true,  'the class''s teacher reads its posts'),
    ('cal',  'p_sched',   true,  'an author reads their scheduled post'),
    ('cal',  'p_cancel',  true,  'an author reads their cancelled post'),
    ('cal',  'p_speech',  true,  'staff on the team of a child in a class read its posts'),
    ('cal',  'p_oak',     false, 'nothing of another organization'),
    ('sid',  'p_tag_ava', true,  'a team member reads a tagged post of the class'),
    ('sid',  'p_sched',   false, 'a colleague does not read a scheduled post before its time'),
    ('sid',  'p_cancel',  false, 'nor a cancelled one'),
    ('cora', 'p_old',     true,  'the coordinator reads posts of every class, archived ones too'),
    ('cora', 'p_sched',   false, 'not even the coordinator reads someone''s scheduled post'),
    ('sue',  'p_class',   false, 'a school administrator does not read class posts'),
    ('ada',  'p_class',   false, 'nor a district administrator'),
    ('pia',  'p_class',   true,  'a family reads a post to their child''s class'),
    ('pia',  'p_tag_ava', true,  'and a post their child is tagged in'),
    ('pia',  'p_speech',  true,  'in each of their child''s classes'),
    ('pia',  'p_tag_ben', false, 'not a post only another child is tagged in'),
    ('pia',  'p_sched',   false, 'not a scheduled post'),
    ('pia',  'p_cancel',  false, 'not a cancelled post'),
    ('pia',  'p_old',     false, 'not a post of an archived class'),
    ('pia',  'p_oak',     false, 'nothing of another organization'),
    ('gil',  'p_tag_ben', true,  'the tagged child''s family reads a tagged post'),
    ('gil',  'p_tag_dee', false, 'not one tagging only their child who was removed from the roster'),
    ('gil',  'p_speech',  false, 'not a post of a class none of their children is in'),
    ('rae',  'p_class',   false, 'a restricted family member reads nothing of the child''s class'),
    ('rae',  'p_tag_ava', false, 'not even a post the child is tagged in'),
    ('otto', 'p_oak',     true,  'a family of the other organization reads its class''s post'),
    ('otto', 'p_class',   false, 'and nothing of Maple'),
    ('oona', 'p_class',   false, 'nor does its teacher')
  ) as c(who, post, reads, why);

-- The feed's own filter, as a family.
select pg_temp.become('pia');
select set_eq($$select id from public.posts where org_id = pg_temp.id('maple') and deleted_at is null and published_at <= now()$$,
              array[pg_temp.id('p_class'), pg_temp.id('p_tag_ava'), pg_temp.id('p_speech')],
              'a family''s feed is its children''s class posts and the posts its child is tagged in');
select pg_temp.become('gil');
select set_eq($$select id from public.posts where org_id = pg_temp.id('maple') and deleted_at is null and published_at <= now()$$,
              array[pg_temp.id('p_class'), pg_temp.id('p_tag_ben')],
              'another family''s feed holds its own child''s tagged post instead');
select pg_temp.as_superuser();

-- A suspended family member loses every post at once.
update public.memberships set status = 'suspended' where user_id = pg_temp.id('gil');
select is(pg_temp.count_as('gil', 'select 1 from public.posts'), 0::bigint, 'a suspended family member reads no post');
update public.memberships set status = 'active' where user_id = pg_temp.id('gil');
update public.memberships set status = 'suspended' where user_id = pg_temp.id('cal');
select is(pg_temp.count_as('cal', 'select 1 from public.posts'), 0::bigint,
          'a suspended author reads nothing, not even their own scheduled post');
update public.memberships set status = 'active' where user_id = pg_temp.id('cal');

-- ---------------------------------------------------------------- a post's rows

select is(pg_temp.count_as(c.who, format('select 1 from public.post_media where post_id = %L', pg_temp.id(c.post))),
          c.rows::bigint, c.why)
  from (values
    ('gil', 'p_tag_ben', 1, 'the tagged child''s family reads the post''s photo rows'),
    ('pia', 'p_tag_ben', 0, 'another family reads none'),
    ('rae', 'p_tag_ben', 0, 'nor a restricted family member'),
    ('pia', 'p_tag_ava', 1, 'a family reads the photo rows of its child''s post'),
    ('rae', 'p_tag_ava', 0, 'a restricted family member not even those of their own child''s'),
    ('pia', 'p_sched',   0, 'nor the photo rows of a scheduled post'),
    ('cal', 'p_sched',   1, 'its author does')
  ) as c(who, post, rows, why);

insert into public.post_acknowledgements (post_id, user_id) values
  (pg_temp.id('p_tag_ben'), pg_temp.id('gil')), (pg_temp.id('p_class'), pg_temp.id('pia'));
insert into public.post_tags (post_id, student_id) values (pg_temp.id('p_class'), pg_temp.id('ben'));
select is(pg_temp.count_as(c.who, c.sql), c.rows::bigint, c.why)
  from (values
    ('cal', 'select 1 from public.post_acknowledgements', 2, 'staff of the class see every acknowledgement'),
    ('pia', 'select 1 from public.post_acknowledgements', 1, 'a family sees its own acknowledgement'),
    ('gil', 'select 1 from public.post_acknowledgements', 1, 'and not another family''s'),
    ('rae', 'select 1 from public.post_acknowledgements', 0, 'a restricted family member sees none'),
    ('cal', 'select 1 from public.post_tags', 4, 'staff of the class see every tag'),
    ('pia', 'select 1 from public.post_tags', 1, 'a family sees only its own child''s tag'),
    ('gil', 'select 1 from public.post_tags', 2, 'on every post it reads, never which other children were tagged'),
    ('rae', 'select 1 from public.post_tags', 0, 'a restricted family member sees no tag')
  ) as c(who, sql, rows, why);

-- The author's name comes with the post, for families who otherwise would not know them.
select is(pg_temp.count_as('pia', format('select 1 from public.profiles where id = %L and full_name is not null', pg_temp.id('cora'))),
          1::bigint, 'a family reads the name of the author of a post it reads');
select is(pg_temp.count_as('gil', format('select 1 from public.profiles where id = %L', pg_temp.id('cora'))),
          0::bigint, 'but not of staff whose posts it does not read');

-- ---------------------------------------------------------------- photos in storage

select is(pg_temp.count_as(c.who, format($$select 1 from storage.objects where bucket_id = 'post-media' and name = %L$$,
                                         pg_temp.photo(c.photo))),
          c.rows::bigint, c.why)
  from (values
    ('gil',  'ben1',   1, 'a reader of the post reads its photo'),
    ('pia',  'ben1',   0, 'a family that may not read the post does not'),
    ('rae',  'ben1',   0, 'nor a restricted family member'),
    ('pia',  'ava1',   1, 'a family reads the photo of its child''s post'),
    ('rae',  'ava1',   0, 'a restricted family member does not, though it shows their own child'),
    ('otto', 'ben1',   0, 'nor anyone of another organization'),
    ('oona', 'ben1',   0, 'staff of another organization included'),
    ('sid',  'sched1', 1, 'staff of the class read the photo of a scheduled post'),
    ('pia',  'sched1', 0, 'families do not, before its time'),
    ('cal',  'stray',  1, 'the uploader reads a photo no post shows'),
    ('cora', 'stray',  0, 'nobody else does')
  ) as c(who, photo, rows, why);

-- The post's rows decide, not the folder: a photo filed under another organization's folder
-- (a classroom moved into a school keeps its paths) is read through its post.
update public.post_media set storage_path = pg_temp.photo('ben1', 'oak', 'oak_room') where storage_path = pg_temp.photo('ben1');
update storage.objects set name = pg_temp.photo('ben1', 'oak', 'oak_room') where name = pg_temp.photo('ben1');
select is(pg_temp.count_as('gil', format('select 1 from storage.objects where name = %L', pg_temp.photo('ben1', 'oak', 'oak_room'))),
          1::bigint, 'a photo under an old organization''s folder is read by the post''s readers');
select is(pg_temp.count_as('oona', format('select 1 from storage.objects where name = %L', pg_temp.photo('ben1', 'oak', 'oak_room'))),
          0::bigint, 'and not by staff of the organization the folder names');
update storage.objects set name = pg_temp.photo('ben1') where name = pg_temp.photo('ben1', 'oak', 'oak_room');
update public.post_media set storage_path = pg_temp.photo('ben1') where storage_path = pg_temp.photo('ben1', 'oak', 'oak_room');

-- Uploads: under the folder of a class the caller may post to.
select lives_ok(format($$select storage.check_upload('post-media', %L)$$, pg_temp.photo('new', c.org, c.class)), c.why)
  from (values
    ('cal',  'maple', 'room12', 'the teacher uploads to their class''s folder'),
    ('sid',  'maple', 'speech', 'a team member to the folder of a class their student is in'),
    ('cora', 'maple', 'speech', 'the coordinator to any class of the organization'),
    ('sue',  'maple', 'room12', 'a school administrator to a class of their school')
  ) as c(who, org, class, why)
 cross join lateral (select pg_temp.become(c.who)) as acting;
select throws_ok(format($$select storage.check_upload('post-media', %L)$$, c.name), '42501', null, c.why)
  from (values
    ('tom',  pg_temp.photo('new', 'maple', 'art'), 'staff to a class they neither teach nor support'),
    ('cal',  pg_temp.photo('new', 'oak', 'room12'), 'a class under another organization''s folder'),
    ('cal',  pg_temp.photo('new', 'maple', 'oak_room'), 'another organization''s class under the own folder'),
    ('cal',  pg_temp.photo('new', 'maple', 'old_room'), 'an archived class'),
    ('cal',  pg_temp.id('maple') || '/' || pg_temp.id('room12') || '/deeper/x.jpg', 'a deeper folder'),
    ('pia',  pg_temp.photo('new', 'maple', 'room12'), 'a family member'),
    ('oona', pg_temp.photo('new', 'maple', 'room12'), 'staff of another organization')
  ) as c(who, name, why)
 cross join lateral (select pg_temp.become(c.who)) as acting;
select pg_temp.as_superuser();

-- ---------------------------------------------------------------- reactions

select pg_temp.become('pia');
select lives_ok(format($$insert into public.post_reactions (post_id, user_id, emoji) values (%L, %L, %L)$$,
                       pg_temp.id('p_class'), pg_temp.id('pia'), U&'\2764\FE0F'),
                'a family reacts to a post it reads');
select throws_ok(format($$insert into public.post_reactions (post_id, user_id, emoji) values (%L, %L, %L)$$,
                        pg_temp.id(c.post), pg_temp.id(c.user_name), c.emoji), c.code, null, c.why)
  from (values
    ('p_class',   'pia', U&'\+01F525',   'P0001', 'an emoji outside the five'),
    ('p_class',   'pia', U&'\2764',      'P0001', 'the heart without its variation selector'),
    ('p_class',   'gil', U&'\+01F44D',   '42501', 'in someone else''s name'),
    ('p_tag_ben', 'pia', U&'\+01F44D',   '42501', 'on a post it may not read'),
    ('p_sched',   'pia', U&'\+01F44D',   '42501', 'on a scheduled post')
  ) as c(post, user_name, emoji, code, why);
select lives_ok(format($$insert into public.post_reactions (post_id, user_id, emoji) values (%L, %L, %L)$$,
                       pg_temp.id('p_class'), pg_temp.id('pia'), U&'\2764\FE0F'),
                'reacting again with the same emoji (a double tap) is no error');
select pg_temp.as_superuser();
select is((select count(*) from public.post_reactions where post_id = pg_temp.id('p_class')), 1::bigint,
          'and keeps the one reaction');
select pg_temp.become('cal');
select throws_ok(format($$insert into public.post_reactions (post_id, user_id, emoji) values (%L, %L, %L)$$,
                        pg_temp.id('p_sched'), pg_temp.id('cal'), U&'\+01F44D'), '42501', null,
                 'not even its author reacts to a post before it is out');
select pg_temp.as_superuser();
select is(pg_temp.count_as(c.who, 'select 1 from public.post_reactions'), c.rows::bigint, c.why)
  from (values ('gil', 1, 'every reader of the post sees its reactions'),
               ('rae', 0, 'a restricted family member does not')) as c(who, rows, why);
select is(pg_temp.changed_as('gil', format($$delete from public.post_reactions where post_id = %L$$,
                                         pg_temp.id('p_class'))),
          0::bigint, 'nobody removes someone else''s reaction');
select is(pg_temp.changed_as('pia', format($$delete from public.post_reactions where post_id = %L$$,
                                         pg_temp.id('p_class'))),
          1::bigint, 'a family removes its own reaction');

-- ---------------------------------------------------------------- cancelling

do $$ begin perform velmora.enqueue_job('posts.publish', jsonb_build_object('postId', pg_temp.id('p_sched')), now() + interval '1 day'); end $$;
select is(pg_temp.changed_as('cora', format($$update public.posts set deleted_at = now() where id = %L$$,
                                          pg_temp.id('p_class'))),
          0::bigint, 'only its author cancels a post');
select pg_temp.become('cal');
select lives_ok(format($$update public.posts set deleted_at = '2000-01-01' where id = %L$$, pg_temp.id('p_sched')),
                'its author cancels a scheduled post');
select pg_temp.as_superuser();
select ok((select deleted_at > now() - interval '1 minute' from public.posts where id = pg_temp.id('p_sched')),
          'the cancellation carries the database''s time, not the page''s');
select is((select count(*) from velmora.jobs where kind = 'posts.publish' and payload ->> 'postId' = pg_temp.id('p_sched')::text),
          0::bigint, 'the cancelled post no longer waits to be published');
select pg_temp.become('cal');
select throws_ok(format($$update public.posts set deleted_at = null where id = %L$$, pg_temp.id('p_cancel')),
                 'P0001', 'This update was already cancelled.', 'a cancelled post stays cancelled');
select throws_ok(format($$update public.posts set body = 'changed' where id = %L$$, pg_temp.id('p_class')),
                 '42501', null, 'an author changes nothing else of a post');
select pg_temp.as_superuser();

-- Inserts of posts reach families only through the re-read under these rules.
select is((select filter_columns from velmora.published_tables where table_name = 'posts'), array['org_id'],
          'new posts are announced on the organization''s change feed');

select * from finish();
rollback;
