-- The class updates' procedures: create_post (rights, photos, tags, the photo consent rule,
-- scheduling, and every refusal leaving nothing behind), acknowledge_post, mark_posts_seen
-- and post_reach, acting as people of two organizations.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
\ir fixtures/posts.psql
select plan(74);

create temp table made (name text primary key, id uuid not null);
grant all on made to authenticated;
create function pg_temp.made(p_name text) returns uuid language sql as $$
    select id from made where name = p_name
$$;
create function pg_temp.keep(p_name text, p_id uuid) returns uuid language sql as $$
    insert into made values (p_name, p_id) returning id
$$;

-- Uploaded photos waiting for a post: cal's in Room 12, Speech and Oak's folder, cora's in
-- Room 12. pg_temp.media('c1', 'c2') is the list the page sends for them.
insert into storage.objects (bucket_id, name, owner)
select 'post-media', pg_temp.photo(o.name, o.org, o.class), pg_temp.id(o.owner)
  from (values ('c1', 'maple', 'room12', 'cal'), ('c2', 'maple', 'room12', 'cal'), ('c3', 'maple', 'room12', 'cal'),
               ('c4', 'maple', 'room12', 'cal'), ('cora1', 'maple', 'room12', 'cora'),
               ('sp1', 'maple', 'speech', 'cal'), ('oak1', 'oak', 'room12', 'cal')) as o(name, org, class, owner);
create function pg_temp.media(variadic p_names text[]) returns jsonb language sql as $$
    select coalesce(jsonb_agg(jsonb_build_object('path', pg_temp.photo(n), 'mime', 'image/jpeg',
                                                 'width', 2048, 'height', 1536) order by o), '[]')
      from unnest(p_names) with ordinality as x(n, o)
$$;

-- ---------------------------------------------------------------- the photo consent rule

-- The page's table of cases (packages/shared mediaConsent.test.ts), answered by the database.
select is(private.media_consent_refusal(c.subjects::jsonb, c.audience, c.has_media, c.nobody_pictured), c.refusal, c.why)
  from (values
    ('[]', 'class', false, false, null, 'no media, nobody tagged, class'),
    ('[{"name":"Ana","consent":"granted"},{"name":"Ben","consent":"denied"}]', 'tagged', false, false, null,
     'no media, a child without consent among several tagged'),
    ('[{"name":"Ben","consent":"denied"}]', 'tagged', true, false, null,
     'one tagged child without consent, privately to that family'),
    ('[{"name":"Cy","consent":"unknown"}]', 'tagged', true, false, null, 'one tagged child whose consent is unknown'),
    ('[{"name":"Ana","consent":"granted"},{"name":"Cy","consent":"unknown"}]', 'tagged', true, false,
     'Every tagged family sees all of these photos: Cy doesn’t have photo consent. Send a separate post to each family instead.',
     'two tagged, one unknown: the other family would see the photo'),
    ('[{"name":"Ana","consent":"granted"},{"name":"Di","consent":"granted"}]', 'tagged', true, false, null,
     'two tagged, both granted'),
    ('[]', 'class', true, false,
     'Tag every student in the photos so their photo consent can be checked, or confirm that no student can be recognized in these photos.',
     'class photo with nobody tagged'),
    ('[]', 'class', true, true, null, 'class photo with nobody pictured'),
    ('[{"name":"Ana","consent":"granted"},{"name":"Ben","consent":"denied"}]', 'class', true, false,
     'Can’t share these photos with the whole class: Ben doesn’t have photo consent. Switch to “Only tagged students’ families” to send privately.',
     'class photo, one tagged without consent'),
    ('[{"name":"Ben","consent":"denied"},{"name":"Cy","consent":"unknown"}]', 'class', true, true,
     'Can’t share these photos with the whole class: Ben, Cy don’t have photo consent. Switch to “Only tagged students’ families” to send privately.',
     'class photo, the declaration does not excuse a tagged child'),
    ('[{"name":"Ana","consent":"granted"}]', 'class', true, false, null, 'class photo, everyone tagged has consent')
  ) as c(subjects, audience, has_media, nobody_pictured, refusal, why);

-- ---------------------------------------------------------------- refusals

create temp table before_refusals as
    select (select count(*) from public.posts) as posts, (select count(*) from public.post_media) as media,
           (select count(*) from public.post_tags) as tags, (select count(*) from velmora.jobs) as jobs;

select throws_ok(format('select create_post(p_class => %L, p_kind => %L, p_body => %L, p_title => %L, p_audience => %L, '
                        'p_tagged => %L::uuid[], p_media => %L::jsonb, p_require_ack => %L, '
                        'p_no_students_pictured => %L, p_publish_at => %L)',
                        pg_temp.id(c.class), c.kind, c.body, c.title, c.audience,
                        (select coalesce(array_agg(pg_temp.id(t)), '{}') from unnest(c.tagged) as t),
                        c.media, c.ack, c.nobody_pictured, c.publish_at),
                 c.code, c.message, c.why)
  from (values
    -- who may post where
    ('pia', 'room12', 'update', 'Hi', null, 'class', '{}'::text[], '[]'::jsonb, false, false, null::timestamptz, '42501',
     'You can post updates only to classes you teach or support.', 'a family member'),
    ('tom', 'art', 'update', 'Hi', null, 'class', '{}', '[]', false, false, null, '42501',
     'You can post updates only to classes you teach or support.', 'staff to a class they neither teach nor support'),
    ('ada', 'room12', 'update', 'Hi', null, 'class', '{}', '[]', false, false, null, '42501',
     'You can post updates only to classes you teach or support.', 'a district administrator, whose role does not post'),
    ('oona', 'room12', 'update', 'Hi', null, 'class', '{}', '[]', false, false, null, '42501',
     'You can post updates only to classes you teach or support.', 'staff of another organization'),
    ('cal', 'old_room', 'update', 'Hi', null, 'class', '{}', '[]', false, false, null, '42501',
     'You can post updates only to classes you teach or support.', 'an archived class'),
    ('cal', 'no_such_class', 'update', 'Hi', null, 'class', '{}', '[]', false, false, null, '42501',
     'You can post updates only to classes you teach or support.', 'a class that does not exist'),
    ('sue', 'room12', 'update', 'Hi', null, 'class', '{ava}', '[]', false, false, null, 'P0001',
     'As a school administrator you post to every family of the class, without tagging students.',
     'a school administrator tagging students'),
    -- the issue's bad input
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}',
     pg_temp.media('c1', 'c1', 'c1', 'c1', 'c1', 'c1', 'c1', 'c1', 'c1', 'c1', 'c1'), false, false, null, 'P0001',
     'A post can have at most 10 photos.', 'eleven photos'),
    ('cal', 'room12', 'announcement', 'Hi', repeat('t', 141), 'class', '{}', '[]', false, false, null, 'P0001',
     'Keep the title to 140 characters or fewer.', 'a title over 140 characters'),
    ('cal', 'room12', 'update', E'  \n ', null, 'class', '{}', '[]', false, false, null, 'P0001',
     'Add a message or at least one photo.', 'an empty message without photos'),
    ('cal', 'room12', 'update', 'Hi', null, 'tagged', '{cole}', '[]', false, false, null, 'P0001',
     'Tag only students who are currently in this class.', 'a tagged student of another class'),
    ('cal', 'room12', 'update', 'Hi', null, 'tagged', '{dee}', '[]', false, false, null, 'P0001',
     'Tag only students who are currently in this class.', 'a tagged student removed from the roster'),
    ('cal', 'room12', 'update', 'Hi', null, 'tagged', '{owen}', '[]', false, false, null, 'P0001',
     'Tag only students who are currently in this class.', 'a tagged student of another organization'),
    ('tom', 'room12', 'update', 'Hi', null, 'tagged', '{ben}', '[]', false, false, null, 'P0001',
     'Tag only students who are currently in this class.', 'a student of the class the caller does not work with'),
    ('cal', 'room12', 'memo', 'Hi', null, 'class', '{}', '[]', false, false, null, 'P0001',
     'Choose the kind of post: update, announcement, daily report, urgent or positive note.', 'a kind outside the list'),
    ('cal', 'room12', 'update', 'Hi', null, 'everyone', '{}', '[]', false, false, null, 'P0001',
     'Choose who should see it: every family in the class, or only the tagged students’ families.',
     'an audience outside the list'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{}', '[]', false, false, now() - interval '1 hour', 'P0001',
     'Pick a time at least a few minutes from now.', 'a schedule time in the past'),
    ('cal', 'room12', 'update', 'Hi', null, 'tagged', '{}', '[]', false, false, null, 'P0001',
     'Tag at least one student whose family should see it.', 'only tagged families, with nobody tagged'),
    ('cal', 'room12', 'praise', 'Well done', null, 'tagged', '{ben}', pg_temp.media('c1'), false, false, null, 'P0001',
     'A positive note goes to one student’s family: tag one student, without photos or acknowledgement.',
     'a positive note with a photo'),
    ('cal', 'room12', 'praise', 'Well done', null, 'class', '{}', '[]', false, false, null, 'P0001',
     'A positive note goes to one student’s family: tag one student, without photos or acknowledgement.',
     'a positive note to the whole class'),
    -- photos that are not this caller's uploads to this class
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}',
     jsonb_build_array(jsonb_build_object('path', pg_temp.photo('sp1', 'maple', 'speech'))), false, false, null, 'P0001',
     'A photo wasn’t uploaded to this class. Add the photos again and send.', 'a photo in another class''s folder'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}',
     jsonb_build_array(jsonb_build_object('path', pg_temp.photo('oak1', 'oak', 'room12'))), false, false, null, 'P0001',
     'A photo wasn’t uploaded to this class. Add the photos again and send.', 'a photo in another organization''s folder'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}', pg_temp.media('never_uploaded'), false, false, null, 'P0001',
     'A photo wasn’t uploaded to this class. Add the photos again and send.', 'a photo that was never uploaded'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}', pg_temp.media('cora1'), false, false, null, 'P0001',
     'A photo wasn’t uploaded to this class. Add the photos again and send.', 'a colleague''s upload'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}',
     jsonb_build_array(jsonb_build_object('path', '../' || pg_temp.photo('c1'))), false, false, null, 'P0001',
     'A photo wasn’t uploaded to this class. Add the photos again and send.', 'a path that climbs out of the folder'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}',
     jsonb_build_array(jsonb_build_object('path', pg_temp.photo('c1'), 'mime', 'image/png')), false, false, null, 'P0001',
     'The photos couldn’t be read. Add them again and send.', 'a photo that is not a JPEG'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}',
     jsonb_build_array(jsonb_build_object('path', pg_temp.photo('c1'), 'width', -3)), false, false, null, 'P0001',
     'The photos couldn’t be read. Add them again and send.', 'a photo with a nonsense size'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}', '{"path":"x"}', false, false, null, 'P0001',
     'The photos couldn’t be read. Add them again and send.', 'photos that are not a list'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}', pg_temp.media('c1', 'c1'), false, false, null, 'P0001',
     'Each photo can be added to a post only once.', 'the same photo twice'),
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava}', pg_temp.media('ben1'), false, false, null, 'P0001',
     'A photo already belongs to another update. Add it again to use it here.', 'a photo of another post'),
    -- the photo consent rule
    ('cal', 'room12', 'update', 'Hi', null, 'class', '{ava,ben}', pg_temp.media('c1'), false, false, null, 'P0001',
     'Can’t share these photos with the whole class: Ben doesn’t have photo consent. Switch to “Only tagged students’ families” to send privately.',
     'a class photo of a child without consent'),
    ('cal', 'room12', 'update', 'Hi', null, 'tagged', '{ava,ben}', pg_temp.media('c1'), false, false, null, 'P0001',
     'Every tagged family sees all of these photos: Ben doesn’t have photo consent. Send a separate post to each family instead.',
     'a photo shared between two tagged families, one child without consent'),
    ('cal', 'room12', 'update', '', null, 'class', '{}', pg_temp.media('c1'), false, false, null, 'P0001',
     'Tag every student in the photos so their photo consent can be checked, or confirm that no student can be recognized in these photos.',
     'a class photo with nobody tagged and no declaration')
  ) as c(who, class, kind, body, title, audience, tagged, media, ack, nobody_pictured, publish_at, code, message, why)
 cross join lateral (select pg_temp.become(c.who)) as acting;
select pg_temp.as_superuser();
select results_eq($$select (select count(*) from public.posts), (select count(*) from public.post_media),
                           (select count(*) from public.post_tags), (select count(*) from velmora.jobs)$$,
                  $$select posts, media, tags, jobs from before_refusals$$,
                  'no refusal wrote a post, a photo row, a tag or a job');

-- ---------------------------------------------------------------- writing posts

select pg_temp.become('cal');
select lives_ok(format($$select pg_temp.keep('photos', create_post(p_class => %L, p_kind => 'update', p_body => '  Painting day!  ',
                         p_audience => 'class', p_tagged => array[%L]::uuid[], p_media => %L, p_require_ack => true,
                         p_no_students_pictured => false))$$,
                       pg_temp.id('room12'), pg_temp.id('ava'), pg_temp.media('c2', 'c1')),
                'a class post with two photos of a child with consent');
select pg_temp.as_superuser();
select results_eq(format($$select org_id, author_id, body, title, audience, require_ack, source_language, published_at = now(), deleted_at
                             from public.posts where id = %L$$, pg_temp.made('photos')),
                  format($$values (%L::uuid, %L::uuid, 'Painting day!'::text, null::text, 'class'::text, true, 'en'::text, true, null::timestamptz)$$,
                         pg_temp.id('maple'), pg_temp.id('cal')),
                  'the post goes out now, from the class''s organization, trimmed, in the author''s language');
select results_eq(format('select position, storage_path, mime_type, width, height from public.post_media where post_id = %L order by position',
                         pg_temp.made('photos')),
                  format($$values (0, %L, 'image/jpeg'::text, 2048, 1536), (1, %L, 'image/jpeg'::text, 2048, 1536)$$,
                         pg_temp.photo('c2'), pg_temp.photo('c1')),
                  'its photos keep the order they were sent in');
select results_eq(format('select student_id from public.post_tags where post_id = %L', pg_temp.made('photos')),
                  format('values (%L::uuid)', pg_temp.id('ava')), 'and its tag');
select is((select count(*) from velmora.jobs where kind = 'posts.publish'), 0::bigint,
          'a post that goes out now waits for no job');

select lives_ok(format($$select pg_temp.keep(%L, create_post(p_class => %L, p_kind => %L, p_body => %L, p_audience => %L,
                         p_tagged => %L::uuid[], p_media => %L, p_require_ack => false, p_no_students_pictured => %L))$$,
                       c.name, pg_temp.id(c.class), c.kind, c.body, c.audience,
                       (select coalesce(array_agg(pg_temp.id(t)), '{}') from unnest(c.tagged) as t),
                       c.media, c.nobody_pictured), c.why)
  from (values
    ('cal', 'private_photo', 'room12', 'daily_report', '', 'tagged', '{ben}'::text[], pg_temp.media('c3'), false,
     'a photo without a message, privately to the family of a child without consent'),
    ('cal', 'nobody', 'room12', 'update', 'Our garden', 'class', '{}', pg_temp.media('c4'), true,
     'a class photo in which no student can be recognized'),
    ('cal', 'praise', 'room12', 'praise', 'Ben helped a friend today.', 'tagged', '{ben}', '[]', false,
     'a positive note for one child'),
    ('sid', 'support', 'speech', 'announcement', 'Speech group moves to Tuesday.', 'class', '{}', '[]', false,
     'a team member posts to a class their student is in'),
    ('sue', 'office', 'room12', 'urgent', 'Early dismissal at noon.', 'class', '{}', '[]', false,
     'a school administrator posts to every family of a class of their school')
  ) as c(who, name, class, kind, body, audience, tagged, media, nobody_pictured, why)
 cross join lateral (select pg_temp.become(c.who)) as acting;
select pg_temp.as_superuser();
select is((select array[no_students_pictured] from public.posts where id = pg_temp.made('nobody')), array[true],
          'the declaration that nobody is pictured is kept with the post');

-- Scheduling
select pg_temp.become('cal');
select lives_ok(format($$select pg_temp.keep('scheduled', create_post(p_class => %L, p_kind => 'announcement', p_body => 'Field trip!',
                         p_title => 'Friday', p_audience => 'class', p_tagged => '{}', p_media => '[]', p_require_ack => false,
                         p_publish_at => now() + interval '2 days'))$$, pg_temp.id('room12')),
                'a post scheduled for later');
select lives_ok(format($$select pg_temp.keep('slack', create_post(p_class => %L, p_kind => 'update', p_body => 'Now-ish',
                         p_audience => 'class', p_tagged => '{}', p_media => '[]', p_require_ack => false,
                         p_publish_at => now() - interval '20 seconds'))$$, pg_temp.id('room12')),
                'a time a few seconds past (the page''s clock behind ours) is taken as now');
select pg_temp.as_superuser();
select results_eq(format($$select j.run_at = p.published_at, p.published_at = now() + interval '2 days'
                             from velmora.jobs j join public.posts p on p.id = (j.payload ->> 'postId')::uuid
                            where j.kind = 'posts.publish' and j.state = 'queued' and p.id = %L$$, pg_temp.made('scheduled')),
                  $$values (true, true)$$, 'a scheduled post gets one job that publishes it at its time');
select is((select published_at from public.posts where id = pg_temp.made('slack')), now(),
          'the slack post goes out now, never in the past');
select pg_temp.become('pia');
select is_empty(format('select 1 from public.posts where id = %L', pg_temp.made('scheduled')),
                'families do not see a scheduled post');
select isnt_empty(format('select 1 from public.posts where id = %L', pg_temp.made('photos')),
                  'but see a post that is out');

-- ---------------------------------------------------------------- acknowledge_post

select pg_temp.become('gil');
select lives_ok(format('select acknowledge_post(%L)', pg_temp.id('p_tag_ben')), 'a family confirms it read an update');
select lives_ok(format('select acknowledge_post(%L)', pg_temp.id('p_tag_ben')), 'confirming again is harmless');
select throws_ok(format('select acknowledge_post(%L)', pg_temp.id(c.post)), 'P0001', c.message, c.why)
  from (values
    ('pia', 'p_tag_ben', 'This update isn’t available to you.', 'a family that may not read the post'),
    ('rae', 'p_tag_ava', 'This update isn’t available to you.', 'a restricted family member'),
    ('cal', 'p_tag_ben', 'This update isn’t available to you.', 'staff: acknowledgements are families'''),
    ('pia', 'p_class',   'This update doesn’t ask for a confirmation.', 'an update that asks for none')
  ) as c(who, post, message, why)
 cross join lateral (select pg_temp.become(c.who)) as acting;
select pg_temp.as_superuser();
select is((select count(*) from public.post_acknowledgements where post_id = pg_temp.id('p_tag_ben')), 1::bigint,
          'one acknowledgement per person');

-- ---------------------------------------------------------------- mark_posts_seen

select pg_temp.become('pia');
select lives_ok(format('select mark_posts_seen(array[%L, %L, %L, %L, %L]::uuid[])', pg_temp.id('p_class'), pg_temp.id('p_tag_ben'),
                       pg_temp.id('p_sched'), pg_temp.id('p_speech'), pg_temp.id('nothing')),
                'a family marks what it saw, unreadable and unknown ids among them');
select pg_temp.as_superuser();
update public.post_views set seen_at = now() - interval '1 day' where user_id = pg_temp.id('pia');
select pg_temp.become('pia');
select lives_ok(format('select mark_posts_seen(array[%L]::uuid[])', pg_temp.id('p_class')), 'and marks one again');
select pg_temp.as_superuser();
select results_eq(format($$select post_id, seen_at < now() from public.post_views where user_id = %L order by post_id$$, pg_temp.id('pia')),
                  format($$select x, true from unnest(array[%L, %L]::uuid[]) as x order by x$$, pg_temp.id('p_class'), pg_temp.id('p_speech')),
                  'only the posts it may read are marked, each at the time it was first seen');

-- ---------------------------------------------------------------- post_reach

-- Gil saw Ben's post; Rae, restricted, looked at Ava's before: that is no family reached.
insert into public.post_views (post_id, user_id) values
  (pg_temp.id('p_tag_ben'), pg_temp.id('gil')), (pg_temp.id('p_tag_ava'), pg_temp.id('rae'));
select pg_temp.become('cal');
select results_eq(format($$select post_id, families, seen from post_reach(array[%L, %L, %L, %L, %L]::uuid[]) order by post_id$$,
                         pg_temp.id('p_class'), pg_temp.id('p_tag_ben'), pg_temp.id('p_tag_ava'), pg_temp.id('p_speech'),
                         pg_temp.id('p_oak')),
                  format($$select * from (values (%L::uuid, 2, 1), (%L::uuid, 1, 1), (%L::uuid, 1, 0), (%L::uuid, 1, 1)) as v
                            order by 1$$,
                         pg_temp.id('p_class'), pg_temp.id('p_tag_ben'), pg_temp.id('p_tag_ava'), pg_temp.id('p_speech')),
                  'families: children of the audience with a family member who may read it; seen: those who did');
select pg_temp.become('pia');
select is_empty(format('select * from post_reach(array[%L]::uuid[])', pg_temp.id('p_class')),
                'families learn nothing of reach');

select * from finish();
rollback;
