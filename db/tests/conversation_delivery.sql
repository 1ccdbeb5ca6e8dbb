-- A sent message's delivery as the server's jobs see it: what needs translating and where the
-- translations go (a protected message's never into its row), who of the family is e-mailed
-- about an unread message, one e-mail per conversation and window, and unsubscribing.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(23);

create temp table made (name text primary key, id uuid not null);
grant all on made to authenticated;
create function pg_temp.made(p_name text) returns uuid language sql as $$
    select id from made where name = p_name
$$;
create function pg_temp.keep(p_name text, p_id uuid) returns uuid language sql as $$
    insert into made values (p_name, p_id) returning id
$$;
create function pg_temp.targets(p_message uuid) returns text[] language sql as $$
    select array(select unnest(w.targets) order by 1) from velmora.message_translation_work(p_message) w
     where w.message_id = p_message
$$;
create function pg_temp.recipients(p_message uuid, p_window interval default '15 minutes')
returns setof uuid language sql as $$
    select r.user_id from velmora.away_family_recipients(p_message, p_window) r order by 1
$$;

-- Pia reads Spanish, Sid French, Cal English. Rae was in the conversation before her access
-- was restricted.
update public.profiles set preferred_language = 'es' where id = pg_temp.id('pia');
update public.profiles set preferred_language = 'fr' where id = pg_temp.id('sid');
select pg_temp.become('cal');
select pg_temp.keep('conv', start_conversation(pg_temp.id('maple'), array[pg_temp.id('pia'), pg_temp.id('sid')], pg_temp.id('ava')));
select pg_temp.keep('hello', (send_message(pg_temp.made('conv'), 'See you <b>tomorrow</b>!')).id);
select pg_temp.keep('iep', (send_message(pg_temp.made('conv'), 'New reading goal.', 'iep')).id);
select pg_temp.keep('urgent', (send_message(pg_temp.made('conv'), 'School closes at noon.', 'normal', true)).id);
select pg_temp.as_superuser();
insert into public.conversation_members (conversation_id, user_id) values (pg_temp.made('conv'), pg_temp.id('rae'));

-- ---------------------------------------------------------------- translations

select is(pg_temp.targets(pg_temp.made('hello')), array['es', 'fr'],
          'a message is translated into each other member''s language, not the sender''s own');
select results_eq($$select protected, body from velmora.message_translation_work(pg_temp.made('iep'))$$,
                  $$values (true, 'New reading goal.'::text)$$,
                  'a protected message''s text comes from where it is kept apart');

select velmora.store_message_translations(pg_temp.made('hello'), '{"es": "¡Hasta mañana!"}');
select velmora.store_message_translations(pg_temp.made('hello'), '{"fr": "À demain !"}');
select is((select translations from public.messages where id = pg_temp.made('hello')),
          '{"es": "¡Hasta mañana!", "fr": "À demain !"}'::jsonb, 'translations are merged, not replaced');
select is(pg_temp.targets(pg_temp.made('hello')), '{}'::text[], 'a language already translated is not asked again');

select velmora.store_message_translations(pg_temp.made('iep'), '{"es": "Nueva meta de lectura."}');
select is((select translations from public.messages where id = pg_temp.made('iep')), null,
          'a protected message''s translation never goes into its row');
select is((select translations ->> 'es' from public.sensitive_message_bodies where message_id = pg_temp.made('iep')),
          'Nueva meta de lectura.', 'it goes beside its text');

-- ---------------------------------------------------------------- e-mail to the family away

select is(array(select pg_temp.recipients(pg_temp.made('hello'))), array[pg_temp.id('pia')],
          'only the family member still linked is e-mailed: not staff, not a restricted parent');
select results_eq($$select language, text_for_them, sender_name, quiet, in_window
                      from velmora.away_family_recipients(pg_temp.made('hello'), '15 minutes')$$,
                  $$values ('es'::text, '¡Hasta mañana!'::text, 'Cal Casemanager'::text, false, false)$$,
                  'in their language, with the sender''s name');
select results_eq($$select untranslated, text_for_them, source_language
                      from velmora.away_family_recipients(pg_temp.made('urgent'), '15 minutes')$$,
                  $$values (true, 'School closes at noon.'::text, 'en'::text)$$,
                  'without a translation yet, the text as written, marked so the mail can ask for one');
select results_eq($$select sensitivity, text_for_them from velmora.away_family_recipients(pg_temp.made('iep'), '15 minutes')$$,
                  $$values ('iep'::text, null::text)$$, 'a protected message brings no text along');
update public.profiles set quiet_hours = '{"enabled": true, "quietDays": [0,1,2,3,4,5,6], "timeZone": "UTC"}'
 where id = pg_temp.id('pia');
select results_eq($$select r.quiet from velmora.away_family_recipients(pg_temp.made('hello'), '15 minutes') r
                    union all select r.quiet from velmora.away_family_recipients(pg_temp.made('urgent'), '15 minutes') r$$,
                  $$values (true), (false)$$, 'quiet hours hold e-mail back, except for an urgent message');
update public.profiles set quiet_hours = null where id = pg_temp.id('pia');

select ok(velmora.claim_conversation_mail(pg_temp.made('conv'), pg_temp.id('pia'), pg_temp.made('hello'), '15 minutes'),
          'the first e-mail of a window is taken');
select ok(not velmora.claim_conversation_mail(pg_temp.made('conv'), pg_temp.id('pia'), pg_temp.made('urgent'), '15 minutes'),
          'a second one in the same window is not');
select is((select in_window from velmora.away_family_recipients(pg_temp.made('urgent'), '15 minutes')), true,
          'and the recipients say so');

-- ---------------------------------------------------------------- the family writes back

-- The family writes while Cal is in quiet hours: the reply his sending wrote is translated
-- for the family with it.
update public.profiles set quiet_hours = '{"enabled": true, "quietDays": [0,1,2,3,4,5,6], "timeZone": "UTC"}'
 where id = pg_temp.id('cal');
select pg_temp.become('pia');
select pg_temp.keep('from_pia', (send_message(pg_temp.made('conv'), '¿Hay excursión el viernes?')).id);
select pg_temp.as_superuser();
select results_eq($$select m.is_auto_reply, w.source_language, array(select unnest(w.targets) order by 1)
                      from velmora.message_translation_work(pg_temp.made('from_pia')) w
                      join public.messages m on m.id = w.message_id order by m.created_at$$,
                  $$values (false, 'es'::text, array['en', 'fr']), (true, 'en'::text, array['es', 'fr'])$$,
                  'the family''s message for the staff, and the automatic reply it caused for the family');
select is((select count(*)::int from velmora.message_translation_work(pg_temp.made('hello'))), 1,
          'an earlier message does not take a later automatic reply');
select is((select count(*)::int from velmora.message_translation_work(
              (select id from public.messages where is_auto_reply and conversation_id = pg_temp.made('conv')))), 0,
          'an automatic reply is no starting point of its own');

select is(array(select pg_temp.recipients(pg_temp.made('from_pia'))), '{}'::uuid[],
          'nobody is e-mailed about their own message');
select is(array(select pg_temp.recipients(id)) , '{}'::uuid[], 'nor about an automatic reply')
  from public.messages where is_auto_reply and conversation_id = pg_temp.made('conv');

-- (Reading is a later transaction than the sending, so a read time of now() would not do here.)
update public.conversation_members set last_read_at = clock_timestamp() where user_id = pg_temp.id('pia');
select is(array(select pg_temp.recipients(pg_temp.made('urgent'))), '{}'::uuid[],
          'a message the family has read sends nothing');

update public.conversation_members set last_read_at = null where user_id = pg_temp.id('pia');
select ok(velmora.stop_message_email(pg_temp.id('pia')), 'unsubscribing');
select is(array(select pg_temp.recipients(pg_temp.made('hello'), '0 seconds')), '{}'::uuid[],
          'an unsubscribed person gets no more e-mails');

select ok(not has_function_privilege('authenticated', 'velmora.away_family_recipients(uuid, interval)', 'execute')
          and not has_column_privilege('authenticated', 'public.profiles', 'message_email_opt_out_at', 'update'),
          'the page reaches none of it: neither the recipients nor the unsubscribe choice');

select * from finish();
rollback;
