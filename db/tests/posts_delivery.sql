-- A class update going out: the families' languages it still lacks, keeping translations, and
-- its one announcement on the change feeds.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
\ir fixtures/posts.psql
select plan(11);

-- Pia (Ava's parent) reads Spanish, Gil (Ben's and Dee's) Arabic, Rae (Ava's father, restricted)
-- French.
update public.profiles set preferred_language = l.code
  from (values ('pia', 'es'), ('gil', 'ar'), ('rae', 'fr')) as l(who, code)
 where id = pg_temp.id(l.who);

create function pg_temp.targets(p_post text) returns text[] language sql as $$
    select targets from velmora.post_translation_work(pg_temp.id(p_post))
$$;

-- ---------------------------------------------------------------- languages
select is(pg_temp.targets('p_class'), array['ar', 'es'],
          'a class post: every unrestricted family of the class, not a restricted parent''s language');
select is(pg_temp.targets('p_tag_ava'), array['es'], 'a tagged post: the tagged child''s unrestricted family only');
select is(pg_temp.targets('p_tag_dee'), '{}'::text[], 'a post tagging a removed student reaches no family');
select is((select count(*) from velmora.post_translation_work(pg_temp.id('p_sched'))), 0::bigint,
          'a scheduled post has nothing to translate before its time');
select is((select count(*) from velmora.post_translation_work(pg_temp.id('p_cancel'))), 0::bigint,
          'a cancelled post has nothing to translate');

update public.posts set source_language = 'es' where id = pg_temp.id('p_tag_ava');
select is(pg_temp.targets('p_tag_ava'), '{}'::text[], 'the language it was written in is not a target');

-- ---------------------------------------------------------------- keeping translations
select velmora.store_post_translations(pg_temp.id('p_class'), '{"es": "Publicación"}');
select velmora.store_post_translations(pg_temp.id('p_class'), '{"ar": "منشور"}');
select is((select translations from public.posts where id = pg_temp.id('p_class')),
          '{"es": "Publicación", "ar": "منشور"}'::jsonb, 'translations are merged, none lost');
select is(pg_temp.targets('p_class'), '{}'::text[], 'a language with its text is done');
update public.posts set title = 'Trip' where id = pg_temp.id('p_class');
select is(pg_temp.targets('p_class'), array['ar', 'es'], 'a post with a title also needs the title in each language');

-- ---------------------------------------------------------------- announcing
select is(array[velmora.announce_post(pg_temp.id('p_class')), velmora.announce_post(pg_temp.id('p_class'))],
          array[true, false], 'a post that went out is announced once');
select is(array[velmora.announce_post(pg_temp.id('p_sched')), velmora.announce_post(pg_temp.id('p_cancel'))],
          array[false, false], 'a scheduled or a cancelled post is not announced');

select * from finish();
rollback;
